// SPDX-License-Identifier: MIT
// ELF files of this build's class, byte order and machine for the tests of
// the library file check: made up from a table of segments, and the layout
// of a real library, so that a test can cut it at the points that matter.
// The system's own <elf.h> types describe them, as they do for the launcher.
#ifndef CORVANE_TEST_ELF_FILES_H
#define CORVANE_TEST_ELF_FILES_H

#include <string>
#include <vector>

#include "corvaneLibraryFile.h"

namespace support {

using ElfHeader = LibraryElfHeader;
using ElfProgramHeader = LibraryProgramHeader;

// One program header of a made-up file.
struct Segment {
    unsigned type = PT_LOAD;
    unsigned long long offset = 0;
    unsigned long long fileSize = 0;
};

// A made-up ELF file: a header of this build's kind, its program header table
// at tableOffset, and zero bytes up to fileSize (the file is at least as long
// as its header and table).
std::string madeUpElf(const std::vector<Segment>& segments, unsigned long long tableOffset, size_t fileSize);

// The bytes of an ELF file of this build's kind with the header's flags
// (e_flags) set to flags; on ARM they mark the float ABI.
std::string withElfFlags(std::string bytes, unsigned flags);

// Where the parts of an ELF file of this build's kind end.
struct ElfLayout {
    bool valid = false;               // the bytes hold a header and a table of this build's kind
    unsigned long long tableEnd = 0;  // the offset after the program header table
    unsigned long long loadEnd = 0;   // the largest offset plus file size of a loadable segment
};
ElfLayout elfLayout(const std::string& bytes);

// A cut of a real library that loses part of what the loader maps.
struct Truncation {
    std::string title;
    size_t size;                // the bytes kept
    unsigned long long needed;  // the bytes the check then says the file needs
};
// Half the file, one byte short of the end of its last loadable segment,
// right after its program headers, and its ELF header alone; none for bytes
// that are no valid layout, or whose half still holds every segment.
std::vector<Truncation> truncations(const std::string& whole);

}  // namespace support

#endif
