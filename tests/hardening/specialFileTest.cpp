// SPDX-License-Identifier: MIT
// The launcher end to end on the files and start-up states that real systems
// produce besides ordinary files: special files (FIFOs with and without a
// writer, endless devices, folders, sockets) where the configuration file or
// the companion library belongs, in the default place and where an option
// names it, which must never be opened; a real companion library cut short;
// on ARM, one of the other float ABI; standard streams closed at start.
// Every row runs under its own time limit, well under the test's, so
// that a launcher that blocks fails the row; on native builds without the
// sanitizers it also runs with its address space limited, so that one that
// reads an endless device into memory fails it too.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "corvanePlatform.h"
#include "elfFiles.h"
#include "launcher.h"

namespace {

using namespace support;

const int rowTimeLimit = 10;                          // seconds a row's launch may take
const char* const addressSpaceLimit = "268435456";  // 256 MiB for a row's launch, where it can be limited

// True when the launcher's address space can be limited from outside: the
// emulator reserves the guest's whole address space up front, and the
// sanitizers' shadow memory is larger than any such limit.
bool canLimitMemory() { return std::string(EMULATED_REASON).empty() && !SANITIZED_BUILD; }

// The start run with its address space limited where it can be.
Start limited(Start s) {
    if (!canLimitMemory()) return s;
    s.argv.insert(s.argv.begin(), {"/usr/bin/prlimit", std::string("--as=") + addressSpaceLimit, "--"});
    s.file = "/usr/bin/prlimit";
    return s;
}

// ---- Special files ---------------------------------------------------------

int silentWriter = -1;  // holds the FIFO of a silent_writer row open for writing, until the row ends

struct SpecialKind {
    const char* title;
    void (*make)(const std::string& path);
    bool configOnly;  // a row for the configuration file alone
};
void PrintTo(const SpecialKind& k, std::ostream* out) { *out << k.title; }

const SpecialKind specialKinds[] = {
    {"fifo_without_writer", [](const std::string& path) { makeFifo(path); }, false},
    {"fifo_with_silent_writer",
     [](const std::string& path) {
         makeFifo(path);
         // O_RDWR opens a FIFO without waiting for its other side.
         silentWriter = open(path.c_str(), O_RDWR | O_CLOEXEC);
         EXPECT_GE(silentWriter, 0) << strerror(errno);
     },
     false},
    {"dev_zero", [](const std::string& path) { makeSymlink("/dev/zero", path); }, false},
    {"dev_urandom", [](const std::string& path) { makeSymlink("/dev/urandom", path); }, false},
    {"folder", [](const std::string& path) { makeDir(path); }, false},
    {"socket", [](const std::string& path) { makeSocket(path); }, false},
    {"dev_null", [](const std::string& path) { makeSymlink("/dev/null", path); }, true},
};

enum class Place { defaultConfig, namedConfig, defaultLibrary, namedLibrary };

struct PlaceCase {
    const char* title;
    Place place;
};
void PrintTo(const PlaceCase& p, std::ostream* out) { *out << p.title; }

const PlaceCase places[] = {
    {"config_default", Place::defaultConfig},
    {"config_option", Place::namedConfig},
    {"library_default", Place::defaultLibrary},
    {"library_option", Place::namedLibrary},
};

using SpecialRow = std::tuple<SpecialKind, PlaceCase>;

// Every kind in every place, /dev/null only where the configuration file belongs.
std::vector<SpecialRow> specialRows() {
    std::vector<SpecialRow> rows;
    for (const SpecialKind& kind : specialKinds) {
        for (const PlaceCase& where : places) {
            const bool forConfig = where.place == Place::defaultConfig || where.place == Place::namedConfig;
            if (forConfig || !kind.configOnly) rows.emplace_back(kind, where);
        }
    }
    return rows;
}

class SpecialFile : public Launcher, public ::testing::WithParamInterface<SpecialRow> {
protected:
    void TearDown() override {
        if (silentWriter >= 0) close(silentWriter);
        silentWriter = -1;
        Launcher::TearDown();
    }

