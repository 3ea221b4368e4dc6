// SPDX-License-Identifier: MIT
// The library file check. It asks stat about the path and opens only a
// regular file, reads the ELF header and the program header table with
// bounded reads into buffers on the stack, through the system's own <elf.h>
// types for this build's word size and byte order, and compares the end of
// every loadable segment's file range with the size of the file; on ARM it
// compares the float ABI too. It allocates nothing.
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "corvaneCommon.h"
#include "corvaneLibraryFile.h"
#include "corvanePlatform.h"
#include "corvaneText.h"

namespace {

using Header = LibraryElfHeader;
using ProgramHeader = LibraryProgramHeader;
const unsigned char buildClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
const unsigned char buildByteOrder = ELFDATA2LSB;
#else
const unsigned char buildByteOrder = ELFDATA2MSB;
#endif
// The build names its machine from its table of platforms (cmake/CorvanePlatforms.cmake).
const unsigned buildMachine = CORVANE_ELF_MACHINE;
// Whether this build passes floating-point arguments in VFP registers, which
// decides the ARM objects it can load.
#ifdef __ARM_PCS_VFP
const bool buildHardFloat = true;
#else
const bool buildHardFloat = false;
#endif

// Bytes read from the start of the file at once: the header and the program
// header table of every ordinary library lie within them.
const size_t firstBytes = 1024;
// Program headers read at once when the table lies further into the file.
const size_t entriesPerRead = 32;

unsigned long long saturatedSum(unsigned long long a, unsigned long long b) {
    return a > ULLONG_MAX - b ? ULLONG_MAX : a + b;
}

// Where the program header table lies.
struct Table {
    unsigned long long offset;  // of its first entry
    size_t count;               // entries
    unsigned long long end;     // the offset after its last entry; 0 for an empty table, which the loader never reads
};

// True when bytes start with an ELF header of this build's class, byte order
// and machine whose program headers have the size of this build's; *table
// then says where the table lies and *flags holds the header's flags. Any
// other file is the loader's to refuse.
bool readHeader(const unsigned char* bytes, size_t length, Table* table, unsigned* flags) {
    if (length < sizeof(Header)) return false;
    Header header;
    memcpy(&header, bytes, sizeof header);
    if (!sameBytes(reinterpret_cast<const char*>(header.e_ident), ELFMAG, SELFMAG) || header.e_ident[EI_CLASS] != buildClass ||
        header.e_ident[EI_DATA] != buildByteOrder || header.e_machine != buildMachine ||
        header.e_phentsize != sizeof(ProgramHeader)) {
        return false;
    }
    *flags = header.e_flags;
    table->offset = header.e_phoff;
    table->count = header.e_phnum;
    // At most 65535 entries of a few dozen bytes: only the sum can overflow.
    table->end = table->count == 0 ? 0 : saturatedSum(header.e_phoff, table->count * sizeof(ProgramHeader));
    return true;
}

// Raises *needed to the end of the file range of every loadable segment among
// the count program headers at entries.
void addSegments(const unsigned char* entries, size_t count, unsigned long long* needed) {
    for (size_t index = 0; index < count; ++index) {
        ProgramHeader entry;
        memcpy(&entry, entries + index * sizeof entry, sizeof entry);
        // A segment of zero-filled memory alone takes no byte from the file.
        if (entry.p_type != PT_LOAD || entry.p_filesz == 0) continue;
        const unsigned long long end = saturatedSum(entry.p_offset, entry.p_filesz);
        if (end > *needed) *needed = end;
    }
}

LibraryFileCheck verdict(unsigned long long needed, unsigned long long fileSize) {
    return {needed > fileSize ? libraryFileTooShort : libraryFileOk, needed, fileSize};
}

// Reads count bytes at offset; false on a read error or the end of the file.
bool readFully(int fd, unsigned char* buffer, size_t count, unsigned long long offset) {
    while (count > 0) {
        const ssize_t got = pread(fd, buffer, count, static_cast<off_t>(offset));
        if (got <= 0) return false;
        buffer += got;
        count -= static_cast<size_t>(got);
        offset += static_cast<unsigned long long>(got);
    }
    return true;
}

// The reason's text, written into a buffer of a given size and cut to fit it
// as snprintf cuts: always terminated, unless the buffer has no byte at all.
struct BoundedText {
    char* buffer;     // the caller's buffer
    size_t size;      // its bytes
    size_t used = 0;  // bytes written before the terminator

