// SPDX-License-Identifier: MIT
// The launcher configuration file: extra command-line arguments, one per line.
// readConfigFile reads the whole file, when it is a regular file, with read(2)
// into one block, and the arguments are ended in place in that block: the
// vector points into it, so a file costs two allocations however many lines
// it has, and the work is linear in its size however long its lines are.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "corvaneCommon.h"
#include "corvaneObserver.h"
#include "corvaneText.h"

namespace {

const size_t firstArgs = 128;   // arguments the first array holds before it grows
const size_t firstRead = 4096;  // bytes of the first read when the size is not known; later reads double the room

bool isTrailingBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Room for the first read: the whole file and one byte more, so that the read
// which meets the end is already the first short one. A descriptor whose size
// is not known (a file of /proc reports size 0) starts at firstRead and grows
// like a file that is longer than stat said.
size_t firstRoom(size_t size) {
    // A 32-bit process cannot hold a file that fills its address space.
    if (size == 0 || size >= SIZE_MAX / 2) return firstRead;
    return size + 1;
}

// Doubles the buffer, or makes it firstRead bytes when it is smaller; false
// when memory ran out, also for a size beyond the address space.
bool growBuffer(OwnedString& buffer, size_t* size) {
    const size_t count = *size < firstRead ? 1 : 2;
    const size_t unit = *size < firstRead ? firstRead : *size;
    char* bigger = static_cast<char*>(reallocateArray(buffer.get(), count, unit));
    if (bigger == nullptr) return false;
    buffer.release();
    buffer.reset(bigger);
    *size = count * unit;
    return true;
}

// The errno for a file that is not read for its type: EISDIR for a folder,
// ENXIO for any other file that is not a regular file.
int typeError(mode_t mode) { return S_ISDIR(mode) ? EISDIR : ENXIO; }

// Splits the first length bytes of text, a block of at least length + 1 bytes
// that it takes over, into the vector. Each argument is ended in place: the
// byte after its last kept byte becomes its terminator, which is the newline,
// a dropped blank or NUL, or the spare byte after the text. The entry before
// the vector's first holds the block, so that freeConfig releases it whatever
// the option scan later stores in the entries; the block goes at once when no
// argument points into it. When memory runs out the block and the array go,
// and the result is -1.
int splitInPlace(char* text, size_t length, int* argc, char*** argv) {
    OwnedString block(text);
    size_t capacity = firstArgs + 2;  // entries of the array: the block, the arguments, the null entry
    size_t count = 0;
    char** slots = static_cast<char**>(allocateArray(capacity, sizeof(char*)));
    if (slots == nullptr) return -1;

    char* const end = text + length;
    char* next = text;
    // The first NUL byte at or after the line being split, or null when none
    // is left: a text without NUL bytes is searched for one once, not line by line.
    char* nul = static_cast<char*>(memchr(text, '\0', length));
    while (next < end) {
        char* line = next;
        char* newline = static_cast<char*>(memchr(line, '\n', static_cast<size_t>(end - line)));
        char* lineEnd = newline == nullptr ? end : newline;
        next = newline == nullptr ? end : newline + 1;

        if (line == lineEnd || *line == '#') {
            if (launchObserver != nullptr) {
                launchObserver->configLine(launchObserver->context, line, static_cast<size_t>(lineEnd - line),
                                           line == lineEnd ? ConfigLineKind::empty : ConfigLineKind::comment, 0);
            }
            continue;
        }
        if (nul != nullptr && nul < line) nul = static_cast<char*>(memchr(line, '\0', static_cast<size_t>(end - line)));
        char* argEnd = nul != nullptr && nul < lineEnd ? nul : lineEnd;
        while (argEnd > line && isTrailingBlank(argEnd[-1])) --argEnd;
        if (launchObserver != nullptr) {
            launchObserver->configLine(launchObserver->context, line, static_cast<size_t>(lineEnd - line),
                                       argEnd == line ? ConfigLineKind::blank : ConfigLineKind::argument,
                                       static_cast<size_t>(argEnd - line));
        }
        if (argEnd == line) continue;

        *argEnd = '\0';
        // Doubling keeps the work linear in the number of lines; the array
        // always keeps one free entry for the null terminator.
        if (count + 2 == capacity) {
            char** bigger = static_cast<char**>(reallocateArray(slots, 2 * capacity, sizeof(char*)));
            if (bigger == nullptr) {
                // A vector that lacks some of the file's lines would change
                // the command line, so none of it is handed out.
                free(slots);
                return -1;
            }
            slots = bigger;
            capacity *= 2;
        }
        slots[1 + count++] = line;
    }
    slots[1 + count] = nullptr;
    slots[0] = count > 0 ? block.release() : nullptr;
    *argc = static_cast<int>(count);
    *argv = slots + 1;
    return 0;
}

}  // namespace

