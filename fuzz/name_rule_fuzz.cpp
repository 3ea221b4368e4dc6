// SPDX-License-Identifier: MIT
// Feeds arbitrary entry names, folder flags and prefixes to the entry-name
// rule and compares its answer with a plain reading of the rule written out
// step by step below. The prefix and the directory entry are allocated to
// their exact length, as readdir's entries are, so a read past either
// terminator is caught.
#include <dirent.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "corvaneCommon.h"

namespace {

struct FreeDeleter {
    void operator()(void* block) const { free(block); }
};

// The rule for prefix P of length L, name N and the folder flag:
// N is P, '_', and a text that holds a '.' with no '_' before its last '.';
// a file's ".jar" or ".zip" ending is cut off before the '.' is looked for.
int expectedAnswer(const std::string& prefix, const std::string& name, bool folder) {
    const size_t length = prefix.size();
    if (name.size() <= length) return 0;
    if (name.compare(0, length, prefix) != 0) return 0;
    if (name[length] != '_') return 0;
    std::string copy = name;
    if (!folder) {
        const size_t dot = copy.rfind('.');
        if (dot != std::string::npos) {
            const std::string ending = copy.substr(dot);
            if (ending == ".jar" || ending == ".zip") copy.erase(dot);
        }
    }
    const size_t lastDot = copy.rfind('.');
    if (lastDot == std::string::npos || lastDot < length) return 0;
    for (size_t i = length + 1; i < lastDot; ++i) {
        if (copy[i] == '_') return 0;
    }
    return 1;
}

// The next text of the input: the bytes up to the next NUL or the end.
std::string nextText(const uint8_t*& data, size_t& size) {
    const uint8_t* nul = static_cast<const uint8_t*>(memchr(data, 0, size));
    size_t length = nul != nullptr ? static_cast<size_t>(nul - data) : size;
    std::string text(reinterpret_cast<const char*>(data), length);
    size_t used = nul != nullptr ? length + 1 : length;
    data += used;
    size -= used;
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool folder = (data[0] & 1) != 0;
    ++data;
    --size;
    const std::string prefix = nextText(data, size);
    std::string name = nextText(data, size);
    // A directory entry's name is at most 255 bytes.
    if (name.size() > 255) name.resize(255);

    std::unique_ptr<char, FreeDeleter> prefixCopy(strdup(prefix.c_str()));
    const size_t entrySize = offsetof(struct dirent, d_name) + name.size() + 1;
    std::unique_ptr<struct dirent, FreeDeleter> entry(static_cast<struct dirent*>(calloc(1, entrySize)));
    memcpy(entry->d_name, name.c_str(), name.size() + 1);

    filterPrefix = prefixCopy.get();
    prefixLength = prefix.size();
    const int answer = filter(entry.get(), folder ? 1 : 0);
    filterPrefix = nullptr;
    prefixLength = 0;
    if (answer != expectedAnswer(prefix, name, folder)) __builtin_trap();
    return 0;
}
