// SPDX-License-Identifier: MIT
// The launcher configuration file: extra command-line arguments, one per line.
// readConfigFile reads the whole file into memory, when it is a regular file,
// and parseConfigText splits the bytes into a new argument vector by the
// file's rules, so the work is linear in the size of the file however long
// its lines are.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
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
const size_t firstRead = 4096;  // bytes of the first read; later reads double the room

bool isTrailingBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Room for the first read: the whole file and one byte more, so that the read
// which meets the end is already the first short one. A stream whose size is
// not known (a file of /proc reports size 0, a stream of the tests has none)
// starts at firstRead and grows like a file that is longer than stat said.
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

struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};
using FileOwner = std::unique_ptr<FILE, FileCloser>;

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
// waiting for ever, in the open or in a read, and a device such as /dev/zero
// never ends; each of them is handled like a file that cannot be opened.
int readConfigFile(const char* config_file, int* argc, char*** argv) {
    size_t size = 0;
    FileOwner file(openConfigFile(config_file, &size));
    if (!file) {
        if (launchObserver != nullptr) launchObserver->configFile(launchObserver->context, config_file, errno, 0);
        return -3;
    }
    return readConfigStream(file.get(), config_file, size, argc, argv);
}

// O_NONBLOCK makes the open of a FIFO without a writer return at once; the
// type is then told from the open descriptor, so that the file checked is the
// file read. A regular file reads the same with the flag.
FILE* openConfigFile(const char* config_file, size_t* size) {
    const int fd = open(config_file, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat info;
    int error = 0;
    if (fstat(fd, &info) != 0) {
        error = errno;
    } else if (!S_ISREG(info.st_mode)) {
        error = S_ISDIR(info.st_mode) ? EISDIR : ENXIO;
    } else {
        FILE* file = fdopen(fd, "r");
        if (file != nullptr) {
            *size = info.st_size > 0 && static_cast<uintmax_t>(info.st_size) < SIZE_MAX
                        ? static_cast<size_t>(info.st_size)
                        : 0;
            return file;
        }
        error = errno;
    }
    close(fd);
    errno = error;
    return nullptr;
}

// A read error ends the file as end of file would, except that the line it
// cut short is dropped, so a half-read argument never reaches the command
// line: the complete lines read so far are returned with result 0. When
// memory runs out nothing is returned and the result is -1.
int readConfigStream(FILE* file, const char* config_file, size_t size, int* argc, char*** argv) {
    OwnedString text;
    size = firstRoom(size);
    text.reset(static_cast<char*>(allocate(size)));
    if (!text) return -1;
    size_t used = 0;
    int readError = 0;  // errno of a read that failed part-way
    for (;;) {
        if (used == size && !growBuffer(text, &size)) return -1;
        size_t room = size - used;
        size_t got = fread(text.get() + used, 1, room, file);
        used += got;
        if (got < room) {
            // A stream can fail without a reason the system gave; it still failed.
            if (ferror(file) != 0) readError = errno != 0 ? errno : EIO;
            break;
        }
    }
    if (launchObserver != nullptr) launchObserver->configFile(launchObserver->context, config_file, 0, readError);

    if (readError != 0) {
        const char* lastNewline = static_cast<const char*>(memrchr(text.get(), '\n', used));
        used = lastNewline == nullptr ? 0 : static_cast<size_t>(lastNewline - text.get()) + 1;
    }
    return parseConfigText(text.get(), used, argc, argv);
}

// One line of the text and the spans taken from it:
//
//   line        argEnd    nul           lineEnd  next
//   v           v         v             v        v
//   |  -Da=b c  | \t\r    | \0 dropped   | \n      | following line ...
//   |argument   |trimmed  |dropped      |
//
// A NUL byte ends the argument text of its line and the rest of the line up
// to its newline is dropped, however long the line is; a line that starts
// with NUL is therefore empty and skipped. Only a newline ends a line: text
// with carriage returns alone is one line, its trailing CRs removed and its
// inner ones kept.
int parseConfigText(const char* text, size_t length, int* argc, char*** argv) {
    size_t capacity = firstArgs + 1;  // entries of the array, the null entry included
    size_t count = 0;
    char** args = static_cast<char**>(allocateArray(capacity, sizeof(char*)));
    if (args == nullptr) return -1;
    bool failed = false;  // memory ran out part-way

    const char* end = text + length;
    const char* next = text;
    while (next < end) {
        const char* line = next;
        const char* newline = static_cast<const char*>(memchr(line, '\n', end - line));
        const char* lineEnd = newline == nullptr ? end : newline;
        next = newline == nullptr ? end : newline + 1;

        if (line == lineEnd || *line == '#') {
            if (launchObserver != nullptr) {
                launchObserver->configLine(launchObserver->context, line, static_cast<size_t>(lineEnd - line),
                                           line == lineEnd ? ConfigLineKind::empty : ConfigLineKind::comment, 0);
            }
            continue;
        }
        const char* nul = static_cast<const char*>(memchr(line, '\0', lineEnd - line));
        const char* argEnd = nul == nullptr ? lineEnd : nul;
        while (argEnd > line && isTrailingBlank(argEnd[-1])) --argEnd;
        if (launchObserver != nullptr) {
            launchObserver->configLine(launchObserver->context, line, static_cast<size_t>(lineEnd - line),
                                       argEnd == line ? ConfigLineKind::blank : ConfigLineKind::argument,
                                       static_cast<size_t>(argEnd - line));
        }
        if (argEnd == line) continue;

        char* arg = copyTextN(line, static_cast<size_t>(argEnd - line));
        if (arg == nullptr) {
            failed = true;
            break;
        }
        args[count++] = arg;
        // Doubling keeps the copies linear in the number of lines; the array
        // always keeps one free entry for the null terminator.
        if (count == capacity - 1) {
            char** bigger = static_cast<char**>(reallocateArray(args, 2 * capacity, sizeof(char*)));
            if (bigger == nullptr) {
                failed = true;
                break;
            }
            args = bigger;
            capacity *= 2;
        }
    }
    args[count] = nullptr;
    if (failed) {
        // A vector that lacks some of the file's lines would change the
        // command line, so none of it is handed out.
        freeConfig(args);
        return -1;
    }
    *argc = static_cast<int>(count);
    *argv = args;
    return 0;
}

void freeConfig(char** argv) {
    if (argv == nullptr) return;
    for (char** entry = argv; *entry != nullptr; ++entry) free(*entry);
    free(argv);
}
