// SPDX-License-Identifier: MIT
// Command lookup: absolute names, names relative to the working directory, the
// walk through PATH and its file test, link resolution, and the separator
// searches.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "corvaneCommon.h"
#include "files.h"
#include "scratch.h"

namespace {

using namespace support;

using CommandLookupTest = ScratchTest;

std::optional<std::string> lookup(const std::string& command, int resolve) {
    return take(findSymlinkCommand(command.c_str(), resolve));
}


TEST_F(CommandLookupTest, AbsoluteName) {
    makeDir(root + "/opt");
    makeDir(root + "/opt/app");
    makeFile(root + "/opt/app/app", 0755);
    EXPECT_EQ(lookup(root + "/opt/app/app", 1), root + "/opt/app/app");
    EXPECT_EQ(lookup(root + "/opt/app", 1), std::nullopt);
    EXPECT_EQ(lookup(root + "/opt/app/missing", 1), std::nullopt);
}

TEST_F(CommandLookupTest, LinkResolvedOnlyOnRequest) {
    makeDir(root + "/opt");
    makeFile(root + "/opt/app", 0755);
    makeDir(root + "/bin");
    makeSymlink("../opt/app", root + "/bin/app");
    std::string link = root + "/bin/app";
    EXPECT_EQ(lookup(link, 1), root + "/opt/app");
    EXPECT_EQ(lookup(link, 0), link);
    EXPECT_EQ(take(findCommand(link.c_str())), root + "/opt/app");
}

TEST_F(CommandLookupTest, NameWithSeparatorJoinsWorkingDir) {
    makeDir(root + "/bin");
    makeFile(root + "/bin/app", 0755);
    enter(root);
    EXPECT_EQ(lookup("bin/app", 0), root + "/bin/app");
    EXPECT_EQ(lookup("./bin/app", 0), root + "/./bin/app");  // not normalised before resolution
    EXPECT_EQ(lookup("./bin/app", 1), root + "/bin/app");
    EXPECT_EQ(lookup("bin/missing", 0), std::nullopt);
    // The root directory already ends in the separator.
    enter("/");
    EXPECT_EQ(lookup(root.substr(1) + "/bin/app", 0), root + "/bin/app");
}

TEST_F(CommandLookupTest, NameWithSeparatorInLongWorkingDir) {
    enter(root);
    std::string deep = descend(3000);
    makeDir("bin");
    makeFile("bin/app", 0755);
    EXPECT_EQ(lookup("bin/app", 0), deep + "/bin/app");
}

// A working directory that leaves no room for the name below it, within the
// path limit or beyond it, would give a candidate that every system call
// refuses; the name stays relative instead, and is found.
TEST_F(CommandLookupTest, NameWithSeparatorInWorkingDirTooLongForIt) {
    enter(root);
    for (size_t depth : {4090, 4500}) {
        SCOPED_TRACE("working directory of " + std::to_string(depth) + " bytes");
        descend(depth);
        makeDir("bin");
        makeFile("bin/app", 0755);
        EXPECT_EQ(lookup("bin/app", 0), "bin/app");
        EXPECT_EQ(lookup("bin/app", 1), "bin/app");  // its canonical form does not fit either
        EXPECT_EQ(lookup("bin/missing", 0), std::nullopt);
    }
}

// A candidate of PATH_MAX - 1 bytes below the working directory still fits
// the limit with its terminator and is written out; one byte more and the
// name stays as given, relative, for a name with a separator and for a dot
// entry of PATH alike.
TEST_F(CommandLookupTest, JoinedPathAtThePathLimit) {
    enter(root);
    const std::string deep = descend(PATH_MAX - 200);
    makeDir("bin");
    const struct {
        const char* title;
        size_t joined;  // bytes of working directory, separator and command
        bool absolute;  // written below the working directory
    } rows[] = {{"at_the_limit", PATH_MAX - 1, true}, {"one_byte_over", PATH_MAX, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        const std::string command = "bin/" + std::string(row.joined - deep.size() - 1 - 4, 'c');
        makeFile(command, 0755);
        EXPECT_EQ(lookup(command, 0), row.absolute ? deep + "/" + command : command);
        const std::string bare(row.joined - deep.size() - 1, 'b');
        makeFile(bare, 0755);
        setPath(".:/nowhere");
        EXPECT_EQ(lookup(bare, 0), (row.absolute ? deep : ".") + "/" + bare);
    }
}

TEST_F(CommandLookupTest, UnsetOrEmptyPathFindsNothing) {
    makeFile(root + "/app", 0755);
    enter(root);
    setPath(nullptr);
    EXPECT_EQ(lookup("app", 0), std::nullopt);
    setPath("");
    EXPECT_EQ(lookup("app", 0), std::nullopt);
}

TEST_F(CommandLookupTest, PathWalk) {
    for (const char* dir : {"dirapp", "dirapp/app", "exec", "plain", "fifo", "sock", "dangling", "cwd", "cwd/bin"}) {
        makeDir(root + "/" + dir);
    }
    makeFile(root + "/exec/app", 0755);
    makeFile(root + "/plain/app", 0644);
    makeFifo(root + "/fifo/app");
    makeSocket(root + "/sock/app");
    makeSymlink(root + "/nowhere", root + "/dangling/app");
    makeFile(root + "/cwd/app", 0755);
    makeFile(root + "/cwd/bin/app", 0755);
    enter(root + "/cwd");

    const struct {
        const char* path;
        int resolve;
        const char* found;  // null when nothing is found
    } rows[] = {
        {"{root}/dirapp:{root}/exec", 0, "{root}/exec/app"},  // a folder named app is passed over
        {"{root}/exec/", 0, "{root}/exec/app"},          // no doubled separator
        {"{root}/missing:{root}/exec:{root}/plain", 0, "{root}/exec/app"},
        {".:{root}/exec", 0, "{root}/cwd/app"},          // dot entries stand for the working directory
        {"./:{root}/exec", 0, "{root}/cwd/app"},
        {":{root}/exec", 0, "{root}/cwd/app"},           // so does an empty entry
        {"{root}/missing::{root}/exec", 0, "{root}/cwd/app"},
        {":", 0, "{root}/cwd/app"},
        {"{root}/missing:", 0, nullptr},            // a trailing ':' adds no entry
        {"bin:{root}/exec", 0, "bin/app"},          // a relative entry stays relative ...
        {"bin:{root}/exec", 1, "{root}/cwd/bin/app"},    // ... until links are resolved
        {"{root}/plain:{root}/exec", 0, "{root}/plain/app"},  // permissions are not looked at
        {"{root}/fifo:{root}/sock", 0, "{root}/sock/app"},    // a FIFO fails the file test, a socket passes
        {"{root}/fifo", 0, nullptr},
        {"{root}/dangling:{root}/exec", 0, "{root}/exec/app"},
        {"{root}/missing:{root}/dirapp", 0, nullptr},
    };
    for (const auto& row : rows) {
        std::string path = expand(row.path, {{"root", root}});
        SCOPED_TRACE("PATH=" + path + " resolve=" + std::to_string(row.resolve));
        setPath(path.c_str());
        std::optional<std::string> expected;
        if (row.found != nullptr) expected = expand(row.found, {{"root", root}});
        EXPECT_EQ(lookup("app", row.resolve), expected);
    }
}

TEST_F(CommandLookupTest, LongPathIsWalkedToItsEnd) {
    makeDir(root + "/exec");
    makeFile(root + "/exec/app", 0755);
    // 5,000 entries and over 100,000 bytes before the one that holds app.
    std::string path;
    for (int i = 0; i < 5000; ++i) {
        path += root + "/missing-" + std::string(10, 'x') + std::to_string(i) + ":";
    }
    ASSERT_GT(path.size(), 100000u);
    path += root + "/exec";
    setPath(path.c_str());
    EXPECT_EQ(lookup("app", 0), root + "/exec/app");
}

TEST_F(CommandLookupTest, DotEntryInLongWorkingDir) {
    enter(root);
    std::string deep = descend(3000);
    makeFile("app", 0755);
    for (const char* path : {".", "./", ""}) {
        SCOPED_TRACE(std::string("PATH=") + path + ":/nowhere");
        setPath((std::string(path) + ":/nowhere").c_str());
        EXPECT_EQ(lookup("app", 0), deep + "/app");
    }
}

// The dot entry is used as written when the working directory leaves no
// room for the command, so a launcher started by its bare name from a deep
// folder still finds itself there.
TEST_F(CommandLookupTest, DotEntryInWorkingDirTooLongForIt) {
    enter(root);
    for (size_t depth : {4090, 4500}) {
        SCOPED_TRACE("working directory of " + std::to_string(depth) + " bytes");
        descend(depth);
        makeFile("application", 0755);
        const struct {
            const char* path;
            const char* found;
        } rows[] = {{".:/nowhere", "./application"}, {"./:/nowhere", "./application"}, {":/nowhere", "./application"}};
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string("PATH=") + row.path);
            setPath(row.path);
            EXPECT_EQ(lookup("application", 0), row.found);
            EXPECT_EQ(lookup("application", 1), row.found);
        }
    }
}

