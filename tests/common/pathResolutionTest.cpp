// SPDX-License-Identifier: MIT
// Relative path resolution against the program directory and the working
// directory, in the order the caller asks for.
#include <limits.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "corvaneCommon.h"
#include "files.h"
#include "scratch.h"

namespace {

using namespace support;

using CheckPathTest = ScratchTest;

// Runs checkPath on a private copy of path; nullopt when the copy itself came back.
std::optional<std::string> resolve(const std::string& path, const char* programDir, int reverseOrder) {
    std::string argument(path);
    char* result = checkPath(argument.data(), programDir, reverseOrder);
    if (result == argument.data()) return std::nullopt;
    return take(result);
}

TEST_F(CheckPathTest, CandidateOrderAndJoins) {
    // root/prog/ is the program directory, root/work the working directory.
    for (const char* dir : {"prog", "prog/lib", "work", "work/lib", "lib"}) makeDir(root + "/" + dir);
    makeFile(root + "/prog/lib/x.so");
    makeFile(root + "/work/lib/x.so");
    makeFile(root + "/prog/only.so");
    makeFile(root + "/work/mine.so");
    enter(root + "/work");
    const std::string prog = root + "/prog/";

    const struct {
        const char* path;
        bool withProgramDir;
        int reverseOrder;
        const char* found;  // {root} stands for root; null when path itself comes back
    } rows[] = {
        {"lib/x.so", true, 1, "{root}/prog//lib/x.so"},  // the program directory's separator stays doubled
        {"lib/x.so", true, 0, "{root}/work/lib/x.so"},
        {"only.so", true, 0, "{root}/prog//only.so"},
        {"mine.so", true, 1, "{root}/work/mine.so"},
        {"", true, 1, "{root}/prog//"},
        {"", true, 0, "{root}/work/"},
        {"../lib", true, 1, "{root}/prog//../lib"},
        {"missing.so", true, 1, nullptr},
        {"missing.so", true, 0, nullptr},
        {"only.so", false, 1, nullptr},  // no program directory: the working directory alone
        {"mine.so", false, 1, "{root}/work/mine.so"},
        {"/nowhere/x.so", true, 1, nullptr},  // absolute paths come back untested
        {"/lib/x.so", true, 0, nullptr},      // even when a directory + "/" + path would exist
        {"/nowhere/x.so", false, 0, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("\"") + row.path + "\" reverseOrder=" + std::to_string(row.reverseOrder) +
                     (row.withProgramDir ? "" : " without program directory"));
        std::optional<std::string> expected;
        if (row.found != nullptr) expected = expand(row.found, {{"root", root}});
        EXPECT_EQ(resolve(row.path, row.withProgramDir ? prog.c_str() : nullptr, row.reverseOrder), expected);
    }
    EXPECT_EQ(resolve("mine.so", "", 1), root + "/work/mine.so");  // an empty program directory is skipped
}

TEST_F(CheckPathTest, UnreadableWorkingDirCountsAsEmpty) {
    makeDir(root + "/prog");
    makeFile(root + "/prog/only.so");
    const std::string prog = root + "/prog/";
    enterRemovedDir();
    EXPECT_EQ(resolve("only.so", prog.c_str(), 0), root + "/prog//only.so");
    EXPECT_EQ(resolve("", nullptr, 0), std::nullopt);
    EXPECT_EQ(resolve("only.so", nullptr, 1), std::nullopt);
}

TEST_F(CheckPathTest, LongWorkingDirIsReadInFull) {
    // Far longer than most paths, still within the path limit.
    enter(root);
    std::string deep = descend(4050);
    makeDir("lib");
    EXPECT_EQ(resolve("lib", nullptr, 0), deep + "/lib");
}

// The joined path of PATH_MAX - 1 bytes still fits the limit with its
// terminator and is written out; one byte more and the name stays relative
// to ".".
TEST_F(CheckPathTest, JoinedPathAtThePathLimit) {
    enter(root);
    const std::string deep = descend(PATH_MAX - 200);
    const struct {
        const char* title;
        size_t joined;  // bytes of working directory, separator and name
        bool absolute;  // written below the working directory rather than "."
    } rows[] = {{"at_the_limit", PATH_MAX - 1, true}, {"one_byte_over", PATH_MAX, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        const std::string name(row.joined - deep.size() - 1, 'n');
        makeFile(name);
        EXPECT_EQ(resolve(name, nullptr, 0), (row.absolute ? deep : ".") + "/" + name);
    }
}

// A working directory too long to hold the path below it is written "."
// instead: the candidate names the same file, and keeps a separator so that
// the loader does not look for a bare name by its own rules.
TEST_F(CheckPathTest, WorkingDirTooLongForThePathIsWrittenAsDot) {
    makeDir(root + "/prog");
    makeFile(root + "/prog/only.so");
    const std::string prog = root + "/prog/";
    enter(root);
    for (size_t depth : {4090, 4500}) {
        SCOPED_TRACE("working directory of " + std::to_string(depth) + " bytes");
        descend(depth);
        makeDir("lib");
        makeFile("lib/x.so");
        EXPECT_EQ(resolve("lib/x.so", nullptr, 0), "./lib/x.so");
        EXPECT_EQ(resolve("lib/x.so", prog.c_str(), 1), "./lib/x.so");
        EXPECT_EQ(resolve("only.so", prog.c_str(), 0), root + "/prog//only.so");
        EXPECT_EQ(resolve("missing.so", prog.c_str(), 1), std::nullopt);
    }
}

}  // namespace