    // Lays out the row's special file in its place and puts the option that
    // names it on argv; returns its path.
    std::string layOut(Strings& argv) {
        const auto& [kind, where] = GetParam();
        std::string path;
        switch (where.place) {
        case Place::defaultConfig: path = program + ".ini"; break;
        case Place::namedConfig: path = root + "/special.ini"; break;
        case Place::defaultLibrary: path = library; break;
        case Place::namedLibrary: path = root + "/special.so"; break;
        }
        if (where.place == Place::defaultLibrary) {
            EXPECT_EQ(unlink(library.c_str()), 0);
        }
        if (where.place == Place::namedConfig) argv.insert(argv.end(), {"--launcher.ini", path});
        if (where.place == Place::namedLibrary) argv.insert(argv.end(), {"--launcher.library", path});
        kind.make(path);
        return path;
    }
};

TEST_P(SpecialFile, NeverBlocksOrGrows) {
    const auto& [kind, where] = GetParam();
    const bool forConfig = where.place == Place::defaultConfig || where.place == Place::namedConfig;

    Strings argv{program, "--launcher.suppressErrors"};
    const std::string path = layOut(argv);
    if (HasFailure()) return;

    Expected expected;
    if (forConfig) {
        // Handled like a file that cannot be opened: no configuration arguments.
        expected = launched(argv, library, argv);
    } else if (where.place == Place::namedLibrary &&
               (std::string(kind.title) == "folder" || std::string(kind.title) == "socket")) {
        // A path given as the library whose mode has the folder bit (a socket's
        // has it too) is searched for library files, and none is found.
        expected = notLocated("Corvane");
    } else {
        expected = notLocated("Corvane");
        expected.out = path + ": not a regular file\n";
    }
    const Outcome outcome = runProgram(limited(start(argv)), rowTimeLimit);
    expectOutcome(outcome, record(), expected);
}

// Nothing that is not a regular file is opened where the configuration file
// or the library belongs: some devices act when they are opened (a watchdog
// starts its timer), so the launcher asks stat first. strace shows every open
// of the launch; the only one of such a path that may be made is that of a
// folder named as the library, which is listed (O_DIRECTORY, which never
// reaches a device).
TEST_P(SpecialFile, IsNeverOpened) {
    if (!std::string(EMULATED_REASON).empty()) GTEST_SKIP() << "strace would watch the emulator: " << EMULATED_REASON;
    if (std::string(STRACE).empty()) GTEST_SKIP() << "strace is not installed (tools/setup.sh installs it)";
    Strings argv{program, "--launcher.suppressErrors"};
    const std::string path = layOut(argv);
    if (HasFailure()) return;

    const std::string trace = root + "/opens.trace";
    Start s = start(argv);
    s.argv.insert(s.argv.begin(), {STRACE, "-f", "-q", "-e", "trace=open,openat,openat2", "-o", trace, "--"});
    s.file = STRACE;
    const Outcome outcome = runProgram(s, rowTimeLimit);
    ASSERT_FALSE(outcome.timedOut);
    const std::string opens = readFile(trace);
    ASSERT_NE(opens.find("open"), std::string::npos) << "strace saw no open at all: " << outcome.err;
    std::istringstream lines(opens);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("\"" + path + "\"") == std::string::npos) continue;
        EXPECT_NE(line.find("O_DIRECTORY"), std::string::npos) << "opened: " << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Hardening, SpecialFile, ::testing::ValuesIn(specialRows()),
                         [](const ::testing::TestParamInfo<SpecialRow>& row) {
                             return std::string(std::get<1>(row.param).title) + "_" + std::get<0>(row.param).title;
                         });

// ---- A companion library cut short -----------------------------------------

class CutShort : public Launcher {};

// Each cut loses bytes that the loader would map: the check's line in the
// loader's style, the report and status 1, never a signal. An empty file is
// no ELF file at all and stays the loader's to refuse; the stripped library
// whole still loads.
TEST_F(CutShort, EveryCutIsReportedAndTheWholeLibraryLoads) {
    const std::string whole = readFile(STRIPPED_RECORDER);
    const std::vector<Truncation> cuts = truncations(whole);
    ASSERT_FALSE(cuts.empty()) << "the stripped library's half still holds every segment";
    const Strings argv{program, "--launcher.suppressErrors"};
    for (const Truncation& cut : cuts) {
        SCOPED_TRACE(cut.title);
        writeFile(library, whole.substr(0, cut.size));
        Expected expected = notLocated("Corvane");
        expected.out = library + ": file too short: its segments need " + std::to_string(cut.needed) +
                       " bytes, the file has " + std::to_string(cut.size) + "\n";
        const Outcome outcome = runProgram(start(argv), rowTimeLimit);
        expectOutcome(outcome, record(), expected);
    }
    {
        SCOPED_TRACE("empty");
        writeFile(library, "");
        const Outcome outcome = runProgram(start(argv), rowTimeLimit);
        expectOutcome(outcome, record(), notOpened("Corvane"));
    }
    {
        SCOPED_TRACE("whole");
        writeFile(library, whole);
        const Outcome outcome = runProgram(start(argv), rowTimeLimit);
        expectOutcome(outcome, record(), launched(argv, library, argv));
    }
}

