// SPDX-License-Identifier: MIT
// Scoped owners for the launcher's malloc'd strings: OwnedString for a finished
// string, TextBuilder for one that is being put together piece by piece. Both
// are the checked allocation helpers and free underneath, so that a string can
// move between them and the C-compatible interface, whose callers release
// results with free(). Beside them, the few byte searches and comparisons the
// launcher makes on short names and paths. Nothing here needs the C++ runtime
// library.
#ifndef CORVANE_TEXT_H
#define CORVANE_TEXT_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "corvaneMemory.h"

// The byte searches and comparisons below are written out rather than taken
// from the C library: the launcher is bound at load, and each function it
// imports costs the dynamic loader a symbol lookup at every start, several
// hundred instructions, more than these loops spend on the names and paths
// they are given. A scan over bulk text (a configuration file) uses memchr.

// The first byte of text that is c, or null; the terminator is never found.
inline const char* findByte(const char* text, char c) {
    for (; *text != '\0'; ++text) {
        if (*text == c) return text;
    }
    return nullptr;
}

// The last byte of text that is c, or null; the terminator is never found.
inline const char* findLastByte(const char* text, char c) {
    const char* last = nullptr;
    for (; *text != '\0'; ++text) {
        if (*text == c) last = text;
    }
    return last;
}

// True when the first length bytes at a and b are the same. They are compared
// eight at a time: the prefix that every entry of a plugins folder is tried
// against is some forty bytes long, and a folder may hold thousands.
inline bool sameBytes(const char* a, const char* b, size_t length) {
    size_t i = 0;
    for (; length - i >= sizeof(uint64_t); i += sizeof(uint64_t)) {
        uint64_t x, y;
        memcpy(&x, a + i, sizeof x);
        memcpy(&y, b + i, sizeof y);
        if (x != y) return false;
    }
    for (; i < length; ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

// True when the strings a and b hold the same bytes.
inline bool sameText(const char* a, const char* b) {
    for (; *a != '\0'; ++a, ++b) {
        if (*a != *b) return false;
    }
    return *b == '\0';
}

// The order of the first length bytes at a and b, compared as unsigned: as
// memcmp, negative, 0 or positive; only the sign counts.
inline int compareBytes(const char* a, const char* b, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

struct FreeDeleter {
    void operator()(char* text) const { free(text); }
};
using OwnedString = std::unique_ptr<char, FreeDeleter>;  // a malloc'd string, freed when the owner goes

// A string that grows as pieces are appended; always terminated. A short
// string stays in the builder's own buffer and costs no allocation: most
// paths the launcher joins are only looked at and dropped. A longer one moves
// to the heap, freed with the builder unless release() hands it over first.
// When memory runs out the builder drops everything it holds and stays
// failed: c_str() is then "" and release() null, so a path cut short can never
// name the wrong file, and the launch sequence sees the out-of-memory mark.
struct TextBuilder {
    TextBuilder() { inlineText[0] = '\0'; }
    TextBuilder(const TextBuilder&) = delete;
    TextBuilder& operator=(const TextBuilder&) = delete;
    ~TextBuilder() { dropHeapText(); }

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

    const char* c_str() const { return text; }
    size_t length() const { return used; }
    bool failed() const { return broken; }
    // Returns the text as a new string; caller frees; null when memory ran out,
    // the builder then failed. The builder is empty afterwards.
    char* release() {
        if (broken) return nullptr;
        char* result = text != inlineText ? text : copyTextN(text, used);
        if (result == nullptr) {
            fail();
            return nullptr;
        }
        text = inlineText;
        capacity = sizeof inlineText;
        used = 0;
        inlineText[0] = '\0';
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
        size_t grown = 2 * capacity;
        if (grown < wanted) grown = wanted;
        char* bigger = static_cast<char*>(text != inlineText ? reallocate(text, grown) : allocate(grown));
        if (bigger == nullptr) return fail();
        if (text == inlineText) memcpy(bigger, inlineText, used + 1);
        text = bigger;
        capacity = grown;
        return true;
    }
    bool fail() {
        noteOutOfMemory();
        dropHeapText();
        text = inlineText;
        capacity = sizeof inlineText;
        used = 0;
        inlineText[0] = '\0';
        broken = true;
        return false;
    }
    void dropHeapText() {
        if (text != inlineText) free(text);
    }

    char inlineText[256];               // the text while it fits, terminator included; holds most paths whole
    char* text = inlineText;            // the text: inlineText, or a heap buffer that the builder owns
    size_t capacity = sizeof inlineText;  // bytes text holds, terminator included
    size_t used = 0;                    // bytes of text before its terminator
    bool broken = false;                // memory ran out; the builder holds nothing from then on
};

#endif
