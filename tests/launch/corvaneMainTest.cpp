// SPDX-License-Identifier: MIT
// Unit tests of the operations of library/corvaneMain.cpp, one at a time:
// the option scans and the merge, the program identity, the out-of-memory
// report and the companion library's location. The launcher core's globals
// live for the whole test process, so each test starts from the state of a
// fresh launch.
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvaneCommon.h"
#include "corvaneMain.h"
#include "corvaneMemory.h"
#include "corvaneObserver.h"
#include "corvanePlatform.h"
#include "files.h"
#include "scratch.h"

namespace {

using support::Strings;
using support::makeDirs;
using support::makeSymlink;
using support::writeFile;

using CString = std::unique_ptr<char, decltype(&free)>;

CString owned(char* text) { return CString(text, &free); }

// A mutable argument vector over its own copies of the strings, with the null
// entry at the count, as the launcher receives one.
struct Vector {
    explicit Vector(const Strings& entries) : storage(entries) {
        for (std::string& s : storage) array.push_back(s.data());
        array.push_back(nullptr);
    }
    int count() const { return static_cast<int>(storage.size()); }
    char* at(int index) { return array[index]; }

    Strings storage;
    std::vector<char*> array;
};

// Each test starts from the launcher core's state at process start, in a
// scratch folder of its own.
class CorvaneMain : public support::ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        resetLauncherState();
    }
    void TearDown() override {
        resetLauncherState();
        ScratchTest::TearDown();
    }
    void setProgramDir(const std::string& dir) {
        free(programDir);
        programDir = strdup(dir.c_str());
    }
};

// ---- checkForIni -------------------------------------------------------------

struct IniCase {
    const char* title;
    Strings entries;
    int expected;   // index of the entry returned, -1 for null
    int count = -1; // the count passed, when it is not the number of entries
};

TEST_F(CorvaneMain, CheckForIniReturnsTheEntryAfterTheFirstOption) {
    const IniCase cases[] = {
        {"value", {"p", "--launcher.ini", "a.ini"}, 2},
        {"any_case", {"p", "--LAUNCHER.Ini", "a.ini"}, 2},
        {"first_occurrence", {"p", "--launcher.ini", "a.ini", "--launcher.ini", "b.ini"}, 2},
        {"option_as_value", {"p", "--launcher.ini", "--launcher.ini"}, 2},
        {"last_entry_ignored", {"p", "a", "--launcher.ini"}, -1},
        {"past_vmargs", {"p", "-vmargs", "-x", "--launcher.ini", "my.ini"}, 4},
        {"entry_zero_compared", {"--launcher.ini", "x"}, 1},
        {"whole_entry_only", {"p", "--launcher.ini=a.ini", "--launcher.inix", "b"}, -1},
        {"no_option", {"p", "a"}, -1},
        {"count_zero", {}, -1},
        {"only_up_to_the_count", {"p", "--launcher.ini", "a.ini"}, -1, 2},
    };
    for (const IniCase& c : cases) {
        SCOPED_TRACE(c.title);
        Vector v(c.entries);
        char* result = checkForIni(c.count >= 0 ? c.count : v.count(), v.array.data());
        EXPECT_EQ(result, c.expected >= 0 ? v.at(c.expected) : nullptr);
        EXPECT_EQ(v.storage, c.entries);
    }
}

// ---- parseArgs ----------------------------------------------------------------

struct ScanCase {
    const char* title;
    Strings entries;
    int count;          // the count after the scan
    int name = -1;      // index of the entry name points at, -1 for null
    int library = -1;   // index of the entry corvaneLibrary points at, -1 for null
    int suppress = 0;   // suppressErrors after the scan
    int vmArgs = -1;    // index of the entry userVMarg points at, -1 for null
};

