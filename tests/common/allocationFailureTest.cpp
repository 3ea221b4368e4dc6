// SPDX-License-Identifier: MIT
// The launcher's operations when one of their allocations fails, each in
// turn: the process is marked out of memory, nothing is read or written out
// of bounds, nothing leaks, and an operation whose own allocation failed
// reports its failure without touching its outputs. (One that calls another
// goes on with the failure value it got; the launch ends on the mark.)
// The end-to-end sweep fails allocations in the real launcher but cannot run
// under the sanitizers; this program links the launcher's code with
// --wrap=malloc and --wrap=realloc, so its allocations go through the wrappers
// below in every build, the asan one included, where a stray read or a leak
// on a failure path is caught.
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "corvaneCommon.h"
#include "corvaneMain.h"
#include "corvaneMemory.h"
#include "corvanePlatform.h"
#include "corvaneText.h"
#include "files.h"
#include "scratch.h"

extern "C" void* __real_malloc(size_t size);
extern "C" void* __real_realloc(void* block, size_t size);
extern "C" void* __wrap_malloc(size_t size);
extern "C" void* __wrap_realloc(void* block, size_t size);

namespace {

long long allocations = 0;  // allocations through the wrappers since the last arm()
long long failAt = 0;       // number of the allocation to fail, from 1; 0 for none
// Called with the number of each allocation before it is made or failed, so
// that a test can change the world at a chosen step; null for nothing. Set by
// the test that needs it, cleared by arm().
void (*beforeAllocation)(long long number) = nullptr;

// True when this allocation is the one to fail.
bool failsNow() {
    ++allocations;
    if (beforeAllocation != nullptr) beforeAllocation(allocations);
    return allocations == failAt;
}

// Counts allocations from now on and fails the failing-th one (none for 0).
void arm(long long failing) {
    allocations = 0;
    failAt = failing;
    beforeAllocation = nullptr;
    resetOutOfMemory();
}

}  // namespace

extern "C" void* __wrap_malloc(size_t size) { return failsNow() ? nullptr : __real_malloc(size); }

extern "C" void* __wrap_realloc(void* block, size_t size) {
    return failsNow() ? nullptr : __real_realloc(block, size);
}

namespace {

using namespace support;

class AllocationFailure : public ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        resetLauncherState();
    }
    void TearDown() override {
        arm(0);
        resetLauncherState();
        ScratchTest::TearDown();
    }

    // Runs op once to count its allocations, then once for each of them with
    // that one failing: the process must then be marked out of memory. op
    // returns true when it succeeded, releases whatever it got and checks
    // what a failure must leave as it was.
    void failEachAllocation(const std::function<bool()>& op) {
        arm(0);
        ASSERT_TRUE(op()) << "the operation fails without any failed allocation";
        const long long count = allocations;
        ASSERT_GT(count, 0) << "the operation allocates nothing";
        for (long long n = 1; n <= count; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(count) + " fails");
            arm(n);
            op();
            EXPECT_TRUE(outOfMemory());
        }
        arm(0);
    }
};

// A count times size beyond the address space is refused before anything is
// asked of the allocator; the product must not wrap round to a small block.
TEST_F(AllocationFailure, ArraySizeThatOverflowsIsRefused) {
    const struct {
        size_t count;
        size_t size;
    } rows[] = {
        {SIZE_MAX, 2},
        {2, SIZE_MAX / 2 + 1},
        {SIZE_MAX / 2 + 1, 2},  // wraps to 0
        {SIZE_MAX / sizeof(char*) + 2, sizeof(char*)},
        {SIZE_MAX, SIZE_MAX},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.count) + " entries of " + std::to_string(row.size) + " bytes");
        arm(0);
        EXPECT_EQ(allocateArray(row.count, row.size), nullptr);
        EXPECT_TRUE(outOfMemory());
        EXPECT_EQ(allocations, 0) << "the allocator was asked";

        char* block = static_cast<char*>(allocate(4));
        ASSERT_NE(block, nullptr);
        memcpy(block, "abc", 4);
        arm(0);
        EXPECT_EQ(reallocateArray(block, row.count, row.size), nullptr);
        EXPECT_TRUE(outOfMemory());
        EXPECT_EQ(allocations, 0) << "the allocator was asked";
        EXPECT_STREQ(block, "abc") << "the block was not left as it was";
        free(block);
    }
    // Entries of no bytes never overflow.
    arm(0);
    void* empty = allocateArray(SIZE_MAX, 0);
    EXPECT_NE(empty, nullptr);
    EXPECT_FALSE(outOfMemory());
    free(empty);
}

