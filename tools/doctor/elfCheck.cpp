// SPDX-License-Identifier: MIT
// The doctor's look inside a library or program file without running any of
// it: the ELF header (class, machine, type, and whether it is an executable
// the loader refuses) and, for a companion library, whether its dynamic
// symbol table exports setInitialArgs and run as functions that the loader
// hands out. elfutils' libelf does the reading with bounded reads, after a
// check of the magic bytes; nothing of the file is mapped, so a file that is
// cut short while it is read ends as a damaged file, not as SIGBUS.
#include <errno.h>
#include <gelf.h>
#include <libelf.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "corvanePlatform.h"
#include "doctor.h"
#include "owners.h"
#include "regularFile.h"

namespace doctor {

namespace {

std::string symbolTypeName(int type) {
    switch (type) {
    case STT_NOTYPE: return "NOTYPE";
    case STT_OBJECT: return "OBJECT";
    case STT_FUNC: return "FUNC";
    case STT_SECTION: return "SECTION";
    case STT_FILE: return "FILE";
    case STT_COMMON: return "COMMON";
    case STT_TLS: return "TLS";
    case STT_GNU_IFUNC: return "GNU_IFUNC";
    default: return "type " + std::to_string(type);
    }
}

void noteExport(ElfExport& entry, const GElf_Sym& symbol) {
    // A name may stand twice, as a reference and as a definition; the
    // definition is what the loader hands out.
    if (entry.present && entry.defined) return;
    const int type = GELF_ST_TYPE(symbol.st_info);
    const int bind = GELF_ST_BIND(symbol.st_info);
    const int visibility = GELF_ST_VISIBILITY(symbol.st_other);
    entry.present = true;
    entry.defined = symbol.st_shndx != SHN_UNDEF;
    entry.function = type == STT_FUNC || type == STT_GNU_IFUNC;
    entry.visible = (bind == STB_GLOBAL || bind == STB_WEAK || bind == STB_GNU_UNIQUE) &&
                    visibility != STV_HIDDEN && visibility != STV_INTERNAL;
    entry.type = symbolTypeName(type);
}

// Reads the dynamic section's flags and the dynamic symbol table.
void readDynamic(Elf* elf, ElfFacts& facts, bool wantExports) {
    Elf_Scn* section = nullptr;
    while ((section = elf_nextscn(elf, section)) != nullptr) {
        GElf_Shdr header;
        if (gelf_getshdr(section, &header) == nullptr) continue;
        if (header.sh_type != SHT_DYNAMIC && header.sh_type != SHT_DYNSYM) continue;
        Elf_Data* data = elf_getdata(section, nullptr);
        if (data == nullptr || header.sh_entsize == 0) continue;
        const size_t count = header.sh_size / header.sh_entsize;
        if (header.sh_type == SHT_DYNAMIC) {
            for (size_t i = 0; i < count; ++i) {
                GElf_Dyn dyn;
                if (gelf_getdyn(data, static_cast<int>(i), &dyn) == nullptr || dyn.d_tag == DT_NULL) break;
                if (dyn.d_tag == DT_FLAGS_1 && (dyn.d_un.d_val & DF_1_PIE) != 0) facts.pie = true;
            }
            continue;
        }
        if (!wantExports) continue;
        facts.symbolsListed = true;
        for (size_t i = 0; i < count; ++i) {
            GElf_Sym symbol;
            if (gelf_getsym(data, static_cast<int>(i), &symbol) == nullptr) continue;
            const char* name = elf_strptr(elf, header.sh_link, symbol.st_name);
            if (name == nullptr) continue;
            if (strcmp(name, "setInitialArgs") == 0) noteExport(facts.setInitialArgs, symbol);
            else if (strcmp(name, "run") == 0) noteExport(facts.run, symbol);
        }
    }
}

}  // namespace

// The platform's facts come from the build's platform table, as the launcher's fragment name does.
int ownElfClass() { return CORVANE_ELF_CLASS; }

int ownMachine() { return CORVANE_ELF_MACHINE; }

ElfFacts readElf(const std::string& path, bool wantExports) {
    ElfFacts facts;
    // Only a regular file is opened: a FIFO would keep the open waiting, and a device may act when it is opened.
    struct stat info;
    const Descriptor file(openRegularFile(path.c_str(), &info));
    if (file.fd < 0 && (errno == EISDIR || errno == ENXIO)) {
        facts.problem = errno == EISDIR ? "it is a folder, not a file" : "it is not a regular file";
        facts.problemTag = Tag::libraryNotRegular;
        return facts;
    }
    if (file.fd < 0) {
        facts.error = errno;
        facts.problem = "it cannot be opened: " + errorText(facts.error);
        const bool absent = facts.error == ENOENT || facts.error == ENOTDIR;
        facts.problemTag = absent ? Tag::libraryNotFound : Tag::libraryUnreadable;
        return facts;
    }
    facts.regular = true;
    unsigned char ident[EI_NIDENT];
    const ssize_t got = pread(file.fd, ident, sizeof ident, 0);
    if (got < 0) {
        facts.error = errno;
        facts.problem = "it cannot be read: " + errorText(facts.error);
        facts.problemTag = Tag::libraryUnreadable;
        return facts;
    }
    facts.readable = true;
    if (got < static_cast<ssize_t>(sizeof ident) || memcmp(ident, ELFMAG, SELFMAG) != 0) {
        facts.problem = "it is not an ELF file";
        facts.problemTag = Tag::libraryNotElf;
        return facts;
    }
    if (elf_version(EV_CURRENT) == EV_NONE) {
        facts.problem = "the ELF reader cannot be used: " + std::string(elf_errmsg(-1));
        facts.problemTag = Tag::libraryDamaged;
        return facts;
    }
    // ELF_C_READ reads what is asked for, when it is asked, and maps nothing:
    // a file cut short meanwhile gives a read error, never SIGBUS.
    const ElfHandle elf(elf_begin(file.fd, ELF_C_READ, nullptr));
    GElf_Ehdr header;
    if (elf.elf == nullptr || elf_kind(elf.elf) != ELF_K_ELF || gelf_getehdr(elf.elf, &header) == nullptr) {
        facts.problem = "it is a damaged ELF file: " + std::string(elf_errmsg(-1));
        facts.problemTag = Tag::libraryDamaged;
        return facts;
    }
    facts.elf = true;
    facts.elfClass = header.e_ident[EI_CLASS];
    facts.machine = header.e_machine;
    facts.type = header.e_type;
    readDynamic(elf.elf, facts, wantExports);
    // What libelf could not read of a file cut short meanwhile is missing from the facts.
    struct stat after;
    if (fstat(file.fd, &after) == 0 && after.st_size < info.st_size) {
        facts.problem = "it was cut short while the doctor read it: it held " + std::to_string(info.st_size) +
                        " bytes, then " + std::to_string(after.st_size);
        facts.problemTag = Tag::libraryTruncated;
        return facts;
    }

    if (facts.elfClass != ownElfClass() || facts.machine != ownMachine()) {
        facts.problem = "it is built for " + describePlatform(facts.elfClass, facts.machine) + ", the launcher for " +
                        describePlatform(ownElfClass(), ownMachine());
        facts.problemTag = facts.elfClass != ownElfClass() ? Tag::libraryWrongClass : Tag::libraryWrongMachine;
    } else if (facts.type != ET_DYN) {
        facts.problem = facts.type == ET_EXEC ? "it is an executable, not a shared object"
                        : facts.type == ET_REL ? "it is an object file, not a shared object"
                                               : "it is not a shared object (ELF type " + std::to_string(facts.type) + ")";
        facts.problemTag = Tag::libraryNotSharedObject;
    } else if (facts.pie) {
        facts.problem = "it is a position-independent executable, which the loader does not open as a library";
        facts.problemTag = Tag::libraryIsPie;
    }
    return facts;
}

}  // namespace doctor
