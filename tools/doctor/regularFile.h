// SPDX-License-Identifier: MIT
// How the doctor opens a file that an installation names: only a regular
// file is ever opened for reading. A FIFO would keep the open waiting, and a
// device may act when it is opened (a watchdog starts its timer), so the
// path is first opened as a mere reference (O_PATH), which opens nothing; its
// type is told from that descriptor, and only a regular file is then opened
// through it, so that the file opened is the very file whose type was told.
#ifndef CORVANE_DOCTOR_REGULAR_FILE_H
#define CORVANE_DOCTOR_REGULAR_FILE_H

#include <sys/stat.h>

namespace doctor {

// Opens path for reading (links followed) when it is a regular file, and
// fills info from the open descriptor; the descriptor is the caller's to
// close. -1 with errno set when it is not opened: the system's errno, or
// EISDIR for a folder and ENXIO for any other file that is not a regular
// file, and then info tells its type.
int openRegularFile(const char* path, struct stat* info);

}  // namespace doctor

#endif
