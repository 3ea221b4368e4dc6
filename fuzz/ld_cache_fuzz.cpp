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

struct PlatformId {
    int elfClass;
    int machine;
};

const PlatformId platforms[] = {
    {ELFCLASS32, EM_386}, {ELFCLASS64, EM_X86_64}, {ELFCLASS64, EM_AARCH64}, {ELFCLASS32, EM_ARM},
    {ELFCLASS64, EM_S390}, {ELFCLASS64, EM_MIPS},
};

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
            const int wanted = doctor::ldCacheFlagsFor(platform.elfClass, platform.machine);
            if (found != nullptr) {
                if (found->name != entry.name || found->hwcap != 0) __builtin_trap();
                if (wanted != -1 && found->flags != wanted && found->flags != 1) __builtin_trap();
            }
            for (const doctor::LdCacheEntry* special : features)
                if (special->name != entry.name || special->hwcap == 0) __builtin_trap();
        }
    }
    return 0;
}