TEST_F(CorvaneMain, ParseArgsFindsTheOptions) {
    const ScanCase cases[] = {
        {.title = "nothing", .entries = {"p", "a"}, .count = 2},
        {.title = "name", .entries = {"p", "-name", "Foo"}, .count = 3, .name = 2},
        {.title = "library", .entries = {"p", "--launcher.library", "lib"}, .count = 3, .library = 2},
        {.title = "suppress", .entries = {"p", "--launcher.suppressErrors", "a"}, .count = 3, .suppress = 1},
        {.title = "vmargs_cuts", .entries = {"p", "a", "-vmargs", "b", "c"}, .count = 2, .vmArgs = 3},
        {.title = "vmargs_last_gives_empty", .entries = {"p", "-vmargs"}, .count = 1, .vmArgs = 2},
        {.title = "vmargs_first", .entries = {"-vmargs", "x"}, .count = 0, .vmArgs = 1},
        {.title = "first_vmargs_counts", .entries = {"p", "-vmargs", "a", "-vmargs", "b"}, .count = 1, .vmArgs = 2},
        {.title = "any_case",
         .entries = {"p", "-NAME", "n", "--LAUNCHER.LIBRARY", "l", "--Launcher.SuppressErrors", "-VmArgs", "v"},
         .count = 6, .name = 2, .library = 4, .suppress = 1, .vmArgs = 7},
        {.title = "whole_entry_only",
         .entries = {"p", "-name=Foo", "--launcher.libraryX", " -vmargs", "-vmargs ", "-name "}, .count = 6},
        {.title = "entry_zero_scanned", .entries = {"-name", "x"}, .count = 2, .name = 1},
        {.title = "valueless_name", .entries = {"p", "-name"}, .count = 2},
        {.title = "valueless_library", .entries = {"p", "--launcher.library"}, .count = 2},
        {.title = "later_value_wins", .entries = {"p", "-name", "A", "-name", "B"}, .count = 5, .name = 4},
        {.title = "later_null_wins", .entries = {"p", "--launcher.library", "A", "--launcher.library"}, .count = 4},
        {.title = "name_value_skipped", .entries = {"p", "-name", "-vmargs", "x"}, .count = 4, .name = 2},
        {.title = "library_value_skipped", .entries = {"p", "--launcher.library", "-name", "x"}, .count = 4,
         .library = 2},
        {.title = "vm_arguments_not_scanned",
         .entries = {"p", "-vmargs", "-name", "X", "--launcher.suppressErrors"}, .count = 1, .vmArgs = 2},
        {.title = "ini_value_scanned", .entries = {"p", "--launcher.ini", "--launcher.suppressErrors"}, .count = 3,
         .suppress = 1},
        {.title = "dashes_and_prefixes_alone",
         .entries = {"p", "-", "--", "--launcher.", "--launcher.l", "--launcher.s", "-n", "-v", "--Launcher.Ini"},
         .count = 9},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.title);
        resetLauncherState();
        Vector v(c.entries);
        int count = v.count();
        parseArgs(&count, v.array.data());
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(v.array[count], nullptr);
        EXPECT_EQ(name, c.name >= 0 ? v.at(c.name) : nullptr);
        EXPECT_EQ(corvaneLibrary, c.library >= 0 ? v.at(c.library) : nullptr);
        EXPECT_EQ(suppressErrors, c.suppress);
        EXPECT_EQ(userVMarg, c.vmArgs >= 0 ? &v.array[c.vmArgs] : nullptr);
        // Only the -vmargs entry is touched, and no string is changed.
        for (int i = 0; i < v.count(); ++i) {
            if (i != count) {
                EXPECT_EQ(v.array[i], v.storage[i].data()) << i;
            }
        }
        EXPECT_EQ(v.storage, c.entries);
    }
}

TEST_F(CorvaneMain, ParseArgsOnAnEmptyVectorStoresTheNullEntry) {
    char marker[] = "not null";
    char* array[] = {marker};
    int count = 0;
    parseArgs(&count, array);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(array[0], nullptr);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(userVMarg, nullptr);
}

