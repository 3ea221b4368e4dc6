// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to the configuration line reader and checks what every
// vector it builds must hold: non-empty arguments without a newline or a
// trailing space, tab or carriage return, and the null entry at index argc.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "corvaneCommon.h"

namespace {

bool isTrailingBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int argc = -1;
    char** argv = nullptr;
    parseConfigText(reinterpret_cast<const char*>(data), size, &argc, &argv);
    if (argv == nullptr || argc < 0) __builtin_trap();
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg == nullptr) __builtin_trap();
        size_t length = strlen(arg);
        if (length == 0 || isTrailingBlank(arg[length - 1])) __builtin_trap();
        if (memchr(arg, '\n', length) != nullptr) __builtin_trap();
        if (length > size) __builtin_trap();
    }
    if (argv[argc] != nullptr) __builtin_trap();
    freeConfig(argv);
    return 0;
}
