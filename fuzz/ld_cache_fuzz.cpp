// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to the reader of the loader's cache, as a file of
// exactly that size, and checks what it hands back: every entry's strings
// hold no NUL, and the lookup of each name, for each platform the doctor
// knows, gives an entry of that name whose flags that platform takes.
#include <elf.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "ldCache.h"

namespace {

// The entry flags each platform's loader takes, as the real loaders were
// seen to take them: written here again on purpose, as the model the
// reader's answers are held to. An empty list takes anything (a platform the
// reader does not know).
struct PlatformId {
    int elfClass;
    int machine;
    std::vector<int> takes;
};

const PlatformId platforms[] = {
    {ELFCLASS32, EM_386, {0x0003, 0x0001}}, {ELFCLASS64, EM_X86_64, {0x0303}},
    {ELFCLASS64, EM_AARCH64, {0x0a03}},      {ELFCLASS32, EM_ARM, {0x0903, 0x0003}},
    {ELFCLASS64, EM_S390, {0x0403}},         {ELFCLASS64, EM_MIPS, {}},
};

bool takes(const PlatformId& platform, int flags) {
    if (platform.takes.empty()) return true;
    for (const int taken : platform.takes)
        if (taken == flags) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input's size, so that a read past it is caught.
    std::vector<unsigned char> bytes(data, data + size);
    const doctor::LdCache cache = doctor::parseLdCache(bytes.data(), bytes.size());
    if (!cache.error.empty() && !cache.entries.empty()) __builtin_trap();
    // Each entry takes 24 bytes of the file at least.
    if (cache.entries.size() > size / 24) __builtin_trap();
    for (const doctor::LdCacheEntry& entry : cache.entries) {
        if (entry.name.find('\0') != std::string::npos || entry.path.find('\0') != std::string::npos) __builtin_trap();
        for (const PlatformId& platform : platforms) {
            std::vector<const doctor::LdCacheEntry*> features;
            const doctor::LdCacheEntry* found =
                doctor::lookupLdCache(cache, entry.name, platform.elfClass, platform.machine, &features);
            if (found != nullptr) {
                if (found->name != entry.name || found->hwcap != 0) __builtin_trap();
                if (!takes(platform, found->flags)) __builtin_trap();
            }
            for (const doctor::LdCacheEntry* special : features)
                if (special->name != entry.name || special->hwcap == 0) __builtin_trap();
        }
    }
    return 0;
}
