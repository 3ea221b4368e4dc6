// The launcher configuration file: extra command-line arguments, one per line.
// readConfigFile reads the whole file into memory and parseConfigText splits
// the bytes into a new argument vector by the file's rules, so the work is
// linear in the size of the file however long its lines are.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "corvaneCommon.h"
#include "corvaneText.h"

namespace {

const size_t firstArgs = 128;   // arguments the first array holds before it grows
const size_t firstRead = 4096;  // bytes of the first read; later reads double the room

bool isTrailingBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Room for the first read: the whole file and one byte more, so that the read
// which meets the end is already the first short one. A stream whose size
// stat cannot tell (a pipe, a folder, a stream of the test harness, a file
// of /proc that reports size 0) starts at firstRead and grows like a file that
// is longer than stat said.
size_t firstRoom(FILE* file) {
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return firstRead;
    // A 32-bit process cannot hold a file that fills its address space.
    if (static_cast<uintmax_t>(info.st_size) >= SIZE_MAX / 2) return firstRead;
    return static_cast<size_t>(info.st_size) + 1;
}

// Makes buffer size bytes long, keeping what it holds; the new bytes are not
// initialised. The first buffer comes from malloc, as in TextBuilder, and
// running out of memory ends the process, as it does there.
void resizeBuffer(OwnedString& buffer, size_t size) {
    char* bigger = static_cast<char*>(buffer ? realloc(buffer.get(), size) : malloc(size));
    if (bigger == nullptr) abort();
    buffer.release();
    buffer.reset(bigger);
}

}  // namespace

int readIniFile(const char* program, int* argc, char*** argv) {
    if (program == nullptr || argc == nullptr || argv == nullptr) return -1;
    TextBuilder configFile;
    configFile.append(program);
    configFile.append(".ini");
    return readConfigFile(configFile.c_str(), argc, argv);
}

// A read error ends the file as end of file would, except that the line it
// cut short is dropped, so a half-read argument never reaches the command
// line: the complete lines read so far are returned with result 0. A folder
// opens but fails at the first read, so it gives result 0 and no arguments.
int readConfigFile(const char* config_file, int* argc, char*** argv) {
    FILE* file = fopen(config_file, "rt");
    if (file == nullptr) return -3;

    OwnedString text;
    size_t size = firstRoom(file);
    resizeBuffer(text, size);
    size_t used = 0;
    bool failed = false;
    for (;;) {
        if (used == size) {
            if (size > SIZE_MAX / 2) abort();  // more than the address space holds
            size = size < firstRead ? firstRead : 2 * size;
            resizeBuffer(text, size);
        }
        size_t room = size - used;
        size_t got = fread(text.get() + used, 1, room, file);
        used += got;
        if (got < room) {
            failed = ferror(file) != 0;
            break;
        }
    }
    fclose(file);

    if (failed) {
        const char* lastNewline = static_cast<const char*>(memrchr(text.get(), '\n', used));
        used = lastNewline == nullptr ? 0 : static_cast<size_t>(lastNewline - text.get()) + 1;
    }
    parseConfigText(text.get(), used, argc, argv);
    return 0;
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
void parseConfigText(const char* text, size_t length, int* argc, char*** argv) {
    size_t capacity = firstArgs + 1;  // entries of the array, the null entry included
    size_t count = 0;
    char** args = static_cast<char**>(malloc(capacity * sizeof(char*)));

    const char* end = text + length;
    const char* next = text;
    while (next < end) {
        const char* line = next;
        const char* newline = static_cast<const char*>(memchr(line, '\n', end - line));
        const char* lineEnd = newline == nullptr ? end : newline;
        next = newline == nullptr ? end : newline + 1;

        if (line == lineEnd || *line == '#') continue;
        const char* nul = static_cast<const char*>(memchr(line, '\0', lineEnd - line));
        const char* argEnd = nul == nullptr ? lineEnd : nul;
        while (argEnd > line && isTrailingBlank(argEnd[-1])) --argEnd;
        if (argEnd == line) continue;

        size_t size = argEnd - line;
        char* arg = static_cast<char*>(malloc(size + 1));
        memcpy(arg, line, size);
        arg[size] = '\0';
        args[count++] = arg;
        // Doubling keeps the copies linear in the number of lines; the array
        // always keeps one free entry for the null terminator.
        if (count == capacity - 1) {
            capacity *= 2;
            args = static_cast<char**>(realloc(args, capacity * sizeof(char*)));
        }
    }
    args[count] = nullptr;
    *argc = static_cast<int>(count);
    *argv = args;
}

void freeConfig(char** argv) {
    if (argv == nullptr) return;
    for (char** entry = argv; *entry != nullptr; ++entry) free(*entry);
    free(argv);
}
