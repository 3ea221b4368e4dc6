// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to the dependency resolver's ELF reader, as an image
// of exactly that size, for a 32-bit and a 64-bit process, and checks that
// what it reads is consistent: a refused object carries no needs (unless it
// is refused only for being a program), and one passed over for its platform
// is refused.
#include <elf.h>
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "dependencies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<unsigned char> bytes(data, data + size);
    for (auto [elfClass, machine] : {std::pair{ELFCLASS32, EM_386}, std::pair{ELFCLASS64, EM_X86_64},
                                     std::pair{ELFCLASS64, EM_S390}}) {
        const doctor::ElfObject object = doctor::parseElfObject(bytes.data(), bytes.size(), elfClass, machine);
        if (object.otherPlatform && object.problem.empty()) __builtin_trap();
        if (!object.problem.empty() && !object.program && !object.needed.empty()) __builtin_trap();
        if (object.program && object.problem.empty()) __builtin_trap();
        for (const std::string& name : object.needed)
            if (name.find('\0') != std::string::npos) __builtin_trap();
    }
    return 0;
}
