// SPDX-License-Identifier: MIT
// Scoped owners for the launcher's malloc'd strings: OwnedString for a finished
// string, TextBuilder for one that is being put together piece by piece. Both
// are the checked allocation helpers and free underneath, so that a string can
// move between them and the C-compatible interface, whose callers release
// results with free(). Nothing here needs the C++ runtime library.
#ifndef CORVANE_TEXT_H
#define CORVANE_TEXT_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "corvaneMemory.h"

struct FreeDeleter {
    void operator()(char* text) const { free(text); }
};
using OwnedString = std::unique_ptr<char, FreeDeleter>;  // a malloc'd string, freed when the owner goes

// A string that grows as pieces are appended; always terminated. The buffer is
// freed with the builder unless release() hands it over first. When memory
// runs out the builder drops everything it holds and stays failed: c_str()
// is then "" and release() null, so a path cut short can never name the wrong
// file, and the launch sequence sees the out-of-memory mark.
struct TextBuilder {
    TextBuilder() = default;
    TextBuilder(const TextBuilder&) = delete;
    TextBuilder& operator=(const TextBuilder&) = delete;
    ~TextBuilder() { free(text); }

    void append(const char* piece) { appendN(piece, strlen(piece)); }
    void append(char c) {
        if (!reserve(1)) return;
        text[used++] = c;
        text[used] = '\0';
    }
    void appendN(const char* piece, size_t count) {
        if (!reserve(count)) return;
        memcpy(text + used, piece, count);
        used += count;
        text[used] = '\0';
    }
    // Keeps the first count bytes; a count beyond the length changes nothing.
    void truncate(size_t count) {
        if (count >= used) return;
        used = count;
        text[used] = '\0';
    }
    bool endsWith(char c) const { return used > 0 && text[used - 1] == c; }

    const char* c_str() const { return text != nullptr ? text : ""; }
    size_t length() const { return used; }
    bool failed() const { return broken; }
    // Returns the text as a new string; caller frees; null when memory ran out.
    // The builder is empty afterwards.
    char* release() {
        if (!reserve(0)) return nullptr;
        char* result = text;
        text = nullptr;
        used = capacity = 0;
        return result;
    }

private:
    // Makes room for count more bytes and the terminator; false when the
    // builder has failed. The room at least doubles, so building a string
    // costs time linear in its length.
    bool reserve(size_t count) {
        if (broken) return false;
        if (count < capacity - used) return true;
        if (count > SIZE_MAX / 2 - used) return fail();
        size_t wanted = used + count + 1;
        size_t grown = capacity < firstCapacity ? firstCapacity : 2 * capacity;
        if (grown < wanted) grown = wanted;
        // The first buffer comes from allocate: a launch whose strings never
        // outgrow it then has no call of realloc for the dynamic loader to
        // bind, which costs more than the call itself.
        char* bigger = static_cast<char*>(text != nullptr ? reallocate(text, grown) : allocate(grown));
        if (bigger == nullptr) return fail();
        text = bigger;
        capacity = grown;
        text[used] = '\0';
        return true;
    }
    bool fail() {
        noteOutOfMemory();
        free(text);
        text = nullptr;
        used = capacity = 0;
        broken = true;
        return false;
    }

    static const size_t firstCapacity = 256;  // bytes of the first buffer; holds most paths whole

    char* text = nullptr;  // the buffer, or null before the first piece; owned
    size_t used = 0;       // bytes of text before its terminator
    size_t capacity = 0;   // bytes the buffer holds, terminator included
    bool broken = false;   // memory ran out; the builder holds nothing from then on
};

#endif
