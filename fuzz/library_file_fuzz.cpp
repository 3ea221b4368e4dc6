// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to the library file check as a whole library file and
// holds it to a model of its own: it reads no byte outside the input (the
// sanitizers see to that), a file of this build's kind whose program headers
// or loadable segments pass its end is never accepted, one whose parts all lie
// within it is never refused, and the reason always fits its buffer.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "corvaneLibraryFile.h"
#include "corvanePlatform.h"

namespace {

using Header = LibraryElfHeader;
using ProgramHeader = LibraryProgramHeader;

// True when the input is an ELF file of this build's kind that the loader
// would map: *beyond then says whether any part it reads or maps passes the end.
bool modelVerdict(const uint8_t* data, size_t size, bool* beyond) {
    Header header;
    if (size < sizeof header) return false;
    memcpy(&header, data, sizeof header);
    const bool sameKind = memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
                          header.e_ident[EI_CLASS] == (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) &&
                          header.e_ident[EI_DATA] ==
                              (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB) &&
                          header.e_machine == CORVANE_ELF_MACHINE && header.e_phentsize == sizeof(ProgramHeader);
    if (!sameKind) return false;
    *beyond = false;
    if (header.e_phnum == 0) return true;
    unsigned long long tableEnd = 0;
    if (__builtin_add_overflow(static_cast<unsigned long long>(header.e_phoff),
                               static_cast<unsigned long long>(header.e_phnum) * sizeof(ProgramHeader), &tableEnd) ||
        tableEnd > size) {
        *beyond = true;
        return true;
    }
    for (unsigned index = 0; index < header.e_phnum; ++index) {
        ProgramHeader entry;
        memcpy(&entry, data + header.e_phoff + index * sizeof entry, sizeof entry);
        unsigned long long end = 0;
        if (entry.p_type == PT_LOAD && entry.p_filesz != 0 &&
            (__builtin_add_overflow(static_cast<unsigned long long>(entry.p_offset),
                                    static_cast<unsigned long long>(entry.p_filesz), &end) ||
             end > size)) {
            *beyond = true;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const LibraryFileCheck check = checkLibraryBytes(data, size, size);
    if (check.present != size || check.problem == libraryFileNotRegular) __builtin_trap();
    if ((check.problem == libraryFileTooShort) != (check.needed > size)) __builtin_trap();
    bool beyond = false;
    if (modelVerdict(data, size, &beyond)) {
        if (beyond != (check.problem == libraryFileTooShort)) __builtin_trap();
    } else if (check.problem != libraryFileOk) {
        __builtin_trap();
    }

    // The reason is cut to fit, and always ends in a terminator.
    char reason[24];
    memset(reason, 'x', sizeof reason);
    describeLibraryFileCheck(&check, reason, 1 + size % sizeof reason);
    if (memchr(reason, '\0', 1 + size % sizeof reason) == nullptr) __builtin_trap();
    return 0;
}
