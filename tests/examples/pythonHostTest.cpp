// SPDX-License-Identifier: MIT
// pyhost, the example application that hosts CPython, started through its
// real launcher copy: what reaches sys.argv, the VM arguments as interpreter
// options, the interpreter's exit status as the launch's, extension modules
// that need the interpreter's symbols, and the launcher's own report when the
// companion library is missing.
#include <gtest/gtest.h>

#include "files.h"
#include "process.h"
#include "scratch.h"

namespace {

using namespace support;

struct HostCase {
    const char* title;
    Strings args{};            // the command line after the program, the script option in front of them
    const char* script = "";   // the script's text; nullptr runs a script that does not exist
    int status = 0;            // the launch's exit status
    std::string out{};         // standard output, exactly
    Strings errHas{};          // texts that standard error holds
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << c.title; }

// The environment of the test, without the interpreter's own variables (the
// machine may set PYTHONDONTWRITEBYTECODE, say), in a UTF-8 locale.
Strings hostEnvironment() {
    Strings env;
    for (const std::string& entry : testEnvironment()) {
        if (entry.rfind("PYTHON", 0) != 0) env.push_back(entry);
    }
    setEnv(env, "LC_ALL", "C.UTF-8");
    return env;
}

Outcome startPyhost(const std::string& program, const Strings& args, const std::string& workingDir) {
    Start start{.file = program, .argv = {program}, .workingDir = workingDir, .env = hostEnvironment()};
    start.argv.insert(start.argv.end(), args.begin(), args.end());
    return runProgram(start, 120);
}

const std::string installed = std::string(PYHOST_PREFIX) + "/bin/pyhost";

class PythonHost : public ScratchTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(PythonHost, LaunchGivesTheInterpretersResult) {
    const HostCase& c = GetParam();
    const std::string script = root + (c.script != nullptr ? "/script.py" : "/missing.py");
    if (c.script != nullptr) writeFile(script, c.script);
    Strings args{"--pyhost.script", script};
    args.insert(args.end(), c.args.begin(), c.args.end());

    Outcome outcome = startPyhost(installed, args, root);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_EQ(outcome.out, c.out) << outcome.err;
    for (const std::string& text : c.errHas) EXPECT_NE(outcome.err.find(text), std::string::npos) << outcome.err;
    if (c.errHas.empty()) {
        EXPECT_EQ(outcome.err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Example, PythonHost,
    ::testing::Values(
        // run's vector without the launcher's options is sys.argv, the script first;
        // bytes that are not UTF-8 arrive as the interpreter's surrogate escapes.
        HostCase{.title = "arguments_with_blanks_and_bytes_that_are_not_utf8",
                 .args = {"two words", "\xff\xfe", "caf\xc3\xa9", "-name", "Other", "--launcher.suppressErrors", "last"},
                 .script = "import os, sys\n"
                           "print(sys.argv[0] == __file__)\n"
                           "print(ascii(sys.argv[1:]))\n"
                           "print([os.fsencode(a).hex() for a in sys.argv[1:]])\n",
                 .out = "True\n['two words', '\\udcff\\udcfe', 'caf\\xe9', 'last']\n"
                        "['74776f20776f726473', 'fffe', '636166c3a9', '6c617374']\n"},
        // VM arguments are the interpreter's options.
        HostCase{.title = "x_options",
                 .args = {"-vmargs", "-X", "dev", "-X", "frozen_modules=off", "-Xutf8"},
                 .script = "import sys\nprint(sorted(sys._xoptions.items()), sys.flags.dev_mode, sys.flags.utf8_mode)\n",
                 .out = "[('dev', True), ('frozen_modules', 'off'), ('utf8', True)] True 1\n"},
        HostCase{.title = "optimize_and_no_bytecode_combined",
                 .args = {"-vmargs", "-OB"},
                 .script = "import sys\nprint(sys.flags.optimize, sys.dont_write_bytecode)\n",
                 .out = "1 True\n"},
        HostCase{.title = "optimize_twice_keeps_bytecode",
                 .args = {"-vmargs", "-OO"},
                 .script = "import sys\nprint(sys.flags.optimize, sys.dont_write_bytecode)\n",
                 .out = "2 False\n"},
        HostCase{.title = "isolated_mode",
                 .args = {"-vmargs", "-I"},
                 .script = "import sys\n"
                           "print(sys.flags.isolated, sys.flags.ignore_environment, sys.flags.no_user_site,"
                           " sys.flags.safe_path)\n",
                 .out = "1 1 1 True\n"},
        HostCase{.title = "warning_option",
                 .args = {"-vmargs", "-W", "error::DeprecationWarning"},
                 .script = "import sys\nprint(sys.warnoptions)\n",
                 .out = "['error::DeprecationWarning']\n"},
        HostCase{.title = "unknown_vm_argument",
                 .args = {"-vmargs", "-B", "-q"},
                 .script = "print('ran')\n",
                 .status = 2,
                 .errHas = {"pyhost: unknown VM argument: -q\n"}},
        HostCase{.title = "x_without_its_value",
                 .args = {"-vmargs", "-X"},
                 .script = "print('ran')\n",
                 .status = 2,
                 .errHas = {"pyhost: argument expected for the VM argument -X\n"}},
        // The interpreter's exit status is the launch's.
        HostCase{.title = "system_exit", .script = "raise SystemExit(7)\n", .status = 7},
        HostCase{.title = "uncaught_exception",
                 .script = "print('before')\nraise ValueError('boom')\n",
                 .status = 1,
                 .out = "before\n",
                 .errHas = {"Traceback (most recent call last):\n", "ValueError: boom\n"}},
        HostCase{.title = "missing_script",
                 .script = nullptr,
                 .status = 2,
                 .errHas = {"can't open file", "missing.py", "No such file or directory"}},
        // Extension modules find the interpreter's symbols.
        HostCase{.title = "extension_modules",
                 .script = "import _ctypes, sqlite3\n"
                           "print(sqlite3.connect(':memory:').execute('select 6 * 7').fetchone()[0])\n",
                 .out = "42\n"}),
    [](const ::testing::TestParamInfo<HostCase>& testInfo) { return std::string(testInfo.param.title); });

class PythonHostInstallation : public ScratchTest {};

// The configuration file names the script, below the application's folder.
TEST_F(PythonHostInstallation, StockScriptRunsWithTheUsersArguments) {
    Outcome outcome = startPyhost(installed, {"one", "two words"}, root);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out.rfind("Hello from Python 3.", 0), 0u) << outcome.out;
    EXPECT_NE(outcome.out.find("arguments: ['one', 'two words']\n"), std::string::npos) << outcome.out;
    EXPECT_EQ(outcome.err, "");
}

// Without its companion library the launcher reports, under the application's name.
TEST_F(PythonHostInstallation, MissingCompanionGivesTheLaunchersReport) {
    const std::string app = root + "/pyhost";
    makeDir(app);
    copyFile(std::string(PYHOST_PREFIX) + "/lib/pyhost/pyhost", app + "/pyhost");
    copyFile(std::string(PYHOST_PREFIX) + "/lib/pyhost/pyhost.ini", app + "/pyhost.ini");
    Outcome outcome = startPyhost(app + "/pyhost", {"--launcher.suppressErrors"}, root);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err,
              "Pyhost:\nThe Pyhost executable launcher was unable to locate its \ncompanion shared library.\n");
}

}  // namespace