// The option step of a launch: the file is scanned first and the command
// line second, so the command line's values win, and the file's arguments
// are merged in after the program entry.
TEST_F(CorvaneMain, OptionStepScansTheFileThenTheCommandLineAndMerges) {
    struct OptionCase {
        const char* title;
        int configStatus;  // the configuration read's result
        Strings file;
        Strings line;
        Strings run;                      // the vector run receives
        std::optional<Strings> vmArgs;    // nullopt for null
        std::optional<std::string> name;  // nullopt for null
        std::optional<std::string> library;
        int suppress;
    };
    const OptionCase cases[] = {
        {.title = "command_line_wins_and_cancels",
         .configStatus = 0,
         .file = {"-name", "Bar", "--launcher.library", "lib", "--launcher.suppressErrors", "-vmargs", "x"},
         .line = {"p", "-name"},
         .run = {"p", "-name", "Bar", "--launcher.library", "lib", "--launcher.suppressErrors", "-name"},
         .vmArgs = Strings{"x"},
         .name = std::nullopt,
         .library = "lib",
         .suppress = 1},
        {.title = "command_line_vm_arguments_win",
         .configStatus = 0,
         .file = {"a", "-vmargs", "x"},
         .line = {"p", "-name", "Foo", "-vmargs", "y"},
         .run = {"p", "a", "-name", "Foo"},
         .vmArgs = Strings{"y"},
         .name = "Foo",
         .library = std::nullopt,
         .suppress = 0},
        {.title = "file_of_vm_arguments_only",
         .configStatus = 0,
         .file = {"-vmargs", "x"},
         .line = {"p", "c"},
         .run = {"p", "c"},
         .vmArgs = Strings{"x"},
         .name = std::nullopt,
         .library = std::nullopt,
         .suppress = 0},
        {.title = "unread_file_is_neither_scanned_nor_merged",
         .configStatus = -3,
         .file = {"-name", "Bar", "a"},
         .line = {"p", "c"},
         .run = {"p", "c"},
         .vmArgs = std::nullopt,
         .name = std::nullopt,
         .library = std::nullopt,
         .suppress = 0},
    };
    auto text = [](const char* entry) { return entry != nullptr ? std::optional<std::string>(entry) : std::nullopt; };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.title);
        resetLauncherState();
        Vector file(c.file);
        Vector line(c.line);
        int configCount = file.count();
        int argc = line.count();
        char** argv = line.array.data();
        takeLauncherOptions(c.configStatus, &configCount, file.array.data(), &argc, &argv);
        ASSERT_EQ(argc, static_cast<int>(c.run.size()));
        EXPECT_EQ(Strings(argv, argv + argc), c.run);
        EXPECT_EQ(argv[argc], nullptr);
        std::optional<Strings> vmArgs;
        if (userVMarg != nullptr) {
            vmArgs.emplace();
            for (char** entry = userVMarg; *entry != nullptr; ++entry) vmArgs->push_back(*entry);
        }
        EXPECT_EQ(vmArgs, c.vmArgs);
        EXPECT_EQ(text(name), c.name);
        EXPECT_EQ(text(corvaneLibrary), c.library);
        EXPECT_EQ(suppressErrors, c.suppress);
        if (argv != line.array.data()) free(argv);
    }
}

// ---- createUserArgs ------------------------------------------------------------

TEST_F(CorvaneMain, CreateUserArgsPutsTheFileBetweenTheProgramAndTheRest) {
    struct MergeCase {
        const char* title;
        Strings config;
        Strings line;
    };
    const MergeCase cases[] = {
        {"both", {"a", "b"}, {"prog", "c", "d"}},
        {"program_only", {"a"}, {"prog"}},
        {"many", {"1", "2", "3", "4", "5", "6", "7", "8", "9"}, {"prog", "x"}},
    };
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.title);
        Vector config(c.config);
        Vector line(c.line);
        int argc = line.count();
        char** argv = line.array.data();
        EXPECT_EQ(createUserArgs(config.count(), config.array.data(), &argc, &argv), 0);
        ASSERT_NE(argv, line.array.data());
        ASSERT_EQ(argc, config.count() + line.count());
        std::vector<char*> expected{line.at(0)};
        for (int i = 0; i < config.count(); ++i) expected.push_back(config.at(i));
        for (int i = 1; i < line.count(); ++i) expected.push_back(line.at(i));
        expected.push_back(nullptr);
        EXPECT_EQ(std::vector<char*>(argv, argv + argc + 1), expected);
        // The two source arrays stay as they were.
        EXPECT_EQ(line.array[0], line.storage[0].data());
        EXPECT_EQ(config.array[config.count()], nullptr);
        free(argv);
    }
}

