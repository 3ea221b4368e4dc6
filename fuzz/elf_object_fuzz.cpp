// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to the dependency resolver's ELF reader, as an image
// of exactly that size, for a 32-bit and a 64-bit process, and checks that
// what it reads is consistent: a refused object carries no needs (unless it
// is refused only for being a program), and one passed over for its platform
// is refused. An object it takes also has its binding tables read (symbols,
// versions, relocations, hash tables) from a file of those bytes, as the
// binding check reads them, which must stay inside the file.
#include <elf.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dependencies.h"
#include "symbols.h"

namespace {

// The file the binding check reads the bytes from: one for the whole run.
int imageFile() {
    static const int fd = memfd_create("elf_object_fuzz", MFD_CLOEXEC);
    return fd;
}

// Checks the bindings of the bytes as the library of a graph of its own.
void checkTables(const std::vector<unsigned char>& bytes, doctor::ElfObject object) {
    const int fd = imageFile();
    if (fd < 0 || ftruncate(fd, 0) != 0) return;
    if (!bytes.empty() && pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) return;
    doctor::DependencyGraph graph;
    graph.objects.push_back({.path = "/proc/self/fd/" + std::to_string(fd), .origin = "/", .object = std::move(object)});
    for (const bool bindNow : {false, true}) doctor::checkBindings(graph, bindNow);
}

}  // namespace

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
        if (object.problem.empty()) checkTables(bytes, object);
    }
    return 0;
}
