// SPDX-License-Identifier: MIT
// What the launcher exports. Every name in a program's dynamic symbol table
// that it defines is where the loader binds a companion library's reference
// to that name first, before the library's own definition; so the launcher
// defines none there but those its C library asks the program for. The
// dynamic symbol table is read with libelf; then a companion library that
// defines every global name of the launcher's code is launched and must
// reach its own definitions.
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "launcher.h"

namespace {

using namespace support;

// The global names of the launcher's own code, as namesakes.cmake listed them.
const Strings namesakes = {
#define NAMESAKE_FUNCTION(index, symbol) symbol,
#define NAMESAKE_OBJECT(index, symbol) symbol,
#include "namesakes.h"
#undef NAMESAKE_FUNCTION
#undef NAMESAKE_OBJECT
};

// The names of a file's dynamic symbol table, defined or undefined: those
// another object may bind to (global, weak or unique, and not hidden) when
// defined; every global or weak one when undefined.
struct DynamicNames {
    std::string error;  // why the table could not be read; empty when it was
    std::set<std::string> defined;
    std::set<std::string> undefined;
};

DynamicNames dynamicNames(const std::string& path) {
    DynamicNames names;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        names.error = "cannot open " + path;
        return names;
    }
    elf_version(EV_CURRENT);
    Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
    bool listed = false;
    for (Elf_Scn* section = nullptr; elf != nullptr && (section = elf_nextscn(elf, section)) != nullptr;) {
        GElf_Shdr header;
        if (gelf_getshdr(section, &header) == nullptr || header.sh_type != SHT_DYNSYM) continue;
        Elf_Data* data = elf_getdata(section, nullptr);
        if (data == nullptr || header.sh_entsize == 0) continue;
        listed = true;
        for (size_t i = 1; i < header.sh_size / header.sh_entsize; ++i) {
            GElf_Sym symbol;
            if (gelf_getsym(data, static_cast<int>(i), &symbol) == nullptr) continue;
            const char* name = elf_strptr(elf, header.sh_link, symbol.st_name);
            const int bind = GELF_ST_BIND(symbol.st_info);
            const int visibility = GELF_ST_VISIBILITY(symbol.st_other);
            if (name == nullptr || (bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE)) continue;
            if (symbol.st_shndx == SHN_UNDEF) names.undefined.insert(name);
            else if (visibility == STV_DEFAULT || visibility == STV_PROTECTED) names.defined.insert(name);
        }
    }
    if (!listed) names.error = path + " has no dynamic symbol table: " + elf_errmsg(-1);
    if (elf != nullptr) elf_end(elf);
    close(fd);
    return names;
}

// The C library of the 32-bit x86 build refers to _IO_stdin_used, which the
// start-up file of every program defines, to tell programs of its old stdio
// from those of the current one; the loader binds that reference to the
// program's definition, which must therefore stay exported. No other
// platform's C library asks the program for a name.
TEST(LauncherExports, NothingBeyondWhatItsCLibraryAsksFor) {
    const DynamicNames launcher = dynamicNames(CORVANE_LAUNCHER);
    ASSERT_EQ(launcher.error, "");
    const DynamicNames libc = dynamicNames(CORVANE_LIBC_FOLDER "/libc.so.6");
    ASSERT_EQ(libc.error, "");
    for (const std::string& name : launcher.defined) {
        EXPECT_EQ(libc.undefined.count(name), 1u)
            << "the launcher exports " << name << ", which its C library does not ask for: a companion library's "
            << "reference to its own " << name << " would bind to the launcher's";
    }
}

TEST_F(Launcher, CompanionReachesItsOwnDefinitionsOfTheLaunchersNames) {
    // The list is the launcher's, taken from its objects.
    for (const char* name : {"name", "gtk", "programDir", "programPath", "officialName", "corvaneLibrary",
                             "suppressErrors", "launchObserver", "main"}) {
        EXPECT_EQ(std::count(namesakes.begin(), namesakes.end(), name), 1) << name;
    }
    // The functions stand under their C++ names.
    EXPECT_TRUE(std::any_of(namesakes.begin(), namesakes.end(),
                            [](const std::string& symbol) { return symbol.rfind("_Z11findLibrary", 0) == 0; }));
    installLibrary(NAMESAKE_LIBRARY);
    const Outcome outcome = launch(Strings{program});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "checked " + std::to_string(namesakes.size()) + "\n");
    EXPECT_EQ(outcome.err, "");
}

}  // namespace