    void add(const char* text) {
        for (; *text != '\0' && used + 1 < size; ++text) buffer[used++] = *text;
        if (size > 0) buffer[used] = '\0';
    }
    void add(unsigned long long number) {
        char digits[24];
        size_t count = 0;
        do {
            digits[count++] = static_cast<char>('0' + number % 10);
            number /= 10;
        } while (number != 0);
        char text[sizeof digits];
        for (size_t i = 0; i < count; ++i) text[i] = digits[count - 1 - i];
        text[count] = '\0';
        add(text);
    }
};

}  // namespace

bool floatAbiFits(unsigned flags, bool hardFloat) {
    if (EF_ARM_EABI_VERSION(flags) != EF_ARM_EABI_VER5) return true;
    return (flags & (hardFloat ? EF_ARM_ABI_FLOAT_SOFT : EF_ARM_ABI_FLOAT_HARD)) == 0;
}

LibraryFileCheck checkLibraryBytes(const unsigned char* bytes, size_t length, unsigned long long fileSize) {
    if (length > fileSize) length = static_cast<size_t>(fileSize);
    Table table;
    unsigned flags = 0;
    if (!readHeader(bytes, length, &table, &flags)) return {libraryFileOk, 0, fileSize};
    // The loader reads the header before it maps anything, so a file it
    // refuses there cannot reach its end either.
    if (buildMachine == EM_ARM && !floatAbiFits(flags, buildHardFloat)) return {libraryFileOtherFloatAbi, 0, fileSize};
    unsigned long long needed = table.end > sizeof(Header) ? table.end : sizeof(Header);
    if (table.count > 0 && table.end <= length) addSegments(bytes + table.offset, table.count, &needed);
    return verdict(needed, fileSize);
}

// The path is asked first, so that nothing but a regular file is ever opened:
// some devices act when they are opened. The open descriptor is asked again,
// so that the file checked is the file read; without O_NONBLOCK the open of a
// FIFO put there since would wait for a writer.
int checkLibraryFile(const char* path, LibraryFileCheck* check) {
    *check = {libraryFileOk, 0, 0};
    struct stat info;
    if (stat(path, &info) != 0) return 0;
    if (!S_ISREG(info.st_mode)) {
        *check = {libraryFileNotRegular, 0, 0};
        return -1;
    }
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return 0;
    const DescriptorOwner owner{fd};
    if (fstat(fd, &info) != 0) return 0;
    if (!S_ISREG(info.st_mode)) {
        *check = {libraryFileNotRegular, 0, 0};
        return -1;
    }
    const unsigned long long fileSize = static_cast<unsigned long long>(info.st_size);

    unsigned char first[firstBytes];
    const size_t length = fileSize < sizeof first ? static_cast<size_t>(fileSize) : sizeof first;
    if (!readFully(fd, first, length, 0)) return 0;
    *check = checkLibraryBytes(first, length, fileSize);
    Table table;
    unsigned flags = 0;
    if (check->problem != libraryFileOk || !readHeader(first, length, &table, &flags) || table.end <= length) {
        return check->problem == libraryFileOk ? 0 : -1;
    }

    // The table lies within the file but beyond the first bytes.
    unsigned long long needed = check->needed;
    unsigned char entries[entriesPerRead * sizeof(ProgramHeader)];
    for (size_t done = 0; done < table.count;) {
        const size_t count = table.count - done < entriesPerRead ? table.count - done : entriesPerRead;
        if (!readFully(fd, entries, count * sizeof(ProgramHeader), table.offset + done * sizeof(ProgramHeader))) {
            *check = {libraryFileOk, 0, fileSize};
            return 0;
        }
        addSegments(entries, count, &needed);
        done += count;
    }
    *check = verdict(needed, fileSize);
    return check->problem == libraryFileOk ? 0 : -1;
}

void describeLibraryFileCheck(const LibraryFileCheck* check, char* buffer, size_t size) {
    BoundedText text{buffer, size};
    switch (check->problem) {
    case libraryFileNotRegular:
        text.add("not a regular file");
        break;
    case libraryFileTooShort:
        text.add("file too short: its segments need ");
        text.add(check->needed);
        text.add(" bytes, the file has ");
        text.add(check->present);
        break;
    case libraryFileOtherFloatAbi:
        text.add(buildHardFloat ? "built for soft-float ARM, this launcher is hard-float"
                                : "built for hard-float ARM, this launcher is soft-float");
        break;
    default:
        text.add("");
    }
}
