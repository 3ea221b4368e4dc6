// SPDX-License-Identifier: MIT
// The configuration readers on real files in a scratch folder: files that
// cannot be opened, files that are not regular files (FIFOs, devices, folders,
// sockets, and links to them), long lines, the ".ini" name built from the
// program path, null arguments, and descriptors that fail part-way.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <stdlib.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvaneCommon.h"
#include "configVector.h"
#include "files.h"
#include "scratch.h"

using namespace std::string_literals;

namespace {

// A descriptor that delivers the first failAt bytes of text and then fails
// with EIO: the master side of a terminal whose other side wrote them, raw,
// and closed. -1 when the system hands out no terminal.
int failingDescriptor(const std::string& text, size_t failAt) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return -1;
    const char* name = grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
    const int other = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    struct termios raw;
    if (other < 0 || tcgetattr(other, &raw) != 0) {
        if (other >= 0) close(other);
        close(master);
        return -1;
    }
    cfmakeraw(&raw);
    EXPECT_EQ(tcsetattr(other, TCSANOW, &raw), 0) << strerror(errno);
    EXPECT_EQ(write(other, text.data(), failAt), static_cast<ssize_t>(failAt)) << strerror(errno);
    close(other);
    return master;
}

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

// Only a regular file is read; every other kind of file is one that cannot be
// opened: result -3, the outputs untouched, and errno says why. None of them
// may block, so each row runs under an alarm that ends the test program.
struct SpecialFileCase {
    const char* title;
    int error;                                    // errno after openConfigFile
    std::string (*make)(const std::string& root);  // lays the file out below root; returns its path
};
void PrintTo(const SpecialFileCase& c, std::ostream* out) { *out << c.title; }

int silentWriter = -1;  // a descriptor that holds the FIFO of silent_writer open for writing; closed after each row
int silentPipe[2] = {-1, -1};  // a pipe whose writer never writes, for the link to it; closed after each row

std::string fifo(const std::string& root) {
    support::makeFifo(root + "/fifo.ini");
    return root + "/fifo.ini";
}
std::string fifoWithSilentWriter(const std::string& root) {
    const std::string path = fifo(root);
    // O_RDWR opens a FIFO without waiting for the other side.
    silentWriter = open(path.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(silentWriter, 0) << strerror(errno);
    return path;
}
std::string linkTo(const std::string& root, const std::string& target) {
    support::makeSymlink(target, root + "/link.ini");
    return root + "/link.ini";
}

// A link to /dev/stdin of a program whose input is a silent pipe: this
// process's own descriptor of such a pipe stands in for its standard input.
std::string linkToSilentPipe(const std::string& root) {
    EXPECT_EQ(pipe2(silentPipe, O_CLOEXEC), 0) << strerror(errno);
    return linkTo(root, "/proc/self/fd/" + std::to_string(silentPipe[0]));
}

const SpecialFileCase specialFileCases[] = {
    {"fifo_without_writer", ENXIO, fifo},
    {"fifo_with_silent_writer", ENXIO, fifoWithSilentWriter},
    {"link_to_fifo", ENXIO, [](const std::string& root) { return linkTo(root, fifo(root)); }},
    {"link_to_silent_pipe", ENXIO, linkToSilentPipe},
    {"dev_zero", ENXIO, [](const std::string& root) { return linkTo(root, "/dev/zero"); }},
    {"dev_urandom", ENXIO, [](const std::string&) { return std::string("/dev/urandom"); }},
    {"dev_null", ENXIO, [](const std::string&) { return std::string("/dev/null"); }},
    {"folder", EISDIR, [](const std::string& root) { return root; }},
    {"socket", ENXIO, [](const std::string& root) {
         support::makeSocket(root + "/socket.ini");
         return root + "/socket.ini";
     }},
};

class SpecialFile : public ConfigFile, public testing::WithParamInterface<SpecialFileCase> {
protected:
    void TearDown() override {
        alarm(0);
        for (int* fd : {&silentWriter, &silentPipe[0], &silentPipe[1]}) {
            if (*fd >= 0) close(*fd);
            *fd = -1;
        }
        ConfigFile::TearDown();
    }
};

TEST_P(SpecialFile, IsNotReadAndNeverBlocks) {
    const std::string path = GetParam().make(root);
    alarm(10);
    int argc = 42;
    char* sentinel[] = {nullptr};
    char** argv = sentinel;
    errno = 0;
    EXPECT_EQ(readConfigFile(path.c_str(), &argc, &argv), -3);
    size_t size = 7;
    errno = 0;
    EXPECT_EQ(openConfigFile(path.c_str(), &size), -1);
    EXPECT_EQ(errno, GetParam().error) << strerror(errno);
    EXPECT_EQ(argc, 42);
    EXPECT_EQ(argv, sentinel);
}

INSTANTIATE_TEST_SUITE_P(Config, SpecialFile, testing::ValuesIn(specialFileCases),
                         [](const testing::TestParamInfo<SpecialFileCase>& testInfo) { return testInfo.param.title; });

// A link to a regular file is followed, and the size comes with the descriptor.
TEST_F(ConfigFile, LinkToARegularFileIsRead) {
    const std::string target = write("real.ini", "-a\n-b\n");
    support::makeSymlink(target, root + "/link.ini");
    EXPECT_EQ(readArgs(root + "/link.ini"), (std::vector<std::string>{"-a", "-b"}));
    size_t size = 0;
    const int fd = openConfigFile((root + "/link.ini").c_str(), &size);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(size, 6u);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    close(fd);
}

TEST_F(ConfigFile, EmptyFileAndCommentsGiveNoArguments) {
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
    const int fd = failingDescriptor(GetParam().text, GetParam().failAt);
    if (fd < 0) GTEST_SKIP() << "no terminal to stand in for a failing file: " << strerror(errno);
    int argc = -1;
    char** argv = nullptr;
    EXPECT_EQ(readConfigDescriptor(fd, "failing descriptor", 0, &argc, &argv), 0);
    close(fd);
    EXPECT_EQ(collect(argc, argv), GetParam().args);
    freeConfig(argv);
}

INSTANTIATE_TEST_SUITE_P(Config, ReadError, testing::ValuesIn(readErrorCases),
                         [](const testing::TestParamInfo<ReadErrorCase>& testInfo) { return testInfo.param.name; });

}  // namespace
