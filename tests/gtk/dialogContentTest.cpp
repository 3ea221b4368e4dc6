// SPDX-License-Identifier: MIT
// What the error dialog asks of the toolkit: the built launcher runs against a
// stand-in GTK library that records each call and its arguments, and lets the
// toolkit start and the dialog return without any display. The calls, their
// order and every argument are checked against the dialog the launcher must
// build: an error dialog with one Close button, the message only ever as the
// argument of "%s", and the official name as the title and the program name.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "launcher.h"

namespace {

using namespace support;

// One call the stand-in recorded: its name and the fields it wrote.
struct ToolkitCall {
    std::string name;
    std::map<std::string, std::string> fields;
    bool operator==(const ToolkitCall&) const = default;
};

void PrintTo(const ToolkitCall& call, std::ostream* os) {
    *os << call.name << ::testing::PrintToString(call.fields);
}

std::string unescape(const std::string& text) {
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            result += text[i + 1] == 'n' ? '\n' : text[i + 1];
            ++i;
        } else {
            result += text[i];
        }
    }
    return result;
}

std::vector<ToolkitCall> readToolkitRecord(const std::string& path) {
    std::vector<ToolkitCall> calls;
    std::istringstream in(readFile(path));
    for (std::string line; std::getline(in, line);) {
        const size_t blank = line.find(' ');
        const std::string key = line.substr(0, blank);
        const std::string value = blank == std::string::npos ? "" : unescape(line.substr(blank + 1));
        if (key == "call") {
            calls.push_back({value, {}});
        } else if (calls.empty()) {
            ADD_FAILURE() << "record line before any call: " << line;
        } else {
            calls.back().fields[key] = value;
        }
    }
    return calls;
}

// The calls of one dialog, titled title and showing message.
std::vector<ToolkitCall> dialogCalls(const std::string& title, const std::string& message) {
    return {
        {"gtk_set_locale", {}},
        {"gtk_init_check", {{"argc", "1"}, {"argv0", title}, {"end", "null"}}},
        {"gtk_message_dialog_new",
         {{"parent", "null"}, {"flags", "2"}, {"type", "3"}, {"buttons", "2"}, {"format", "%s"}, {"message", message}}},
        {"gtk_window_set_title", {{"widget", "dialog"}, {"title", title}}},
        {"gtk_dialog_run", {{"widget", "dialog"}}},
        {"gtk_widget_destroy", {{"widget", "dialog"}}},
    };
}

std::string libraryMessage(const std::string& officialName) {
    return "The " + officialName + " executable launcher was unable to locate its \ncompanion shared library.";
}

const std::string entryMessage = "There was a problem loading the shared library and \nfinding the entry point.";

struct ContentCase {
    const char* label;
    Strings args;                   // launcher arguments; {withoutEntry} stands for the library without setInitialArgs
    std::string title;              // the official name
    std::string message;
};

void PrintTo(const ContentCase& c, std::ostream* os) { *os << c.label; }

// The launcher alone in its folder, so it locates no companion library by
// itself; the loader finds the recording stand-ins first, and there is no
// display.
class DialogContent : public Launcher, public ::testing::WithParamInterface<ContentCase> {
  protected:
    void SetUp() override {
        Launcher::SetUp();
        installLibrary("");
        toolkitRecord = root + "/toolkit.record";
    }

    std::string toolkitRecord;  // what the stand-in writes
};

TEST_P(DialogContent, OneErrorDialogWithTheMessageAsItsOnlyArgument) {
    const ContentCase& c = GetParam();
    Strings argv = {program};
    for (const std::string& a : c.args) argv.push_back(expand(a, {{"withoutEntry", RECORDER_WITHOUT_SET_ARGS}}));
    Start s = start(argv);
    setEnv(s, "LD_LIBRARY_PATH", std::string(STANDIN_ROOT) + "/recording");
    setEnv(s, "CORVANE_TOOLKIT_RECORD", toolkitRecord);

    const Outcome run = runProgram(s);
    ASSERT_FALSE(run.timedOut) << "the launcher waited for something";
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(readToolkitRecord(toolkitRecord), dialogCalls(c.title, c.message));
}

INSTANTIATE_TEST_SUITE_P(
    ErrorDialog, DialogContent,
    ::testing::Values(ContentCase{"LibraryNotLocated", {}, "Corvane", libraryMessage("Corvane")},
                      ContentCase{"MissingEntryPoint", {"--launcher.library", "{withoutEntry}"}, "Corvane", entryMessage},
                      ContentCase{"ConversionsInTheName",
                                  {"-name", "100%s of %d"},
                                  "100%s of %d",
                                  "The 100%s of %d executable launcher was unable to locate its \ncompanion shared "
                                  "library."}),
    [](const ::testing::TestParamInfo<ContentCase>& testInfo) { return testInfo.param.label; });

}  // namespace
