// SPDX-License-Identifier: MIT
// Real launches of this build's launcher under valgrind's memory checker: a
// successful launch that merges a configuration file, each failure path, a
// companion library that reads what it was handed after main has returned or
// as it is closed after run, a large configuration file and a large, deep plugins tree. Each must end as
// it does without the checker, and the checker must report nothing: no
// invalid access, no use of uninitialised memory, no block left without a
// pointer to it.
#include <string>

#include <gtest/gtest.h>

#include "launcher.h"

namespace {

using namespace support;

// What a case's set-up hands the test: the launcher's vector and its defined outcome.
struct Checked {
    Strings argv;
    Expected expected;
    std::string verdict = "";  // what the keeping companion library must write, when it is installed
};

class Valgrind;

struct ValgrindCase {
    const char* title;
    Checked (*prepare)(Valgrind& t);
};

void PrintTo(const ValgrindCase& c, std::ostream* os) { *os << c.title; }

class Valgrind : public support::Launcher, public ::testing::WithParamInterface<ValgrindCase> {
public:
    using support::Launcher::app;
    using support::Launcher::fragment;
    using support::Launcher::installLibrary;
    using support::Launcher::library;
    using support::Launcher::program;
    using support::Launcher::root;
    using support::Launcher::verdictPath;
    using support::Launcher::writeIni;
};

Checked successfulMerge(Valgrind& t) {
    t.writeIni("a\n-vmargs\n-Xfile\n");
    const Strings argv{t.program, "b", "-vmargs", "-Xcommand"};
    return {argv, launched(argv, t.library, {t.program, "a", "b"}, Strings{"-Xcommand"})};
}

Checked notLocatedReport(Valgrind& t) {
    t.installLibrary("");
    return {{t.program, "--launcher.suppressErrors"}, notLocated("Corvane")};
}

Checked notOpenedReport(Valgrind& t) {
    support::writeFile(t.library, "not a shared library\n");
    return {{t.program, "--launcher.suppressErrors"}, notOpened("Corvane")};
}

Checked withoutSetInitialArgs(Valgrind& t) {
    t.installLibrary(RECORDER_WITHOUT_SET_ARGS);
    Expected expected;
    expected.status = 1;
    expected.err = support::entryReport("Corvane");
    return {{t.program, "--launcher.suppressErrors"}, expected};
}

Checked withoutRun(Valgrind& t) {
    t.installLibrary(RECORDER_WITHOUT_RUN);
    const Strings argv{t.program, "--launcher.suppressErrors"};
    Expected expected;
    expected.status = 1;
    expected.err = support::entryReport("Corvane");
    expected.calls = {"setInitialArgs"};
    expected.initialArgs = argv;
    expected.library = t.library;
    return {argv, expected};
}

Checked dialogWithoutDisplay(Valgrind& t) {
    // The toolkit is loaded for the dialog and cannot start without a display:
    // nothing is shown or printed.
    t.installLibrary("");
    Expected expected;
    expected.status = 1;
    return {{t.program}, expected};
}

// The keeping library has no run and is never closed; its destructor reads
// everything setInitialArgs received while the process exits, so a string
// released by main is an invalid read.
Checked keptAfterReport(Valgrind& t, bool suppressed) {
    t.installLibrary(KEEPER_LIBRARY);
    Strings argv{t.program, "-name", "Foo"};
    if (suppressed) argv.push_back("--launcher.suppressErrors");
    argv.insert(argv.end(), {"-vmargs", "-Xkept"});
    Expected expected;
    expected.status = 1;
    if (suppressed) expected.err = support::entryReport("Foo");
    return {argv, expected, "checked " + std::to_string(argv.size() + 1) + " strings: intact\n"};
}

Checked keptAfterSuppressedReport(Valgrind& t) { return keptAfterReport(t, true); }

Checked keptAfterDialog(Valgrind& t) { return keptAfterReport(t, false); }

// The keeping library with run is closed after run returned; its destructor
// reads what setInitialArgs received inside that, so a string released
// before the library is closed is an invalid read.
Checked keptUntilClosed(Valgrind& t) {
    t.installLibrary(KEEPER_WITH_RUN_LIBRARY);
    const Strings argv{t.program, "-name", "Foo", "-vmargs", "-Xkept"};
    Expected expected;
    return {argv, expected, "checked " + std::to_string(argv.size() + 1) + " strings: intact\n"};
}

Checked largeConfiguration(Valgrind& t) {
    std::string text;
    Strings run{t.program};
    for (int i = 0; i < 100000; ++i) {
        run.push_back("-Dline" + std::to_string(i) + "=" + std::string(i % 50, 'v'));
        text += run.back() + (i % 3 == 0 ? "  \r\n" : "\n");
        if (i % 1000 == 0) text += "# comment\n\n";
    }
    t.writeIni(text);
    return {{t.program}, launched({t.program}, t.library, run)};
}

Checked deepPluginsTree(Valgrind& t) {
    // 1,000 lower fragments, each holding a chain of folders with library
    // files at every level, and 1,000 lower library files beside the one used.
    const std::string fragmentName = CORVANE_FRAGMENT;
    const std::string prefix = fragmentName.substr(0, fragmentName.rfind('_'));
    for (int i = 0; i < 1000; ++i) {
        std::string folder = t.app + "/plugins/" + prefix + "_0." + std::to_string(i) + ".0";
        for (int depth = 0; depth < 8; ++depth) {
            support::makeDirs(folder);
            support::writeFile(folder + "/corvane_9.9.so", "");
            folder += "/org_" + std::to_string(depth) + ".d";
        }
        support::writeFile(t.fragment + "/corvane_0." + std::to_string(i) + ".so", "");
    }
    return {{t.program}, launched({t.program}, t.library, {t.program})};
}

const ValgrindCase valgrindCases[] = {
    {"successful_launch_with_merge", successfulMerge},
    {"library_not_located", notLocatedReport},
    {"library_not_opened", notOpenedReport},
    {"no_set_initial_args", withoutSetInitialArgs},
    {"no_run", withoutRun},
    {"dialog_without_display", dialogWithoutDisplay},
    {"kept_after_suppressed_report", keptAfterSuppressedReport},
    {"kept_after_dialog", keptAfterDialog},
    {"kept_until_closed_after_run", keptUntilClosed},
    {"configuration_of_100000_lines", largeConfiguration},
    {"deep_plugins_tree", deepPluginsTree},
};

TEST_P(Valgrind, LaunchHasNoMemoryErrors) {
    const std::string valgrind = VALGRIND;
    if (!std::string(EMULATED_REASON).empty()) GTEST_SKIP() << "valgrind's memory checker: " << EMULATED_REASON;
    if (valgrind.empty()) GTEST_SKIP() << "valgrind is not installed";
    const Checked checked = GetParam().prepare(*this);
    if (::testing::Test::HasFailure()) return;

    const std::string log = root + "/valgrind.log";
    support::Start s = start({valgrind, "-q", "--error-exitcode=99", "--leak-check=full", "--show-leak-kinds=definite",
                             "--errors-for-leak-kinds=definite", "--log-file=" + log});
    s.file = valgrind;
    s.argv.insert(s.argv.end(), checked.argv.begin(), checked.argv.end());
    const support::Outcome outcome = support::runProgram(s, 240);
    expectOutcome(outcome, record(), checked.expected);
    if (!checked.verdict.empty()) {
        EXPECT_EQ(support::readFile(verdictPath), checked.verdict);
    }
    EXPECT_EQ(support::readFile(log), "") << "valgrind reported errors";
}

INSTANTIATE_TEST_SUITE_P(Hardening, Valgrind, ::testing::ValuesIn(valgrindCases), support::ByTitle());

}  // namespace
