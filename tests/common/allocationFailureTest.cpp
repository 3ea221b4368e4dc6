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
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "corvaneCommon.h"
#include "corvaneMain.h"
#include "corvaneMemory.h"
#include "files.h"
#include "scratch.h"

extern "C" void* __real_malloc(size_t size);
extern "C" void* __real_realloc(void* block, size_t size);
extern "C" void* __wrap_malloc(size_t size);
extern "C" void* __wrap_realloc(void* block, size_t size);

namespace {

long long allocations = 0;  // allocations through the wrappers since the last arm()
long long failAt = 0;       // number of the allocation to fail, from 1; 0 for none

// True when this allocation is the one to fail.
bool failsNow() { return ++allocations == failAt; }

// Counts allocations from now on and fails the failing-th one (none for 0).
void arm(long long failing) {
    allocations = 0;
    failAt = failing;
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
        free(programDir);
        resetLauncherState();
    }
    void TearDown() override {
        arm(0);
        free(programDir);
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

TEST_F(AllocationFailure, VersionedEntrySearch) {
    for (const char* name : {"corvane_1.0.so", "corvane_104.so", "corvane_2.0.0.rc1.jar", "corvane_98.so", "other"}) {
        writeFile(root + "/" + name, "");
    }
    const std::string dir = root + "///";
    failEachAllocation([&] { return take(findFile(dir.c_str(), "corvane")).has_value(); });
}

TEST_F(AllocationFailure, LibraryLocation) {
    const std::string fragments = root + "/plugins/org.corvane.talmira.launcher.gtk.linux.";
    for (const char* version : {"_1.0.0", "_1.10.0"}) {
        makeDirs(fragments + osArchArg + version);
        writeFile(fragments + osArchArg + version + "/corvane_2.0.so", "");
    }
    programDir = strdup((root + "/").c_str());
    failEachAllocation([] { return take(findLibrary(nullptr)).has_value(); });
    std::string given = std::string("plugins/org.corvane.talmira.launcher.gtk.linux.") + osArchArg + "_1.0.0";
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
    failEachAllocation([&] {
        int argc = 0;
        char** argv = nullptr;
        if (readIniFile((root + "/app").c_str(), &argc, &argv) != 0) return false;
        freeConfig(argv);
        return true;
    });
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