// A command line whose first entry is -vmargs has count 0 after its scan and a
// null where the program entry was. The merge starts with the entry as it was
// received and holds no null before its end.
TEST_F(CorvaneMain, CreateUserArgsAfterVmargsAsFirstEntry) {
    Vector received({"-vmargs", "x"});
    std::vector<char*> copy = received.array;
    initialArgc = received.count();
    initialArgv = copy.data();
    Vector config({"a", "b"});
    int argc = received.count();
    char** argv = received.array.data();
    parseArgs(&argc, argv);
    ASSERT_EQ(argc, 0);

    createUserArgs(config.count(), config.array.data(), &argc, &argv);
    ASSERT_EQ(argc, 3);
    EXPECT_EQ(std::vector<char*>(argv, argv + 4), (std::vector<char*>{copy[0], config.at(0), config.at(1), nullptr}));
    EXPECT_EQ(userVMarg, &received.array[1]);
    free(argv);
    initialArgc = 0;
    initialArgv = nullptr;
}

// ---- Program identity ----------------------------------------------------------

TEST_F(CorvaneMain, DefaultOfficialNameCapitalisesTheBaseName) {
    const std::pair<const char*, const char*> cases[] = {
        {"prog", "Prog"},
        {"/opt/app/prog", "Prog"},
        {"prog.bin", "Prog.bin"},
        {"a/b/zed.so.1", "Zed.so.1"},
        {"2prog", "2prog"},
        {"Prog", "Prog"},
        {"_prog", "_prog"},
        {"\x80prog", "\x80prog"},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
        {"/a/", ""},
        {"", ""},
        {"/", ""},
    };
    for (const auto& [program, expected] : cases) {
        SCOPED_TRACE(program);
        CString result = owned(getDefaultOfficialName(program));
        ASSERT_NE(result.get(), nullptr);
        EXPECT_STREQ(result.get(), expected);
        EXPECT_NE(result.get(), program);
    }
}

TEST_F(CorvaneMain, ProgramDirectoryEndsInItsSeparator) {
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/app/prog", "/opt/app/"},
        {"/app", "/"},
        {"rel/prog", "rel/"},
        {"/opt/app/", "/opt/app/"},
    };
    for (const auto& [program, expected] : cases) {
        SCOPED_TRACE(program);
        free(programDir);
        programDir = nullptr;
        char* result = getProgramDir(program);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result, programDir);
        EXPECT_STREQ(result, expected);
    }
}

TEST_F(CorvaneMain, ProgramDirectoryIsComputedOnce) {
    char* first = getProgramDir("/opt/app/prog");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(getProgramDir("/other/place/prog"), first);
    EXPECT_STREQ(first, "/opt/app/");
}

TEST_F(CorvaneMain, ProgramWithoutSeparatorHasNoDirectory) {
    EXPECT_EQ(getProgramDir("prog"), nullptr);
    EXPECT_EQ(programDir, nullptr);
    // Nothing is cached, so a later call computes again.
    char* later = getProgramDir("/opt/prog");
    ASSERT_NE(later, nullptr);
    EXPECT_STREQ(later, "/opt/");
}

// findProgram replaces the first entry only when the path it found differs.
TEST_F(CorvaneMain, FindProgramReplacesTheFirstEntryOnlyWhenItDiffers) {
    const std::string dir = root + "/app";
    makeDirs(dir);
    writeFile(dir + "/prog", "#!/bin/sh\n");
    makeSymlink(dir + "/prog", root + "/link");
    ASSERT_EQ(chdir(dir.c_str()), 0);
    setenv("PATH", (root + ":/nonexistent").c_str(), 1);

    struct ProgramCase {
        std::string first;
        std::string expected;
        bool replaced;
    };
    const ProgramCase cases[] = {
        {dir + "/prog", dir + "/prog", false},
        {"./prog", dir + "/prog", true},
        {root + "/link", dir + "/prog", true},
        {"link", dir + "/prog", true},
        {"nosuch", "nosuch", false},
    };
    for (const ProgramCase& c : cases) {
        SCOPED_TRACE(c.first);
        Vector v({c.first, "x"});
        char* typed = v.at(0);
        CString program = owned(findProgram(v.array.data()));
        ASSERT_NE(program.get(), nullptr);
        EXPECT_STREQ(program.get(), c.expected.c_str());
        EXPECT_NE(program.get(), typed);  // always a string of its own
        EXPECT_EQ(v.array[0], c.replaced ? program.get() : typed);
        EXPECT_EQ(v.array[1], v.storage[1].data());
        EXPECT_EQ(v.storage[0], c.first);  // the typed string itself is never changed
    }
}

