// SPDX-License-Identifier: MIT
// The toolkit binding, checked in a fresh probe process per case, since a
// process keeps whatever it has opened. The stand-in libraries that
// tests/gtk/CMakeLists.txt builds carry the toolkit's file names and are found
// first through LD_LIBRARY_PATH; the probe names, for each member of the
// record, the library and the symbol that its address belongs to.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"

namespace {

// The binding tables as the launcher must have them: library file and rows,
// in binding order, from the list of bound names.
struct Table {
    std::string file;
    std::vector<std::string> rows;
};

std::vector<Table> boundTables() {
    const std::pair<const char*, const char*> names[] = {
#define TOOLKIT_NAME(file, name) {file, #name},
#include "toolkitNames.inc"
#undef TOOLKIT_NAME
    };
    std::vector<Table> result;
    for (const auto& [file, name] : names) {
        if (result.empty() || result.back().file != file) result.push_back({file, {}});
        result.back().rows.push_back(name);
    }
    return result;
}

const std::vector<Table> tables = boundTables();

// What the probe reported.
struct Record {
    int result = 99;
    int notInitialized = 99;
    std::map<std::string, std::string> members;  // member -> "null", "stale" or "<library> <symbol>"
};

// Runs the probe with LD_LIBRARY_PATH set to libraryPath, or unset when it is empty.
Record probe(const std::string& libraryPath, bool stale) {
    support::Start start{BINDING_PROBE, {BINDING_PROBE}, "", support::testEnvironment()};
    support::unsetEnv(start.env, "LD_LIBRARY_PATH");
    if (!libraryPath.empty()) support::setEnv(start, "LD_LIBRARY_PATH", libraryPath);
    if (stale) start.argv.push_back("stale");

    const support::Outcome run = support::runProgram(start);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.err;

    Record record;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        std::string key = line.substr(0, space), value = line.substr(space + 1);
        if (key == "result")
            record.result = std::stoi(value);
        else if (key == "not_initialized")
            record.notInitialized = std::stoi(value);
        else
            record.members[key] = value;
    }
    return record;
}

struct BindingCase {
    const char* label;
    const char* variant;  // folder below the stand-in root
    bool stale;           // the record holds an earlier attempt's addresses first
    int result;
    size_t fullTables;    // tables bound completely, in binding order
    size_t extraRows;     // rows bound of the table after them
};

void PrintTo(const BindingCase& c, std::ostream* os) { *os << c.label; }

class StandInBinding : public ::testing::TestWithParam<BindingCase> {};

TEST_P(StandInBinding, BindsExactlyTheRowsBeforeTheFirstFailure) {
    const BindingCase& c = GetParam();
    Record record = probe(std::string(STANDIN_ROOT) + "/" + c.variant, c.stale);

    EXPECT_EQ(record.result, c.result);
    EXPECT_EQ(record.notInitialized, 0);
    ASSERT_EQ(record.members.size(), 43u);
    for (size_t t = 0; t < tables.size(); t++) {
        for (size_t r = 0; r < tables[t].rows.size(); r++) {
            const std::string& member = tables[t].rows[r];
            bool bound = t < c.fullTables || (t == c.fullTables && r < c.extraRows);
            EXPECT_EQ(record.members[member], bound ? tables[t].file + " " + member : "null") << member;
        }
    }
    EXPECT_EQ(record.members["g_object_new"], "null");
}

const BindingCase bindingCases[] = {
    {"AllComplete", "complete", false, 0, 5, 0},
    {"XlibLacksItsNames", "nox11", false, -1, 4, 0},
    {"GtkCannotBeLoaded", "brokengtk", false, -1, 0, 0},
    {"NothingExported", "empty", false, -1, 0, 0},
    // gtk_scrolled_window_set_policy is the tenth row.
    {"GtkLacksOneName", "partialgtk", false, -1, 0, 9},
    // gdk_window_foreign_new is the fourth row though the second GDK member.
    {"GdkLacksOneName", "partialgdk", false, -1, 1, 3},
    // XDefaultScreen is the sixth row, after XRootWindow.
    {"XlibLacksOneName", "partialx11", false, -1, 4, 5},
    {"EarlierAttemptClearedOnSuccess", "complete", true, 0, 5, 0},
    {"EarlierAttemptClearedOnFailure", "brokengtk", true, -1, 0, 0},
    {"EarlierAttemptClearedOnPartialFailure", "partialgdk", true, -1, 1, 3},
};

INSTANTIATE_TEST_SUITE_P(ToolkitBinding, StandInBinding, ::testing::ValuesIn(bindingCases),
                         [](const ::testing::TestParamInfo<BindingCase>& testInfo) { return testInfo.param.label; });

// The installed toolkit: every name is bound to its own symbol, and the GLib
// names of the GObject table come from GLib by way of the GObject handle.
TEST(ToolkitBinding, InstalledToolkitBindsGLibThroughGObject) {
    if (*CORVANE_NO_TOOLKIT_REASON != '\0') GTEST_SKIP() << "the installed toolkit: " << CORVANE_NO_TOOLKIT_REASON;
    Record record = probe("", false);

    EXPECT_EQ(record.result, 0);
    EXPECT_EQ(record.notInitialized, 0);
    const std::vector<std::string> glibNames = {"g_log_set_handler", "g_log_remove_handler",
                                                "g_main_context_iteration", "g_timeout_add"};
    for (const Table& table : tables) {
        for (const std::string& member : table.rows) {
            bool fromGLib = std::find(glibNames.begin(), glibNames.end(), member) != glibNames.end();
            std::string library = fromGLib ? "libglib-2.0.so.0" : table.file;
            EXPECT_EQ(record.members[member], library + " " + member);
        }
    }
    EXPECT_EQ(record.members["g_object_new"], "null");
}

}  // namespace
