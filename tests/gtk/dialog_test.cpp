// The error dialog end to end: the built launcher runs from a temporary
// installation without a companion library (or with a tiny one from this
// folder) under a private Xvfb server, and xdotool finds, reads and closes
// the dialog. Every wait is bounded and a launcher left running is killed.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

namespace {

// A temporary folder holding install/corvane and nothing else: no plugins
// folder, so the launcher cannot locate its companion library by itself.
class Installation : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = makeTempDir();
        ASSERT_FALSE(dir.empty());
        std::filesystem::create_directory(dir + "/install");
        launcherPath = dir + "/install/corvane";
        std::filesystem::copy_file(CORVANE_EXE, launcherPath);
        std::filesystem::permissions(launcherPath, std::filesystem::perms::owner_all);
    }

    void TearDown() override {
        killChild(launcher);
        removeTree(dir);
    }

    // The test's environment without anything that would steer the loader or
    // the display, and with a locale that every machine has, so the toolkit
    // has nothing to warn about.
    static Environment cleanEnvironment() {
        Environment env = currentEnvironment();
        for (const char* key : {"LD_LIBRARY_PATH", "LD_PRELOAD", "LD_DEBUG", "DISPLAY", "LANGUAGE"}) env.erase(key);
        std::erase_if(env, [](const auto& entry) { return entry.first.rfind("LC_", 0) == 0; });
        env["LANG"] = "C.UTF-8";
        return env;
    }

    std::vector<std::string> launcherCommand(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {launcherPath};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    std::string dir;           // the temporary folder; removed after the test
    std::string launcherPath;  // the copy of the launcher
    Child launcher;            // a launcher started in the background
};

// An installation and a private X server for it.
class DialogTest : public Installation {
  protected:
    void SetUp() override {
        Installation::SetUp();
        ASSERT_TRUE(startXServer(server, dir)) << "no Xvfb server could be started";
    }

    void TearDown() override {
        killChild(launcher);
        stopXServer(server);
        Installation::TearDown();
    }

    Environment displayEnvironment() const {
        Environment env = cleanEnvironment();
        env["DISPLAY"] = ":" + std::to_string(server.display);
        return env;
    }

    // xdotool's standard output, or "" when it did not finish in time.
    std::string xdotool(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        return runChild(argv, displayEnvironment(), dir, "xdotool", 10000).out;
    }

    // The visible window whose title matches the pattern, waited for up to
    // timeoutMs; "" when none appears or the launcher ends first.
    std::string waitForWindow(const std::string& pattern, int timeoutMs) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline && isRunning(launcher)) {
            std::istringstream found(xdotool({"search", "--onlyvisible", "--name", pattern}));
            std::string window;
            if (std::getline(found, window) && !window.empty()) return window;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return "";
    }

    XServer server;  // stopped after the test
};

// The pattern that matches exactly text in xdotool's extended regular expressions.
std::string exactPattern(const std::string& text) {
    std::string pattern = "^";
    for (char c : text) {
        if (std::string(".[]()*+?{}|^$\\").find(c) != std::string::npos) pattern += '\\';
        pattern += c;
    }
    return pattern + "$";
}

enum class Dismissal { closeButton, escapeKey };

struct DialogCase {
    const char* label;
    std::vector<std::string> args;  // launcher arguments; "@no-entry" stands for the library without setInitialArgs
    std::string title;              // the official name
    Dismissal dismissal;
};

void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.label; }

class DialogShown : public DialogTest, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(DialogShown, StaysUntilClosedThenTheLauncherEndsWithStatusOne) {
    const DialogCase& c = GetParam();
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(a == "@no-entry" ? COMPANION_NO_ENTRY : a);
    launcher = startChild(launcherCommand(args), displayEnvironment(), dir, "launcher");
    ASSERT_GT(launcher.pid, 0);