// A builder that ran out of memory holds nothing from then on, also after
// later appends that would fit, so that no part of a path can be used as the
// whole of it.
TEST_F(AllocationFailure, FailedTextBuilderStaysFailedAndEmpty) {
    const std::string start(300, 's');  // more than the builder's own buffer: its first allocation
    const std::string more(300, 'g');   // more than that allocation: the builder grows, a second one
    const struct {
        const char* title;
        long long failing;  // the allocation that fails
    } rows[] = {{"first_buffer", 1}, {"growth", 2}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        arm(row.failing);
        TextBuilder text;
        text.append(start.c_str());
        text.append(more.c_str());
        ASSERT_TRUE(text.failed());
        EXPECT_TRUE(outOfMemory());
        arm(0);
        text.append("later");
        text.append('c');
        text.appendN("more", 4);
        EXPECT_TRUE(text.failed());
        EXPECT_STREQ(text.c_str(), "");
        EXPECT_EQ(text.length(), 0u);
        EXPECT_FALSE(text.endsWith('c'));
        EXPECT_EQ(allocations, 0) << "the failed builder allocated again";
        EXPECT_EQ(text.release(), nullptr);
    }
}

TEST_F(AllocationFailure, VersionedEntrySearch) {
    for (const char* name : {"corvane_1.0.so", "corvane_104.so", "corvane_2.0.0.rc1.jar", "corvane_98.so", "other"}) {
        writeFile(root + "/" + name, "");
    }
    const std::string dir = root + "///";
    failEachAllocation([&] { return take(findFile(dir.c_str(), "corvane")).has_value(); });

    // Names so long that the result outgrows its first buffer inside the
    // loop: the entries after a failed growth must not be compared with what
    // the builder no longer holds.
    const std::string longNames = root + "/long";
    makeDirs(longNames);
    for (int version = 1; version <= 6; ++version) {
        writeFile(longNames + "/corvane_" + std::to_string(version) + "." + std::string(230, 'q') + ".so", "");
    }
    failEachAllocation([&] { return take(findFile(longNames.c_str(), "corvane")).has_value(); });
}

TEST_F(AllocationFailure, LibraryLocation) {
    const std::string fragments = root + "/plugins/" CORVANE_FRAGMENT_PREFIX;
    for (const char* version : {"_1.0.0", "_1.10.0"}) {
        makeDirs(fragments + osArchArg + version);
        writeFile(fragments + osArchArg + version + "/corvane_2.0.so", "");
    }
    programDir = strdup((root + "/").c_str());
    failEachAllocation([] { return take(findLibrary(nullptr)).has_value(); });
    std::string given = std::string("plugins/" CORVANE_FRAGMENT_PREFIX) + osArchArg + "_1.0.0";
    enter(root);
    failEachAllocation([&] { return take(findLibrary(given.data())).has_value(); });
}

TEST_F(AllocationFailure, CommandLookupAndPathResolution) {
    makeDirs(root + "/bin");
    writeFile(root + "/bin/app", "");
    makeSymlink("bin/app", root + "/link");
    enter(root);
    setPath("/nowhere:.:bin");
    for (const std::string& command : {std::string("app"), std::string("link"), std::string("./bin/app"), root + "/link"}) {
        SCOPED_TRACE(command);
        failEachAllocation([&] { return take(findCommand(command.c_str())).has_value(); });
    }
    std::string relative = "bin/app";
    failEachAllocation([&] {
        char* result = checkPath(relative.data(), "/nowhere/", 1);
        if (result == relative.data()) return false;
        free(result);
        return true;
    });
}