// ---- A companion library of the other float ABI (ARM) -------------------------

struct FloatAbiRow {
    const char* title;
    std::string (*bytes)();  // the library file
    bool refused;            // the launcher refuses it, as the loader would
};
void PrintTo(const FloatAbiRow& r, std::ostream* out) { *out << r.title; }

const FloatAbiRow floatAbiRows[] = {
    {"built_with_softfp", [] { return readFile(SOFT_FLOAT_COMPANION); }, true},
    {"marked_soft_float",
     [] { return withElfFlags(readFile(STRIPPED_RECORDER), EF_ARM_EABI_VER5 | EF_ARM_ABI_FLOAT_SOFT); }, true},
    {"marked_both", [] {
         return withElfFlags(readFile(STRIPPED_RECORDER), EF_ARM_EABI_VER5 | EF_ARM_ABI_FLOAT_SOFT | EF_ARM_ABI_FLOAT_HARD);
     }, true},
    {"unmarked", [] { return withElfFlags(readFile(STRIPPED_RECORDER), EF_ARM_EABI_VER5); }, false},
    {"marked_hard_float", [] { return readFile(STRIPPED_RECORDER); }, false},
};

class OtherFloatAbi : public Launcher, public ::testing::WithParamInterface<FloatAbiRow> {};

// The armhf launcher and a companion library built for the soft-float ABI:
// the loader would refuse it with "cannot open shared object file: No such
// file or directory" for a file that is there; the launcher prints its own
// line in the loader's style instead, then the usual report. What the loader
// takes loads.
TEST_P(OtherFloatAbi, IsRefusedWithItsOwnLine) {
    if (CORVANE_ELF_MACHINE != EM_ARM) GTEST_SKIP() << "only an ARM object has a float ABI, and this build is for another machine";
    const FloatAbiRow& row = GetParam();
    writeFile(library, row.bytes());
    const Strings argv{program, "--launcher.suppressErrors"};
    Expected expected = launched(argv, library, argv);
    if (row.refused) {
        expected = notLocated("Corvane");
        expected.out = library + ": built for soft-float ARM, this launcher is hard-float\n";
    }
    const Outcome outcome = runProgram(start(argv), rowTimeLimit);
    expectOutcome(outcome, record(), expected);
}

INSTANTIATE_TEST_SUITE_P(Hardening, OtherFloatAbi, ::testing::ValuesIn(floatAbiRows), ByTitle());

// ---- Standard streams closed at start --------------------------------------

struct ClosedCase {
    const char* title;
    const char* redirections;  // the shell's redirections that close the streams
    bool reportSeen;           // standard error is open, so the report reaches it
};
void PrintTo(const ClosedCase& c, std::ostream* out) { *out << c.title; }

const ClosedCase closedCases[] = {
    {"stdin", "<&-", true},
    {"stdout", ">&-", true},
    {"stderr", "2>&-", false},
    {"all_three", "<&- >&- 2>&-", false},
};

class ClosedStream : public Launcher, public ::testing::WithParamInterface<ClosedCase> {};

// The companion library opens its log in setInitialArgs and lacks run. The
// log must not take a closed stream's number: it stays empty, and the report
// goes to standard error or, with standard error closed, nowhere.
TEST_P(ClosedStream, NoFileTakesItsNumber) {
    installLibrary(LOG_OPENER);
    const std::string log = root + "/companion.log";
    Start s = start({program, "--launcher.suppressErrors"});
    setEnv(s, "CORVANE_LOG", log);
    s.argv.insert(s.argv.begin(), {"/bin/sh", "-c", std::string("exec \"$0\" \"$@\" ") + GetParam().redirections});
    s.file = "/bin/sh";
    const Outcome outcome = runProgram(s, rowTimeLimit);
    EXPECT_FALSE(outcome.timedOut);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(access(log.c_str(), F_OK), 0) << "setInitialArgs did not open its log";
    EXPECT_EQ(readFile(log), "");
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, GetParam().reportSeen ? entryReport("Corvane") : "");
}

INSTANTIATE_TEST_SUITE_P(Hardening, ClosedStream, ::testing::ValuesIn(closedCases), ByTitle());

}  // namespace