int readIniFile(const char* program, int* argc, char*** argv) {
    if (program == nullptr || argc == nullptr || argv == nullptr) return -1;
    TextBuilder configFile;
    configFile.append(program);
    configFile.append(".ini");
    if (configFile.failed()) return -1;
    return readConfigFile(configFile.c_str(), argc, argv);
}

// Only a regular file is read. A FIFO or a terminal could keep the launch
// waiting for ever, in the open or in a read, a device such as /dev/zero never
// ends, and some devices act when they are opened; each of them is handled
// like a file that cannot be opened.
int readConfigFile(const char* config_file, int* argc, char*** argv) {
    size_t size = 0;
    const int fd = openConfigFile(config_file, &size);
    if (fd < 0) {
        if (launchObserver != nullptr) launchObserver->configFile(launchObserver->context, config_file, errno, 0);
        return -3;
    }
    const DescriptorOwner owner{fd};
    return readConfigDescriptor(fd, config_file, size, argc, argv);
}

// The path is asked first, so that nothing but a regular file is ever opened.
// O_NONBLOCK keeps the open of a FIFO put there since from waiting for a
// writer; the type is then told from the open descriptor too, so that the
// file checked is the file read. A regular file reads the same with the flag.
int openConfigFile(const char* config_file, size_t* size) {
    struct stat info;
    if (stat(config_file, &info) != 0) return -1;
    if (!S_ISREG(info.st_mode)) {
        errno = typeError(info.st_mode);
        return -1;
    }
    const int fd = openDescriptor(config_file, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    int error = 0;
    if (fstat(fd, &info) != 0) {
        error = errno;
    } else if (!S_ISREG(info.st_mode)) {
        error = typeError(info.st_mode);
    } else {
        *size = info.st_size > 0 && static_cast<uintmax_t>(info.st_size) < SIZE_MAX
                    ? static_cast<size_t>(info.st_size)
                    : 0;
        return fd;
    }
    close(fd);
    errno = error;
    return -1;
}

// A read error ends the file as end of file would, except that the line it
// cut short is dropped, so a half-read argument never reaches the command
// line: the complete lines read so far are returned with result 0. When
// memory runs out nothing is returned and the result is -1.
int readConfigDescriptor(int fd, const char* config_file, size_t size, int* argc, char*** argv) {
    const size_t counted = size;  // the bytes fstat counted; 0 when it did not know
    OwnedString text;
    size = firstRoom(size);
    text.reset(static_cast<char*>(allocate(size)));
    if (!text) return -1;
    size_t used = 0;
    int readError = 0;  // errno of a read that failed part-way
    for (;;) {
        if (used == size && !growBuffer(text, &size)) return -1;
        const size_t room = size - used;
        const ssize_t got = read(fd, text.get() + used, room);
        if (got < 0) {
            if (errno == EINTR) continue;
            readError = errno;
            break;
        }
        used += static_cast<size_t>(got);
        // The end: a read that gives nothing, or one that gives less than it
        // was asked for once the bytes fstat counted are in. A regular file
        // gives less only at its end; a file of /proc, whose size is 0, may
        // give less before it.
        if (got == 0 || (counted > 0 && used >= counted && static_cast<size_t>(got) < room)) break;
    }
    if (launchObserver != nullptr) launchObserver->configFile(launchObserver->context, config_file, 0, readError);

    if (readError != 0) {
        while (used > 0 && text.get()[used - 1] != '\n') --used;
    }
    // The loop leaves room for one byte after the text: the last argument's terminator.
    return splitInPlace(text.release(), used, argc, argv);
}

int parseConfigText(const char* text, size_t length, int* argc, char*** argv) {
    char* copy = copyTextN(text, length);
    if (copy == nullptr) return -1;
    return splitInPlace(copy, length, argc, argv);
}

void freeConfig(char** argv) {
    if (argv == nullptr) return;
    free(argv[-1]);
    free(argv - 1);
}