// ---- prepareLaunch: the steps up to the decision ------------------------------------

// What an observer sees of the launch steps: each step as it begins, and the
// configuration vector as the options step is handed it. Every other report
// is dropped.
struct StepLog {
    std::vector<LaunchStep> steps;
    int configStatus = 1;
    Strings configAsRead;
    char** configArgv = nullptr;  // the configuration vector, for the test to release
};

LaunchObserver stepObserver(StepLog* log) {
    LaunchObserver o{};
    o.context = log;
    o.launchStep = [](void* context, LaunchStep step, const LaunchValues* values) {
        StepLog& l = *static_cast<StepLog*>(context);
        l.steps.push_back(step);
        if (step != LaunchStep::options) return;
        l.configStatus = values->configStatus;
        l.configArgv = values->configArgv;
        if (values->configStatus == 0) l.configAsRead.assign(values->configArgv, values->configArgv + values->configArgc);
    };
    o.pathEntry = [](void*, const char*, size_t) {};
    o.fileTest = [](void*, const char*, int, mode_t, bool) {};
    o.resolved = [](void*, const char*, const char*, int) {};
    o.configFile = [](void*, const char*, int, int) {};
    o.configLine = [](void*, const char*, size_t, ConfigLineKind, size_t) {};
    o.optionTaken = [](void*, const char*, char**, int, const char*) {};
    o.pathCandidate = [](void*, const char*, int) {};
    o.searchStarted = [](void*, const char*, const char*, int) {};
    o.searchEntry = [](void*, const char*, EntryVerdict, int) {};
    o.loaderText = [](void*, const char*, const char*) {};
    o.toolkitLibrary = [](void*, const char*, const char*) {};
    o.toolkitName = [](void*, const char*, const char*) {};
    return o;
}

// Each step is reported as it begins, in the order of the launch sequence,
// the vector that comes back is run's, and the decision is the library
// failure when nothing was located and the memory failure once memory ran
// out, whatever was located.
TEST_F(CorvaneMain, PrepareLaunchTakesTheStepsInOrderAndDecides) {
    const std::string app = root + "/app";
    const std::string library = app + "/plugins/" CORVANE_FRAGMENT_PREFIX CORVANE_ARCH "_1.0.0/" CORVANE_LIBRARY_FILE;
    makeDirs(library.substr(0, library.rfind('/')));
    makeDirs(root + "/bare");
    writeFile(app + "/prog", "");
    writeFile(app + "/prog.ini", "-Dfile\n-vmargs\n-Xvm\n");
    writeFile(library, "library\n");
    writeFile(root + "/bare/prog", "");
    const struct {
        const char* title;
        std::string program;
        bool configured;  // the program has its configuration file and its library
        bool memoryRanOut;
        Failure decision;
        Strings run;
    } cases[] = {
        {"library_located", app + "/prog", true, false, Failure::none, {app + "/prog", "-Dfile", "a"}},
        {"nothing_located", root + "/bare/prog", false, false, Failure::library, {root + "/bare/prog", "a"}},
        {"memory_ran_out", app + "/prog", true, true, Failure::memory, {app + "/prog", "-Dfile", "a"}},
    };
    const std::vector<LaunchStep> order = {LaunchStep::program, LaunchStep::configuration, LaunchStep::options,
                                           LaunchStep::identity, LaunchStep::library};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        resetLauncherState();
        if (c.memoryRanOut) noteOutOfMemory();
        StepLog log;
        const LaunchObserver observer = stepObserver(&log);
        launchObserver = &observer;
        Vector v({c.program, "a"});
        int argc = v.count();
        char** argv = v.array.data();
        keepReceivedArgs(&argc, &argv);
        const Failure decision = prepareLaunch(&argc, &argv);
        launchObserver = nullptr;

        EXPECT_EQ(decision, c.decision);
        EXPECT_EQ(log.steps, order);
        EXPECT_EQ(Strings(argv, argv + argc), c.run);
        EXPECT_EQ(corvaneLibrary != nullptr ? std::string(corvaneLibrary) : "", c.configured ? library : "");
        EXPECT_EQ(log.configStatus, c.configured ? 0 : -3);
        EXPECT_EQ(log.configAsRead, c.configured ? (Strings{"-Dfile", "-vmargs", "-Xvm"}) : Strings());
        EXPECT_EQ(userVMarg != nullptr ? Strings{userVMarg[0]} : Strings(), c.configured ? Strings{"-Xvm"} : Strings());
        EXPECT_STREQ(officialName, "Prog");

        free(corvaneLibrary);
        if (argv != v.array.data()) free(argv);
        freeConfig(log.configArgv);
        free(initialArgv);
    }
}

