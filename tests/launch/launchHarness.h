// Harness of the launcher's end-to-end tests: temporary installation trees,
// runs of the real executable with a chosen argument vector, environment and
// working directory, and the record that the recording companion library
// writes.
#ifndef CORVANE_LAUNCH_HARNESS_H
#define CORVANE_LAUNCH_HARNESS_H

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace launch {

// What one run of a program gave back.
struct Outcome {
    int status = -1;        // exit status, or 128 + signal when it was killed
    bool timedOut = false;  // killed because it ran past the time limit
    std::string out;        // everything it wrote on standard output
    std::string err;        // everything it wrote on standard error
};

// How to start a program: the file to execute and the vector it receives.
struct Start {
    std::string file;               // passed to execve; relative to workingDir when relative
    std::vector<std::string> argv;  // the vector as received, argv[0] included; may be empty
    std::string workingDir;         // the child's working directory
    std::vector<std::string> env;   // the child's whole environment, NAME=value entries
    bool oneStream = false;         // standard error goes to standard output's pipe, so out holds both in write order
};

// Sets NAME=value in the start's environment, replacing an earlier value.
void setEnv(Start& start, const std::string& name, const std::string& value);

// Starts the program, feeds it no input, collects both output streams and
// waits at most timeoutSeconds before it kills the program.
Outcome runProgram(const Start& start, int timeoutSeconds = 20);

// The record's text for a null entry inside a vector's count.
extern const std::string nullEntry;

// One call of an entry point of the recording companion library.
struct Call {
    std::string entry;                              // "setInitialArgs" or "run"
    int argc = -1;                                  // the count it received
    std::vector<std::string> args;                  // the entries below the count, unescaped
    bool terminated = false;                        // the entry at the count was null
    std::optional<std::string> library;             // setInitialArgs: the library path, nullopt for null
    std::optional<std::vector<std::string>> vmArgs; // run: the VM arguments, nullopt for null
    std::optional<std::string> locale;              // run: the LC_CTYPE locale it saw
};

// Everything the recording library wrote during one launch, in call order.
struct Record {
    bool exists = false;     // the record file was written at all
    std::vector<Call> calls;
    std::vector<std::string> entries() const;  // the entry names in call order
    const Call* find(const std::string& entry) const;  // the first call of entry, or null
};

Record readRecord(const std::string& path);

// Makes a new folder below $TMPDIR or /tmp; returns its canonical path, or "" on failure.
std::string makeTempRoot();

// File helpers; each fails the current test on error.
void makeDirs(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
void copyFile(const std::string& from, const std::string& to);
void makeSymlink(const std::string& target, const std::string& link);
std::string readFile(const std::string& path);
void removeTree(const std::string& path);

// Names the tests of a table of cases after each case's title.
struct ByTitle {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return info.param.title;
    }
};

// True when text is one line: not empty, with its only newline at the end.
bool isOneLine(const std::string& text);

// The launcher's report on standard error with --launcher.suppressErrors.
std::string libraryReport(const std::string& officialName);
std::string entryReport(const std::string& officialName);

// A fresh installation in its own temporary folder, removed afterwards:
//   <root>/app/corvane                                   copy of the built launcher
//   <root>/app/plugins/<fragment>/corvane_<version>.so   copy of the recording library
// The root is a canonical path, so paths built from it are what the launcher
// resolves. Runs start in <root> with PATH=/usr/bin:/bin, CORVANE_RECORD set
// to <root>/record, CORVANE_VERDICT to <root>/verdict, the sanitizers' options
// of the test process when it has any, and without DISPLAY or locale
// variables.
class Launcher : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string root;     // canonical temporary folder of this test
    std::string app;      // <root>/app, the program directory without its '/'
    std::string program;  // <root>/app/corvane
    std::string fragment; // <root>/app/plugins/<fragment>
    std::string library;  // the installed companion library
    std::string recordPath;
    std::string verdictPath;  // where the keeping companion library writes its verdict

    // Replaces the installed companion library with another file, or removes the plug-in folder for "".
    void installLibrary(const std::string& file);
    // Writes <root>/app/corvane.ini.
    void writeIni(const std::string& text);
    // The default start: the installed launcher with this vector, in <root>.
    Start start(const std::vector<std::string>& argv) const;
    // Runs it and reads the record; a timeout fails the test.
    Outcome launch(const Start& s);
    Outcome launch(const std::vector<std::string>& argv) { return launch(start(argv)); }
    Record record() const { return readRecord(recordPath); }
};

}  // namespace launch

#endif
