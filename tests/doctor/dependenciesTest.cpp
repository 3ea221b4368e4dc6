// SPDX-License-Identifier: MIT
// The dependency resolver and the loader's cache reader. The cache reader
// gets caches written here in both byte orders, with the retired format in
// front, and damaged in every way its header and entries can be; every
// shortened copy of a good cache must read without a step outside it. The
// resolver gets a table of installations built from the fixture libraries in
// a scratch folder; where the real loader can be asked (no cache of the
// test's own), a child process opens the same library with dlopen and its
// answer must be the resolver's. On this machine's own cache, libc.so.6 and
// libX11.so.6 must resolve to the files the loader takes.
#include <elf.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvanePlatform.h"
#include "dependencies.h"
#include "elfFiles.h"
#include "files.h"
#include "ldCache.h"
#include "loaderFacts.h"
#include "process.h"
#include "symbols.h"
#include "scratch.h"

namespace {

using doctor::Dependency;
using doctor::DependencyQuery;
using doctor::DependencyStatus;
using doctor::LdCache;
using support::Strings;

// The class and machine come from the build's definitions, not from the host, so a cross-built
// test asks about the platform it was built for. Queries, expected cache flags and the "foreign"
// fixtures are all chosen against these two.
constexpr int ownClass = CORVANE_ELF_CLASS;
constexpr int ownMachine = CORVANE_ELF_MACHINE;
const std::string fixtures = DEPENDENCY_FIXTURES;
// install() compares this with a row's foreignByteOrderCache to choose the byte order in which it
// writes the row's cache.
const bool ownBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
// Where the programs find the C library: its multiarch folder, or /lib on
// the cross tool chain's run-time, which the emulator finds under its root.
const std::string libc = CORVANE_LIBC_FOLDER "/libc.so.6";

// ---- A cache writer ----------------------------------------------------------------

struct CacheEntry {
    // Signed here, but written through a cast to uint32_t, which keeps the bit pattern. Several
    // entries may share a name, and these flags are then what tells their platforms apart in a
    // lookup.
    int32_t flags;
    std::string name;
    std::string path;
    // Zero for an ordinary entry. The one entry below that sets it is expected in the list of
    // features and not as the answer of a lookup.
    uint64_t hwcap = 0;
};

// Overwrites four bytes in place, so out must already reach at + 4; nothing is appended. The shift
// picks the byte for position i: 0x01020304 becomes 01 02 03 04 when big is true (shifts 24, 16,
// 8, 0) and 04 03 02 01 when it is false.
void put32(std::string& out, size_t at, uint32_t value, bool big) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<char>(value >> (big ? 24 - 8 * i : 8 * i));
}

// Writes two 32-bit halves, the high one first in big-endian order. The casts drop the upper bits,
// so no mask is needed. For (1ull << 62) | 1 the big-endian halves are 0x40000000 and then
// 0x00000001; in little-endian order they change places, and put32 turns the bytes inside each.
void put64(std::string& out, size_t at, uint64_t value, bool big) {
    put32(out, at, static_cast<uint32_t>(big ? value >> 32 : value), big);
    put32(out, at + 4, static_cast<uint32_t>(big ? value : value >> 32), big);
}

// A cache of the new format; with oldEntries, a table of the retired format
// with that many entries in front of it, the new one aligned to alignment.
std::string writeCache(const std::vector<CacheEntry>& entries, bool big, int byteOrderFlag = -1, int oldEntries = -1,
                       size_t alignment = 8) {
    std::string strings;
    std::vector<std::pair<uint32_t, uint32_t>> offsets;
    // String offsets count from the start of the new table, not of the file, so they stay right
    // when a retired table is put in front later. For the six entries of multiarchEntries the
    // strings start at 48 + 24 * 6 = 192.
    const size_t stringsStart = 48 + 24 * entries.size();
    for (const CacheEntry& entry : entries) {
        // The offset is taken before the text is appended, so it is the place where the text will
        // begin. The first entry's "libz.so.1" gets 192, and with its ten bytes, the NUL among
        // them, the path after it gets 202.
        const uint32_t name = static_cast<uint32_t>(stringsStart + strings.size());
        strings += entry.name + '\0';
        const uint32_t path = static_cast<uint32_t>(stringsStart + strings.size());
        strings += entry.path + '\0';
        offsets.push_back({name, path});
    }
    // The header and the entries are given their full size at once because put32 and put64 write
    // in place. Bytes that are not written below, such as 12 to 15 of each entry, stay zero.
    std::string table(stringsStart, '\0');
    // The magic is exactly 20 characters, so its terminating NUL is not copied and the entry count
    // follows directly at 20.
    memcpy(table.data(), "glibc-ld.so.cache1.1", 20);
    put32(table, 20, static_cast<uint32_t>(entries.size()), big);
    put32(table, 24, static_cast<uint32_t>(strings.size()), big);
    // A byteOrderFlag of 0 or more is written as it stands, whatever order the numbers have. Tests
    // use this for an unset flag (0) and an invalid one (1). The default of -1 writes the flag
    // that fits: 3 for big-endian, 2 for little-endian.
    table[28] = static_cast<char>(byteOrderFlag >= 0 ? byteOrderFlag : big ? 3 : 2);
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t at = 48 + 24 * i;
        put32(table, at, static_cast<uint32_t>(entries[i].flags), big);
        put32(table, at + 4, offsets[i].first, big);
        put32(table, at + 8, offsets[i].second, big);
        put64(table, at + 16, entries[i].hwcap, big);
    }
    table += strings;
    // Any negative oldEntries means no retired table at all. Zero would still put a retired
    // header, without entries, in front.
    if (oldEntries < 0) return table;
    // The retired table has a header of 16 bytes and 12 bytes for each entry. The entries are left
    // zero, since only their number matters for finding the new table behind them.
    std::string old(16 + 12 * static_cast<size_t>(oldEntries), '\0');
    // Eleven characters without the NUL; byte 11 stays zero as padding before the count at 12.
    memcpy(old.data(), "ld.so-1.7.0", 11);
    put32(old, 12, static_cast<uint32_t>(oldEntries), big);
    // Rounds the length up to the next multiple of alignment. Three entries take 16 + 36 = 52
    // bytes, which become 56 for an alignment of 8 and stay 52 for 4, so the two cases with three
    // entries put the new table at different offsets. Two entries take 40 bytes, already a
    // multiple of 8.
    old.resize((old.size() + alignment - 1) / alignment * alignment, '\0');
    return old + table;
}

