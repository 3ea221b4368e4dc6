// SPDX-License-Identifier: MIT
// The launcher's checked allocation helpers and its out-of-memory mark. They
// are thin wrappers over the C library's allocator: the point is that every
// failure is seen, and noted in one place that the launch sequence reads.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

#include "corvaneMemory.h"
#include "corvaneText.h"

static bool memoryExhausted = false;  // set by the first failed allocation; cleared only by resetOutOfMemory

namespace {

void* noteFailure() {
    noteOutOfMemory();
    return nullptr;
}

}  // namespace

void* allocate(size_t size) {
    // malloc(0) may answer null without having failed.
    void* block = malloc(size != 0 ? size : 1);
    return block != nullptr ? block : noteFailure();
}

void* allocateArray(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return noteFailure();
    return allocate(count * size);
}

void* reallocate(void* block, size_t size) {
    void* resized = realloc(block, size != 0 ? size : 1);
    return resized != nullptr ? resized : noteFailure();
}

void* reallocateArray(void* block, size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return noteFailure();
    return reallocate(block, count * size);
}

char* copyText(const char* text) {
    return copyTextN(text, strlen(text));
}

char* copyTextN(const char* text, size_t length) {
    if (length == SIZE_MAX) return static_cast<char*>(noteFailure());
    char* copy = static_cast<char*>(allocate(length + 1));
    if (copy == nullptr) return nullptr;
    memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

void noteOutOfMemory(void) {
    memoryExhausted = true;
}

bool outOfMemory(void) {
    return memoryExhausted;
}

void resetOutOfMemory(void) {
    memoryExhausted = false;
}

const char* outOfMemoryName(const char* program) {
    const char* base = program;
    if (program != nullptr) {
        const char* slash = findLastByte(program, '/');
        if (slash != nullptr) base = slash + 1;
    }
    return base == nullptr || *base == '\0' ? "corvane" : base;
}

void writeProgramLine(const char* program, const char* text) {
    const char* base = outOfMemoryName(program);
    static const char separator[] = ": ";
    static const char newline[] = "\n";
    // One call, so that the line is not torn apart by other output.
    struct iovec parts[4] = {{const_cast<char*>(base), strlen(base)},
                             {const_cast<char*>(separator), sizeof separator - 1},
                             {const_cast<char*>(text), strlen(text)},
                             {const_cast<char*>(newline), sizeof newline - 1}};
    ssize_t written = writev(STDERR_FILENO, parts, 4);
    (void)written;  // nothing is left to tell the user when standard error fails
}
