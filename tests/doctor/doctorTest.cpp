// SPDX-License-Identifier: MIT
// corvane-doctor's own behaviour: the lint of the configuration file, JSON
// that stays valid for texts that are not UTF-8, the exit statuses and usage
// errors, colour only on a terminal, --load and the library's constructors,
// the ELF checks, and whether the launcher's report would reach the user
// with the toolkit and window system at hand.
#include <errno.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "doctorSupport.h"
#include "launcher.h"

namespace doctor {
namespace {

using support::Launcher;

template <size_t N>
std::string withNuls(const char (&text)[N]) {
    return std::string(text, N - 1);
}

// Explains the launcher's start with --json and reads the document.
class Doctor : public Launcher {
protected:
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
    Strings expected;   // "line N: " and a part of its warning, one per warning
};

void PrintTo(const LintCase& c, std::ostream* os) { *os << c.title; }

class Lint : public Doctor, public ::testing::WithParamInterface<LintCase> {};

TEST_P(Lint, WarnsAboutTheLinesThatNeedIt) {
    const LintCase& c = GetParam();
    writeIni(c.ini);
    Strings argv{program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const Json d = explainJson(start(argv));
    const Strings warnings = lintWarnings(d);
    EXPECT_EQ(warnings.size(), c.expected.size()) << ::testing::PrintToString(warnings);
    for (const std::string& expected : c.expected) {
        const std::string where = expected.substr(0, expected.find(": ") + 2);
        const std::string what = expected.substr(where.size());
        bool found = false;
        for (const std::string& w : warnings) found = found || (w.rfind(where, 0) == 0 && w.find(what) != std::string::npos);
        EXPECT_TRUE(found) << "no warning " << expected << " among " << ::testing::PrintToString(warnings);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Doctor, Lint,
    ::testing::Values(
        LintCase{"clean_file", "# comment\n-Dx=1\n\n   \n-name\nFoo\n-vmargs\n", {}, {}},
        LintCase{"leading_blanks", "  -vmargs\n\t-Dx\n", {},
                 {"line 1: leading blanks are kept: the argument starts with 2 blanks, so it is not the option -vmargs",
                  "line 2: leading blanks are kept: the argument starts with 1 blank"}},
        LintCase{"looks_like_two_arguments", "-Dkey=a b\n-Xmx1g\t-Xms1g\nplain text\n", {},
                 {"line 1: looks like two arguments", "line 2: looks like two arguments"}},
        LintCase{"option_without_value_line", "-Dx\n-name\n", {}, {"line 2: -name on the last line has no value line"}},
        LintCase{"library_option_without_value_line", "--Launcher.Library", {},
                 {"line 1: --launcher.library on the last line has no value line"}},
        LintCase{"launcher_ini_in_the_file", "--launcher.ini\nother.ini\n", {},
                 {"line 1: --launcher.ini has no effect in the file"}},
        LintCase{"byte_order_mark_before_a_comment", "\xEF\xBB\xBF# comment\n", {},
                 {"line 1: byte-order mark, which becomes part of the first argument: this comment is read as an "
                  "argument"}},
        LintCase{"byte_order_mark_before_an_option", "\xEF\xBB\xBF-vmargs\n-Xmx1g\n", {},
                 {"line 1: it is not taken for the option -vmargs"}},
        LintCase{"nul_byte", withNuls("-Da\0b\n\0hidden\n"), {},
                 {"line 1: a NUL byte at column 4: the rest of the line is dropped",
                  "line 2: a NUL byte at column 1"}},
        LintCase{"options_that_the_command_line_overrides", "-name\nFile\n--launcher.library\n/x\n",
                 {"-NAME", "Command", "--launcher.library", "/y"},
                 {"line 1: the command line's -NAME (entry 1) overrides it",
                  "line 3: the command line's --launcher.library (entry 3) overrides it"}},
        LintCase{"vmargs_that_the_command_line_overrides", "a\n-vmargs\n-Xa\n-Xb\n", {"-vmargs", "-Xc"},
                 {"line 2: the command line's -vmargs (entry 1) overrides it: the file's VM arguments (lines 3, 4)",
                  "line 3: dropped", "line 4: dropped"}},
        LintCase{"arguments_after_the_files_vmargs", "-vmargs\n-Xmx1g\n-name\nX\n", {},
                 {"line 2: a VM argument", "line 3: this launcher option has no effect", "line 4: a VM argument"}},
        LintCase{"value_line_that_spells_an_option", "-name\n-vmargs\n-Xmx1g\n", {},
                 {"line 1: the next line, -vmargs, is taken as -name's value"}}),
    support::ByTitle());

// ---- JSON and texts that are not UTF-8 ---------------------------------------------

TEST_F(Doctor, JsonStaysValidForTextsThatAreNotUtf8) {
    const std::string fragmentName =
        std::string("org.corvane.talmira.launcher.gtk.linux.") + CORVANE_ARCH + "_9.0.0.\xff\xfe";
    const std::string chosen = app + "/plugins/" + fragmentName + "/corvane_1.0.0.\xc3\x28.so";
    support::makeDirs(app + "/plugins/" + fragmentName);
    support::copyFile(RECORDER_LIBRARY, chosen);
    writeIni(withNuls("-Dbad=\x80\x01\"\\\t\n-Dgood=Caf\xc3\xa9\n"));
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
    const char* out;  // a part of standard output, or ""
    const char* err;  // a part of standard error, or ""
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.title; }

class ExitStatus : public Doctor, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ExitStatus, SaysHowTheLaunchWouldEnd) {
    const StatusCase& c = GetParam();
    if (c.removePlugins) installLibrary("");
    support::Start s = start({});
    s.file = CORVANE_DOCTOR;
    s.argv = {CORVANE_DOCTOR};
    for (const std::string& arg : c.doctorArgs) s.argv.push_back(arg == "{program}" ? program : arg);
    const support::Outcome outcome = support::runProgram(s);
    EXPECT_EQ(outcome.status, c.status) << outcome.out << outcome.err;
    EXPECT_NE(outcome.out.find(c.out), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
    if (c.status == 2) {
        EXPECT_EQ(outcome.out, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Doctor, ExitStatus,
    ::testing::Values(
        StatusCase{"help", {"--help"}, false, 0, "Usage: corvane-doctor [--json] [--load] [--] LAUNCHER", ""},
        StatusCase{"launch_reaches_run", {"{program}"}, false, 0, "Verdict: ok", ""},
        StatusCase{"launch_reaches_run_as_json", {"--json", "--load", "{program}"}, false, 0, "\"verdict\": \"ok\"", ""},
        StatusCase{"launch_ends_with_a_report", {"{program}", "--launcher.suppressErrors"}, true, 1, "Verdict: fail",
                   ""},
        StatusCase{"launcher_named_like_an_option", {"--", "-x"}, false, 1, "\"-x\"", ""},
        StatusCase{"arguments_of_the_launch_are_not_the_doctors", {"{program}", "--json", "--help"}, false, 0,
                   "Verdict: ok", ""},
        StatusCase{"no_launcher", {}, false, 2, "", "no LAUNCHER to explain"},
        StatusCase{"only_options", {"--json", "--load"}, false, 2, "", "no LAUNCHER to explain"},
        StatusCase{"only_the_separator", {"--json", "--"}, false, 2, "", "no LAUNCHER to explain"},
        StatusCase{"unknown_option", {"--colour", "{program}"}, false, 2, "", "unknown option --colour"}),
    support::ByTitle());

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

    EXPECT_EQ(support::runProgram(s).out.find(escape), std::string::npos) << "colour in a pipe";
    const std::string onTerminal = runOnTerminal(s);
    EXPECT_NE(onTerminal.find("Verdict"), std::string::npos) << onTerminal;
    EXPECT_NE(onTerminal.find(escape), std::string::npos) << "no colour on a terminal";

    support::Start noColor = s;
    support::setEnv(noColor, "NO_COLOR", "1");
    const std::string plain = runOnTerminal(noColor);
    EXPECT_NE(plain.find("Verdict"), std::string::npos) << plain;
    EXPECT_EQ(plain.find(escape), std::string::npos) << "colour despite NO_COLOR";
}

// ---- --load and the library's code ----------------------------------------------------

TEST_F(Doctor, RunsNoneOfTheLibrarysCodeUnlessLoadIsGiven) {
    installLibrary(MARKER_LIBRARY);
    const std::string mark = root + "/mark";
    support::Start s = start({program});
    support::setEnv(s, "DOCTOR_MARK", mark);

    const Json plain = explainJson(s, {}, 0);
    EXPECT_TRUE(plain["libraryFile"]["load"].is_null());
    EXPECT_EQ(support::readFile(mark), "") << "the doctor ran the library's code without --load";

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

TEST_F(Doctor, SaysWhenTheLauncherIsOfAnotherPlatform) {
    support::copyFile(FOREIGN_LIBRARY, program);
    const Json d = explainJson(start({program}));
    ASSERT_EQ(d["notes"].size(), 1u) << d["notes"];
    EXPECT_NE(bytes(d["notes"][0]).find("Use the corvane-doctor of LAUNCHER's own build"), std::string::npos);
    EXPECT_FALSE(d["program"]["elf"]["matchesLauncher"].get<bool>());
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
    const Json d = explainJson(s, {}, 1);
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

    const support::Outcome text = support::runProgram(doctorStart(s, {}));
    const char* expected = c.reaches ? "The dialog would be shown here"
                                     : "the launcher would end with status 1 and show nothing. "
                                       "--launcher.suppressErrors puts the report on standard error";
    EXPECT_NE(text.out.find(expected), std::string::npos) << text.out;
}

INSTANTIATE_TEST_SUITE_P(
    Doctor, Toolkit,
    ::testing::Values(
        ToolkitCase{"installed_toolkit_without_display", "", "", true, false, "", "", ""},
        ToolkitCase{"display_that_does_not_answer", "", ":4093", true, false, "", "", ""},
        ToolkitCase{"toolkit_that_starts", "recording", "", true, true, "", "", ""},
        ToolkitCase{"xlib_without_its_names", "nox11", "", false, false, "libX11.so.6", "XGetSelectionOwner", ""},
        ToolkitCase{"gtk_missing_a_name", "partialgtk", "", false, false, "libgtk-x11-2.0.so.0",
                    "gtk_scrolled_window_set_policy", ""},
        ToolkitCase{"gtk_that_does_not_open", "brokengtk", "", false, false, "", "", "libgtk-x11-2.0.so.0"}),
    support::ByTitle());

// ---- The entry search ------------------------------------------------------------------

TEST_F(Doctor, ListsEveryEntryOfTheSearchWithItsVersionAndVerdict) {
    const std::string arch = CORVANE_ARCH;
    const std::string prefix = "org.corvane.talmira.launcher.gtk.linux." + arch;
    const std::string other = std::string("org.corvane.talmira.launcher.gtk.linux.") + CORVANE_OTHER_ARCH;
    const std::string plugins = app + "/plugins/";
    for (const std::string& folder : Strings{prefix + "_1.0.0.rc1", prefix + "_1.2.0.rc2", prefix + "_1.10.0",
                                      other + "_1.20.0", "org.corvane.talmira.launcher.gtk.linux.ppc_1.30.0", prefix,
                                      prefix + "_1"}) {
        support::makeDirs(plugins + folder);
    }
    support::writeFile(plugins + "org.corvane.talmira.launcher_1.0.0.rc1.jar", "");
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
        {"org.corvane.talmira.launcher.gtk.linux.ppc_1.30.0", "not this platform's fragment"},
        {prefix, "not a versioned name"},
        {prefix + "_1", "not a versioned name"},
        {"org.corvane.talmira.launcher_1.0.0.rc1.jar", "not a versioned name"},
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
    const size_t first = out.find(root + "/none/corvane  no: No such file or directory");
    const size_t second = out.find(root + "/bin/corvane  found, a regular file");
    const size_t link = out.find(root + "/bin/corvane → " + program + "\n");
    const size_t searched = out.find("in order:\n    " + app + "/plugins\n");
    const size_t report = out.find("    | Corvane:\n    | The Corvane executable launcher was unable to locate its \n");
    const size_t verdict = out.find("Verdict: fail, no companion library was located: there is no plugins folder");
    for (size_t at : {first, second, link, searched, report, verdict}) EXPECT_NE(at, std::string::npos) << out;
    EXPECT_LT(first, second);
    EXPECT_LT(searched, report);
    EXPECT_LT(report, verdict);
}

}  // namespace
}  // namespace doctor