TEST_F(CommandLookupTest, UnreadableWorkingDir) {
    makeDir(root + "/exec");
    makeFile(root + "/exec/app", 0755);
    enterRemovedDir();
    // The dot and empty entries fall back to "." and the walk goes on.
    for (const char* entry : {".", "./", ""}) {
        std::string path = std::string(entry) + ":" + root + "/exec";
        SCOPED_TRACE("PATH=" + path);
        setPath(path.c_str());
        EXPECT_EQ(lookup("app", 0), root + "/exec/app");
    }
    EXPECT_EQ(lookup("exec/app", 0), std::nullopt);
}

TEST_F(CommandLookupTest, ResolveSymlinks) {
    makeDir(root + "/real");
    makeSymlink("real", root + "/link");
    EXPECT_EQ(resolveSymlinks(nullptr), nullptr);

    std::string linked = root + "//./link/";
    char* resolved = resolveSymlinks(linked.data());
    ASSERT_NE(resolved, linked.data());
    EXPECT_STREQ(resolved, (root + "/real").c_str());
    free(resolved);

    std::string missing = root + "/link/missing";
    EXPECT_EQ(resolveSymlinks(missing.data()), missing.data());

    // A canonical form longer than the platform's path limit cannot be given.
    enter(root);
    descend(4200);
    char here[] = ".";
    EXPECT_EQ(resolveSymlinks(here), here);
}

TEST(DirSeparator, FirstAndLast) {
    const struct {
        const char* text;
        int first;  // offset of the first separator, -1 for none
        int last;   // offset of the last separator, -1 for none
    } rows[] = {
        {"app", -1, -1}, {"", -1, -1}, {"/a/b", 0, 2}, {"a/", 1, 1}, {"a//b", 1, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("\"") + row.text + "\"");
        char* first = firstDirSeparator(row.text);
        char* last = lastDirSeparator(row.text);
        EXPECT_EQ(first == nullptr ? -1 : first - row.text, row.first);
        EXPECT_EQ(last == nullptr ? -1 : last - row.text, row.last);
    }
}

}  // namespace
