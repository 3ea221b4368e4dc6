// SPDX-License-Identifier: MIT
// Feeds arbitrary version texts to the version reader and to the order
// between versions, and checks that the order is a total preorder: a text is
// equal to itself, swapping two texts flips the sign, and the order of three
// texts is transitive. Each text lies in a buffer of exactly its own size, so
// a read past its terminator is caught.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "corvaneCommon.h"

namespace {

struct FreeDeleter {
    void operator()(char* text) const { free(text); }
};
using OwnedString = std::unique_ptr<char, FreeDeleter>;

int sign(int value) { return (value > 0) - (value < 0); }

// The next text of the input: the bytes up to the next NUL or the end.
OwnedString nextText(const uint8_t*& data, size_t& size) {
    const uint8_t* nul = static_cast<const uint8_t*>(memchr(data, 0, size));
    size_t length = nul != nullptr ? static_cast<size_t>(nul - data) : size;
    OwnedString text(static_cast<char*>(malloc(length + 1)));
    memcpy(text.get(), data, length);
    text.get()[length] = '\0';
    size_t used = nul != nullptr ? length + 1 : length;
    data += used;
    size -= used;
    return text;
}

void checkParse(const char* text) {
    Version* version = parseVersion(text);
    if (version == nullptr) __builtin_trap();
    // A qualifier is one piece of the text: it holds no '.' and is no longer than the text.
    if (version->qualifier != nullptr) {
        if (strchr(version->qualifier, '.') != nullptr) __builtin_trap();
        if (strstr(text, version->qualifier) == nullptr) __builtin_trap();
    }
    freeVersion(version);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    OwnedString texts[3] = {nextText(data, size), nextText(data, size), nextText(data, size)};
    int order[3][3];
    for (int i = 0; i < 3; ++i) {
        checkParse(texts[i].get());
        for (int j = 0; j < 3; ++j) order[i][j] = sign(compareVersions(texts[i].get(), texts[j].get()));
    }
    for (int i = 0; i < 3; ++i) {
        if (order[i][i] != 0) __builtin_trap();
        for (int j = 0; j < 3; ++j) {
            if (order[i][j] != -order[j][i]) __builtin_trap();
            for (int k = 0; k < 3; ++k) {
                // i <= j and j <= k give i <= k, strictly when either step is strict.
                if (order[i][j] <= 0 && order[j][k] <= 0) {
                    const int expected = order[i][j] < 0 || order[j][k] < 0 ? -1 : 0;
                    if (order[i][k] != expected) __builtin_trap();
                }
            }
        }
    }
    return 0;
}