// ---- The out-of-memory line -----------------------------------------------------

// The line is headed by the base name of the first entry as it was received,
// whatever the program path became, and by "corvane" when that entry has no
// base name to give.
TEST_F(CorvaneMain, OutOfMemoryLineIsHeadedByTheReceivedFirstEntry) {
    const struct {
        const char* title;
        Strings entries;
        const char* head;
    } cases[] = {
        {"path", {"/opt/talmira/talmira", "-x"}, "talmira"},
        {"bare_name", {"talmira"}, "talmira"},
        {"path_ending_in_separator", {"/opt/talmira/"}, "corvane"},
        {"empty_entry", {"", "-x"}, "corvane"},
        {"no_entry", {}, "corvane"},
    };
    const std::string errPath = root + "/stderr";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        resetLauncherState();
        Vector v(c.entries);
        int argc = v.count();
        char** argv = v.array.data();
        keepReceivedArgs(&argc, &argv);
        programPath = strdup("/elsewhere/resolved");
        noteOutOfMemory();

        fflush(stderr);
        const int saved = dup(STDERR_FILENO);
        const int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        dup2(fd, STDERR_FILENO);
        close(fd);
        const int status = reportFailure(Failure::library);
        fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);

        EXPECT_EQ(status, 1);
        EXPECT_EQ(support::readFile(errPath), std::string(c.head) + ": out of memory\n");
        free(programPath);
        programPath = nullptr;
        free(initialArgv);
    }
}

// ---- The report's text ---------------------------------------------------------

