// SPDX-License-Identifier: MIT
// The error dialog end to end: the built launcher runs from a temporary
// installation without a companion library (or with a tiny one from this
// folder) under a private Xvfb server, and xdotool finds, reads and closes
// the dialog. Every wait is bounded and a launcher left running is killed.
#include <sys/wait.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "display.h"
#include "launcher.h"

namespace {

using namespace support;

// The launcher alone in its folder: no plugins folder, so it cannot locate
// its companion library by itself. Runs get a locale that every machine has,
// so the toolkit has nothing to warn about.
class Installation : public Launcher {
  protected:
    void SetUp() override {
        Launcher::SetUp();
        installLibrary("");
    }

    void TearDown() override {
        stopProgram(launcher);
        Launcher::TearDown();
    }

    Start launcherStart(const Strings& args) const {
        Strings argv = {program};
        argv.insert(argv.end(), args.begin(), args.end());
        Start s = start(argv);
        setEnv(s, "LANG", "C.UTF-8");
        return s;
    }

    Child launcher;  // a launcher started in the background; stopped after the test
};

// An installation and a private X server for it.
class DialogTest : public Installation {
  protected:
    void SetUp() override {
        Installation::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(startXServer(server)) << "no Xvfb server could be started";
    }

    void TearDown() override {
        stopProgram(launcher);
        stopXServer(server);
        Installation::TearDown();
    }

    Start displayStart(const Strings& args) const {
        Start s = launcherStart(args);
        setEnv(s, "DISPLAY", ":" + std::to_string(server.display));
        return s;
    }

    XServer server;  // stopped after the test
};

enum class Dismissal { closeButton, escapeKey };

struct DialogCase {
    const char* label;
    Strings args;                   // launcher arguments; {withoutEntry} stands for the library without setInitialArgs
    std::string title;              // the official name
    Dismissal dismissal;
};

void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.label; }

class DialogShown : public DialogTest, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(DialogShown, StaysUntilClosedThenTheLauncherEndsWithStatusOne) {
    if (*CORVANE_NO_TOOLKIT_REASON != '\0') GTEST_SKIP() << "the installed toolkit: " << CORVANE_NO_TOOLKIT_REASON;
    const DialogCase& c = GetParam();
    Strings args;
    for (const std::string& a : c.args) args.push_back(expand(a, {{"withoutEntry", RECORDER_WITHOUT_SET_ARGS}}));
    launcher = startProgram(displayStart(args));
    ASSERT_GT(launcher.pid, 0);

    const std::string window = waitForWindow(server, launcher, exactPattern(c.title));
    if (window.empty()) {
        const bool running = isRunning(launcher);
        const Outcome ended = finishProgram(launcher, 1000);
        FAIL() << "no dialog titled '" << c.title << "'; the launcher " << (running ? "still ran" : "ended")
               << "; its stderr: " << ended.err;
    }
    // The title is set as given, '%' and all, and the toolkit was started with
    // the official name as its program name, which names the window's class.
    EXPECT_EQ(xdotool(server, {"getwindowname", window}), c.title + "\n");
    EXPECT_NE(xdotool(server, {"search", "--classname", exactPattern(c.title)}).find(window + "\n"),
              std::string::npos);
    // The launcher waits in the dialog until it is closed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(isRunning(launcher));

    if (c.dismissal == Dismissal::closeButton) {
        // The one button sits at the dialog's lower right.
        const WindowSize size = windowSize(server, window);
        ASSERT_GT(size.width, 60);
        ASSERT_GT(size.height, 30);
        xdotool(server, {"mousemove", "--window", window, std::to_string(size.width - 50),
                         std::to_string(size.height - 25), "click", "1"});
    } else {
        // The dialog turns Escape into the same delete event that closing the
        // window sends. xdotool then fails on the key release, as the window is
        // gone by then; only the launcher's end counts.
        xdotool(server, {"key", "--window", window, "Escape"});
    }

    const Outcome ended = finishProgram(launcher, hangSeconds * 1000);
    ASSERT_FALSE(ended.timedOut) << "the launcher did not end after the dialog was closed";
    EXPECT_EQ(ended.status, 1);
    // Reported once, in the dialog: nothing on either stream.
    EXPECT_EQ(ended.out, "");
    EXPECT_EQ(ended.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    ErrorDialog, DialogShown,
    ::testing::Values(DialogCase{"DefaultTitleCloseButton", {}, "Corvane", Dismissal::closeButton},
                      DialogCase{"DefaultTitleEscape", {}, "Corvane", Dismissal::escapeKey},
                      DialogCase{"NamedTitle", {"-name", "Talmira Studio"}, "Talmira Studio", Dismissal::closeButton},
                      DialogCase{"ConversionsInTitle", {"-name", "100%s of %d"}, "100%s of %d",
                                 Dismissal::escapeKey},
                      DialogCase{"MissingEntryPoint", {"--launcher.library", "{withoutEntry}"}, "Corvane",
                                 Dismissal::closeButton}),
    [](const ::testing::TestParamInfo<DialogCase>& testInfo) { return testInfo.param.label; });

// Without a usable toolkit there is no dialog and no output of any kind.
struct SilentCase {
    const char* label;
    bool display;           // DISPLAY names the private server
    const char* standInDir; // LD_LIBRARY_PATH below the stand-in root, or null
};

void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.label; }

class SilentFailure : public DialogTest, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(SilentFailure, EndsWithStatusOneAndPrintsNothing) {
    const SilentCase& c = GetParam();
    Start s = c.display ? displayStart({}) : launcherStart({});
    if (c.standInDir != nullptr) setEnv(s, "LD_LIBRARY_PATH", std::string(STANDIN_ROOT) + "/" + c.standInDir);

    const Outcome run = runProgram(s);
    ASSERT_FALSE(run.timedOut) << "the launcher waited for something";
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(ErrorDialog, SilentFailure,
                         ::testing::Values(SilentCase{"NoDisplay", false, nullptr},
                                           SilentCase{"ToolkitWithoutItsNames", true, "empty"}),
                         [](const ::testing::TestParamInfo<SilentCase>& testInfo) { return testInfo.param.label; });

// The toolkit is opened only for a dialog. The loader's own trace shows which
// libraries a run opened.
struct LoadCase {
    const char* label;
    Strings args;                   // {ok} stands for the library whose run returns 0
    int exitCode;
    bool opensToolkit;
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.label; }

class ToolkitLoading : public Installation, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(ToolkitLoading, OnlyAShownFailureOpensTheToolkit) {
    const LoadCase& c = GetParam();
    Strings args;
    for (const std::string& a : c.args) args.push_back(expand(a, {{"ok", RECORDER_LIBRARY}}));
    Start s = launcherStart(args);
    setEnv(s, "LD_DEBUG", "libs");

    const Outcome run = runProgram(s);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, c.exitCode);
    EXPECT_EQ(run.err.find("libgtk-x11-2.0") != std::string::npos, c.opensToolkit) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    ErrorDialog, ToolkitLoading,
    ::testing::Values(LoadCase{"SuppressedErrors", {"--launcher.suppressErrors"}, 1, false},
                      LoadCase{"SuccessfulLaunch", {"--launcher.library", "{ok}"}, 0, false},
                      // Without a display the dialog still binds the toolkit
                      // before it gives up, so the trace can show it.
                      LoadCase{"FailureForTheDialog", {}, 1, true}),
    [](const ::testing::TestParamInfo<LoadCase>& testInfo) { return testInfo.param.label; });

}  // namespace