// The size goes along with the pointer because the bytes are full of NULs, so no terminator could
// mark their end.
LdCache parse(const std::string& bytes) {
    return doctor::parseLdCache(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// These values are matched as whole numbers and not as single bits. In the lookup test EM_386
// takes genericFlags as well as x86Flags, while EM_ARM takes x86Flags and passes over
// genericFlags.
constexpr int32_t x86Flags = 0x0003, x86_64Flags = 0x0303, aarch64Flags = 0x0a03, s390xFlags = 0x0403,
                  genericFlags = 0x0001;

// Entries of several platforms under one name, as a multiarch system's cache holds them.
const std::vector<CacheEntry> multiarchEntries = {
    {x86_64Flags, "libz.so.1", "/lib/x86_64-linux-gnu/libz.so.1"},
    {aarch64Flags, "libz.so.1", "/lib/aarch64-linux-gnu/libz.so.1"},
    {x86Flags, "libz.so.1", "/lib/i386-linux-gnu/libz.so.1"},
    {x86_64Flags | 0, "libplain.so", "/opt/x86_64/features/libplain.so", (1ull << 62) | 1},
    {x86_64Flags, "libplain.so", "/opt/x86_64/libplain.so"},
    {genericFlags, "libgeneric.so", "/opt/any/libgeneric.so"},
};

// Each case holds the same six entries and differs only in how they are wrapped, so one comparison
// serves for all. A reader that got the byte order or the start of the new table wrong would show
// it in the flags or the strings.
TEST(LdCache, ReadsBothByteOrdersAndTheRetiredPrefix) {
    struct Case {
        const char* name;
        std::string bytes;
        bool big;
    };
    // Between them the cases give the byte order by the flag or leave it at 0, and put the new
    // table at offset 0, at 52 or 56 behind three retired entries, or at 80 behind five (76
    // rounded up to 8).
    const Case cases[] = {
        {"little-endian", writeCache(multiarchEntries, false), false},
        {"big-endian", writeCache(multiarchEntries, true), true},
        {"byte order unset, little-endian by its sizes", writeCache(multiarchEntries, false, 0), false},
        {"byte order unset, big-endian by its sizes", writeCache(multiarchEntries, true, 0), true},
        {"retired table in front, aligned to 8", writeCache(multiarchEntries, false, -1, 3, 8), false},
        {"retired table in front, aligned to 4", writeCache(multiarchEntries, false, -1, 3, 4), false},
        {"big-endian retired table in front", writeCache(multiarchEntries, true, -1, 5, 8), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LdCache cache = parse(c.bytes);
        // Stops here on an error, since the comparisons below would then only repeat the failure.
        ASSERT_EQ(cache.error, "");
        EXPECT_EQ(cache.bigEndian, c.big);
        // An assertion rather than an expectation: the loop indexes cache.entries by the length of
        // multiarchEntries.
        ASSERT_EQ(cache.entries.size(), multiarchEntries.size());
        for (size_t i = 0; i < multiarchEntries.size(); ++i) {
            EXPECT_EQ(cache.entries[i].flags, multiarchEntries[i].flags);
            EXPECT_EQ(cache.entries[i].name, multiarchEntries[i].name);
            EXPECT_EQ(cache.entries[i].path, multiarchEntries[i].path);
            EXPECT_EQ(cache.entries[i].hwcap, multiarchEntries[i].hwcap);
        }
    }
}

// Names are compared whole, so "libz.so" finds nothing although "libz.so.1" is there. Among
// entries of one name the flags decide, and where a machine takes several of them the earlier
// entry is the expected answer.
TEST(LdCache, LookupTakesThePlatformsOwnEntry) {
    // Which flags each loader takes, as the real loaders of these platforms take them.
    std::vector<CacheEntry> entries = multiarchEntries;
    // Three entries of one name in this order show what each machine skips. EM_386 stops at the
    // first, EM_ARM passes over it to the second, EM_S390 passes over both to the third, and
    // EM_X86_64 and EM_AARCH64 take none.
    entries.push_back({genericFlags, "libflags.so", "/f/generic"});
    entries.push_back({x86Flags, "libflags.so", "/f/libc6"});
    entries.push_back({s390xFlags, "libflags.so", "/f/s390x"});
    const LdCache cache = parse(writeCache(entries, false));
    struct Case {
        int elfClass;
        int machine;
        const char* name;
        const char* path;  // null for none
    };
    const Case cases[] = {
        {ELFCLASS64, EM_X86_64, "libz.so.1", "/lib/x86_64-linux-gnu/libz.so.1"},
        {ELFCLASS64, EM_AARCH64, "libz.so.1", "/lib/aarch64-linux-gnu/libz.so.1"},
        {ELFCLASS32, EM_386, "libz.so.1", "/lib/i386-linux-gnu/libz.so.1"},
        {ELFCLASS32, EM_ARM, "libz.so.1", "/lib/i386-linux-gnu/libz.so.1"},
        {ELFCLASS64, EM_X86_64, "libplain.so", "/opt/x86_64/libplain.so"},
        {ELFCLASS64, EM_AARCH64, "libplain.so", nullptr},
        {ELFCLASS32, EM_386, "libgeneric.so", "/opt/any/libgeneric.so"},
        {ELFCLASS64, EM_AARCH64, "libgeneric.so", nullptr},
        {ELFCLASS32, EM_386, "libflags.so", "/f/generic"},
        {ELFCLASS32, EM_ARM, "libflags.so", "/f/libc6"},
        {ELFCLASS64, EM_X86_64, "libflags.so", nullptr},
        {ELFCLASS64, EM_AARCH64, "libflags.so", nullptr},
        {ELFCLASS64, EM_S390, "libflags.so", "/f/s390x"},
        {ELFCLASS64, EM_X86_64, "libz.so", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " for machine " + std::to_string(c.machine));
        // A new list for every case, so the count checked below is that of this lookup alone.
        std::vector<const doctor::LdCacheEntry*> features;
        const doctor::LdCacheEntry* entry = doctor::lookupLdCache(cache, c.name, c.elfClass, c.machine, &features);
        if (c.path == nullptr) {
            EXPECT_EQ(entry, nullptr);
        } else {
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->path, c.path);
        }
        // Only the x86_64 lookup of libplain.so meets the entry with a hwcap value. It must report
        // that entry as a feature and still answer with the plain one behind it. For EM_AARCH64
        // the same name gives neither an answer nor a feature.
        const bool featureEntry = std::string(c.name) == "libplain.so" && c.machine == EM_X86_64;
        ASSERT_EQ(features.size(), featureEntry ? 1u : 0u);
        if (featureEntry) {
            EXPECT_EQ(features[0]->path, "/opt/x86_64/features/libplain.so");
        }
    }
}

// Damage falls into two kinds. Where the header or the extent of the entry table cannot be relied
// on, there is an error and no entry at all. Where a single entry points at something that is not
// a complete string inside the file, only that entry is lost and the error stays empty.
TEST(LdCache, DamagedCachesGiveAnErrorOrLoseTheirDamagedEntries) {
    const std::string good = writeCache(multiarchEntries, false);
    // Overwrites as many bytes as it is given, so the length and every other offset of the cache
    // stay as they were. It works on a copy, which leaves good intact for the next case.
    auto with = [&](size_t at, const std::string& bytes) {
        std::string damaged = good;
        damaged.replace(at, bytes.size(), bytes);
        return damaged;
    };
    // The entry table alone, to the file's last byte: each entry's strings
    // point into the header, at its magic (followed by the count's low byte).
    std::string exact = good.substr(0, 48 + 24 * multiarchEntries.size());
    // Clears the two 4-byte offsets of an entry, its name's and its path's, in one stroke. With
    // six entries the count is stored as 06 00 00 00, so the string at offset 0 is the twenty
    // bytes of the magic and a 6, ended by the NUL at byte 21. Every entry therefore stays
    // readable without any string table.
    for (size_t i = 0; i < multiarchEntries.size(); ++i) exact.replace(48 + 24 * i + 4, 8, std::string(8, '\0'));
    // Read as a little-endian count this is 268435455. At 24 bytes each the entries would take
    // 6442450920 bytes, more than 32 bits can hold, so a check of the count against the file's
    // size has to hold out against that product too.
    const std::string huge = std::string("\xff\xff\xff\x0f", 4);
    // The length is given because the last two bytes are NULs, at which a plain literal would end.
    // As an offset this is 65535, far past the end of the small cache.
    const std::string outside = std::string("\xff\xff\x00\x00", 4);
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;  // a part of the error; null when it reads
        size_t entries;
    };
    // Offset 48 + 4 is the first entry's name and 48 + 24 + 8 the second one's path; either loses
    // one entry of six. A cut at 48 + 72 + 5 = 125 bytes leaves three whole entries and a piece of
    // the fourth, yet none is returned, because the count promises more than there is. The retired
    // table with two entries is exactly 40 bytes, so cutting there removes all of the new format.
    const Case cases[] = {
        {"empty", "", "does not start like", 0},
        {"another file", "#!/bin/sh\necho\n", "does not start like", 0},
        {"the magic alone", "glibc-ld.so.cache1.1", "inside its header", 0},
        {"cut inside the header", good.substr(0, 40), "inside its header", 0},
        {"more entries than bytes", with(20, huge), "more than its", 0},
        {"cut inside the entries", good.substr(0, 48 + 24 * 3 + 5), "more than its", 0},
        {"no entries, the header alone", writeCache({}, false), nullptr, 0},
        {"the entries end where the file ends", exact, nullptr, multiarchEntries.size()},
        {"invalid byte order", with(28, std::string(1, '\1')), "byte-order flag is invalid", 0},
        {"a name outside the file", with(48 + 4, outside), nullptr, multiarchEntries.size() - 1},
        {"a path outside the file", with(48 + 24 + 8, outside), nullptr, multiarchEntries.size() - 1},
        {"the last string without its end", good.substr(0, good.size() - 1), nullptr, multiarchEntries.size() - 1},
        {"only the retired format", writeCache({}, false, -1, 2).substr(0, 40), "retired format", 0},
        {"the retired magic alone", "ld.so-1.7.0", "inside its header", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LdCache cache = parse(c.bytes);
        // Without an expected error the text must be empty. Otherwise a part of it is enough, so
        // the wording around that part may change.
        if (c.error == nullptr) EXPECT_EQ(cache.error, "");
        else EXPECT_NE(cache.error.find(c.error), std::string::npos) << cache.error;
        EXPECT_EQ(cache.entries.size(), c.entries);
    }
}

// Goes through every length from nothing to the whole for two caches: a big-endian one behind a
// retired table, and a little-endian one with its byte order unset. The cuts thus fall inside both
// headers, both tables and the strings.
TEST(LdCache, EveryShortenedCacheReadsInsideItsBytes) {
    // Each copy lies in a buffer of exactly its size, so a read past it is caught under the sanitizers.
    for (const std::string& full : {writeCache(multiarchEntries, true, -1, 3), writeCache(multiarchEntries, false, 0)}) {
        // The bound is inclusive, so the last round reads the uncut cache and shows that the input
        // was good to begin with. The first round passes a length of zero, for which an empty
        // vector's data() may be null.
        for (size_t size = 0; size <= full.size(); ++size) {
            std::vector<unsigned char> copy(full.begin(), full.begin() + static_cast<long>(size));
            const LdCache cache = doctor::parseLdCache(copy.data(), copy.size());
            // A cut may lose entries or give an error, but it must not produce entries that the
            // full cache does not have.
            EXPECT_LE(cache.entries.size(), multiarchEntries.size());
            if (size == full.size()) {
                EXPECT_EQ(cache.error, "");
            }
        }
    }
}

// The two paths fail at different steps: the first does not exist, while "/" exists but is a
// folder. Each needs its own message, since the resolver's reason for "no cache" quotes the error.
TEST(LdCache, AFileThatCannotBeReadIsNoCache) {
    EXPECT_NE(doctor::readLdCache("/nonexistent/ld.so.cache").error.find("cannot be opened"), std::string::npos);
    EXPECT_NE(doctor::readLdCache("/").error.find("not a regular file"), std::string::npos);
}

// ---- The loader's own folders --------------------------------------------------------

// What the real loader says about its search, asked once: started as the probe, which is of this platform.
const doctor::LoaderFacts& realLoader() {
    // A static inside the function, so the first caller starts the probe and later callers share
    // the answer, a failed one included. Tests that depend on the facts therefore check that error
    // is empty before they go on.
    static const doctor::LoaderFacts facts = doctor::askLoader(DEPENDENCY_PROBE, {}, support::testEnvironment());
    return facts;
}


// The resolver's default folders are the platform table's; the loader says
// which it searches, in its order, after "Shared library search path:".
TEST(LoaderFolders, AreTheOnesTheRealLoaderSearches) {
    // The loader is started as a program of its own; with --help it prints its search path and
    // subfolders and loads nothing.
    const support::Start start{
        .file = LOADER_FILE, .argv = {LOADER_FILE, "--help"}, .workingDir = "", .env = support::testEnvironment()};
    const support::Outcome help = support::runProgram(start, 60);
    ASSERT_EQ(help.status, 0) << help.err;
    Strings searched;
    std::istringstream lines(help.out);
    const std::string mark = " (system search path)";
    for (std::string line; std::getline(lines, line);) {
        // Keeps the lines that end with the mark. The length test comes first because the
        // subtraction in compare's position would wrap round for a shorter line.
        if (line.size() <= mark.size() || line.compare(line.size() - mark.size(), mark.size(), mark) != 0) continue;
        // Cuts off the two leading blanks and the mark. "  /lib64 (system search path)" has 29
        // characters and the mark 21, so 29 - 21 - 2 = 6 characters are left: "/lib64". The 2 in
        // the length relies on an indent of exactly two blanks.
        searched.push_back(line.substr(line.find_first_not_of(' '), line.size() - mark.size() - 2));
    }
    // Compares the lists and not sets, so the order of the folders counts: the first one that
    // holds a library wins the search.
    EXPECT_EQ(doctor::platformFolders(ownClass, ownMachine), searched) << help.out;
}

// The subfolders and the platform that the loader's LD_DEBUG account gives
// the resolver are the ones that its --help lists as searched: the
// glibc-hwcaps subfolders in its order first, tls and the AT_PLATFORM name
// among the legacy ones.
TEST(LoaderFacts, AreTheOnesTheLoaderListsAsSearched) {
    // The same --help text as in the folder test, read here for its two lists of subfolders. It is
    // an account independent of the LD_DEBUG output from which realLoader() takes its facts.
    const support::Start start{
        .file = LOADER_FILE, .argv = {LOADER_FILE, "--help"}, .workingDir = "", .env = support::testEnvironment()};
    const support::Outcome help = support::runProgram(start, 60);
    ASSERT_EQ(help.status, 0) << help.err;
    const doctor::LoaderFacts& facts = realLoader();
    ASSERT_EQ(facts.error, "");
    Strings hwcaps, legacy;
    std::optional<std::string> platform;
    // Points at the list that the current heading opened, or is null between sections. Lines under
    // other headings are thereby ignored.
    Strings* section = nullptr;
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) {
        // The headings are tested first because they start in the first column; the third test
        // would otherwise take them for the end of a section. Any other line that is empty or not
        // indented closes the section.
        if (line.rfind("Subdirectories of glibc-hwcaps", 0) == 0) section = &hwcaps;
        else if (line.rfind("Legacy HWCAP subdirectories", 0) == 0) section = &legacy;
        else if (line.empty() || line[0] != ' ') section = nullptr;
        else if (section != nullptr && line.find("supported, searched)") != std::string::npos) {
            // The name runs from column 2 to the next blank. In "  x86-64-v3 (supported,
            // searched)" that blank is at 11, so nine characters are taken: "x86-64-v3".
            const std::string name = line.substr(2, line.find(' ', 2) - 2);
            // The loader lists the names below glibc-hwcaps without that folder, while the facts
            // hold them as paths below a search folder. The prefix makes the two comparable.
            section->push_back(section == &hwcaps ? "glibc-hwcaps/" + name : name);
            // When no line carries this mark, platform stays without a value, and the facts must
            // then have none either.
            if (line.find("(AT_PLATFORM;") != std::string::npos) platform = name;
        }
    }
    SCOPED_TRACE(help.out);
    // The glibc-hwcaps entries are compared as a list, order included. The legacy names are only
    // looked for among the subfolders, so the facts may hold others beside them.
    Strings given;
    for (const std::string& below : facts.subfolders) {
        if (below.rfind("glibc-hwcaps/", 0) == 0) given.push_back(below);
    }
    EXPECT_EQ(given, hwcaps);
    EXPECT_EQ(facts.platform, platform);
    for (const std::string& name : legacy) {
        EXPECT_NE(std::find(facts.subfolders.begin(), facts.subfolders.end(), name), facts.subfolders.end()) << name;
    }
    // back() on an empty vector is undefined, so this has to stop the test.
    ASSERT_FALSE(facts.subfolders.empty());
    EXPECT_EQ(facts.subfolders.back(), "") << "the folder itself comes last";
}

// The sample outputs carry the search entries of a probe folder: "/a" for the subfolders, "/lib/"
// before what $LIB became and "/platform/" before what $PLATFORM became. In the first case m/a/tls
// gives the subfolder "tls", m/a itself gives "", and m/lib/lib/x gives the lib "lib/x".
TEST(LoaderFacts, AreReadFromTheLoadersAccountOfItsSearch) {
    const std::string m = "/nonexistent/corvane-doctor-probe";
    struct Case {
        const char* title;
        std::string output;
        Strings subfolders;
        std::optional<std::string> lib, platform;
        bool answered;
    };
    // The entry /lib/lib gives a lib in the third case, where the probe folder has no subfolders.
    // In the second, where tls is searched as well but does not appear below it, the same entry
    // gives none. Paths that are not the probe's, such as /opt/rpath/tls, must add nothing, and
    // without any of the probe's the list is still {""} beside an error.
    const Case cases[] = {
        {"subfolders and both tokens",
         "     17:\tfind library=libc.so.6 [0]; searching\n     17:\t search path=" + m + "/a/glibc-hwcaps/v2:" + m +
             "/a/tls:" + m + "/a:" + m + "/lib/lib/x/glibc-hwcaps/v2:" + m + "/lib/lib/x/tls:" + m + "/lib/lib/x:" + m +
             "/platform/p1/glibc-hwcaps/v2:" + m + "/platform/p1/tls:" + m + "/platform/p1\t\t(LD_LIBRARY_PATH)\n",
         {"glibc-hwcaps/v2", "tls", ""}, "lib/x", "p1", true},
        {"a token the loader dropped, and the search of the program's run path before",
         "\t search path=/opt/rpath/tls:/opt/rpath\t\t(RPATH from file /opt/p)\n\t search path=" + m + "/a/tls:" + m +
             "/a:" + m + "/lib/lib:" + "\t\t(LD_LIBRARY_PATH)\n",
         {"tls", ""}, std::nullopt, std::nullopt, true},
        {"no subfolders at all", "\t search path=" + m + "/a:" + m + "/lib/lib\t\t(LD_LIBRARY_PATH)\n", {""}, "lib",
         std::nullopt, true},
        {"no search of the probe's entries", "\t search path=/lib:/usr/lib\t\t(system search path)\n", {""},
         std::nullopt, std::nullopt, false},
        {"nothing", "", {""}, std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const doctor::LoaderFacts facts = doctor::parseLoaderSearch(c.output);
        EXPECT_EQ(facts.error.empty(), c.answered) << facts.error;
        EXPECT_EQ(facts.subfolders, c.subfolders);
        EXPECT_EQ(facts.lib, c.lib);
        EXPECT_EQ(facts.platform, c.platform);
    }
}

// The version asked for only names the family and sets no upper limit: GLIBC_3 and GLIBC_2.99 both
// give GLIBC_2.36. A family with no member, or a name without one, gives an empty string.
TEST(SymbolVersions, TheHighestOfAFamilyIsTakenByItsNumbers) {
    const Strings glibc{"libc.so.6", "GLIBC_2.2.5", "GLIBC_2.17", "GLIBC_2.3.4", "GLIBC_PRIVATE", "GLIBC_2.36"};
    struct Case {
        const Strings* names;
        const char* version;
        const char* highest;
    };
    // The numbers have to be compared part by part. As text GLIBCXX_3.4.9 would come after
    // GLIBCXX_3.4.30, but 30 is more than 9. These names also must not answer for GLIBC, whose
    // letters they begin with.
    const Strings cxx{"GLIBCXX_3.4", "GLIBCXX_3.4.9", "GLIBCXX_3.4.30", "CXXABI_1.3.13", "GLIBCXX_3.4.29"};
    const Strings none{};
    const Case cases[] = {
        {&glibc, "GLIBC_2.99", "GLIBC_2.36"},
        {&glibc, "GLIBC_3", "GLIBC_2.36"},
        {&cxx, "GLIBCXX_3.4.99", "GLIBCXX_3.4.30"},
        {&cxx, "CXXABI_1.3.99", "CXXABI_1.3.13"},
        {&cxx, "GLIBC_2.99", ""},
        {&none, "GLIBC_2.99", ""},
        {&glibc, "NOFAMILY", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(doctor::highestOfFamily(*c.names, c.version), c.highest) << c.version;
    }
}

// ---- Tokens and ELF objects ------------------------------------------------------

TEST(ExpandOrigin, ExpandsTheOriginAndRefusesWhatOnlyTheLoaderKnows) {
    // A token's name ends at the first character that cannot belong to a name, so $ORIGIN/ is
    // expanded while $ORIGINAL and $ORIGIN_X stay as text. An unclosed brace makes no token. The
    // result is not tidied up: "/opt/app/../b" and a double slash are left in.
    struct Case {
        const char* text;
        const char* expanded;  // null when refused
        const char* token;
    };
    const Case cases[] = {
        {"$ORIGIN/lib", "/opt/app/lib", ""},
        {"${ORIGIN}/lib", "/opt/app/lib", ""},
        {"$ORIGIN", "/opt/app", ""},
        {"a:$ORIGIN/../b", "a:/opt/app/../b", ""},
        {"$ORIGINAL/lib", "$ORIGINAL/lib", ""},
        {"$ORIGIN_X", "$ORIGIN_X", ""},
        {"${ORIGIN/lib", "${ORIGIN/lib", ""},
        {"$HOME/lib", "$HOME/lib", ""},
        {"/lib$", "/lib$", ""},
        {"$ORIGIN/$ORIGIN", "/opt/app//opt/app", ""},
        {"$ORIGIN/$PLATFORM", nullptr, "$PLATFORM"},
        {"/usr/${PLATFORM}/lib", nullptr, "$PLATFORM"},
        {"/usr/$LIB", nullptr, "$LIB"},
        {"/usr/${LIB}/x", nullptr, "$LIB"},
        {"/usr/$LIBRARY", "/usr/$LIBRARY", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Stays empty unless the text is refused. A refused token is reported in one form, so
        // ${PLATFORM} and $PLATFORM both give "$PLATFORM".
        std::string token;
        const std::optional<std::string> expanded = doctor::expandOrigin(c.text, "/opt/app", &token);
        if (c.expanded == nullptr) {
            EXPECT_FALSE(expanded.has_value());
        } else {
            ASSERT_TRUE(expanded.has_value());
            EXPECT_EQ(*expanded, c.expanded);
        }
        EXPECT_EQ(token, c.token);
    }
}

// The separators are a set of single characters, and n of them make n + 1 entries: ":/a::" has
// three and gives four. Empty entries have to survive because an empty entry of LD_LIBRARY_PATH
// means the working directory, which a row of the installations below relies on.
TEST(SplitPath, KeepsEveryEntryTheEmptyOnesToo) {
    struct Case {
        const char* text;
        const char* separators;
        Strings entries;
    };
    const Case cases[] = {
        {"", ":", {""}},
        {"/a:/b", ":", {"/a", "/b"}},
        {"/a;/b:/c", ":;", {"/a", "/b", "/c"}},
        {"/a;/b", ":", {"/a;/b"}},
        {":/a::", ":", {"", "/a", "", ""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(doctor::splitPath(c.text, c.separators), c.entries) << c.text;
    }
}

TEST(StringAt, ReadsOnlyAStringThatEndsInsideTheTable) {
    // The explicit length of 14 keeps the literal's own NUL out: one NUL, nine characters, a NUL,
    // and "cut" at 11 to 13. Offset 6 lies inside "libc.so.6" and gives its tail "so.6", offset 10
    // is the NUL and gives an empty string, and 14 is already the table's end.
    const std::string table("\0libc.so.6\0cut", 14);  // the last string has no end
    struct Case {
        uint64_t offset;
        const char* text;  // null when there is no string there
    };
    const Case cases[] = {
        {0, ""}, {1, "libc.so.6"}, {6, "so.6"}, {10, ""}, {11, nullptr}, {14, nullptr}, {1ULL << 40, nullptr},
    };
    for (const Case& c : cases) {
        // A failed read must leave the caller's string as it was, and this text makes any change
        // visible.
        std::string out = "untouched";
        EXPECT_EQ(doctor::stringAt(table, c.offset, out), c.text != nullptr) << c.offset;
        EXPECT_EQ(out, c.text != nullptr ? c.text : "untouched") << c.offset;
    }
}

std::string fixture(const std::string& name) { return fixtures + "/lib" + name + ".so"; }

// A query about library for a process of this build, with the machine's own cache and folders.
DependencyQuery queryFor(const std::string& library) {
    // Program, LD_LIBRARY_PATH and cache path stay at the query's defaults. The scratch
    // installations use the fixture's query() instead, which sets them all.
    DependencyQuery q;
    q.elfClass = ownClass;
    q.machine = ownMachine;
    q.libraryPath = library;
    q.loader = realLoader();
    return q;
}

// An ELF image made here, of either class and byte order: one PT_LOAD
// segment over the whole file, a PT_DYNAMIC segment, and a string table.
struct Image {
    // Class, byte order and machine are independent of each other here, so a test can ask for a
    // pair that does not go together, such as a little-endian EM_S390.
    int elfClass = ELFCLASS64;
    bool big = false;
    int machine = EM_X86_64;
    Strings needed{"libone.so.1", "libtwo.so.2"};
    std::string soname = "libimage.so";
    std::string runpath = "$ORIGIN/lib";
};

// The layout is the ELF header, two program headers, the dynamic entries and then the strings. The
// structures of elf.h serve only for their sizes; each field is written byte by byte, so the
// host's own class and byte order do not matter. With the default image the dynamic part starts at
// 64 + 2 * 56 = 176 and the strings at 176 + 7 * 16 = 288.
std::string makeImage(const Image& image, const std::function<void(std::string&, size_t dynamic)>& damage = nullptr) {
    const bool wide = image.elfClass == ELFCLASS64;
    const size_t ehsize = wide ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
    const size_t phsize = wide ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr);
    const size_t dynsize = wide ? sizeof(Elf64_Dyn) : sizeof(Elf32_Dyn);
    // A string table begins with a NUL, so that offset 0 is the empty string; the first real name
    // gets offset 1.
    std::string strings(1, '\0');
    // Returns the offset at which the text starts. For the default image these are 1, 13, 25 and
    // 37, each string taking twelve bytes with its NUL.
    auto add = [&](const std::string& text) {
        const size_t at = strings.size();
        strings += text + '\0';
        return at;
    };
    std::vector<std::pair<int64_t, uint64_t>> dynamic;
    for (const std::string& name : image.needed) dynamic.push_back({DT_NEEDED, add(name)});
    dynamic.push_back({DT_SONAME, add(image.soname)});
    dynamic.push_back({DT_RUNPATH, add(image.runpath)});
    const size_t dynamicAt = ehsize + 2 * phsize;
    // The 3 stands for the DT_STRTAB, DT_STRSZ and DT_NULL entries pushed below. They must be
    // counted ahead because DT_STRTAB holds this very position. An entry added below without
    // raising the number would run into the strings.
    const size_t stringsAt = dynamicAt + (dynamic.size() + 3) * dynsize;
    // DT_STRTAB is an address and not a file offset. The two are equal here because the one
    // loadable segment maps offset 0 at address 0.
    dynamic.push_back({DT_STRTAB, stringsAt});
    // Comes after the last add(), so that the size covers all strings.
    dynamic.push_back({DT_STRSZ, strings.size()});
    dynamic.push_back({DT_NULL, 0});
    std::string out(stringsAt, '\0');
    out += strings;
    // Writes the low width bytes of value in the image's byte order. The machine number 22 in two
    // bytes is 00 16 for a big-endian image and 16 00 for a little-endian one.
    auto put = [&](size_t at, uint64_t value, size_t width) {
        for (size_t i = 0; i < width; ++i)
            out[at + i] = static_cast<char>(value >> (8 * (image.big ? width - 1 - i : i)));
    };
    // The entry point and the offsets of the two header tables are as wide as the class, and every
    // field after them moves accordingly. The size of a program header, for example, lies at 24 +
    // 3 * 8 + 6 = 54 in a 64-bit file and at 24 + 3 * 4 + 6 = 42 in a 32-bit one.
    const size_t word = wide ? 8 : 4;
    memcpy(out.data(), ELFMAG, SELFMAG);
    out[EI_CLASS] = static_cast<char>(image.elfClass);
    out[EI_DATA] = image.big ? ELFDATA2MSB : ELFDATA2LSB;
    out[EI_VERSION] = EV_CURRENT;
    put(16, ET_DYN, 2);
    put(18, static_cast<uint64_t>(image.machine), 2);
    put(20, EV_CURRENT, 4);
    put(24 + word, ehsize, word);                           // e_phoff
    put(24 + 3 * word + 6, phsize, 2);                      // e_phentsize
    put(24 + 3 * word + 8, 2, 2);                           // e_phnum
    // The program headers: type, then the offsets and sizes in the class's order of fields.
    for (int i = 0; i < 2; ++i) {
        const size_t at = ehsize + i * phsize;
        const uint64_t type = i == 0 ? PT_LOAD : PT_DYNAMIC;
        const uint64_t offset = i == 0 ? 0 : dynamicAt;
        // The loadable segment covers out.size() bytes, which is already the final length: from
        // here on bytes are only overwritten.
        const uint64_t size = i == 0 ? out.size() : dynamic.size() * dynsize;
        put(at, type, 4);
        // The 64-bit program header has its flags directly after the type, so the offset starts at
        // 8; the 32-bit one has them behind the sizes, so its offset starts at 4. The physical
        // address between p_vaddr and p_filesz is left zero in both.
        if (wide) {
            put(at + 8, offset, 8);
            put(at + 16, offset, 8);  // p_vaddr
            put(at + 32, size, 8);    // p_filesz
            put(at + 40, size, 8);    // p_memsz
        } else {
            put(at + 4, offset, 4);
            put(at + 8, offset, 4);
            put(at + 16, size, 4);
            put(at + 20, size, 4);
        }
    }
    // A dynamic entry is a tag and a value, each as wide as the class's word.
    for (size_t i = 0; i < dynamic.size(); ++i) {
        put(dynamicAt + i * dynsize, static_cast<uint64_t>(dynamic[i].first), word);
        put(dynamicAt + i * dynsize + word, dynamic[i].second, word);
    }
    // Runs last, on the finished image, so nothing written above can undo the damage. It also gets
    // the place of the dynamic entries, which the caller could otherwise only compute again.
    if (damage) damage(out, dynamicAt);
    return out;
}

doctor::ElfObject parseImage(const std::string& image, int elfClass, int machine) {
    // The copy has exactly the image's size, so a read past the end leaves the buffer and can be
    // noticed by a sanitizer.
    std::vector<unsigned char> bytes(image.begin(), image.end());
    return doctor::parseElfObject(bytes.data(), bytes.size(), elfClass, machine);
}

// The images exist so that both classes and both byte orders are read on whatever machine runs the
// test. The class and machine passed along are those of the process that would load the object.
TEST(ElfObject, ReadsEitherClassInEitherByteOrder) {
    const Image images[] = {
        {.elfClass = ELFCLASS64, .big = true, .machine = EM_S390},
        {.elfClass = ELFCLASS64, .big = false, .machine = EM_AARCH64},
        {.elfClass = ELFCLASS32, .big = false, .machine = EM_386},
        {.elfClass = ELFCLASS32, .big = true, .machine = EM_PPC},
    };
    for (const Image& image : images) {
        SCOPED_TRACE("machine " + std::to_string(image.machine));
        const doctor::ElfObject object = parseImage(makeImage(image), image.elfClass, image.machine);
        EXPECT_EQ(object.problem, "");
        EXPECT_EQ(object.needed, image.needed);
        EXPECT_EQ(object.soname, image.soname);
        EXPECT_EQ(object.runpath, image.runpath);
    }
    // A big-endian process refuses a little-endian object of its machine, and the other way round.
    EXPECT_NE(parseImage(makeImage({.big = false, .machine = EM_S390}), ELFCLASS64, EM_S390).problem.find("endian"),
              std::string::npos);
    EXPECT_NE(parseImage(makeImage({.big = true}), ELFCLASS64, EM_X86_64).problem.find("endian"), std::string::npos);
}

TEST(ElfObject, DamageInsideTheDynamicPartIsAProblem) {
    // Big-endian throughout, so the low byte of a 4-byte field is its last one: the cases change a
    // segment's type by writing at + 3.
    const Image image{.elfClass = ELFCLASS64, .big = true, .machine = EM_S390};
    const size_t ehsize = sizeof(Elf64_Ehdr), phsize = sizeof(Elf64_Phdr), dynsize = sizeof(Elf64_Dyn);
    // Hides the function of the same name above and has the byte order built in, most significant
    // byte first, to match the image.
    auto put64 = [](std::string& out, size_t at, uint64_t value) {
        for (int i = 0; i < 8; ++i) out[at + i] = static_cast<char>(value >> (8 * (7 - i)));
    };
    // The entries are the two needs, the soname, the run path, DT_STRTAB and DT_STRSZ.
    struct Case {
        const char* name;
        std::function<void(std::string&, size_t)> damage;
        const char* problem;
    };
    // Values of dynamic entries lie 8 bytes into each 16-byte entry: dynamic + 8 is the first
    // need, 3 * dynsize + 8 the run path, 4 * dynsize + 8 the address of the string table and 5 *
    // dynsize + 8 its size. Offset 32 is the place of the program headers. The run path is the
    // last string added, so overwriting the image's final NUL leaves just that string without an
    // end.
    const Case cases[] = {
        {"program headers beyond the end", [&](std::string& out, size_t) { put64(out, 32, out.size() - 8); },
         "program headers lie beyond"},
        {"program headers of another size", [](std::string& out, size_t) { out[54] = 0; out[55] = 40; },
         "size its class has"},
        {"the loadable segment longer than the file",
         [&](std::string& out, size_t) { put64(out, ehsize + 32, out.size() + 4096); }, "cut short"},
        {"no loadable segment", [&](std::string& out, size_t) { out[ehsize + 3] = PT_NOTE; }, "no loadable segments"},
        {"no dynamic segment", [&](std::string& out, size_t) { out[ehsize + phsize + 3] = PT_NOTE; },
         "no dynamic section"},
        {"the dynamic segment beyond the end",
         [&](std::string& out, size_t) { put64(out, ehsize + phsize + 8, out.size() - 8); }, "dynamic section lies"},
        {"the string table beyond the end",
         [&](std::string& out, size_t dynamic) { put64(out, dynamic + 5 * dynsize + 8, 1 << 20); },
         "string table lies outside"},
        {"the string table at an address no segment maps",
         [&](std::string& out, size_t dynamic) { put64(out, dynamic + 4 * dynsize + 8, 1 << 30); },
         "string table lies outside"},
        {"a need outside the string table",
         [&](std::string& out, size_t dynamic) { put64(out, dynamic + 8, 1 << 16); }, "outside its string table"},
        {"a run path outside the string table",
         [&](std::string& out, size_t dynamic) { put64(out, dynamic + 3 * dynsize + 8, 1 << 16); },
         "run path lies outside"},
        {"a string table without its last end",
         [&](std::string& out, size_t) {
             out.back() = 'x';
         },
         "run path lies outside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const doctor::ElfObject object = parseImage(makeImage(image, c.damage), ELFCLASS64, EM_S390);
        EXPECT_NE(object.problem.find(c.problem), std::string::npos) << object.problem;
        // No partial list: even where the damage is in the run path and the needs themselves could
        // be read, the object reports none.
        EXPECT_TRUE(object.needed.empty());
    }
}

TEST(ElfObject, ReadsWhatTheLoaderReadsAndRefusesWhatItRefuses) {
    const std::string leaf = support::readFile(fixture("deps_leaf"));
    const std::string runpath = support::readFile(fixture("deps_runpath"));
    // The patches below write into the header at fixed offsets. Without this check an unreadable
    // fixture, with an empty string for its bytes, would make replace() throw instead of failing
    // plainly.
    ASSERT_GT(leaf.size(), 64u);
    // Works on a copy of the leaf and overwrites as many bytes as it is given, so the length stays
    // and each case differs from a good library in one field.
    auto patched = [&](size_t at, std::string bytes) {
        std::string copy = leaf;
        copy.replace(at, bytes.size(), bytes);
        return copy;
    };
    const bool big = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
    // The object type at 16 and the machine at 18 are two-byte fields in the object's byte order,
    // which is this build's own. EM_S390, 22, is 16 00 in little-endian order. The braces build
    // the string from two characters, so a zero byte is kept.
    auto half = [&](int value) {
        return big ? std::string{static_cast<char>(value >> 8), static_cast<char>(value)}
                   : std::string{static_cast<char>(value), static_cast<char>(value >> 8)};
    };
    struct Case {
        const char* name;
        std::string bytes;
        const char* problem;  // a part of it; "" for none
        bool otherPlatform;
    };
    // otherPlatform is set for another class and another machine alone, the two kinds that a
    // search passes over. The remaining problems, the other byte order among them, leave it false;
    // a file that is no ELF at all or is too short ends a search, as the installations below show.
    const Case cases[] = {
        {"the leaf", leaf, "", false},
        {"empty", "", "too short", false},
        {"text", "not an ELF object at all, but a long enough text for a header", "not an ELF file", false},
        {"the other class", patched(EI_CLASS, ownClass == ELFCLASS64 ? "\1" : "\2"), "-bit object", true},
        {"another machine", patched(18, half(ownMachine == EM_S390 ? EM_X86_64 : EM_S390)), "built for", true},
        {"the other byte order", patched(EI_DATA, big ? "\1" : "\2"), "-endian", false},
        {"another system", patched(EI_OSABI, "\x09"), "another operating system", false},
        {"an object file", patched(16, half(ET_REL)), "object file", false},
        {"an executable", patched(16, half(ET_EXEC)), "an executable", false},
        // Half of what the loader maps: the debugging sections after the
        // segments take a share of the file that differs between processors.
        {"cut short", leaf.substr(0, support::elfLayout(leaf).loadEnd / 2), "cut short", false},
        {"cut in the header", leaf.substr(0, 40), "too short", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> bytes(c.bytes.begin(), c.bytes.end());
        const doctor::ElfObject object = doctor::parseElfObject(bytes.data(), bytes.size(), ownClass, ownMachine);
        if (*c.problem == '\0') EXPECT_EQ(object.problem, "");
        else EXPECT_NE(object.problem.find(c.problem), std::string::npos) << object.problem;
        EXPECT_EQ(object.otherPlatform, c.otherPlatform);
    }
    // The needs come in the order in which the library lists them, and an absent DT_RPATH is no
    // value rather than an empty one.
    const doctor::ElfObject object = parseImage(runpath, ownClass, ownMachine);
    EXPECT_EQ(object.soname, "libdeps_runpath.so");
    EXPECT_EQ(object.needed, (Strings{"libdeps_leaf.so", "libc.so.6"}));
    EXPECT_EQ(object.runpath, "$ORIGIN/runpath");
    EXPECT_FALSE(object.rpath.has_value());
    EXPECT_FALSE(object.program);
    // A program is refused as a library, but what it needs is read all the same.
    const doctor::ElfObject program = doctor::readElfObject(DEPENDENCY_PROBE, ownClass, ownMachine);
    // Both hold at once: the file is marked as a program and carries the problem that a library
    // lookup reports. The resolver needs a program's own run path and needs for what that program
    // opens.
    EXPECT_TRUE(program.program);
    EXPECT_NE(program.problem.find("executable"), std::string::npos) << program.problem;
    EXPECT_NE(std::find(program.needed.begin(), program.needed.end(), "libc.so.6"), program.needed.end());
    EXPECT_EQ(program.rpath, "$ORIGIN/program-rpath");
    // ld-linux-x86-64.so.2, ld-linux-armhf.so.3, ld64.so.1 and the rest.
    EXPECT_NE(program.interpreter.find("/ld"), std::string::npos) << program.interpreter;
}

// ---- Installations -----------------------------------------------------------------

// Turns the DT_AUXILIARY entry of a library into a DT_RUNPATH entry: the
// linker writes one kind of run path per library, the tests want both.
void auxiliaryToRunpath(const std::string& path) {
    // libelf wants its version settled before any other call; elf_begin fails without it.
    ASSERT_NE(elf_version(EV_CURRENT), EV_NONE);
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    Elf* elf = elf_begin(fd, ELF_C_RDWR, nullptr);
    ASSERT_NE(elf, nullptr) << elf_errmsg(-1);
    // Tells libelf to leave the layout to the caller. Otherwise elf_update may place the sections
    // anew, and the offsets in the program headers, by which the loader finds everything, would no
    // longer fit.
    elf_flagelf(elf, ELF_C_SET, ELF_F_LAYOUT);
    bool changed = false;
    // Starting from null gives the first section after the reserved one at index 0.
    for (Elf_Scn* section = elf_nextscn(elf, nullptr); section != nullptr; section = elf_nextscn(elf, section)) {
        GElf_Shdr header;
        if (gelf_getshdr(section, &header) == nullptr || header.sh_type != SHT_DYNAMIC) continue;
        Elf_Data* data = elf_getdata(section, nullptr);
        for (int i = 0; data != nullptr && static_cast<size_t>(i) < header.sh_size / header.sh_entsize; ++i) {
            GElf_Dyn dyn;
            if (gelf_getdyn(data, i, &dyn) == nullptr || dyn.d_tag != DT_AUXILIARY) continue;
            // Both tags hold an offset into the same string table, so changing the tag is enough:
            // the string stays where it is and no entry changes its size.
            dyn.d_tag = DT_RUNPATH;
            gelf_update_dyn(data, i, &dyn);
            // gelf_update_dyn changes the data in memory; this mark is what makes elf_update write
            // it to the file.
            elf_flagdata(data, ELF_C_SET, ELF_F_DIRTY);
            changed = true;
        }
    }
    // If the fixture had no DT_AUXILIARY entry, the file would keep its DT_RPATH alone, and the
    // rows about both kinds would be testing something else.
    EXPECT_TRUE(changed);
    // The file is written here, so this has to come before elf_end releases the descriptor and the
    // file is closed.
    EXPECT_GE(elf_update(elf, ELF_C_WRITE), 0) << elf_errmsg(-1);
    elf_end(elf);
    close(fd);
}

// One file of an installation: a fixture copied to a place below the scratch folder.
struct Placed {
    // install() also knows "empty", for a file of no bytes, and takes a name it does not know for
    // that of a fixture library.
    std::string fixture;  // a fixture's name, "foreign-leaf", "machine-leaf" (the leaf made another machine's),
                          // "text" for a file that is no ELF, "folder", "fifo", or "link:TARGET" for a link
    std::string at;       // below the scratch folder
};

// Path, via and reason are skipped when empty, but rejected is not: its length is compared in any
// case, so leaving it out says that no candidate was passed over.
struct Expected {
    std::string name;
    DependencyStatus status;
    std::string path{};    // {root} for the scratch folder; "" to leave it unchecked
    std::string via{};
    std::string reason{};  // a part of the reason; "" to leave it unchecked
    Strings rejected{};    // parts of the rejected candidates, one each, in order
};

// One row of the table: install() lays out its files and cache, query() turns the rest into a
// question for the resolver, and the test compares the answer with expected. Members with a
// default may be left out of a row, but those that are given must keep this order, as designated
// initializers require.
struct Installation {
    const char* name;
    std::string library;            // below the scratch folder
    std::vector<Placed> files;
    std::string ldLibraryPath{};      // {root} for the scratch folder
    std::vector<Expected> expected{}; // the records that matter, in order; others may stand between them
    std::vector<CacheEntry> cache{};  // a cache of the test's own ({root} in paths); none means no cache at all
    bool foreignByteOrderCache = false;  // the cache is written in the other byte order than this machine's
    Strings defaultFolders{};         // {root} for the scratch folder; none means the platform's
    Strings absent{};                 // names that must not be listed
    bool withoutProgram = false;      // the query names no program; else the probe at {root}/bin, whose
                                      // DT_RPATH is $ORIGIN/program-rpath, opens the library
    bool loaderHangs = false;         // the real loader would wait for ever (on a FIFO), and is not asked
    std::string needs{};              // a fact of the loader the paths name: "{platform}", "{lib}", "{hwcaps}" (its
                                      // first glibc-hwcaps subfolder) or "{tls}"; the row skips without it
};

// The foreign leaf has the other word size than this build, so this is the wording to expect in
// the text of its rejection.
const std::string foreignPlatform = ownClass == ELFCLASS64 ? "32-bit object" : "64-bit object";

// Built before main, after the constants above it in this file, which it uses; they must stay
// above. The placeholders in braces are left as text because the scratch folder and the loader's
// facts are only known when a test runs, and place() fills them in then.
const std::vector<Installation> installations = {
    {.name = "found through a $ORIGIN run path",
     .library = "app/libdeps_runpath.so",
     .files = {{"deps_runpath", "app/libdeps_runpath.so"}, {"deps_leaf", "app/runpath/libdeps_leaf.so"}},
     .expected = {{"libdeps_leaf.so", DependencyStatus::found, "{root}/app/runpath/libdeps_leaf.so", "runpath"},
                  {"libc.so.6", DependencyStatus::found, libc, "program"}}},
    {.name = "the C library from a default folder, when no program has loaded it",
     .library = "app/libdeps_runpath.so",
     .files = {{"deps_runpath", "app/libdeps_runpath.so"}, {"deps_leaf", "app/runpath/libdeps_leaf.so"}},
     .expected = {{"libdeps_leaf.so", DependencyStatus::found, "{root}/app/runpath/libdeps_leaf.so", "runpath"},
                  {"libc.so.6", DependencyStatus::found, libc, "default"}},
     .withoutProgram = true},
    {.name = "found through the program's DT_RPATH",
     .library = "app/libdeps_plain.so",
     .files = {{"deps_plain", "app/libdeps_plain.so"}, {"deps_leaf", "bin/program-rpath/libdeps_leaf.so"},
               {"deps_leaf", "extra/libdeps_leaf.so"}},
     .ldLibraryPath = "{root}/extra",
     .expected = {{"libdeps_leaf.so", DependencyStatus::found, "{root}/bin/program-rpath/libdeps_leaf.so", "rpath"}}},
    {.name = "found through LD_LIBRARY_PATH, whose entries ';' parts too",
     .library = "app/libdeps_plain.so",
     .files = {{"deps_plain", "app/libdeps_plain.so"}, {"deps_leaf", "extra/libdeps_leaf.so"}},
     .ldLibraryPath = "{root}/nowhere;{root}/extra",
     .expected = {{"libdeps_leaf.so", DependencyStatus::found, "{root}/extra/libdeps_leaf.so", "LD_LIBRARY_PATH"}}},
    {.name = "an empty entry of LD_LIBRARY_PATH is the working directory",
     .library = "app/libdeps_plain.so",
     .files = {{"deps_plain", "app/libdeps_plain.so"}, {"deps_leaf", "libdeps_leaf.so"}},
     .ldLibraryPath = "{root}/nowhere:",
     .expected = {{"libdeps_leaf.so", DependencyStatus::found, "libdeps_leaf.so", "LD_LIBRARY_PATH"}}},
    {.name = "not found",
     .library = "app/libdeps_plain.so",
     .files = {{"deps_plain", "app/libdeps_plain.so"}, {"deps_leaf", "app/elsewhere/libdeps_leaf.so"}},
     .ldLibraryPath = "{root}/nowhere",
     .expected = {{"libdeps_leaf.so", DependencyStatus::notFound, "", "",
                   "{root}/bin/program-rpath, {root}/nowhere, no cache"}}},
    {.name = "another word size passed over for the right one later",
     .library = "app/libdeps_runpath.so",
     .files = {{"deps_runpath", "app/libdeps_runpath.so"}, {"foreign-leaf", "first/libdeps_leaf.so"},
               {"deps_leaf", "app/runpath/libdeps_leaf.so"}},
     .ldLibraryPath = "{root}/first",
     .expected = {{"libdeps_leaf.so", DependencyStatus::found, "{root}/app/runpath/libdeps_leaf.so", "runpath", "",
                   {"{root}/first/libdeps_leaf.so: it is a " + foreignPlatform}}}},
    {.name = "another machine passed over for the right one later",
     .library = "app/libdeps_runpath.so",
     .files = {{"deps_runpath", "app/libdeps_runpath.so"}, {"machine-leaf", "first/libdeps_leaf.so"},
               {"deps_leaf", "app/runpath/libdeps_leaf.so"}},
     .ldLibraryPath = "{root}/first",
     .expected = {{"libdeps_leaf.so", DependencyStatus::found, "{root}/app/runpath/libdeps_leaf.so", "runpath", "",
                   {"{root}/first/libdeps_leaf.so: it is built for"}}}},
    {.name = "a file that is no ELF object ends the search",
     .library = "app/libdeps_runpath.so",
     .files = {{"deps_runpath", "app/libdeps_runpath.so"}, {"text", "first/libdeps_leaf.so"},
               {"deps_leaf", "app/runpath/libdeps_leaf.so"}},
     .ldLibraryPath = "{root}/first",
     .expected = {{"libdeps_leaf.so", DependencyStatus::wrongObject, "{root}/first/libdeps_leaf.so",
                   "LD_LIBRARY_PATH", "not an ELF file"}}},
    {.name = "a folder of the name ends the search",
     .library = "app/libdeps_runpath.so",
     .files = {{"deps_runpath", "app/libdeps_runpath.so"}, {"folder", "first/libdeps_leaf.so"},
               {"deps_leaf", "app/runpath/libdeps_leaf.so"}},
     .ldLibraryPath = "{root}/first",
     .expected = {{"libdeps_leaf.so", DependencyStatus::wrongObject, "{root}/first/libdeps_leaf.so",
                   "LD_LIBRARY_PATH", "a folder"}}},
    {.name = "a FIFO of the name ends the search, and the resolver does not wait on it",
     .library = "app/libdeps_runpath.so",
     .files = {{"deps_runpath", "app/libdeps_runpath.so"}, {"fifo", "first/libdeps_leaf.so"},
               {"deps_leaf", "app/runpath/libdeps_leaf.so"}},
     .ldLibraryPath = "{root}/first",
     .expected = {{"libdeps_leaf.so", DependencyStatus::wrongObject, "{root}/first/libdeps_leaf.so",
                   "LD_LIBRARY_PATH", "not a regular file"}},
     .loaderHangs = true},
    {.name = "$ORIGIN of a library opened through a link is the link's folder",
     .library = "app/link/libdeps_runpath.so",
     .files = {{"deps_runpath", "app/real/libdeps_runpath.so"}, {"link:../real/libdeps_runpath.so", "app/link/libdeps_runpath.so"},
               {"deps_leaf", "app/link/runpath/libdeps_leaf.so"}, {"deps_leaf", "app/real/runpath/libdeps_leaf.so"}},
     .expected = {{"libdeps_leaf.so", DependencyStatus::found, "{root}/app/link/runpath/libdeps_leaf.so", "runpath"}}},
    {.name = "a need with a slash is a path from the working directory, and nothing else",
     .library = "app/libdeps_by_path.so",
     .files = {{"deps_by_path", "app/libdeps_by_path.so"}, {"deps_nameless", DEPENDENCY_NAMELESS},
               {"deps_nameless", "extra/libdeps_nameless.so"}},
     .ldLibraryPath = "{root}/extra",
     .expected = {{DEPENDENCY_NAMELESS, DependencyStatus::found, DEPENDENCY_NAMELESS, "path"}}},
    {.name = "a need with a slash that names no file",
     .library = "app/libdeps_by_path.so",
     .files = {{"deps_by_path", "app/libdeps_by_path.so"}, {"deps_nameless", "extra/libdeps_nameless.so"}},
     .ldLibraryPath = "{root}/extra",
     .expected = {{DEPENDENCY_NAMELESS, DependencyStatus::notFound, DEPENDENCY_NAMELESS, "path", "no file"}}},
    {.name = "a run path of the object that loaded the needing one, before LD_LIBRARY_PATH",
     .library = "app/libdeps_rpath.so",
     .files = {{"deps_rpath", "app/libdeps_rpath.so"}, {"deps_mid", "app/rpath/libdeps_mid.so"},
               {"deps_leaf", "app/rpath/libdeps_leaf.so"}, {"deps_mid", "extra/libdeps_mid.so"},
               {"deps_leaf", "extra/libdeps_leaf.so"}},
     .ldLibraryPath = "{root}/extra",
     .expected = {{"libdeps_mid.so", DependencyStatus::found, "{root}/app/rpath/libdeps_mid.so", "rpath"},
                  {"libdeps_leaf.so", DependencyStatus::found, "{root}/app/rpath/libdeps_leaf.so", "rpath"}}},
    {.name = "a DT_RUNPATH serves its own object only",
     .library = "app/libdeps_runpath_chain.so",
     .files = {{"deps_runpath_chain", "app/libdeps_runpath_chain.so"}, {"deps_mid", "app/rpath/libdeps_mid.so"},
               {"deps_leaf", "app/rpath/libdeps_leaf.so"}},
     .expected = {{"libdeps_mid.so", DependencyStatus::found, "{root}/app/rpath/libdeps_mid.so", "runpath"},
                  {"libdeps_leaf.so", DependencyStatus::notFound}}},
    {.name = "DT_RPATH ignored beside a DT_RUNPATH",
     .library = "app/libdeps_both.so",
     .files = {{"deps_both", "app/libdeps_both.so"}, {"deps_leaf", "app/rpath/libdeps_leaf.so"},
               {"deps_leaf", "extra/libdeps_leaf.so"}},
     .ldLibraryPath = "{root}/extra",
     .expected = {{"libdeps_leaf.so", DependencyStatus::found, "{root}/extra/libdeps_leaf.so", "LD_LIBRARY_PATH"}}},
    {.name = "DT_RPATH ignored beside a DT_RUNPATH, also for what the needs need",
     .library = "app/libdeps_both_chain.so",
     .files = {{"deps_both_chain", "app/libdeps_both_chain.so"}, {"deps_mid", "app/runpath/libdeps_mid.so"},
               {"deps_leaf", "app/rpath/libdeps_leaf.so"}},
     .expected = {{"libdeps_mid.so", DependencyStatus::found, "{root}/app/runpath/libdeps_mid.so", "runpath"},
                  {"libdeps_leaf.so", DependencyStatus::notFound}}},
    {.name = "DT_RPATH alone comes before LD_LIBRARY_PATH",
     .library = "app/libdeps_rpath.so",
     .files = {{"deps_rpath", "app/libdeps_rpath.so"}, {"deps_mid", "app/rpath/libdeps_mid.so"},
               {"deps_mid", "extra/libdeps_mid.so"}, {"deps_leaf", "extra/libdeps_leaf.so"}},
     .ldLibraryPath = "{root}/extra",
     .expected = {{"libdeps_mid.so", DependencyStatus::found, "{root}/app/rpath/libdeps_mid.so", "rpath"},
                  {"libdeps_leaf.so", DependencyStatus::found, "{root}/extra/libdeps_leaf.so", "LD_LIBRARY_PATH"}}},
    {.name = "a loop of needs",
     .library = "app/libdeps_loop_a.so",
     .files = {{"deps_loop_a", "app/libdeps_loop_a.so"}, {"deps_loop_b", "app/libdeps_loop_b.so"}},
     .ldLibraryPath = "{root}/app",
     .expected = {{"libdeps_loop_b.so", DependencyStatus::found, "{root}/app/libdeps_loop_b.so", "LD_LIBRARY_PATH"}},
     .absent = {"libdeps_loop_a.so"}},
    {.name = "a $PLATFORM run path is followed as the loader expands it",
     .library = "app/libdeps_platform.so",
     .files = {{"deps_platform", "app/libdeps_platform.so"}, {"deps_leaf", "app/{platform}/libdeps_leaf.so"}},
     .expected = {{"libdeps_leaf.so", DependencyStatus::found, "{root}/app/{platform}/libdeps_leaf.so", "runpath"}},
     .needs = "{platform}"},
    {.name = "a $PLATFORM run path that leads to no file",
     .library = "app/libdeps_platform.so",
     .files = {{"deps_platform", "app/libdeps_platform.so"}, {"deps_leaf", "app/elsewhere/libdeps_leaf.so"}},
     .expected = {{"libdeps_leaf.so", DependencyStatus::notFound, "", "", "{root}/app/{platform}"}},
     .needs = "{platform}"},
    {.name = "a $LIB run path is followed as the loader expands it",
     .library = "app/libdeps_lib.so",
     .files = {{"deps_lib", "app/libdeps_lib.so"}, {"deps_leaf", "app/{lib}/libdeps_leaf.so"}},
     .expected = {{"libdeps_leaf.so", DependencyStatus::found, "{root}/app/{lib}/libdeps_leaf.so", "runpath"}},
     .needs = "{lib}"},
    {.name = "found in the platform's subfolder of a run path folder",
     .library = "app/libdeps_runpath.so",
     .files = {{"deps_runpath", "app/libdeps_runpath.so"}, {"deps_leaf", "app/runpath/{platform}/libdeps_leaf.so"}},
     .expected = {{"libdeps_leaf.so", DependencyStatus::found, "{root}/app/runpath/{platform}/libdeps_leaf.so",
                   "runpath"}},
     .needs = "{platform}"},
    {.name = "found in the tls subfolder of an LD_LIBRARY_PATH folder",
     .library = "app/libdeps_plain.so",
     .files = {{"deps_plain", "app/libdeps_plain.so"}, {"deps_leaf", "extra/{tls}/libdeps_leaf.so"}},
     .ldLibraryPath = "{root}/extra",
     .expected = {{"libdeps_leaf.so", DependencyStatus::found, "{root}/extra/{tls}/libdeps_leaf.so", "LD_LIBRARY_PATH"}},
     .needs = "{tls}"},
    {.name = "found in the first glibc-hwcaps subfolder, before the folder itself",
     .library = "app/libdeps_runpath.so",
     .files = {{"deps_runpath", "app/libdeps_runpath.so"}, {"deps_leaf", "app/runpath/{hwcaps}/libdeps_leaf.so"},
               {"deps_leaf", "app/runpath/libdeps_leaf.so"}},
     .expected = {{"libdeps_leaf.so", DependencyStatus::found, "{root}/app/runpath/{hwcaps}/libdeps_leaf.so",
                   "runpath"}},
     .needs = "{hwcaps}"},
    {.name = "an empty file in the tls subfolder stops the search before a good copy",
     .library = "app/libdeps_runpath.so",
     .files = {{"deps_runpath", "app/libdeps_runpath.so"}, {"empty", "app/runpath/{tls}/libdeps_leaf.so"},
               {"deps_leaf", "app/runpath/libdeps_leaf.so"}},
     .expected = {{"libdeps_leaf.so", DependencyStatus::wrongObject, "{root}/app/runpath/{tls}/libdeps_leaf.so",
                   "runpath", "too short"}},
     .needs = "{tls}"},
    {.name = "found through LD_LIBRARY_PATH before a $PLATFORM run path",
     .library = "app/libdeps_platform.so",
     .files = {{"deps_platform", "app/libdeps_platform.so"}, {"deps_leaf", "extra/libdeps_leaf.so"}},
     .ldLibraryPath = "{root}/extra",
     .expected = {{"libdeps_leaf.so", DependencyStatus::found, "{root}/extra/libdeps_leaf.so", "LD_LIBRARY_PATH"}}},
    {.name = "found through the cache, little-endian",
     .library = "app/libdeps_plain.so",
     .files = {{"deps_plain", "app/libdeps_plain.so"}, {"deps_leaf", "cached/libdeps_leaf.so"},
               {"foreign-leaf", "other/libdeps_leaf.so"}},
     .expected = {{"libdeps_leaf.so", DependencyStatus::found, "{root}/cached/libdeps_leaf.so", "cache"}},
     .cache = {{ownClass == ELFCLASS64 ? x86Flags : x86_64Flags, "libdeps_leaf.so", "{root}/other/libdeps_leaf.so"},
               {aarch64Flags == doctor::ldCacheFlagsFor(ownClass, ownMachine) ? x86_64Flags : aarch64Flags,
                "libdeps_leaf.so", "{root}/other/libdeps_leaf.so"},
               {doctor::ldCacheFlagsFor(ownClass, ownMachine), "libdeps_leaf.so", "{root}/cached/libdeps_leaf.so"}}},
    {.name = "a cache in the other byte order is no cache",
     .library = "app/libdeps_plain.so",
     .files = {{"deps_plain", "app/libdeps_plain.so"}, {"deps_leaf", "cached/libdeps_leaf.so"}},
     .expected = {{"libdeps_leaf.so", DependencyStatus::notFound, "", "",
                   "no cache ({root}/ld.so.cache: it is written in the other byte order"}},
     .cache = {{doctor::ldCacheFlagsFor(ownClass, ownMachine), "libdeps_leaf.so", "{root}/cached/libdeps_leaf.so"}},
     .foreignByteOrderCache = true,
     .defaultFolders = {"{root}/defaults"}},
    {.name = "a cache entry of the other word size passed over for a default folder",
     .library = "app/libdeps_plain.so",
     .files = {{"deps_plain", "app/libdeps_plain.so"}, {"foreign-leaf", "other/libdeps_leaf.so"},
               {"deps_leaf", "defaults/libdeps_leaf.so"}},
     .expected = {{"libdeps_leaf.so", DependencyStatus::found, "{root}/defaults/libdeps_leaf.so", "default", "",
                   {"{root}/other/libdeps_leaf.so: it is a " + foreignPlatform}}},
     .cache = {{doctor::ldCacheFlagsFor(ownClass, ownMachine), "libdeps_leaf.so", "{root}/other/libdeps_leaf.so"}},
     .defaultFolders = {"{root}/defaults", CORVANE_LIBC_FOLDER}},
    {.name = "nodefaultlib rules out the loader's own folders",
     .library = "app/libdeps_nodefaultlib.so",
     .files = {{"deps_nodefaultlib", "app/libdeps_nodefaultlib.so"}, {"deps_leaf", "defaults/libdeps_leaf.so"}},
     .expected = {{"libdeps_leaf.so", DependencyStatus::notFound, "", "", "nodefaultlib",
                   {"{root}/defaults/libdeps_leaf.so: it lies in one of the loader's own folders"}},
                  {"libc.so.6", DependencyStatus::found, libc, "program"}},
     .cache = {{doctor::ldCacheFlagsFor(ownClass, ownMachine), "libdeps_leaf.so", "{root}/defaults/libdeps_leaf.so"}},
     .defaultFolders = {"{root}/defaults", CORVANE_LIBC_FOLDER}},
};

// The loader's facts that the installations' paths may name.
std::map<std::string, std::string> loaderPlaces() {
    // A fact that the loader does not have gets no key at all. The test looks for that key to
    // decide whether a row can run on this machine.
    const doctor::LoaderFacts& facts = realLoader();
    std::map<std::string, std::string> places;
    if (facts.platform) places["platform"] = *facts.platform;
    if (facts.lib) places["lib"] = *facts.lib;
    for (const std::string& below : facts.subfolders) {
        // Takes the first such subfolder and ignores later ones, since the first is the one the
        // loader prefers.
        if (below.rfind("glibc-hwcaps/", 0) == 0 && places.count("hwcaps") == 0) places["hwcaps"] = below;
        if (below == "tls") places["tls"] = below;
    }
    return places;
}

// The steps of a row in their order: install() fills the scratch folder, query() describes it to
// the resolver, and askLoader() puts the same library to the real loader in a child process. All
// three use the same root, so their paths can be compared as text.
class Dependencies : public support::ScratchTest {
protected:
    std::string place(const std::string& text) {
        // A copy of the loader's facts with this test's own scratch folder added, because root
        // changes from test to test and the facts do not.
        std::map<std::string, std::string> values = loaderPlaces();
        values["root"] = root;
        return support::expand(text, values);
    }

    void install(const Installation& installation) {
        support::makeDirs(root + "/bin");
        // The probe is copied and not used where it was built, so that its run path
        // $ORIGIN/program-rpath leads to bin/program-rpath below the scratch folder. It is
        // installed for rows without a program too, since the real loader is asked through it.
        support::copyFile(DEPENDENCY_PROBE, program());
        for (const Placed& file : installation.files) {
            const std::string to = place(root + "/" + file.at);
            support::makeDirs(to.substr(0, to.rfind('/')));
            // The blanks bring the text to 125 bytes, longer than an ELF header of either class,
            // so the refusal is for not being ELF and not for being too short. The "empty" file is
            // there for that other reason.
            if (file.fixture == "text") support::writeFile(to, "INPUT(libdeps_leaf.so.1)\n" + std::string(100, ' '));
            else if (file.fixture == "empty") support::writeFile(to, "");
            else if (file.fixture == "folder") support::makeDirs(to);
            else if (file.fixture == "fifo") support::makeFifo(to);
            else if (file.fixture.rfind("link:", 0) == 0) support::makeSymlink(file.fixture.substr(5), to);
            else if (file.fixture == "foreign-leaf") support::copyFile(fixtures + "/foreign/libdeps_leaf.so", to);
            else if (file.fixture == "machine-leaf") {
                std::string bytes = support::readFile(fixture("deps_leaf"));
                // Another machine of the same class and byte order: e_machine rewritten.
                const uint16_t other = ownMachine == EM_S390 ? EM_X86_64 : EM_S390;
                // e_machine lies at offset 18 in both classes. Copying the number in the host's
                // byte order is right because the leaf was built for this platform.
                memcpy(bytes.data() + 18, &other, 2);
                support::writeFile(to, bytes);
            } else {
                support::copyFile(fixture(file.fixture), to);
                // Matches deps_both and deps_both_chain. The change is made to the copy in the
                // scratch folder, so the fixture itself keeps its DT_AUXILIARY entry for the next
                // use.
                if (file.fixture.rfind("deps_both", 0) == 0) auxiliaryToRunpath(to);
            }
        }
        // Without entries no file is written, and the query still names its path. The resolver
        // then has to report that there is no cache, as the row "not found" expects.
        if (!installation.cache.empty()) {
            std::vector<CacheEntry> entries = installation.cache;
            for (CacheEntry& entry : entries) entry.path = place(entry.path);
            // The comparison acts as an exclusive or: a little-endian machine gets a little-endian
            // cache, and a big-endian one when the row asks for the other order.
            support::writeFile(root + "/ld.so.cache", writeCache(entries, ownBigEndian != installation.foreignByteOrderCache));
        }
    }

    std::string program() { return root + "/bin/dependency_probe"; }

    DependencyQuery query(const Installation& installation) {
        DependencyQuery q;
        q.elfClass = ownClass;
        q.machine = ownMachine;
        // The library is named by its full path below root and not through any link it may be,
        // because $ORIGIN must become the folder of the name it was opened by.
        q.libraryPath = root + "/" + installation.library;
        if (!installation.withoutProgram) q.programPath = program();
        q.ldLibraryPath = place(installation.ldLibraryPath);
        // Set even when the row has no cache, so that the machine's own cache cannot answer for a
        // scratch installation.
        q.cachePath = root + "/ld.so.cache";
        // Left empty when the row names none, which makes the resolver use the platform's folders.
        for (const std::string& folder : installation.defaultFolders) q.defaultFolders.push_back(place(folder));
        q.loader = realLoader();
        return q;
    }

    // The real loader's answer for a library: the files it loads for it, or its error.
    struct LoaderAnswer {
        bool loaded = false;
        std::string error;
        std::set<std::string> files;  // loaded with the library, not before it
    };
    // The probe prints the files mapped before and after it opens the library, one to a line, or
    // the loader's error. It runs in root, as the resolver does, so relative paths mean the same
    // to both.
    LoaderAnswer askLoader(const std::string& probe, const std::string& library, const std::string& ldLibraryPath) {
        support::Start start{.file = probe, .argv = {probe, library},
                             .workingDir = root, .env = support::testEnvironment()};
        // Removed and not set to an empty value, so that a setting in the test environment cannot
        // lead the child to other libraries.
        if (ldLibraryPath.empty()) support::unsetEnv(start.env, "LD_LIBRARY_PATH");
        else support::setEnv(start, "LD_LIBRARY_PATH", ldLibraryPath);
        const support::Outcome outcome = support::runProgram(start, 60);
        LoaderAnswer answer;
        std::set<std::string> before;
        std::istringstream lines(outcome.out);
        for (std::string line; std::getline(lines, line);) {
            // The "before" lines have to come first in the output: an "after" line is checked at
            // once against the names collected so far. What was there already, such as the C
            // library, is thereby left out of the answer.
            if (line.rfind("before ", 0) == 0) before.insert(line.substr(7));
            else if (line.rfind("after ", 0) == 0 && before.count(line.substr(6)) == 0) answer.files.insert(line.substr(6));
            else if (line.rfind("error ", 0) == 0) answer.error = line.substr(6);
        }
        answer.loaded = outcome.status == 0;
        // 0 says that the library was opened and 1 that it was refused. Any other end, a crash for
        // instance, would also read as "not loaded" and could pass for a refusal, so it fails
        // here.
        EXPECT_TRUE(outcome.status == 0 || outcome.status == 1) << outcome.err;
        return answer;
    }
};

// A readable account for failure messages: one line for each dependency, with as many '>' as it is
// deep, and below it the candidates that were passed over.
std::string describe(const std::vector<Dependency>& dependencies) {
    std::string text;
    for (const Dependency& d : dependencies) {
        text += "  " + std::string(d.depth, '>') + " " + d.name + " (" + d.neededBy + "): " +
                doctor::dependencyStatusName(d.status) + " " + d.path + " via " + doctor::viaName(d.via) + "; " +
                d.reason + "\n";
        for (const doctor::PassedOver& r : d.rejected) text += "      rejected " + r.text() + "\n";
    }
    return text;
}

TEST_F(Dependencies, InstallationsResolveAsTheLoaderResolvesThem) {
    ASSERT_EQ(realLoader().error, "");
    const std::map<std::string, std::string> facts = loaderPlaces();
    for (const Installation& installation : installations) {
        SCOPED_TRACE(installation.name);
        // Takes the braces off to get the key: "{platform}" has ten characters, and the eight from
        // index 1 on are "platform". A row that names a fact this loader lacks is skipped with a
        // message, not failed.
        if (!installation.needs.empty() && facts.count(installation.needs.substr(1, installation.needs.size() - 2)) == 0) {
            std::cout << "skipped \"" << installation.name << "\": the loader has no " << installation.needs << "\n";
            continue;
        }
        // Every row starts from an empty folder. A cache or a library left by the row before could
        // otherwise be found in its place.
        support::removeTree(root);
        support::makeDirs(root);
        install(installation);
        // Comes after the folder is made anew, since the old one is gone, and before the resolver
        // runs: the rows with an empty LD_LIBRARY_PATH entry or a need with a slash are looked up
        // from the working directory.
        enter(root);
        const doctor::DependencyGraph graph = doctor::resolveDependencies(query(installation));
        const std::vector<Dependency>& dependencies = graph.dependencies;
        SCOPED_TRACE("resolved:\n" + describe(dependencies));

        std::set<std::string> names;
        // insert() reports false for a name already there. A library that several objects need
        // must be listed once.
        for (const Dependency& d : dependencies) EXPECT_TRUE(names.insert(d.name).second) << d.name << " twice";
        for (const std::string& name : installation.absent) EXPECT_EQ(names.count(name), 0u) << name;
        // Moves forward only, so the expected records must appear in their order, while others may
        // lie between them. It stays on a match; the next expected name, being different, moves it
        // on.
        size_t next = 0;
        for (const Expected& e : installation.expected) {
            while (next < dependencies.size() && dependencies[next].name != e.name) ++next;
            ASSERT_LT(next, dependencies.size()) << e.name << " missing or out of order";
            const Dependency& d = dependencies[next];
            EXPECT_EQ(d.status, e.status) << e.name;
            if (!e.path.empty()) {
                EXPECT_EQ(d.path, place(e.path)) << e.name;
            }
            if (!e.via.empty()) {
                EXPECT_EQ(doctor::viaName(d.via), e.via) << e.name;
            }
            if (!e.reason.empty()) {
                EXPECT_NE(d.reason.find(place(e.reason)), std::string::npos) << d.reason;
            }
            // Has to stop the test on a difference, because the loop below indexes both lists by
            // the expected length.
            ASSERT_EQ(d.rejected.size(), e.rejected.size()) << e.name;
            // rfind with position 0 can match at the start alone, so each expected text must be
            // the beginning of the rejection's.
            for (size_t i = 0; i < e.rejected.size(); ++i)
                EXPECT_EQ(d.rejected[i].text().rfind(place(e.rejected[i]), 0), 0u) << d.rejected[i].text();
        }

        // The real loader reads the machine's own cache; installations with
        // one of their own, or folders of their own, cannot be put to it.
        if (!installation.cache.empty() || !installation.defaultFolders.empty() || installation.loaderHangs) continue;
        // True when every need was found, which is the resolver's forecast that dlopen will
        // succeed.
        bool complete = true;
        std::set<std::string> found;
        for (const Dependency& d : dependencies) {
            complete = complete && d.status == DependencyStatus::found;
            // What the loader or the program brought along was there before the library, so it
            // does not count among the files loaded for it.
            const bool own = d.via == doctor::Via::loader || d.via == doctor::Via::program;
            if (d.status == DependencyStatus::found && !own) found.insert(d.path);
        }
        // The objects from the library on are the library and what was found for it.
        std::set<std::string> loadedWithIt;
        // graph.library is the library's index among the objects; those before it belong to the
        // program. The set must equal the library and the paths found for it, so the list of
        // objects and the list of dependencies cannot drift apart.
        for (size_t i = graph.library; i < graph.objects.size(); ++i) loadedWithIt.insert(graph.objects[i].path);
        found.insert(root + "/" + installation.library);
        EXPECT_EQ(loadedWithIt, found);
        // With a dependency that was not checked, complete is no forecast, and there is nothing to
        // hold against the loader's answer.
        if (std::any_of(dependencies.begin(), dependencies.end(),
                        [](const Dependency& d) { return d.status == DependencyStatus::notChecked; }))
            continue;
        const LoaderAnswer answer = askLoader(program(), root + "/" + installation.library, place(installation.ldLibraryPath));
        // Holds for failures too: where the resolver misses a need or finds a wrong object, the
        // loader must refuse the library.
        EXPECT_EQ(answer.loaded, complete) << answer.error;
        if (answer.loaded) {
            // What the probe had loaded before (the C library) is not in its list.
            for (const std::string& file : answer.files) EXPECT_EQ(found.count(file), 1u) << file;
            // The C library is left out here because the row without a program finds it in a
            // default folder and so has it in found, while the probe had it loaded before and does
            // not list it.
            for (const std::string& file : found)
                if (file != libc) {
                    EXPECT_EQ(answer.files.count(file), 1u) << file;
                }
        }
    }
}

TEST_F(Dependencies, TheMachinesOwnCacheGivesTheLoadersFiles) {
    // The reason is an empty string where the test can run, so its first character decides.
    if (*CORVANE_CROSS_RUNTIME_REASON != '\0') GTEST_SKIP() << CORVANE_CROSS_RUNTIME_REASON;
    support::copyFile(fixture("deps_system"), root + "/libdeps_system.so");
    // No program is named, so nothing counts as loaded already and even the C library has to be
    // searched for. This is what lets its via be checked below.
    DependencyQuery q = queryFor(root + "/libdeps_system.so");
    const std::vector<Dependency> dependencies = doctor::resolveDependencies(q).dependencies;
    SCOPED_TRACE("resolved:\n" + describe(dependencies));
    const LoaderAnswer answer = askLoader(DEPENDENCY_PROBE, q.libraryPath, "");
    ASSERT_TRUE(answer.loaded) << answer.error;

    std::map<std::string, const Dependency*> byName;
    // The pointers lead into dependencies, which is const and lives to the end of the test.
    for (const Dependency& d : dependencies) byName[d.name] = &d;
    // A host's ldconfig lists only the libraries of its own platforms, so an
    // emulated build's are found in the loader's folders, past the entries
    // of the same names for other platforms.
    const LdCache cache = doctor::readLdCache("/etc/ld.so.cache");
    for (const char* name : {"libX11.so.6", "libc.so.6"}) {
        SCOPED_TRACE(name);
        // Whether the cache has an entry with this name and exactly this platform's flags decides
        // which way of finding is expected: through the cache, or through a default folder.
        bool listedHere = false;
        for (const doctor::LdCacheEntry& entry : cache.entries)
            listedHere = listedHere || (entry.name == name && entry.flags == doctor::ldCacheFlagsFor(ownClass, ownMachine));
        // Stops the test when the name is missing, since operator[] would then add a null pointer
        // and the next line would follow it.
        ASSERT_EQ(byName.count(name), 1u);
        EXPECT_EQ(byName[name]->status, DependencyStatus::found);
        EXPECT_EQ(byName[name]->via, listedHere ? doctor::Via::cache : doctor::Via::defaultFolder);
    }
    // Everything the loader loaded with the library is what the resolver found, and the other way round.
    std::set<std::string> found{q.libraryPath};
    for (const Dependency& d : dependencies) {
        EXPECT_EQ(d.status, DependencyStatus::found) << d.name;
        // The loader's own object and the C library are in the probe before it opens anything, so
        // they are not in the answer and must stay out of this set too.
        if (d.via != doctor::Via::loader && d.name != "libc.so.6") found.insert(d.path);
    }
    EXPECT_EQ(answer.files, found);
    // The C library was loaded before the library; the probe's own is the one the cache names.
    const support::Outcome ownLibc = support::runProgram({.file = DEPENDENCY_PROBE,
                                                          .argv = {DEPENDENCY_PROBE, byName["libc.so.6"]->path},
                                                          .workingDir = root,
                                                          .env = support::testEnvironment()});
    // The newline at the end makes the whole path match, and not just the beginning of a longer
    // one.
    EXPECT_NE(ownLibc.out.find("before " + byName["libc.so.6"]->path + "\n"), std::string::npos) << ownLibc.out;
}

// A name that the program opens with dlopen: where the resolver finds it,
// the real loader opens that file; where it finds none, the loader fails.
TEST_F(Dependencies, LookUpFindsANameWhereTheLoaderFindsIt) {
    support::makeDirs(root + "/extra");
    support::makeDirs(root + "/foreign-first");
    support::copyFile(fixture("deps_leaf"), root + "/extra/libdeps_leaf.so");
    support::copyFile(fixtures + "/foreign/libdeps_leaf.so", root + "/foreign-first/libdeps_leaf.so");
    // No library is named here: the lookup is for a name that the program itself opens, so the
    // search goes by the program's run path and not by a library's.
    DependencyQuery q = queryFor("");
    q.programPath = DEPENDENCY_PROBE;
    struct Row {
        const char* name;
        std::string ldLibraryPath;
        DependencyStatus status;
        doctor::Via via;
        std::string path;
    };
    // In the second row the first folder holds a leaf of the other word size, which must be passed
    // over for the good one behind it. In the third the name exists in the scratch folder, but
    // nothing leads there.
    const Row rows[] = {
        {"libdeps_leaf.so", root + "/extra", DependencyStatus::found, doctor::Via::ldLibraryPath,
         root + "/extra/libdeps_leaf.so"},
        {"libdeps_leaf.so", root + "/foreign-first:" + root + "/extra", DependencyStatus::found,
         doctor::Via::ldLibraryPath, root + "/extra/libdeps_leaf.so"},
        {"libdeps_leaf.so", "", DependencyStatus::notFound, doctor::Via::none, ""},
        {"libdeps_nowhere.so.9", root + "/extra", DependencyStatus::notFound, doctor::Via::none, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " with LD_LIBRARY_PATH " + row.ldLibraryPath);
        q.ldLibraryPath = row.ldLibraryPath;
        const Dependency d = doctor::lookUpLibrary(q, row.name);
        EXPECT_EQ(d.status, row.status) << d.reason;
        EXPECT_EQ(d.via, row.via);
        EXPECT_EQ(d.path, row.path);
        // The bare name without a slash goes to the probe, so its dlopen has to search for it in
        // the same way as lookUpLibrary().
        const LoaderAnswer answer = askLoader(DEPENDENCY_PROBE, row.name, row.ldLibraryPath);
        EXPECT_EQ(answer.loaded, row.status == DependencyStatus::found) << answer.error;
        if (answer.loaded) {
            EXPECT_EQ(answer.files.count(row.path), 1u) << ::testing::PrintToString(answer.files);
        }
    }
}

// Three ways to be refused: a file that is no ELF, an object of the other word size, and no file
// at all. The graph must be empty in each, the objects too, so a caller cannot mistake a refused
// library for one without needs.
TEST_F(Dependencies, ALibraryTheLoaderRefusesHasNoDependencies) {
    support::writeFile(root + "/libtext.so", "not a library");
    support::copyFile(fixtures + "/foreign/libdeps_leaf.so", root + "/libforeign.so");
    for (const std::string& library : {root + "/libtext.so", root + "/libforeign.so", root + "/missing.so"}) {
        const doctor::DependencyGraph graph = doctor::resolveDependencies(queryFor(library));
        EXPECT_TRUE(graph.dependencies.empty()) << library;
        EXPECT_TRUE(graph.objects.empty()) << library;
    }
}

}  // namespace
