// SPDX-License-Identifier: MIT
// The check a library file passes before the launcher hands its path to the
// dynamic loader: the path names a regular file, the file holds every byte
// the loader will map, and on ARM it is built for this build's float ABI. A
// FIFO would block the loader's open for ever, and a segment that lies past
// the end of a file cut short is mapped all the same and kills the process
// with SIGBUS at its first touch. The loader refuses an ARM object of the
// other float ABI as if the file did not exist ("cannot open shared object
// file: No such file or directory"). Everything else (another class, byte
// order or machine, a missing dependency, a bad symbol) stays with the loader
// and its own text.
#ifndef CORVANE_LIBRARY_FILE_H
#define CORVANE_LIBRARY_FILE_H

#include <elf.h>
#include <stddef.h>

// The system's ELF types for this build's word size; the byte order is the
// build's too.
#if __SIZEOF_POINTER__ == 8
using LibraryElfHeader = Elf64_Ehdr;
using LibraryProgramHeader = Elf64_Phdr;
#else
using LibraryElfHeader = Elf32_Ehdr;
using LibraryProgramHeader = Elf32_Phdr;
#endif

enum LibraryFileProblem { libraryFileOk = 0, libraryFileNotRegular, libraryFileTooShort, libraryFileOtherFloatAbi };

// The verdict on one library file.
struct LibraryFileCheck {
    LibraryFileProblem problem;
    unsigned long long needed;   // bytes the ELF header, program headers and loadable segments reach
    unsigned long long present;  // bytes the file holds
};

// Pure: whether an ARM object whose ELF header has these e_flags loads into a
// process of the given float ABI, as the loader decides it: an object of
// version 5 of the EABI that is marked for the other float ABI does not; an
// older or an unmarked one does.
bool floatAbiFits(unsigned flags, bool hardFloat);
// Pure: the verdict for the first `length` bytes of a file of `fileSize` bytes
// (the fuzz target's entry). A file that is no ELF object of this build's
// class, byte order and machine is libraryFileOk: the loader explains it; on
// ARM, one that floatAbiFits refuses is libraryFileOtherFloatAbi. A
// program header table that lies within the file but beyond `length` is not
// seen, so the verdict is only complete when the bytes hold the table.
LibraryFileCheck checkLibraryBytes(const unsigned char* bytes, size_t length, unsigned long long fileSize);
// Asks stat about path, opens it only when it is a regular file, without
// blocking, and checks it; 0 when the loader may be handed the path, -1 with
// *check saying why. A path that cannot be examined, opened or read is the
// loader's to explain, so it gives 0.
int checkLibraryFile(const char* path, LibraryFileCheck* check);
// The reason's text ("not a regular file", "file too short: ...", "built for
// soft-float ARM, this launcher is hard-float"), cut to fit the buffer as
// snprintf cuts; "" for libraryFileOk. A buffer of 128 bytes holds every reason.
void describeLibraryFileCheck(const LibraryFileCheck* check, char* buffer, size_t size);

#endif
