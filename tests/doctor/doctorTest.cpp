// SPDX-License-Identifier: MIT
// corvane-doctor's own behaviour: the lint of the configuration file, JSON
// that stays valid for texts that are not UTF-8, the exit statuses and usage
// errors, colour only on a terminal, --load and the library's constructors,
// the ELF checks, and whether the launcher's report would reach the user
// with the toolkit and window system at hand.
#include <errno.h>
#include <signal.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pwd.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "corvanePlatform.h"
#include "doctorSupport.h"
#include "launcher.h"

namespace doctor {
namespace {

using support::Launcher;
using namespace std::string_literals;

// Explains the launcher's start with --json and reads the document.
class Doctor : public Launcher {
protected:
    // The default of -1 leaves the exit status unchecked, for callers that care only about the
    // document. Output that is not JSON fails the test and gives null, and the whole outcome stays
    // in lastOutcome until the next call.
    Json explainJson(const support::Start& s, const Strings& options = {}, int expectedStatus = -1) {
        Strings all{"--json"};
        all.insert(all.end(), options.begin(), options.end());
        lastOutcome = support::runProgram(doctorStart(s, all));
        EXPECT_FALSE(lastOutcome.timedOut);
        if (expectedStatus >= 0) {
            EXPECT_EQ(lastOutcome.status, expectedStatus) << lastOutcome.err;
        }
        return parse(lastOutcome.out);
    }
    support::Outcome lastOutcome;
};

// ---- Lint ------------------------------------------------------------------------

struct LintCase {
    const char* title;
    std::string ini;    // the default configuration file
    Strings args;       // the command line after the program path
    Strings expected;   // "SEVERITY TAG line N: " and a part of its message, one per finding about a line
};

void PrintTo(const LintCase& c, std::ostream* os) { *os << c.title; }

class Lint : public Doctor, public ::testing::WithParamInterface<LintCase> {};

TEST_P(Lint, FindsWhatTheLinesThatNeedItDo) {
    const LintCase& c = GetParam();
    writeIni(c.ini);
    Strings argv{program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const Json d = explainJson(start(argv));
    const Strings found = lintFindings(d);
    // The count catches findings that the row does not list; the loop below would pass over them,
    // as it looks only for the expected ones.
    EXPECT_EQ(found.size(), c.expected.size()) << ::testing::PrintToString(found);
    for (const std::string& expected : c.expected) {
        const std::string where = expected.substr(0, expected.find(": ") + 2);
        const std::string what = expected.substr(where.size());
        bool seen = false;
        for (const std::string& f : found) seen = seen || (f.rfind(where, 0) == 0 && f.find(what) != std::string::npos);
        EXPECT_TRUE(seen) << "no finding " << expected << " among " << ::testing::PrintToString(found);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Doctor, Lint,
    ::testing::Values(
        LintCase{"clean_file", "# comment\n-Dx=1\n\n   \n-name\nFoo\n-vmargs\n", {}, {}},
        LintCase{"leading_blanks", "  -vmargs\n\t-Dx\n", {},
                 {"warning ini-leading-blanks line 1: leading blanks are kept: the argument starts with 2 blanks, so "
                  "it is not the option -vmargs",
                  "warning ini-leading-blanks line 2: leading blanks are kept: the argument starts with 1 blank"}},
        LintCase{"looks_like_two_arguments",
                 "-Xms1g -Xmx1g\n-Xmx1g\t-Xms1g\n--greeting=Hello there\n-Dkey=a b\nplain text\n", {},
                 {"warning ini-two-arguments line 1: looks like two arguments",
                  "warning ini-two-arguments line 2: looks like two arguments"}},
        LintCase{"option_without_value_line", "-Dx\n-name\n", {},
                 {"warning ini-option-without-value line 2: -name on the last line has no value line"}},
        LintCase{"library_option_without_value_line", "--Launcher.Library", {},
                 {"warning ini-option-without-value line 1: --launcher.library on the last line has no value line"}},
        LintCase{"launcher_ini_in_the_file", "--launcher.ini\nother.ini\n", {},
                 {"warning ini-launcher-ini line 1: --launcher.ini has no effect in the file"}},
        LintCase{"byte_order_mark_before_a_comment", "\xEF\xBB\xBF# comment\n", {},
                 {"warning ini-byte-order-mark line 1: byte-order mark, which becomes part of the first argument: "
                  "this comment is read as an argument"}},
        LintCase{"byte_order_mark_before_an_option", "\xEF\xBB\xBF-vmargs\n-Xmx1g\n", {},
                 {"warning ini-byte-order-mark line 1: it is not taken for the option -vmargs"}},
        LintCase{"nul_byte", "-Da\0b\n\0hidden\n"s, {},
                 {"warning ini-nul-byte line 1: a NUL byte at column 4: the rest of the line is dropped",
                  "warning ini-nul-byte line 2: a NUL byte at column 1"}},
        LintCase{"options_that_the_command_line_overrides", "-name\nFile\n--launcher.library\n/x\n",
                 {"-NAME", "Command", "--launcher.library", "/y"},
                 {"info option-overridden line 1: the command line's -NAME (entry 1) overrides it",
                  "info option-overridden line 3: the command line's --launcher.library (entry 3) overrides it"}},
        LintCase{"the_last_command_line_use_overrides", "-name\nFile\n", {"-name", "First", "-NAME", "Last"},
                 {"info option-overridden line 1: the command line's -NAME (entry 3) overrides it"}},
        LintCase{"vmargs_that_the_command_line_overrides", "a\n-vmargs\n-Xa\n-Xb\n", {"-vmargs", "-Xc"},
                 {"info vmargs-overridden line 2: the command line's -vmargs (entry 1) overrides it: the file's VM "
                  "arguments (lines 3, 4) are dropped"}},
        LintCase{"arguments_after_the_files_vmargs", "-vmargs\n-Xmx1g\n-name\nX\n", {},
                 {"info ini-vm-arguments line 1: lines 2, 3, 4 after -vmargs are VM arguments",
                  "warning ini-option-after-vmargs line 3: this launcher option has no effect"}},
        LintCase{"value_line_that_spells_an_option", "-name\n-vmargs\n-Xmx1g\n", {},
                 {"warning ini-value-is-option line 1: the next line, -vmargs, is taken as -name's value"}}),
    support::ByTitle());

// The stock configuration files of the sample and of the SDK example are
// what an author copies: they must draw nothing above info.
TEST_F(Doctor, StockConfigurationFilesDrawNoWarning) {
    for (const char* stock : {SAMPLE_INI, SDK_EXAMPLE_INI}) {
        SCOPED_TRACE(stock);
        writeIni(support::readFile(stock));
        // Status 0 under --fail-on warning already says that nothing is above info; the loop then
        // names the finding that breaks this.
        const Json d = explainJson(start({program}), {"--fail-on", "warning"}, 0);
        for (const Json& finding : d["findings"]) EXPECT_EQ(finding["severity"], "info") << finding.dump();
        // lintFindings keeps only findings about lines of the configuration file, so a result that
        // is not empty also shows that the stock file was the one read.
        EXPECT_FALSE(lintFindings(d).empty()) << "the stock file's VM arguments are worth an info";
    }
}

// ---- JSON and texts that are not UTF-8 ---------------------------------------------

TEST_F(Doctor, JsonStaysValidForTextsThatAreNotUtf8) {
    const std::string fragmentName =
        std::string(CORVANE_FRAGMENT_PREFIX) + CORVANE_ARCH + "_9.0.0.\xff\xfe";
    const std::string chosen = app + "/plugins/" + fragmentName + "/corvane_1.0.0.\xc3\x28.so";
    support::makeDirs(app + "/plugins/" + fragmentName);
    support::copyFile(RECORDER_LIBRARY, chosen);
    writeIni("-Dbad=\x80\x01\"\\\t\n-Dgood=Caf\xc3\xa9\n"s);
    const Json d = explainJson(start({program, "-name", "N\xe9\xff", "\x7f"}), {}, 0);
    ASSERT_TRUE(d.is_object());

    EXPECT_EQ(bytes(d["library"]), chosen);
    EXPECT_EQ(d["library"]["text"].get<std::string>().find("\xEF\xBF\xBD") != std::string::npos, true);
    EXPECT_EQ(bytes(d["officialName"]), "N\xe9\xff");
    EXPECT_EQ(byteStrings(d["run"]["argv"]),
              (Strings{program, "-Dbad=\x80\x01\"\\", "-Dgood=Caf\xc3\xa9", "-name", "N\xe9\xff", "\x7f"}));
    // Valid UTF-8 stays a plain string.
    EXPECT_TRUE(d["run"]["argv"][2].is_string());
    EXPECT_TRUE(d["run"]["argv"][5].is_string());
    EXPECT_TRUE(d["run"]["argv"][1].is_object());
}

// ---- Exit statuses and usage ---------------------------------------------------------

struct StatusCase {
    const char* title;
    Strings doctorArgs;  // corvane-doctor's whole command line after its name; {program} stands for the launcher
    bool removePlugins;
    int status;
    const char* out;  // a part of standard output; "" when it must be empty; null when the row does not care
    const char* err;  // the same for standard error
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.title; }

class ExitStatus : public Doctor, public ::testing::WithParamInterface<StatusCase> {};

// A null expectation skips the stream and an empty one demands that nothing was written, so the
// two are not interchangeable in a row of the table.
void expectStream(const std::string& stream, const char* expected, const char* name) {
    if (expected == nullptr) return;
    if (*expected == '\0') EXPECT_EQ(stream, "") << name;
    else EXPECT_NE(stream.find(expected), std::string::npos) << name << ": " << stream;
}

TEST_P(ExitStatus, SaysHowTheLaunchWouldEnd) {
    const StatusCase& c = GetParam();
    if (c.removePlugins) installLibrary("");
    // The vector is built by hand because doctorStart inserts a "--" of its own, and these rows
    // test how the doctor reads its command line with and without that separator.
    support::Start s = start({});
    s.file = CORVANE_DOCTOR;
    s.argv = {CORVANE_DOCTOR};
    // The launcher's path belongs to the fixture and is not known when the table is built, so the
    // rows hold a placeholder that is replaced here.
    for (const std::string& arg : c.doctorArgs) s.argv.push_back(arg == "{program}" ? program : arg);
    const support::Outcome outcome = support::runProgram(s);
    EXPECT_EQ(outcome.status, c.status) << outcome.out << outcome.err;
    expectStream(outcome.out, c.out, "standard output");
    expectStream(outcome.err, c.err, "standard error");
}

INSTANTIATE_TEST_SUITE_P(
    Doctor, ExitStatus,
    ::testing::Values(
        StatusCase{"help", {"--help"}, false, 0, "Usage: corvane-doctor [--json] [--load] [--load-timeout SECONDS]", ""},
        StatusCase{"launch_reaches_run", {"{program}"}, false, 0, "Verdict: ok", ""},
        StatusCase{"launch_reaches_run_as_json", {"--json", "--load", "{program}"}, false, 0, "\"verdict\": \"ok\"", ""},
        StatusCase{"launch_ends_with_a_report", {"{program}", "--launcher.suppressErrors"}, true, 1, "Verdict: fail",
                   ""},
        StatusCase{"launcher_named_like_an_option", {"--", "-x"}, false, 1, "\"-x\"", ""},
        StatusCase{"launcher_named_dash", {"--json", "-"}, false, 1, "\"entry\": \"-\"", ""},
        StatusCase{"arguments_of_the_launch_are_not_the_doctors", {"{program}", "--json", "--help"}, false, 0,
                   "Verdict: ok", ""},
        StatusCase{"no_launcher", {}, false, 2, "", "no LAUNCHER to explain"},
        StatusCase{"only_options", {"--json", "--load"}, false, 2, "", "no LAUNCHER to explain"},
        StatusCase{"only_the_separator", {"--json", "--"}, false, 2, "", "no LAUNCHER to explain"},
        StatusCase{"unknown_option", {"--colour", "{program}"}, false, 2, "", "unknown option --colour"},
        StatusCase{"unknown_option_shown_escaped", {"-\x1b]0;t\x07\n", "{program}"}, false, 2, "",
                   "unknown option -\\x1b]0;t\\x07\\n\n"},
        StatusCase{"fail_on_something_else", {"--fail-on", "sometimes", "{program}"}, false, 2, "",
                   "--fail-on takes error or warning"},
        StatusCase{"fail_on_without_value", {"--fail-on"}, false, 2, "", "--fail-on takes error or warning"},
        StatusCase{"fail_on_something_else_after_equals", {"--fail-on=sometimes", "{program}"}, false, 2, "",
                   "--fail-on takes error or warning"},
        StatusCase{"explain_a_tag", {"--explain", "library-truncated"}, false, 0,
                   "library-truncated (error)\n\nThe library file is shorter", ""},
        StatusCase{"explain_an_unknown_tag", {"--explain", "no-such-tag"}, false, 2, "",
                   "no finding has the tag no-such-tag; the tags are:\n  launcher-other-build\n"},
        StatusCase{"explain_an_unknown_tag_shown_escaped", {"--explain", "x\x1b[2J"}, false, 2, "",
                   "no finding has the tag x\\x1b[2J; the tags are:"},
        StatusCase{"explain_without_a_tag", {"--explain"}, false, 2, "", "--explain needs a TAG"},
        StatusCase{"load_timeout_of_no_seconds", {"--load-timeout", "0", "{program}"}, false, 2, "",
                   "--load-timeout takes a number of seconds from 1 to 86400, not 0"},
        StatusCase{"load_timeout_that_is_no_number", {"--load-timeout=soon", "{program}"}, false, 2, "",
                   "--load-timeout takes a number of seconds from 1 to 86400, not soon"},
        StatusCase{"load_timeout_without_value", {"--load-timeout"}, false, 2, "",
                   "--load-timeout needs a number of seconds"}),
    support::ByTitle());

// --fail-on warning makes a warning count for status 1; info never does. The
// value may follow the option as the next entry or after '='.
TEST_F(Doctor, FailOnWarningCountsWarningsButNotInfo) {
    struct Row {
        const char* ini;
        int byDefault;
        int onWarning;
    };
    for (const Row& row : {Row{"-Dx=1\n", 0, 0}, Row{"-vmargs\n-Xmx1g\n", 0, 0}, Row{" -Dx=1\n", 0, 1}}) {
        SCOPED_TRACE(row.ini);
        writeIni(row.ini);
        explainJson(start({program}), {}, row.byDefault);
        explainJson(start({program}), {"--fail-on", "warning"}, row.onWarning);
        explainJson(start({program}), {"--fail-on=warning"}, row.onWarning);
        explainJson(start({program}), {"--fail-on", "error"}, row.byDefault);
        explainJson(start({program}), {"--fail-on=error"}, row.byDefault);
    }
}

// ---- Colour ------------------------------------------------------------------------

// Runs a program with its standard output on a new terminal; returns what it wrote there.
std::string runOnTerminal(const support::Start& s) {
    std::vector<char*> argv, env;
    for (const std::string& a : s.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const Strings environment = support::programEnvironment(s);
    for (const std::string& e : environment) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0) {
        ADD_FAILURE() << "forkpty: " << strerror(errno);
        return std::string();
    }
    if (pid == 0) {
        if (!s.workingDir.empty() && chdir(s.workingDir.c_str()) != 0) _exit(126);
        execve(s.file.c_str(), argv.data(), env.data());
        _exit(127);
    }
    std::string out;
    for (;;) {
        pollfd fd{terminal, POLLIN, 0};
        if (poll(&fd, 1, 20000) <= 0) {
            ADD_FAILURE() << "no output on the terminal within 20 s";
            kill(pid, SIGKILL);
            break;
        }
        char buffer[4096];
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once the program has closed its side
        out.append(buffer, static_cast<size_t>(n));
    }
    close(terminal);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}

TEST_F(Doctor, ColoursOnlyATerminalWithoutNoColor) {
    installLibrary("");
    const support::Start s = doctorStart(start({program}), {});
    const std::string escape = "\033[";

    // The same start is run three ways: into a pipe, on a terminal, and on a terminal with
    // NO_COLOR. Only the second may contain the escape sequence.
    EXPECT_EQ(support::runProgram(s).out.find(escape), std::string::npos) << "colour in a pipe";
    const std::string onTerminal = runOnTerminal(s);
    EXPECT_NE(onTerminal.find("Verdict"), std::string::npos) << onTerminal;
    EXPECT_NE(onTerminal.find(escape), std::string::npos) << "no colour on a terminal";

    support::Start noColor = s;
    support::setEnv(noColor, "NO_COLOR", "1");
    const std::string plain = runOnTerminal(noColor);
    // Without this check, a run that printed nothing at all would pass the test for missing
    // colour.
    EXPECT_NE(plain.find("Verdict"), std::string::npos) << plain;
    EXPECT_EQ(plain.find(escape), std::string::npos) << "colour despite NO_COLOR";
}

// ---- --load and the library's code ----------------------------------------------------

TEST_F(Doctor, RunsNoneOfTheLibrarysCodeUnlessLoadIsGiven) {
    installLibrary(MARKER_LIBRARY);
    const std::string mark = root + "/mark";
    support::Start s = start({program});
    // The library's constructor leaves a line in the file that this variable names, so the file
    // shows whether any of the library's code ran. The variable is set for both runs, which leaves
    // --load as their only difference.
    support::setEnv(s, "DOCTOR_MARK", mark);

    const Json plain = explainJson(s, {}, 0);
    EXPECT_TRUE(plain["libraryFile"]["load"].is_null());
    EXPECT_EQ(support::readFile(mark), "") << "the doctor ran the library's code without --load";

    // Opening the library runs its constructor, which cannot be avoided with the real loader. The
    // entry points are only looked up; the text form below says in words that they are not called.
    const Json loaded = explainJson(s, {"--load"}, 0);
    EXPECT_TRUE(loaded["libraryFile"]["load"]["opened"].get<bool>());
    EXPECT_TRUE(loaded["libraryFile"]["load"]["setInitialArgs"].get<bool>());
    EXPECT_TRUE(loaded["libraryFile"]["load"]["run"].get<bool>());
    EXPECT_EQ(support::readFile(mark), "constructor\n") << "--load calls only what the loader calls";

    const support::Outcome text = support::runProgram(doctorStart(s, {"--load"}));
    EXPECT_NE(text.out.find("which runs its constructors"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("neither is called"), std::string::npos) << text.out;
}

// ---- The ELF checks ------------------------------------------------------------------

TEST_F(Doctor, EntryPointExportedAsDataIsAFailure) {
    // This library exports run as a data object. A lookup by name, such as dlsym, would find it
    // all the same, so the type of the symbol has to be read from the file, and the verdict must
    // be the same with and without --load.
    installLibrary(DATA_ENTRY_LIBRARY);
    for (const Strings& options : {Strings{}, Strings{"--load"}}) {
        const Json d = explainJson(start({program}), options, 1);
        EXPECT_EQ(d["verdict"], "fail");
        EXPECT_NE(bytes(d["reason"]).find("run as data"), std::string::npos) << d["reason"];
        const Json& exports = d["libraryFile"]["elf"]["exports"];
        EXPECT_TRUE(exports["setInitialArgs"]["function"].get<bool>());
        EXPECT_FALSE(exports["run"]["function"].get<bool>());
        EXPECT_EQ(exports["run"]["type"], "OBJECT");
    }
}

TEST_F(Doctor, SaysWhatTheLibraryOfTheOtherWordSizeIs) {
    installLibrary(FOREIGN_LIBRARY);
    const Json d = explainJson(start({program, "--launcher.suppressErrors"}), {}, 1);
    const Json& elf = d["libraryFile"]["elf"];
    EXPECT_FALSE(elf["matchesLauncher"].get<bool>());
    EXPECT_EQ(elf["class"], CORVANE_ELF_CLASS == 1 ? 64 : 32);
    EXPECT_NE(bytes(elf["problem"]).find(std::string("the launcher for ") + CORVANE_ARCH), std::string::npos)
        << elf["problem"];
}

// A launcher of another build cannot be judged by this doctor: status 2,
// and the doctor to use named, the one beside that launcher when there is one.
TEST_F(Doctor, CannotJudgeTheLauncherOfAnotherBuild) {
    support::copyFile(FOREIGN_LIBRARY, program);
    for (const bool besideIt : {false, true}) {
        SCOPED_TRACE(besideIt ? "a corvane-doctor beside it" : "none beside it");
        if (besideIt) support::copyFile(CORVANE_DOCTOR, app + "/corvane-doctor");
        const Json d = explainJson(start({program}), {}, 2);
        EXPECT_EQ(d["verdict"], "cannot judge");
        const Json* finding = findingOf(d, "launcher-other-build");
        ASSERT_NE(finding, nullptr) << d["findings"].dump(2);
        const std::string expectedFix = besideIt ? "run " + app + "/corvane-doctor, the corvane-doctor beside it"
                                                 : std::string("run the corvane-doctor of the ") +
                                                       CORVANE_OTHER_ARCH + " build";
        EXPECT_EQ(bytes((*finding)["fix"]), expectedFix);
        EXPECT_NE(bytes(d["reason"]).find(expectedFix), std::string::npos) << d["reason"];
        EXPECT_FALSE(d["program"]["elf"]["matchesLauncher"].get<bool>());
        const support::Outcome text = support::runProgram(doctorStart(start({program}), {}));
        EXPECT_EQ(text.status, 2);
        EXPECT_NE(text.out.find("Verdict: cannot judge, LAUNCHER is a program for"), std::string::npos)
            << text.out;
    }
}

// Each ELF check fails a library that breaks it, with its own finding, with
// and without --load; with --load the loader refuses it too.
struct ElfCase {
    const char* title;
    void (*lay)(const std::string& library);  // puts the broken library in place
    const char* tag;
};

void PrintTo(const ElfCase& c, std::ostream* os) { *os << c.title; }

class ElfCheck : public Doctor, public ::testing::WithParamInterface<ElfCase> {};

// A copy of a sound library with another e_machine: the same class, another processor.
void layOtherMachine(const std::string& library) {
    std::string bytes = support::readFile(RECORDER_LIBRARY);
    const unsigned short machine = 243;  // EM_RISCV, which no target is
    // e_machine is the 16-bit field at offset 18 of the ELF header in both classes. 243 is 0x00f3,
    // so in little-endian order byte 18 becomes f3 and byte 19 becomes 0. The rest of the file is
    // untouched, which leaves the processor as the only thing to object to.
    bytes[18] = static_cast<char>(machine & 0xff);
    bytes[19] = static_cast<char>(machine >> 8);
    support::writeFile(library, bytes);
}

TEST_P(ElfCheck, FailsALibraryThatBreaksIt) {
    const ElfCase& c = GetParam();
    // The broken file takes the place of the installed library, so the search still ends there and
    // the failure comes from the file's contents.
    c.lay(library);
    for (const Strings& options : {Strings{}, Strings{"--load"}}) {
        SCOPED_TRACE(options.empty() ? "from the file" : "with --load");
        const Json d = explainJson(start({program, "--launcher.suppressErrors"}), options, 1);
        EXPECT_EQ(d["verdict"], "fail");
        // The list must hold this one tag and nothing else: a broken property may not bring
        // further errors in its wake.
        EXPECT_EQ(findingTags(d, "error"), Strings{c.tag});
        const Json* finding = findingOf(d, c.tag);
        ASSERT_NE(finding, nullptr);
        EXPECT_EQ((*finding)["severity"], "error");
        EXPECT_EQ(bytes((*finding)["where"]), library);
        EXPECT_FALSE(bytes((*finding)["fix"]).empty());
        if (!options.empty()) {
            EXPECT_FALSE(d["libraryFile"]["load"]["opened"].get<bool>());
        }
    }
}

// The two executables need separate findings because their ELF types differ: a
// position-independent one is marked ET_DYN, just like a shared library, while one with a fixed
// address is ET_EXEC and can be told by that type alone.
INSTANTIATE_TEST_SUITE_P(
    Doctor, ElfCheck,
    ::testing::Values(
        ElfCase{"other_class", [](const std::string& l) { support::copyFile(FOREIGN_LIBRARY, l); }, "library-wrong-class"},
        ElfCase{"other_machine", layOtherMachine, "library-wrong-machine"},
        ElfCase{"position_independent_executable", [](const std::string& l) { support::copyFile(PIE_ENTRY_PROGRAM, l); },
                "library-is-pie"},
        ElfCase{"fixed_address_executable", [](const std::string& l) { support::copyFile(FIXED_ENTRY_PROGRAM, l); },
                "library-not-shared-object"},
        ElfCase{"not_elf", [](const std::string& l) { support::writeFile(l, "#!/bin/sh\n"); }, "library-not-elf"}),
    support::ByTitle());

// ---- --load in a child -------------------------------------------------------------

TEST_F(Doctor, LoadThatDiesOfASignalIsAFindingAndTheReportIsComplete) {
    installLibrary(MARKER_LIBRARY);
    support::Start s = start({program});
    support::setEnv(s, "DOCTOR_CRASH", "1");
    support::setEnv(s, "DOCTOR_PRINT", "printed while loading\n");
    support::setEnv(s, "DOCTOR_PRINT_ERROR", "and on standard error\n");

    const Json d = explainJson(s, {"--load"}, 1);
    EXPECT_EQ(d["verdict"], "fail");
    EXPECT_TRUE(d["report"].is_null()) << "the launcher would give no report";
    // In a sanitized build the sanitizer takes the signal and ends the
    // process, the launcher's as the helper's, with its exit code and words.
    if (SANITIZED_BUILD) {
        EXPECT_NE(findingOf(d, "load-ended"), nullptr) << d["findings"].dump(2);
        return;
    }
    EXPECT_EQ(d["libraryFile"]["load"]["signal"], SIGBUS);
    EXPECT_EQ(d["launcherEnds"]["signal"], "SIGBUS");
    // What the library wrote on either stream is kept, in the order it was
    // written; under an emulator, the emulator's own line about the signal may follow.
    EXPECT_EQ(bytes(d["libraryFile"]["load"]["printed"]).rfind("printed while loading\nand on standard error\n", 0), 0u)
        << d["libraryFile"]["load"]["printed"];
    const Json* finding = findingOf(d, "load-crashed");
    ASSERT_NE(finding, nullptr) << d["findings"].dump(2);
    EXPECT_NE(bytes((*finding)["message"]).find("the process that opened " + library + " died of SIGBUS"),
              std::string::npos)
        << (*finding)["message"];

    const support::Outcome text = support::runProgram(doctorStart(s, {"--load"}));
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.err, "") << "the library's output stays out of the doctor's own standard error";
    EXPECT_NE(text.out.find("E: load-crashed: the process that opened"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("none: the launcher would die of SIGBUS"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("\nVerdict: fail, the process that opened"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("printed while loading\n"), std::string::npos) << "the library's output is quoted, not mixed in";

    // The file alone looked sound, so without --load the verdict is ok and nothing ran.
    explainJson(s, {}, 0);
}

// A constructor that never returns is stopped after the time limit, which
// --load-timeout sets, and the report is complete.
TEST_F(Doctor, LoadThatHangsIsStoppedAfterTheTimeLimit) {
    installLibrary(MARKER_LIBRARY);
    support::Start s = start({program});
    support::setEnv(s, "DOCTOR_HANG", "1");
    const support::Outcome outcome = support::runProgram(doctorStart(s, {"--json", "--load", "--load-timeout", "1"}), 60);
    ASSERT_FALSE(outcome.timedOut) << "the doctor waited for the hung helper";
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    const Json d = parse(outcome.out);
    EXPECT_TRUE(d["libraryFile"]["load"]["hung"].get<bool>());
    const Json* finding = findingOf(d, "load-hung");
    ASSERT_NE(finding, nullptr) << d["findings"].dump(2);
    EXPECT_NE(bytes((*finding)["message"]).find("did not end within 1 seconds"), std::string::npos)
        << (*finding)["message"];
}

// The helper that opens a library for --load is linked as the launcher is:
// it needs what the launcher needs and no more, so the doctor's own
// libraries (libelf, the C++ run-time) are in neither process.
TEST(LoadHelper, NeedsWhatTheLauncherNeeds) {
    auto needed = [](const std::string& program) {
        const support::Outcome out =
            support::runProgram({.file = "readelf", .argv = {"readelf", "-dW", program}, .workingDir = "", .env = support::testEnvironment()});
        EXPECT_EQ(out.status, 0) << out.err;
        Strings names;
        std::istringstream lines(out.out);
        for (std::string line; std::getline(lines, line);) {
            const size_t at = line.find("Shared library: [");
            if (at != std::string::npos) names.push_back(line.substr(at + 17, line.find(']', at) - at - 17));
        }
        return names;
    };
    const Strings launcher = needed(CORVANE_LAUNCHER);
    EXPECT_EQ(needed(DOCTOR_HELPER), launcher);
    for (const char* name : {"libstdc++.so.6", "libgcc_s.so.1", "libelf.so.1", "libz.so.1"}) {
        EXPECT_EQ(std::count(launcher.begin(), launcher.end(), std::string(name)), 0) << name;
    }
}

// Run as root, --load opens a library as its owner: a library of nobody's
// runs its constructor as nobody, with no other groups and no new
// privileges, and what it writes belongs to nobody; the report says as whom
// it loaded and whose library it is, and that the library belongs to
// someone who is neither root nor the installation's owner. Root's own
// library is opened as root, as the launcher would open it.
TEST_F(Doctor, LoadAsRootRunsAsTheLibrarysOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can become another user";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // Nobody must reach the library and the doctor's helper: both are copied below the root, which all may enter.
    support::makeDirs(root + "/bin");
    support::copyFile(CORVANE_DOCTOR, root + "/bin/corvane-doctor");
    support::copyFile(DOCTOR_HELPER, root + "/bin/" CORVANE_DOCTOR_HELPER);
    const std::string out = root + "/out";
    support::makeDirs(out);
    chmod(out.c_str(), 0777);
    installLibrary(MARKER_LIBRARY);
    for (const bool nobodys : {true, false}) {
        SCOPED_TRACE(nobodys ? "nobody's library" : "root's library");
        ASSERT_EQ(chown(library.c_str(), nobodys ? nobody->pw_uid : 0, nobodys ? nobody->pw_gid : 0), 0);
        const std::string mark = out + (nobodys ? "/nobody.mark" : "/root.mark");
        const std::string credentials = out + (nobodys ? "/nobody.credentials" : "/root.credentials");
        support::Start s = start({program});
        support::setEnv(s, "DOCTOR_MARK", mark);
        support::setEnv(s, "DOCTOR_CREDENTIALS", credentials);
        support::Start d = doctorStart(s, {"--json", "--load"});
        d.file = d.argv[0] = root + "/bin/corvane-doctor";
        const support::Outcome outcome = support::runProgram(d, 60);
        const Json document = parse(outcome.out);
        const Json& load = document["libraryFile"]["load"];
        struct stat made;
        ASSERT_EQ(stat(mark.c_str(), &made), 0) << "the constructor did not run: " << load.dump(2);
        const uid_t uid = nobodys ? nobody->pw_uid : 0;
        const gid_t gid = nobodys ? nobody->pw_gid : 0;
        EXPECT_EQ(made.st_uid, uid);
        EXPECT_EQ(load["asUser"]["uid"], uid);
        EXPECT_EQ(load["libraryOwner"]["uid"], uid);
        EXPECT_EQ(load["becameOwner"], nobodys);
        if (nobodys) {
            EXPECT_EQ(support::readFile(credentials), "uid " + std::to_string(uid) + " gid " + std::to_string(gid) +
                                                          " groups 0 nonewprivs 1\n");
            const Json* owner = findingOf(document, "writable-by-others");
            ASSERT_NE(owner, nullptr) << document["findings"].dump(2);
            EXPECT_NE(bytes((*owner)["message"]).find(library + " belongs to nobody"), std::string::npos)
                << (*owner)["message"];
            EXPECT_EQ((*owner)["severity"], "warning");
        } else {
            EXPECT_EQ(findingOf(document, "writable-by-others"), nullptr) << document["findings"].dump(2);
        }
        const support::Outcome text = support::runProgram([&] {
            support::Start t = d;
            t.argv.erase(std::find(t.argv.begin(), t.argv.end(), "--json"));
            return t;
        }());
        EXPECT_NE(text.out.find(std::string("as                         ") + (nobodys ? "nobody" : "root") + " (uid " +
                                std::to_string(uid) + "); the library belongs to " + (nobodys ? "nobody" : "root")),
                  std::string::npos)
            << text.out;
    }
}

// Where the file alone cannot tell, the loader's answer under --load decides,
// and the difference is a finding of its own: a library path without a '/'
// is the loader's to look for, and it finds libm.so.6, which has no entry
// points. The C library's own part is in every run-time the tests run on.
TEST_F(Doctor, LoadDecidesWhereTheFileAloneCannotTell) {
    const support::Start s = start({program, "--launcher.suppressErrors", "--launcher.library", "libm.so.6"});
    const Json plain = explainJson(s, {}, 1);
    EXPECT_EQ(findingTags(plain, "error"), Strings{"library-bare-name"});
    EXPECT_EQ(findingTags(plain, "warning"), Strings{});

    const Json loaded = explainJson(s, {"--load"}, 1);
    EXPECT_EQ(findingTags(loaded, "error"), Strings{"entry-point-missing"});
    EXPECT_EQ(findingTags(loaded, "warning"), Strings{"load-disagrees"});
    EXPECT_TRUE(loaded["libraryFile"]["load"]["opened"].get<bool>());
    EXPECT_EQ(loaded["failure"], "entryPoint");
}

// A needed library that cannot be looked for without running code (an
// LD_LIBRARY_PATH entry with $ORIGIN, when the launcher's folder is not
// known) leaves the launch unjudged: no "ok", status 2, and the reason says
// why; --load then settles it, and the warning goes.
TEST_F(Doctor, NeededLibraryNotCheckedLeavesTheLaunchUnjudged) {
    installLibrary(NEEDS_LEAF_LIBRARY);
    support::makeDirs(root + "/libs");
    support::copyFile(LEAF_LIBRARY, root + "/libs/libdeps_leaf.so");
    support::Start s = start({"corvane", "--launcher.library", library});
    support::setEnv(s, "LD_LIBRARY_PATH", "$ORIGIN/lib:" + root + "/libs");
    support::setEnv(s, "PATH", "/nonexistent");
    const Json d = explainJson(s, {}, 2);
    EXPECT_EQ(d["verdict"], "cannot judge");
    EXPECT_TRUE(d["launcherEnds"].is_null());
    // libdeps_leaf.so and the C library, which the program has not loaded, are both looked for there (and
    // the sanitizers' run-times in a sanitized build).
    EXPECT_EQ(findingTags(d, "error"), Strings{});
    const Strings warnings = findingTags(d, "warning");
    const auto unchecked = std::count(warnings.begin(), warnings.end(), "dependency-not-checked");
    EXPECT_GE(unchecked, 2) << d["findings"].dump(2);
    EXPECT_NE(bytes(d["reason"]).find(std::to_string(unchecked) +
                                      " parts of the library's load could not be checked without running code"),
              std::string::npos)
        << d["reason"];
    bool listed = false;
    for (const Json& dependency : d["libraryFile"]["dependencies"]) {
        if (dependency["name"] == "libdeps_leaf.so") listed = dependency["status"] == "not checked";
    }
    EXPECT_TRUE(listed) << d["libraryFile"]["dependencies"].dump(2);
    const Json loaded = explainJson(s, {"--load"}, 0);
    EXPECT_EQ(loaded["verdict"], "ok");
    EXPECT_EQ(findingOf(loaded, "dependency-not-checked"), nullptr);
}

// A permission failure names the owner, the mode and the effective user, for
// the library file, the plugins folder and the configuration file.
TEST_F(Doctor, PermissionFailureNamesOwnerModeAndUser) {
    const std::string probe = root + "/probe";
    support::writeFile(probe, "");
    chmod(probe.c_str(), 0);
    const support::Unprivileged how = support::unprivileged(probe);
    if (!how.possible) GTEST_SKIP() << how.reason;
    // Run as nobody, the doctor must lie where nobody may reach it.
    const std::string copy = root + "/corvane-doctor";
    support::copyFile(CORVANE_DOCTOR, copy);
    support::copyFile(DOCTOR_HELPER, root + "/" CORVANE_DOCTOR_HELPER);
    writeIni("-Dx=1\n");
    struct Row {
        const char* title;
        std::string path;  // made mode 000 for the row
        const char* tag;
        std::string words;  // a part of the finding's message
    };
    const std::string plugins = app + "/plugins";
    for (const Row& row : {Row{"library", library, "library-unreadable", library + " cannot be read: owner "},
                           Row{"plugins", plugins, "plugins-unreadable", plugins + " cannot be listed: owner "},
                           Row{"configuration", program + ".ini", "ini-unreadable",
                               program + ".ini cannot be read: owner "}}) {
        SCOPED_TRACE(row.title);
        chmod(row.path.c_str(), 0);
        support::Start s = doctorStart(start({program, "--launcher.suppressErrors"}), {"--json"});
        s.file = s.argv[0] = copy;
        if (!how.wrapper.empty()) {
            s.file = how.wrapper[0];
            s.argv.insert(s.argv.begin(), how.wrapper.begin(), how.wrapper.end());
        }
        const support::Outcome outcome = support::runProgram(s);
        chmod(row.path.c_str(), row.path == plugins ? 0755 : 0644);
        const Json d = parse(outcome.out);
        const Json* finding = findingOf(d, row.tag);
        ASSERT_NE(finding, nullptr) << d["findings"].dump(2);
        const std::string message = bytes((*finding)["message"]);
        EXPECT_NE(message.find(row.words), std::string::npos) << message;
        EXPECT_NE(message.find("mode 0000; the doctor runs as uid "), std::string::npos) << message;
    }
}

// ---- Whether the report reaches the user ----------------------------------------------

struct ToolkitCase {
    const char* title;
    const char* standins;    // the stand-in toolkit folder found first, or "" for the installed toolkit
    const char* display;     // DISPLAY, or "" for none
    bool bound;              // the toolkit binds
    bool reaches;            // the dialog would be shown
    const char* missingFile; // the library that lacks a name, or ""
    const char* missingName;
    const char* unopened;    // a library that does not open, or ""
    const char* tag;         // the finding about the dialog, or ""
};

void PrintTo(const ToolkitCase& c, std::ostream* os) { *os << c.title; }

class Toolkit : public Doctor, public ::testing::WithParamInterface<ToolkitCase> {};

TEST_P(Toolkit, SaysWhetherTheDialogCanBeShown) {
    const ToolkitCase& c = GetParam();
    if (*c.standins == '\0' && *CORVANE_NO_TOOLKIT_REASON != '\0') {
        GTEST_SKIP() << "the installed toolkit: " << CORVANE_NO_TOOLKIT_REASON;
    }
    installLibrary("");
    support::Start s = start({program, "-name", "Shown"});
    if (*c.standins != '\0') support::setEnv(s, "LD_LIBRARY_PATH", std::string(STANDIN_ROOT) + "/" + c.standins);
    if (*c.display != '\0') support::setEnv(s, "DISPLAY", c.display);
    // The tests may run as root, where the doctor starts the toolkit only when asked.
    const Json d = explainJson(s, {"--start-toolkit"}, 1);
    const Json& report = d["report"];
    ASSERT_TRUE(report.is_object()) << d.dump(2);
    EXPECT_EQ(report["to"], "dialog");
    EXPECT_EQ(bytes(report["text"]),
              "The Shown executable launcher was unable to locate its \ncompanion shared library.");
    const Json& toolkit = report["toolkit"];
    EXPECT_EQ(toolkit["bound"].get<bool>(), c.bound) << toolkit.dump(2);
    EXPECT_EQ(report["reachesUser"].get<bool>(), c.reaches) << toolkit.dump(2);
    if (*c.missingName != '\0') {
        EXPECT_EQ(toolkit["missingName"]["file"], c.missingFile);
        EXPECT_EQ(toolkit["missingName"]["name"], c.missingName);
    } else {
        EXPECT_TRUE(toolkit["missingName"].is_null()) << toolkit.dump(2);
    }
    bool unopenedSeen = false;
    for (const Json& opened : toolkit["libraries"]) {
        if (!opened["failure"].is_null()) unopenedSeen = unopenedSeen || opened["file"] == c.unopened;
    }
    EXPECT_EQ(unopenedSeen, *c.unopened != '\0') << toolkit.dump(2);
    EXPECT_EQ(toolkit["display"].is_null(), *c.display == '\0');
    EXPECT_EQ(findingTags(d, "warning"), *c.tag != '\0' ? Strings{c.tag} : Strings{});

    const support::Outcome text = support::runProgram(doctorStart(s, {"--start-toolkit"}));
    const char* expected = c.reaches ? "The dialog would be shown here"
                                     : "the launcher would end with status 1 and show nothing. "
                                       "--launcher.suppressErrors puts the report on standard error";
    EXPECT_NE(text.out.find(expected), std::string::npos) << text.out;
}

INSTANTIATE_TEST_SUITE_P(
    Doctor, Toolkit,
    ::testing::Values(
        ToolkitCase{"installed_toolkit_without_display", "", "", true, false, "", "", "", "no-display"},
        ToolkitCase{"display_that_does_not_answer", "", ":4093", true, false, "", "", "", "display-not-answering"},
        ToolkitCase{"toolkit_that_starts", "recording", "", true, true, "", "", "", ""},
        ToolkitCase{"xlib_without_its_names", "nox11", "", false, false, "libX11.so.6", "XGetSelectionOwner", "",
                    "toolkit-incomplete"},
        ToolkitCase{"gtk_missing_a_name", "partialgtk", "", false, false, "libgtk-x11-2.0.so.0",
                    "gtk_scrolled_window_set_policy", "", "toolkit-incomplete"},
        ToolkitCase{"gtk_that_does_not_open", "brokengtk", "", false, false, "", "", "libgtk-x11-2.0.so.0",
                    "toolkit-unloadable"}),
    support::ByTitle());

// ---- The entry search ------------------------------------------------------------------

TEST_F(Doctor, ListsEveryEntryOfTheSearchWithItsVersionAndVerdict) {
    const std::string arch = CORVANE_ARCH;
    const std::string prefix = CORVANE_FRAGMENT_PREFIX + arch;
    const std::string other = std::string(CORVANE_FRAGMENT_PREFIX) + CORVANE_OTHER_ARCH;
    const std::string plugins = app + "/plugins/";
    for (const std::string& folder : Strings{prefix + "_1.0.0.rc1", prefix + "_1.2.0.rc2", prefix + "_1.10.0",
                                      other + "_1.20.0", CORVANE_FRAGMENT_PREFIX "ppc_1.30.0", prefix,
                                      prefix + "_1"}) {
        support::makeDirs(plugins + folder);
    }
    support::writeFile(plugins + CORVANE_FRAGMENT_FAMILY "_1.0.0.rc1.jar", "");
    support::makeSymlink(root + "/nowhere", plugins + prefix + "_0.5.0");
    const std::string chosenFragment = plugins + prefix + "_1.10.0/";
    for (const char* file : {"corvane_98.so", "corvane_104.so", "corvane_104.so_old"}) {
        support::copyFile(RECORDER_LIBRARY, chosenFragment + file);
    }
    support::writeFile(chosenFragment + "corvane_104", "");
    support::writeFile(chosenFragment + "notes.txt", "");

    const Json d = explainJson(start({program}), {}, 0);
    const Json& searches = d["librarySearch"]["searches"];
    ASSERT_EQ(searches.size(), 2u) << searches.dump(2);
    std::map<std::string, std::string> verdicts;
    for (const Json& search : searches) {
        for (const Json& entry : search["entries"]) verdicts[bytes(entry["name"])] = bytes(entry["verdict"]);
    }
    const std::map<std::string, std::string> expected = {
        {".", "not a versioned name"},
        {"..", "not a versioned name"},
        {prefix + "_1.0.0", "older"},
        {prefix + "_1.0.0.rc1", "older"},
        {prefix + "_1.2.0.rc2", "older"},
        {prefix + "_1.10.0", "chosen"},
        {prefix + "_0.5.0", "older"},
        {other + "_1.20.0", "not this platform's fragment"},
        {CORVANE_FRAGMENT_PREFIX "ppc_1.30.0", "not this platform's fragment"},
        {prefix, "not a versioned name"},
        {prefix + "_1", "not a versioned name"},
        {CORVANE_FRAGMENT_FAMILY "_1.0.0.rc1.jar", "not a versioned name"},
        {"corvane_98.so", "older"},
        {"corvane_104", "not a versioned name"},
        {"notes.txt", "not a versioned name"},
    };
    for (const auto& [name, verdict] : expected) EXPECT_EQ(verdicts[name], verdict) << name;

    // Of the two equal library versions the one delivered first is chosen.
    std::vector<std::string> equalOnes;
    for (const Json& entry : searches[1]["entries"]) {
        const std::string name = bytes(entry["name"]);
        if (name == "corvane_104.so" || name == "corvane_104.so_old") equalOnes.push_back(bytes(entry["verdict"]));
    }
    EXPECT_EQ(equalOnes, (Strings{"chosen", "equal, later in the folder"}));
    EXPECT_EQ(bytes(searches[0]["chosen"]), prefix + "_1.10.0");

    for (const Json& entry : searches[0]["entries"]) {
        if (bytes(entry["name"]) == prefix + "_1.2.0.rc2") {
            EXPECT_EQ(entry["version"]["segments"], Json::array({1, 2, 0}));
            EXPECT_EQ(entry["version"]["qualifier"], "rc2");
        }
        if (bytes(entry["name"]) == prefix + "_0.5.0") {
            EXPECT_EQ(entry["statError"], "No such file or directory") << "a dangling link is unreadable";
        }
    }
}

// ---- The text report ----------------------------------------------------------------

TEST_F(Doctor, TextReportListsWhereItLookedInOrder) {
    installLibrary("");
    support::makeDirs(root + "/bin");
    support::makeSymlink(program, root + "/bin/corvane");
    support::Start s = start({"corvane", "--launcher.suppressErrors"});
    support::setEnv(s, "PATH", root + "/none:" + root + "/bin");
    const support::Outcome text = support::runProgram(doctorStart(s, {}));
    EXPECT_EQ(text.status, 1);
    const std::string& out = text.out;
    const size_t first = out.find(root + "/none/corvane\"  no: No such file or directory");
    const size_t second = out.find(root + "/bin/corvane\"  found, a regular file");
    const size_t link = out.find("\"" + root + "/bin/corvane\" → \"" + program + "\"\n");
    const size_t searched = out.find("in order:\n    \"" + app + "/plugins\"\n");
    const size_t report = out.find("    | Corvane:\n    | The Corvane executable launcher was unable to locate its \n");
    const size_t verdict = out.find("Verdict: fail, no companion library was located: there is no plugins folder");
    for (size_t at : {first, second, link, searched, report, verdict}) EXPECT_NE(at, std::string::npos) << out;
    EXPECT_LT(first, second);
    EXPECT_LT(searched, report);
    EXPECT_LT(report, verdict);
}

}  // namespace
}  // namespace doctor
