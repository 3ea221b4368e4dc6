// SPDX-License-Identifier: MIT
// The configuration readers on real files in a scratch folder: files that
// cannot be opened, folders, long lines, the ".ini" name built from the
// program path, null arguments, and streams that fail part-way.
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <stdlib.h>
#include <sys/types.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvaneCommon.h"
#include "configVector.h"
#include "files.h"
#include "scratch.h"

using namespace std::string_literals;

namespace {

// What readConfigFile reads for failingName: text up to failAt bytes, then EIO.
struct FailingStream {
    std::string text;
    size_t failAt;
    size_t position;
};
FailingStream failing;                       // the stream the next open of failingName delivers; set by each test
const char failingName[] = "/failing-stream";  // the one name the test's fopen serves itself

ssize_t readFailing(void* cookie, char* buffer, size_t size) {
    FailingStream* stream = static_cast<FailingStream*>(cookie);
    if (stream->position >= stream->failAt) {
        errno = EIO;
        return -1;
    }
    size_t count = std::min(size, stream->failAt - stream->position);
    memcpy(buffer, stream->text.data() + stream->position, count);
    stream->position += count;
    return static_cast<ssize_t>(count);
}

}  // namespace

// The reader is linked statically into this binary, so this fopen is the one
// it calls. No real file fails in the middle of a read on demand; this stream
// does, and every other name goes on to the C library's fopen (fopen64 under
// large-file support, which is the name the headers bind fopen to then).
extern "C" FILE* fopen(const char* name, const char* mode) {
    if (strcmp(name, failingName) == 0) {
        failing.position = 0;
        return fopencookie(&failing, mode, cookie_io_functions_t{readFailing, nullptr, nullptr, nullptr});
    }
    using Open = FILE* (*)(const char*, const char*);
#ifdef __USE_FILE_OFFSET64
    static Open libraryOpen = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "fopen64"));
#else
    static Open libraryOpen = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "fopen"));
#endif
    return libraryOpen(name, mode);
}

namespace {

// Reads name with readConfigFile, expecting result 0.
std::vector<std::string> readArgs(const std::string& name) {
    int argc = -1;
    char** argv = nullptr;
    EXPECT_EQ(readConfigFile(name.c_str(), &argc, &argv), 0);
    std::vector<std::string> args = collect(argc, argv);
    freeConfig(argv);
    return args;
}

class ConfigFile : public support::ScratchTest {
protected:
    // Writes bytes to root/name; returns the path.
    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = root + "/" + name;
        support::writeFile(path, bytes);
        return path;
    }
};

TEST_F(ConfigFile, MissingFileLeavesOutputsUntouched) {
    int argc = 42;
    char* sentinel[] = {nullptr};
    char** argv = sentinel;
    EXPECT_EQ(readConfigFile((root + "/absent.ini").c_str(), &argc, &argv), -3);
    EXPECT_EQ(readIniFile((root + "/absent").c_str(), &argc, &argv), -3);
    EXPECT_EQ(argc, 42);
    EXPECT_EQ(argv, sentinel);
}

// A folder opens on Linux but its first read fails: no arguments, result 0.
TEST_F(ConfigFile, FolderEmptyFileAndCommentsGiveNoArguments) {
    EXPECT_EQ(readArgs(root), std::vector<std::string>{});
    EXPECT_EQ(readArgs(write("empty.ini", "")), std::vector<std::string>{});
    EXPECT_EQ(readArgs(write("comments.ini", "# one\n\n  \r\n#two")), std::vector<std::string>{});
}

// Lines of a kilobyte to a mebibyte, each read whole, and the lines after
// them read correctly.
class LongLine : public ConfigFile, public testing::WithParamInterface<size_t> {};

TEST_P(LongLine, ReadWholeWithTheFollowingLines) {
    std::string line(GetParam(), 'x');
    line.front() = '-';
    line.back() = 'z';
    std::string path = write("long.ini", "-before\n" + line + "\r\n-after\n-last");
    EXPECT_EQ(readArgs(path), (std::vector<std::string>{"-before", line, "-after", "-last"}));
}

INSTANTIATE_TEST_SUITE_P(Config, LongLine, testing::Values(1023, 1024, 5000, 1 << 20));

// A NUL byte drops the rest of its line however long the line is; the bytes
// after it never come back as an argument of their own.
TEST_F(ConfigFile, NulInALongLineDropsTheRestOfTheLine) {
    std::string head(3000, 'x');
    std::string path = write("nul.ini", head + "\0"s + std::string(3000, 'y') + "\n-after\n");
    EXPECT_EQ(readArgs(path), (std::vector<std::string>{head, "-after"}));
}

// The name is the program path with ".ini" appended, nothing removed first.
TEST_F(ConfigFile, IniNameIsTheProgramPathPlusIni) {
    write("prog.ini", "-plain\n");
    write("prog.bin.ini", "-bin\n");
    const struct {
        const char* program;
        const char* arg;
    } cases[] = {{"prog", "-plain"}, {"prog.bin", "-bin"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        int argc = -1;
        char** argv = nullptr;
        ASSERT_EQ(readIniFile((root + "/" + c.program).c_str(), &argc, &argv), 0);
        EXPECT_EQ(collect(argc, argv), std::vector<std::string>{c.arg});
        freeConfig(argv);
    }
}

TEST_F(ConfigFile, IniWithANullArgumentLeavesOutputsUntouched) {
    write("prog.ini", "-a\n");
    std::string program = root + "/prog";
    int argc = 42;
    char* sentinel[] = {nullptr};
    char** argv = sentinel;
    EXPECT_EQ(readIniFile(nullptr, &argc, &argv), -1);
    EXPECT_EQ(readIniFile(program.c_str(), nullptr, &argv), -1);
    EXPECT_EQ(readIniFile(program.c_str(), &argc, nullptr), -1);
    EXPECT_EQ(argc, 42);
    EXPECT_EQ(argv, sentinel);
}

TEST(ConfigVector, FreeingNullIsHarmless) { freeConfig(nullptr); }

// A read error ends the file: complete lines read before it count, the line
// it cuts short is dropped, and the result is still 0.
struct ReadErrorCase {
    const char* name;
    std::string text;
    size_t failAt;
    std::vector<std::string> args;
};
// ctest lists the case by its name rather than by its bytes.
void PrintTo(const ReadErrorCase& c, std::ostream* out) { *out << c.name; }

const std::string longLine(10000, 'x');  // spans several of the reader's reads

const ReadErrorCase readErrorCases[] = {
    {"AtTheFirstRead", "-a\n", 0, {}},
    {"AfterCompleteLines", "-a\n-b\n-c\n", 6, {"-a", "-b"}},
    {"InsideALine", "-a\n-b\n-c\n", 7, {"-a", "-b"}},
    {"InsideTheLastLineWithoutNewline", "-a\n-b", 4, {"-a"}},
    {"InsideALongLine", "-a\n" + longLine + "\n", 5000, {"-a"}},
    {"AfterALongLine", longLine + "\n-b\n", 10002, {longLine}},
};

class ReadError : public testing::TestWithParam<ReadErrorCase> {};

TEST_P(ReadError, KeepsTheCompleteLinesReadBeforeIt) {
    failing = FailingStream{GetParam().text, GetParam().failAt, 0};
    EXPECT_EQ(readArgs(failingName), GetParam().args);
}

INSTANTIATE_TEST_SUITE_P(Config, ReadError, testing::ValuesIn(readErrorCases),
                         [](const testing::TestParamInfo<ReadErrorCase>& testInfo) { return testInfo.param.name; });

}  // namespace
