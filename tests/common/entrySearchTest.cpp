// SPDX-License-Identifier: MIT
// The entry-name rule and the search of a folder for the highest-versioned
// entry with a prefix, on names from tables and on real folders.
#include <dirent.h>
#include <string.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvaneCommon.h"
#include "corvanePlatform.h"
#include "files.h"
#include "scratch.h"

namespace {

using namespace support;

// The x86 platform's fragment prefix, whatever this build's platform: the rule is the same for any prefix.
#define X86_FRAGMENT CORVANE_FRAGMENT_PREFIX "x86"
// The macro stays a string literal so that table rows can append endings at compile time; names
// joined at run time start from this array.
const char fragmentPrefix[] = X86_FRAGMENT;

// One call of filter and its expected answer. The folder flag is handed over as an argument, so no
// row needs an entry on disk.
struct NameRow {
    const char* prefix;
    const char* name;
    bool folder;
    bool accepted;
};

const NameRow nameRows[] = {
    {fragmentPrefix, X86_FRAGMENT "_1.0.0.rc1", true, true},
    {fragmentPrefix, X86_FRAGMENT "_1.10.0", true, true},
    {fragmentPrefix, X86_FRAGMENT "_1.0.0.rc1.jar", false, true},
    {fragmentPrefix, X86_FRAGMENT "_1.0.0.rc1_fix", true, true},
    {fragmentPrefix, X86_FRAGMENT "_64_1.0.0", true, false},
    {fragmentPrefix, X86_FRAGMENT, true, false},
    {fragmentPrefix, X86_FRAGMENT "_1", true, false},
    {fragmentPrefix, X86_FRAGMENT ".src_1.0.0", true, false},
    {"corvane", "corvane_104.so", false, true},
    {"corvane", "corvane_98.so", false, true},
    {"corvane", "corvane_1.0.zip", false, true},
    {"corvane", "corvane_2.jar", true, true},
    {"corvane", "corvane_2.jar", false, false},
    {"corvane", "corvane_2.zip", false, false},
    {"corvane", "corvane_104", false, false},
    {"corvane", "corvane_1_2.so", false, false},
    {"corvane", "Corvane_104.so", false, false},
    {"corvane", "corvane.so", false, false},
    // The extension cut is case-sensitive and needs the whole extension.
    {"corvane", "corvane_2.JAR", false, true},
    {"corvane", "corvane_2.jarx", false, true},
    {"corvane", "corvane_", false, false},
    {"corvane", "corvane_.", false, true},
    // Underscores inside the prefix do not count against the name.
    {"lib_gtk", "lib_gtk_1.0", false, true},
    {"", "_1.0", false, true},
    {"", ".", true, false},
};

TEST(Filter, NameRule) {
    for (const NameRow& row : nameRows) {
        SCOPED_TRACE(std::string(row.name) + (row.folder ? " (folder)" : " (file)") + " under \"" + row.prefix + "\"");
        // filter receives only the entry and the folder flag; the prefix reaches it through these
        // two globals, which must be set together before each call.
        filterPrefix = row.prefix;
        prefixLength = strlen(row.prefix);
        struct dirent entry = {};
        // Strictly less leaves room for the terminator, and the assertion ends the test before
        // strcpy could write past d_name.
        ASSERT_LT(strlen(row.name), sizeof entry.d_name);
        strcpy(entry.d_name, row.name);
        EXPECT_EQ(filter(&entry, row.folder), row.accepted ? 1 : 0);
    }
}

using EntrySearchTest = ScratchTest;

// The link rows must answer as their targets do, and a link without a target as a missing entry
// does. In Linux's type codes a folder is 0040000; a socket's 0140000 contains that bit, a file's
// 0100000 and a FIFO's 0010000 do not.
TEST_F(EntrySearchTest, IsFolderFollowsLinksAndTestsTheDirectoryBit) {
    makeDir(root + "/dir");
    makeSymlink(root + "/dir", root + "/linkToDir");
    makeFile(root + "/file");
    makeSymlink(root + "/file", root + "/linkToFile");
    makeSymlink(root + "/nowhere", root + "/dangling");
    makeFifo(root + "/fifo");
    makeSocket(root + "/socket");
    const struct {
        const char* entry;
        int folder;
    } rows[] = {
        {"dir", 1},  {"linkToDir", 1}, {"file", 0},    {"linkToFile", 0},
        {"dangling", 0}, {"fifo", 0}, {"socket", 1},  // a socket's type code holds the directory bit
        {"missing", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.entry);
        EXPECT_EQ(isFolder(root.c_str(), row.entry), row.folder);
    }
}

// Runs the two searches in sequence: the first picks the fragment folder, the second looks for the
// library inside the folder just found.
TEST_F(EntrySearchTest, FindsFragmentThenLibrary) {
    std::string plugins = root + "/plugins";
    makeDir(plugins);
    std::string fragment = std::string(fragmentPrefix) + "_1.10.0";
    // 1.10.0 must beat 1.2.0.rc2 because segments compare as numbers. "_64_1.20.0" would be higher
    // still but fails the name rule, as does the bare prefix.
    for (const char* folder : {"_1.0.0.rc1", "_1.2.0.rc2", "_1.10.0", "_64_1.20.0", ""}) {
        makeDir(plugins + "/" + fragmentPrefix + folder);
    }
    // The highest version in the folder, under another prefix, so it must not win.
    makeDir(plugins + "/" CORVANE_FRAGMENT_PREFIX "ppc_1.30.0");
    makeFile(plugins + "/" CORVANE_FRAGMENT_FAMILY "_1.0.0.rc1.jar");
    // 104 beats 98 as a number, though not as text. corvane_104 has no dot and notes.txt lacks the
    // prefix.
    for (const char* file : {"corvane_98.so", "corvane_104.so", "corvane_104", "notes.txt"}) {
        makeFile(plugins + "/" + fragment + "/" + file);
    }

    std::optional<std::string> found = take(findFile(plugins.c_str(), fragmentPrefix));
    // A null result becomes nullopt and fails here, before found is dereferenced below.
    ASSERT_EQ(found, plugins + "/" + fragment);
    EXPECT_EQ(take(findFile(found->c_str(), "corvane")), plugins + "/" + fragment + "/corvane_104.so");
}

TEST_F(EntrySearchTest, HigherVersionWinsWhateverItsKind) {
    makeDir(root + "/corvane_1.10.0");
    // Without its ".jar" the name still holds dots, so this file passes the name rule and competes
    // with the folder on version alone.
    makeFile(root + "/corvane_1.20.0.jar");
    EXPECT_EQ(take(findFile(root.c_str(), "corvane")), root + "/corvane_1.20.0.jar");
}

TEST_F(EntrySearchTest, FirstDeliveredOfEqualVersionsWins) {
    struct Entry {
        const char* name;
        bool folder;
    };
    // Both names in a group compare equal: "1.0.0.jar" has no qualifier, and "104.so" and
    // "104.so_old" both read as 104.0.0.
    const std::vector<std::vector<Entry>> groups = {
        {{"corvane_1.0.0", true}, {"corvane_1.0.0.jar", false}},
        {{"corvane_104.so", false}, {"corvane_104.so_old", false}},
    };
    int index = 0;
    for (const auto& group : groups) {
        std::string dir = root + "/group" + std::to_string(index++);
        makeDir(dir);
        for (const Entry& entry : group) {
            if (entry.folder) {
                makeDir(dir + "/" + entry.name);
            } else {
                makeFile(dir + "/" + entry.name);
            }
        }
        // The folder's own listing order decides which one comes first.
        std::string first;
        // Listing order belongs to the file system, so the expected name is read here rather than
        // fixed. The test relies on the unchanged folder being listed in the same order again by
        // findFile.
        DIR* listing = opendir(dir.c_str());
        ASSERT_NE(listing, nullptr);
        while (const struct dirent* entry = readdir(listing)) {
            // Eight is the length of "corvane_"; the check passes over "." and "..".
            if (strncmp(entry->d_name, "corvane_", 8) == 0) {
                // Copied into a string because the entry is not valid after closedir.
                first = entry->d_name;
                break;
            }
        }
        closedir(listing);
        SCOPED_TRACE(dir);
        EXPECT_EQ(take(findFile(dir.c_str(), "corvane")), dir + "/" + first);
    }
}

TEST_F(EntrySearchTest, TrailingSeparatorsBecomeOne) {
    makeFile(root + "/corvane_1.0.so");
    std::string path = root + "///";
    EXPECT_EQ(take(findFile(path.c_str(), "corvane")), root + "/corvane_1.0.so");
}

TEST_F(EntrySearchTest, LinkToFolderKeepsItsExtension) {
    // As a folder, the linked corvane_2.jar keeps its ending and is accepted;
    // the higher corvane_3.jar is a file, cut to corvane_3 and rejected.
    makeDir(root + "/target");
    makeSymlink(root + "/target", root + "/corvane_2.jar");
    makeFile(root + "/corvane_3.jar");
    // The result names the link itself, not the folder it points to.
    EXPECT_EQ(take(findFile(root.c_str(), "corvane")), root + "/corvane_2.jar");
}

TEST_F(EntrySearchTest, NothingFound) {
    makeFile(root + "/corvane_1.0.so.file");
    makeDir(root + "/empty");
    // Has the prefix but no dot, so the folder holds a candidate that the name rule turns down.
    makeFile(root + "/empty/corvane_104");
    const std::string paths[] = {
        root + "/corvane_1.0.so.file",  // a file, not a folder
        root + "/missing",
        root + "/empty",  // no entry follows the rule
        "",
        "///",
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE("path \"" + path + "\"");
        // Compared directly, without take, since a null result leaves nothing to free.
        EXPECT_EQ(findFile(path.c_str(), "corvane"), nullptr);
    }
}

}  // namespace
