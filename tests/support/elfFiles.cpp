// SPDX-License-Identifier: MIT
// The tests' ELF files: made-up ones written field by field, and the layout
// read back from a real one.
#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "corvanePlatform.h"
#include "elfFiles.h"

namespace support {

// The header is filled in first, then each segment is copied into its own table slot, so the
// entries keep the order of the vector. On a 64-bit build, two segments at tableOffset 64 take 56
// bytes each, the table ends at 176, and a fileSize of 100 still gives 176 bytes.
std::string madeUpElf(const std::vector<Segment>& segments, unsigned long long tableOffset, size_t fileSize) {
    ElfHeader header{};
    memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
    header.e_ident[EI_DATA] = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_DYN;
    header.e_machine = CORVANE_ELF_MACHINE;
    header.e_version = EV_CURRENT;
    header.e_phoff = tableOffset;
    header.e_ehsize = sizeof header;
    header.e_phentsize = sizeof(ElfProgramHeader);
    header.e_phnum = static_cast<decltype(header.e_phnum)>(segments.size());

    const size_t tableEnd = tableOffset + segments.size() * sizeof(ElfProgramHeader);
    // The buffer gets its final size here, so the copies below overwrite zero bytes and never have
    // to grow it.
    std::string bytes(std::max({fileSize, tableEnd, sizeof header}), '\0');
    memcpy(bytes.data(), &header, sizeof header);
    for (size_t index = 0; index < segments.size(); ++index) {
        ElfProgramHeader entry{};
        entry.p_type = segments[index].type;
        entry.p_offset = segments[index].offset;
        entry.p_filesz = segments[index].fileSize;
        entry.p_memsz = segments[index].fileSize;
        memcpy(bytes.data() + tableOffset + index * sizeof entry, &entry, sizeof entry);
    }
    return bytes;
}

std::string withElfFlags(std::string bytes, unsigned flags) {
    // The value takes the field's own type, so the copy writes exactly that field's width. Bytes
    // too short for a header come back unchanged.
    const decltype(ElfHeader::e_flags) value = flags;
    if (bytes.size() >= sizeof(ElfHeader)) memcpy(bytes.data() + offsetof(ElfHeader, e_flags), &value, sizeof value);
    return bytes;
}

ElfLayout elfLayout(const std::string& bytes) {
    ElfLayout layout;
    ElfHeader header;
    if (bytes.size() < sizeof header) return layout;
    memcpy(&header, bytes.data(), sizeof header);
    // This is set before the checks, so a layout that is not valid can still carry a tableEnd.
    // Look at valid first.
    layout.tableEnd = header.e_phoff + header.e_phnum * sizeof(ElfProgramHeader);
    if (memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_phentsize != sizeof(ElfProgramHeader) ||
        layout.tableEnd > bytes.size()) {
        return layout;
    }
    for (size_t index = 0; index < header.e_phnum; ++index) {
        ElfProgramHeader entry;
        memcpy(&entry, bytes.data() + header.e_phoff + index * sizeof entry, sizeof entry);
        // The table may list segments in any order, hence the maximum: 0 + 4096 and 8192 + 100
        // give 8292.
        if (entry.p_type == PT_LOAD) layout.loadEnd = std::max<unsigned long long>(layout.loadEnd, entry.p_offset + entry.p_filesz);
    }
    layout.valid = true;
    return layout;
}

std::vector<Truncation> truncations(const std::string& whole) {
    const ElfLayout layout = elfLayout(whole);
    // With 2000 bytes and a loadEnd of 900, half the file would lose nothing, so there are no
    // cuts.
    if (!layout.valid || layout.loadEnd > whole.size() || whole.size() / 2 >= layout.loadEnd) return {};
    const auto loadEnd = static_cast<size_t>(layout.loadEnd);
    // The header alone has lost the table, so its need is tableEnd. The other cuts are paired with
    // loadEnd.
    return {
        {"half", whole.size() / 2, layout.loadEnd},
        {"one_byte_short_of_the_last_segment", loadEnd - 1, layout.loadEnd},
        {"right_after_the_program_headers", static_cast<size_t>(layout.tableEnd), layout.loadEnd},
        {"the_elf_header_alone", sizeof(ElfHeader), layout.tableEnd},
    };
}

}  // namespace support
