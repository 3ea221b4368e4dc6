// SPDX-License-Identifier: MIT
// The launcher end to end: a real installation in a temporary folder, runs
// of the built executable in it, the record that the recording companion
// library writes, the launcher's own reports, and the whole outcome a launch
// must have, checked in one place.
#ifndef CORVANE_TEST_LAUNCHER_H
#define CORVANE_TEST_LAUNCHER_H

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "process.h"
#include "scratch.h"

namespace support {

// The record's text for a null entry inside a vector's count.
extern const std::string nullEntry;

// One call of an entry point of the recording companion library.
struct Call {
    std::string entry;                   // "setInitialArgs" or "run"
    int argc = -1;                       // the count it received
    Strings args;                        // the entries below the count, unescaped
    bool terminated = false;             // the entry at the count was null
    std::optional<std::string> library;  // setInitialArgs: the library path, nullopt for null
    std::optional<Strings> vmArgs;       // run: the VM arguments, nullopt for null
    std::optional<std::string> locale;   // run: the LC_CTYPE locale it saw
};

// Everything the recording library wrote during one launch, in call order.
struct Record {
    bool exists = false;  // the record file was written at all
    std::vector<Call> calls;
    Strings entries() const;                           // the entry names in call order
    const Call* find(const std::string& entry) const;  // the first call of entry, or null
};

Record readRecord(const std::string& path);

// True when text is one line: not empty, with its only newline at the end.
bool isOneLine(const std::string& text);

// The launcher's report on standard error with --launcher.suppressErrors.
std::string libraryReport(const std::string& officialName);
std::string entryReport(const std::string& officialName);

// EXPECT_PRED_FORMAT2's check that two texts are equal; on a failure both are
// shown cut short, so that a text of megabytes does not flood the log.
::testing::AssertionResult sameText(const char* actualExpression, const char* expectedExpression,
                                    const std::string& actual, const std::string& expected);
// Fails the test when the vectors differ, naming what (the vector) and the
// first entry that differs, cut short.
void expectSameStrings(const Strings& actual, const Strings& expected, const std::string& what);

// Names the tests of a table of cases after each case's title.
struct ByTitle {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& testInfo) const {
        return testInfo.param.title;
    }
};

// The defined outcome of one launch.
struct Expected {
    int status = 0;
    std::string out;                // standard output, exactly
    bool loaderLine = false;        // standard output is instead one line of the loader's own text
    std::string err;                // standard error, exactly
    Strings calls;                  // entry points called, in order
    Strings initialArgs;            // setInitialArgs' vector, when it was called
    std::string library;            // setInitialArgs' library path
    Strings runArgs;                // run's vector, when it was called
    std::optional<Strings> vmArgs;  // run's VM arguments; nullopt for null
};

// A launch that reaches run: both entry points called with these values, status 0, nothing printed.
Expected launched(Strings initialArgs, std::string library, Strings runArgs,
                  std::optional<Strings> vmArgs = std::nullopt);
// A launch whose companion library is not located, reported on standard error (--launcher.suppressErrors).
Expected notLocated(const std::string& officialName);
// A located library that fails to open: the loader's line, then the report.
Expected notOpened(const std::string& officialName);

// Checks status, both streams and the record against expected; vectors of any
// size are compared without printing them whole.
void expectOutcome(const Outcome& outcome, const Record& record, const Expected& expected);

// How a test that needs an unprivileged launcher runs it.
struct Unprivileged {
    bool possible = false;  // such a run can be made here
    std::string reason;     // why not, when it cannot
    Strings wrapper;        // prefix of the vector that drops the rights; empty when already unprivileged
};
// Decides how to run the launcher without the rights to read a mode-000 file
// (probe): directly when the tests are not the superuser, else as nobody.
Unprivileged unprivileged(const std::string& probe);

// Privileges a test (as root) gives a copy of a program, which must then
// start in secure mode; each gives "" when done, else why it could not.
// Owner root and the set-uid bit (mode 04755).
std::string makeSetUidRoot(const std::string& path);
// File capabilities, in setcap's words ("cap_net_bind_service+ep").
std::string grantFileCapabilities(const std::string& path, const std::string& capabilities);

// A fresh installation in the test's scratch folder:
//   <root>/app/corvane                                   copy of the built launcher
//   <root>/app/plugins/<fragment>/corvane_<version>.so   copy of the recording library
// The root is a canonical path, so paths built from it are what the launcher
// resolves, and every user may enter it (mode 0755). Runs start in <root>
// with PATH=/usr/bin:/bin, CORVANE_RECORD set to <root>/record,
// CORVANE_VERDICT to <root>/verdict, the sanitizers' options of the test
// process when it has any, and without DISPLAY or locale variables.
class Launcher : public ScratchTest {
protected:
    void SetUp() override;

    std::string app;          // <root>/app, the program directory without its '/'
    std::string program;      // <root>/app/corvane
    std::string fragment;     // <root>/app/plugins/<fragment>
    std::string library;      // the installed companion library
    std::string recordPath;   // where the recording library writes
    std::string verdictPath;  // where the keeping companion library writes its verdict

    // Replaces the installed companion library with another file, or removes the plug-in folder for "".
    void installLibrary(const std::string& file);
    // Writes <root>/app/corvane.ini.
    void writeIni(const std::string& text);
    // The default start: the installed launcher with this vector, in <root>.
    Start start(const Strings& argv) const;
    // Runs it; a timeout fails the test.
    Outcome launch(const Start& s);
    Outcome launch(const Strings& argv) { return launch(start(argv)); }
    Record record() const { return readRecord(recordPath); }
};

}  // namespace support

#endif