TEST_F(AllocationFailure, ConfigurationReader) {
    std::string text;
    for (int i = 0; i < 300; ++i) text += "-Dline" + std::to_string(i) + "=" + std::string(i % 7, 'v') + "\n";
    const std::string file = root + "/app.ini";
    writeFile(file, text);
    const auto read = [&](int status) {
        int argc = -7;
        char** argv = nullptr;
        const int result = status == 0 ? readConfigFile(file.c_str(), &argc, &argv)
                                       : parseConfigText(text.data(), text.size(), &argc, &argv);
        if (result != 0) {
            EXPECT_EQ(result, -1) << "a failure for want of memory reads as another one";
            EXPECT_EQ(argc, -7) << "a failed read wrote its outputs";
            EXPECT_EQ(argv, nullptr);
            return false;
        }
        EXPECT_EQ(argc, 300);
        freeConfig(argv);
        return true;
    };
    failEachAllocation([&] { return read(0); });
    failEachAllocation([&] { return read(1); });
    // The program path and ".ini" are joined first: when that fails, the
    // result is -1, never -3 for a file that cannot be opened.
    const std::string program = root + "/app";
    failEachAllocation([&] {
        int argc = -7;
        char** argv = nullptr;
        const int result = readIniFile(program.c_str(), &argc, &argv);
        if (result != 0) {
            EXPECT_EQ(result, -1) << "a failure for want of memory reads as a file that cannot be opened";
            EXPECT_EQ(argc, -7) << "a failed read wrote its outputs";
            return false;
        }
        freeConfig(argv);
        return true;
    });
}

// A regular file that is longer than its size said when the reader sized its
// first read (here it grows right then): the reader grows its buffer part-way
// through the file. When that growth fails, it gives nothing, never the lines
// it had read so far.
std::string growingFile;  // the file that grows at the first allocation; set by the test below

void growAtFirstAllocation(long long number) {
    if (number != 1) return;
    const int fd = open(growingFile.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return;
    static const char more[] = "-b\n-c\n-d\n";
    ssize_t written = write(fd, more, sizeof more - 1);
    (void)written;
    close(fd);
}

TEST_F(AllocationFailure, ConfigurationFileLongerThanItsFirstRead) {
    growingFile = root + "/app.ini";
    for (long long failing : {0, 2}) {
        SCOPED_TRACE(failing == 0 ? "no allocation fails" : "the growth fails");
        writeFile(growingFile, "-a\n");
        arm(failing);
        beforeAllocation = growAtFirstAllocation;
        int argc = -7;
        char** argv = nullptr;
        const int result = readConfigFile(growingFile.c_str(), &argc, &argv);
        beforeAllocation = nullptr;
        if (failing == 0) {
            ASSERT_EQ(result, 0);
            EXPECT_EQ(Strings(argv, argv + argc), (Strings{"-a", "-b", "-c", "-d"}));
            freeConfig(argv);
            continue;
        }
        EXPECT_EQ(result, -1);
        EXPECT_EQ(argc, -7) << "the lines read before the failure were handed out";
        EXPECT_EQ(argv, nullptr);
        EXPECT_TRUE(outOfMemory());
    }
}

TEST_F(AllocationFailure, VersionsAndProgramIdentity) {
    failEachAllocation([] {
        Version* version = parseVersion("1.2.3.rc1");
        if (version == nullptr) return false;
        freeVersion(version);
        return true;
    });
    failEachAllocation([] { return take(getDefaultOfficialName("/opt/app/prog")).has_value(); });
    failEachAllocation([] {
        free(programDir);
        programDir = nullptr;
        return getProgramDir("/opt/app/prog") != nullptr;
    });
    failEachAllocation([] { return take(libraryMessage("Talmira")).has_value(); });
}

TEST_F(AllocationFailure, MergeOfTheConfigurationArguments) {
    char a[] = "a", b[] = "b", prog[] = "prog", c[] = "c";
    char* config[] = {a, b, nullptr};
    char* line[] = {prog, c, nullptr};
    failEachAllocation([&] {
        int argc = 2;
        char** argv = line;
        if (createUserArgs(2, config, &argc, &argv) != 0) {
            EXPECT_EQ(argv, line) << "a failed merge replaced the command line";
            EXPECT_EQ(argc, 2);
            return false;
        }
        EXPECT_EQ(argc, 4);
        free(argv);
        return true;
    });
}

}  // namespace