    std::string window = waitForWindow(exactPattern(c.title), 20000);
    ASSERT_FALSE(window.empty()) << "no dialog titled '" << c.title << "'; the launcher "
                                 << (isRunning(launcher) ? "still runs" : "ended")
                                 << "; its stderr: " << readFile(launcher.errPath);
    // The title is set as given, '%' and all, and the toolkit was started with
    // the official name as its program name, which names the window's class.
    EXPECT_EQ(xdotool({"getwindowname", window}), c.title + "\n");
    EXPECT_NE(xdotool({"search", "--classname", exactPattern(c.title)}).find(window + "\n"), std::string::npos);
    // The launcher waits in the dialog until it is closed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(isRunning(launcher));

    if (c.dismissal == Dismissal::closeButton) {
        // The one button sits at the dialog's lower right.
        std::istringstream geometry(xdotool({"getwindowgeometry", "--shell", window}));
        int width = 0, height = 0;
        for (std::string line; std::getline(geometry, line);) {
            if (line.rfind("WIDTH=", 0) == 0) width = std::stoi(line.substr(6));
            if (line.rfind("HEIGHT=", 0) == 0) height = std::stoi(line.substr(7));
        }
        ASSERT_GT(width, 60);
        ASSERT_GT(height, 30);
        xdotool({"mousemove", "--window", window, std::to_string(width - 50), std::to_string(height - 25), "click",
                 "1"});
    } else {
        // The dialog turns Escape into the same delete event that closing the
        // window sends. xdotool then fails on the key release, as the window is
        // gone by then; only the launcher's end counts.
        xdotool({"key", "--window", window, "Escape"});
    }

    ASSERT_TRUE(waitChild(launcher, 10000)) << "the launcher did not end after the dialog was closed";
    ASSERT_TRUE(WIFEXITED(launcher.status));
    EXPECT_EQ(WEXITSTATUS(launcher.status), 1);
    // Reported once, in the dialog: nothing on either stream.
    EXPECT_EQ(readFile(launcher.outPath), "");
    EXPECT_EQ(readFile(launcher.errPath), "");
}

INSTANTIATE_TEST_SUITE_P(
    ErrorDialog, DialogShown,
    ::testing::Values(DialogCase{"DefaultTitleCloseButton", {}, "Corvane", Dismissal::closeButton},
                      DialogCase{"DefaultTitleEscape", {}, "Corvane", Dismissal::escapeKey},
                      DialogCase{"NamedTitle", {"-name", "Talmira Studio"}, "Talmira Studio", Dismissal::closeButton},
                      DialogCase{"ConversionsInTitle", {"-name", "100%s of %d"}, "100%s of %d",
                                 Dismissal::escapeKey},
                      DialogCase{"MissingEntryPoint", {"--launcher.library", "@no-entry"}, "Corvane",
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
    Environment env = c.display ? displayEnvironment() : cleanEnvironment();
    if (c.standInDir != nullptr) env["LD_LIBRARY_PATH"] = std::string(STANDIN_ROOT) + "/" + c.standInDir;

    RunResult run = runChild(launcherCommand({}), env, dir, "launcher", 20000);
    ASSERT_TRUE(run.finished) << "the launcher waited for something";
    EXPECT_EQ(run.exitCode, 1);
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
    std::vector<std::string> args;  // "@ok" stands for the library whose run returns 0
    int exitCode;
    bool opensToolkit;
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.label; }

class ToolkitLoading : public Installation, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(ToolkitLoading, OnlyAShownFailureOpensTheToolkit) {
    const LoadCase& c = GetParam();
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(a == "@ok" ? COMPANION_OK : a);
    Environment env = cleanEnvironment();
    env["LD_DEBUG"] = "libs";

    RunResult run = runChild(launcherCommand(args), env, dir, "launcher", 20000);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.err.find("libgtk-x11-2.0") != std::string::npos, c.opensToolkit) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    ErrorDialog, ToolkitLoading,
    ::testing::Values(LoadCase{"SuppressedErrors", {"--launcher.suppressErrors"}, 1, false},
                      LoadCase{"SuccessfulLaunch", {"--launcher.library", "@ok"}, 0, false},
                      // Without a display the dialog still binds the toolkit
                      // before it gives up, so the trace can show it.
                      LoadCase{"FailureForTheDialog", {}, 1, true}),
    [](const ::testing::TestParamInfo<LoadCase>& testInfo) { return testInfo.param.label; });

}  // namespace
