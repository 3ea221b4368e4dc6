// SPDX-License-Identifier: MIT
// The doctor's scoped owners of what it opens: a file descriptor, and
// libelf's descriptor of an ELF file. Each releases what it holds when it
// goes, and neither may be copied.
#ifndef CORVANE_DOCTOR_OWNERS_H
#define CORVANE_DOCTOR_OWNERS_H

#include <libelf.h>
#include <unistd.h>

namespace doctor {

struct Descriptor {
    int fd = -1;  // the open descriptor, or -1; closed with its owner

    explicit Descriptor(int opened = -1) : fd(opened) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }
    // Closes the descriptor held, and holds opened instead.
    void reset(int opened = -1) {
        if (fd >= 0) close(fd);
        fd = opened;
    }
};

struct ElfHandle {
    Elf* elf = nullptr;  // libelf's descriptor, or null; ended with its owner

    explicit ElfHandle(Elf* begun) : elf(begun) {}
    ElfHandle(const ElfHandle&) = delete;
    ElfHandle& operator=(const ElfHandle&) = delete;
    ~ElfHandle() {
        if (elf != nullptr) elf_end(elf);
    }
};

}  // namespace doctor

#endif
