// SPDX-License-Identifier: MIT
// Opening a regular file without opening anything else.
#include "regularFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace doctor {

int openRegularFile(const char* path, struct stat* info) {
    const int reference = open(path, O_PATH | O_CLOEXEC);
    if (reference < 0) return -1;
    int error = 0;
    int fd = -1;
    if (fstat(reference, info) != 0) {
        error = errno;
    } else if (!S_ISREG(info->st_mode)) {
        error = S_ISDIR(info->st_mode) ? EISDIR : ENXIO;
    } else {
        // Opened again through the reference: the same file, with the
        // permission to read it checked now. Without /proc the path is
        // opened once more, and must still be the file examined.
        char through[32];
        snprintf(through, sizeof through, "/proc/self/fd/%d", reference);
        fd = open(through, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0 && errno == ENOENT && access("/proc/self/fd", F_OK) != 0) {
            fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        }
        const dev_t device = info->st_dev;
        const ino_t inode = info->st_ino;
        if (fd < 0) {
            error = errno;
        } else {
            if (fstat(fd, info) != 0) error = errno;
            else if (!S_ISREG(info->st_mode) || info->st_dev != device || info->st_ino != inode) error = ENXIO;
            if (error != 0) {
                close(fd);
                fd = -1;
            }
        }
    }
    close(reference);
    if (fd < 0) errno = error;
    return fd;
}

}  // namespace doctor