// The pieces of each report, joined, and the part of them that the dialog
// shows: the official name is put in as it is, '%' and all, and a null name
// counts as empty.
TEST_F(CorvaneMain, FailureReportPieces) {
    const std::string library = " executable launcher was unable to locate its \ncompanion shared library.";
    const std::string entry = "There was a problem loading the shared library and \nfinding the entry point.";
    const struct {
        const char* title;
        Failure failure;
        const char* shownName;
        const char* program;
        std::string text;     // all the pieces
        std::string message;  // the dialog's part
    } cases[] = {
        {"library", Failure::library, "Talmira", "/opt/x/talmira", "Talmira:\nThe Talmira" + library + "\n",
         "The Talmira" + library},
        {"library_name_with_percent", Failure::library, "50%s", nullptr, "50%s:\nThe 50%s" + library + "\n",
         "The 50%s" + library},
        {"entry_point", Failure::entryPoint, "Foo", nullptr, "Foo:\n" + entry + "\n", entry},
        {"null_name", Failure::entryPoint, nullptr, nullptr, ":\n" + entry + "\n", entry},
        {"memory", Failure::memory, "Foo", "/opt/x/talmira", "talmira: out of memory\n", ""},
        {"memory_without_program", Failure::memory, "Foo", nullptr, "corvane: out of memory\n", ""},
        {"none", Failure::none, "Foo", "/opt/x/talmira", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        FailureReport report;
        composeFailureReport(c.failure, c.shownName, c.program, &report);
        std::string text, message;
        for (int i = 0; i < report.count; ++i) text.append(report.pieces[i].text, report.pieces[i].length);
        for (int i = report.messageStart; i < report.messageEnd; ++i) {
            message.append(report.pieces[i].text, report.pieces[i].length);
        }
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(message, c.message);
        if (c.failure == Failure::library) {
            const std::unique_ptr<char, decltype(&free)> joined(libraryMessage(c.shownName), free);
            ASSERT_NE(joined, nullptr);
            EXPECT_EQ(joined.get(), c.message);
        }
    }
}

// ---- findLibrary: the default search ---------------------------------------------

// The fragment prefix of this build, and that of the other one.
std::string fragmentPrefix(const char* arch) { return std::string(CORVANE_FRAGMENT_PREFIX) + arch; }
const char* otherArch() { return CORVANE_OTHER_ARCH; }

class LibraryLocation : public CorvaneMain {
protected:
    void SetUp() override {
        CorvaneMain::SetUp();
        app = root + "/opt/app";
        plugins = app + "/plugins";
        makeDirs(plugins);
        setProgramDir(app + "/");
    }
    void folder(const std::string& relative) { makeDirs(app + "/" + relative); }
    void file(const std::string& relative) { writeFile(app + "/" + relative, "library\n"); }
    // findLibrary on a copy of the value, as the launcher passes an entry of its vector.
    std::optional<std::string> found(std::optional<std::string> value = std::nullopt) {
        std::vector<char> entry;
        if (value) entry.assign(value->c_str(), value->c_str() + value->size() + 1);
        char* library = value ? entry.data() : nullptr;
        CString result = owned(findLibrary(library));
        if (value) {
            EXPECT_EQ(std::string(entry.data()), *value);  // the value itself is never changed
        }
        if (result == nullptr) return std::nullopt;
        EXPECT_NE(result.get(), library);  // always a string of its own
        return std::string(result.get());
    }

    std::string app;
    std::string plugins;
    const std::string own = fragmentPrefix(osArchArg);
};

// The default search in a plugins folder that holds every kind of entry: of
// this platform's fragments the highest version is chosen (1.10.0 above
// 1.2.0.rc2 and 1.0.0.rc1: versions compare segment by segment, as numbers),
// the prefix alone is no fragment, and the fragments of other platforms, of
// higher versions, and a jar file of the family are passed over. In the
// chosen fragment the highest library is taken (corvane_104.so above
// corvane_98.so), and names that are no library are passed over.
TEST_F(LibraryLocation, ChoosesTheHighestFragmentOfThisPlatformAndItsHighestLibrary) {
    folder("plugins/" + own + "_1.0.0.rc1");
    file("plugins/" + own + "_1.0.0.rc1/corvane_200.so");
    folder("plugins/" + own + "_1.2.0.rc2");
    folder("plugins/" + own + "_1.10.0");
    folder("plugins/" + own);  // the prefix alone is no fragment
    file("plugins/" + own + "/corvane_300.so");
    // The other processor's fragment, whatever its version, is never chosen.
    folder("plugins/" + fragmentPrefix(otherArch()) + "_1.20.0");
    file("plugins/" + fragmentPrefix(otherArch()) + "_1.20.0/corvane_999.so");
    folder("plugins/" CORVANE_FRAGMENT_PREFIX "ppc_1.30.0");
    file("plugins/" CORVANE_FRAGMENT_PREFIX "ppc_1.30.0/corvane_999.so");
    file("plugins/" CORVANE_FRAGMENT_FAMILY "_1.0.0.rc1.jar");
    const std::string chosen = "plugins/" + own + "_1.10.0/";
    file(chosen + "corvane_98.so");
    file(chosen + "corvane_104.so");
    file(chosen + "corvane_104");
    file(chosen + "notes.txt");

    EXPECT_EQ(found(), app + "/" + chosen + "corvane_104.so");
}

TEST_F(LibraryLocation, OtherProcessorsFragmentAloneGivesNothing) {
    folder("plugins/" + fragmentPrefix(otherArch()) + "_9.0.0");
    file("plugins/" + fragmentPrefix(otherArch()) + "_9.0.0/corvane_1.so");
    EXPECT_EQ(found(), std::nullopt);
}

TEST_F(LibraryLocation, OnlyTheHighestFragmentIsSearched) {
    folder("plugins/" + own + "_1.0.0");
    file("plugins/" + own + "_1.0.0/corvane_1.so");
    folder("plugins/" + own + "_1.10.0");
    file("plugins/" + own + "_1.10.0/corvane_104");
    EXPECT_EQ(found(), std::nullopt);
}

TEST_F(LibraryLocation, JarBeatingTheFoldersGivesNothing) {
    folder("plugins/" + own + "_1.10.0");
    file("plugins/" + own + "_1.10.0/corvane_1.so");
    file("plugins/" + own + "_1.20.0.jar");
    EXPECT_EQ(found(), std::nullopt);
}

TEST_F(LibraryLocation, NothingToSearch) {
    EXPECT_EQ(found(), std::nullopt);  // an empty plug-in folder
    support::removeTree(plugins);
    EXPECT_EQ(found(), std::nullopt);  // no plug-in folder
    folder("plugins/" + own + "_1.0.0");
    file("plugins/" + own + "_1.0.0/corvane_1.so");
    free(programDir);
    programDir = nullptr;
    EXPECT_EQ(found(), std::nullopt);  // no program directory
}

// ---- findLibrary: --launcher.library ---------------------------------------------

struct GivenCase {
    const char* title;
    const char* value;                  // {root} stands for the scratch folder, {own} for this build's fragment prefix
    std::optional<std::string> result;  // likewise
};

// The program directory is {root}/opt/app/ and the working directory {root}/home/u.
TEST_F(LibraryLocation, GivenLibraryIsResolvedAndSearched) {
    makeDirs(root + "/opt/lib");
    writeFile(root + "/opt/lib/custom.so", "x");
    writeFile(root + "/opt/lib/corvane_3.so", "x");
    writeFile(root + "/opt/lib/corvane_12.so", "x");
    makeDirs(root + "/opt/empty");
    writeFile(root + "/opt/empty/corvane_1", "x");
    const std::string fragment = "plugins/" + own + "_1.0.0.rc1";
    folder(fragment);
    file(fragment + "/corvane_98.so");
    file("corvane_7.so");
    makeDirs(app + "/both");
    file("both/x.so");
    file("onlyapp.so");
    makeDirs(root + "/home/u/lib");
    writeFile(root + "/home/u/lib/x.so", "x");
    makeDirs(root + "/home/u/both");
    writeFile(root + "/home/u/both/x.so", "x");
    ASSERT_EQ(chdir((root + "/home/u").c_str()), 0);

    const GivenCase cases[] = {
        {"absolute_file", "{root}/opt/lib/custom.so", "{root}/opt/lib/custom.so"},
        {"absolute_nothing", "{root}/opt/lib/none.so", "{root}/opt/lib/none.so"},
        {"folder", "{root}/opt/lib/", "{root}/opt/lib/corvane_12.so"},
        {"folder_without_separator", "{root}/opt/lib", "{root}/opt/lib/corvane_12.so"},
        {"folder_doubled_separators", "{root}/opt/lib//", "{root}/opt/lib/corvane_12.so"},
        {"relative_fragment", "plugins/{own}_1.0.0.rc1", "{root}/opt/app//plugins/{own}_1.0.0.rc1/corvane_98.so"},
        {"below_working_directory", "lib/x.so", "{root}/home/u/lib/x.so"},
        {"program_directory_first", "both/x.so", "{root}/opt/app//both/x.so"},
        {"nothing_comes_back", "x.so", "x.so"},
        {"folder_without_library", "{root}/opt/empty", std::nullopt},
        {"empty_is_the_program_directory", "", "{root}/opt/app/corvane_7.so"},
    };
    auto expand = [&](const std::string& text) { return support::expand(text, {{"root", root}, {"own", own}}); };
    for (const GivenCase& c : cases) {
        SCOPED_TRACE(c.title);
        std::string value = expand(c.value);
        std::optional<std::string> expected = c.result ? std::optional(expand(*c.result)) : std::nullopt;
        EXPECT_EQ(found(value), expected);
    }
}

TEST_F(LibraryLocation, GivenRelativeLibraryWithoutProgramDirectory) {
    file("onlyapp.so");
    makeDirs(root + "/home/u/lib");
    writeFile(root + "/home/u/lib/x.so", "x");
    ASSERT_EQ(chdir((root + "/home/u").c_str()), 0);
    free(programDir);
    programDir = nullptr;
    EXPECT_EQ(found("lib/x.so"), root + "/home/u/lib/x.so");
    EXPECT_EQ(found("onlyapp.so"), "onlyapp.so");
    EXPECT_EQ(found(root + "/opt/app/onlyapp.so"), root + "/opt/app/onlyapp.so");
}

}  // namespace
