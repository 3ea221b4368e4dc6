// SPDX-License-Identifier: MIT
// End-to-end tests of what the launcher hands its companion library and how it
// ends: the vectors and library path that setInitialArgs and run receive, the
// locale run sees, the exit status, every failure report and its place on the
// streams, what outlives main on a failure, lazy binding, starts with an empty
// vector, and the sample installation.
#include <gtest/gtest.h>

#include "launcher.h"

namespace {

using namespace support;

// ---- The contract ----------------------------------------------------------

TEST_F(Launcher, SetInitialArgsGetsTheVectorAsReceivedAndRunTheMergedOne) {
    writeIni("from-file\n");
    Outcome outcome = launch({program, "a\rb", "-name", "Foo", "-vmargs", "x\ty", "last\rcut\r"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;

    Record rec = record();
    ASSERT_EQ(rec.entries(), (Strings{"setInitialArgs", "run"}));
    const Call& initial = rec.calls[0];
    EXPECT_EQ(initial.argc, 7);
    EXPECT_EQ(initial.args, (Strings{program, "a\rb", "-name", "Foo", "-vmargs", "x\ty", "last"}));
    EXPECT_TRUE(initial.terminated);
    EXPECT_EQ(initial.library, library);

    const Call& run = rec.calls[1];
    EXPECT_EQ(run.argc, 5);
    EXPECT_EQ(run.args, (Strings{program, "from-file", "a\rb", "-name", "Foo"}));
    EXPECT_TRUE(run.terminated);
    EXPECT_EQ(run.vmArgs, (Strings{"x\ty", "last"}));
}

// Only the last received entry is cut, at its first carriage return.
struct CarriageReturnCase {
    const char* title;
    Strings tail;          // entries after the program path
    Strings expectedTail;  // what both entry points see after the program path
};

void PrintTo(const CarriageReturnCase& c, std::ostream* os) { *os << c.title; }

class CarriageReturn : public Launcher, public ::testing::WithParamInterface<CarriageReturnCase> {};

TEST_P(CarriageReturn, OnlyTheLastEntryIsCut) {
    const CarriageReturnCase& c = GetParam();
    Strings argv{program};
    argv.insert(argv.end(), c.tail.begin(), c.tail.end());
    Outcome outcome = launch(argv);
    EXPECT_EQ(outcome.status, 0) << outcome.err;

    Strings expected{program};
    expected.insert(expected.end(), c.expectedTail.begin(), c.expectedTail.end());
    Record rec = record();
    ASSERT_EQ(rec.entries(), (Strings{"setInitialArgs", "run"}));
    EXPECT_EQ(rec.calls[0].args, expected);
    EXPECT_EQ(rec.calls[1].args, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Launch, CarriageReturn,
    ::testing::Values(CarriageReturnCase{"trailing", {"abc\r"}, {"abc"}},
                      CarriageReturnCase{"inside", {"ab\rcd"}, {"ab"}},
                      CarriageReturnCase{"first_of_several", {"a\r\rb\r"}, {"a"}},
                      CarriageReturnCase{"other_entries_kept", {"x\ry", "\r", "z"}, {"x\ry", "\r", "z"}},
                      CarriageReturnCase{"whole_entry", {"a", "\r"}, {"a", ""}}),
    ByTitle());

TEST_F(Launcher, ProgramAloneIsTheLastEntryAndIsCut) {
    Outcome outcome = launch(Strings{program + "\rtail"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    Record rec = record();
    ASSERT_EQ(rec.entries(), (Strings{"setInitialArgs", "run"}));
    EXPECT_EQ(rec.calls[0].args, Strings{program});
    EXPECT_EQ(rec.calls[1].args, Strings{program});
    EXPECT_EQ(rec.calls[1].vmArgs, std::nullopt);
}

class RunStatus : public Launcher, public ::testing::WithParamInterface<int> {};

TEST_P(RunStatus, BecomesTheExitStatus) {
    Outcome outcome = launch({program, "--record.exit=" + std::to_string(GetParam())});
    EXPECT_EQ(outcome.status, GetParam());
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(record().entries(), (Strings{"setInitialArgs", "run"}));
}

INSTANTIATE_TEST_SUITE_P(Launch, RunStatus, ::testing::Values(0, 3, 255),
                         [](const auto& testInfo) { return "status_" + std::to_string(testInfo.param); });

// run sees the locale that the environment chooses, not the C locale that
// every program starts in.
struct LocaleCase {
    const char* title;
    Strings env;         // locale variables; the start has none of its own
    std::string locale;  // LC_CTYPE as run sees it
};

void PrintTo(const LocaleCase& c, std::ostream* os) { *os << c.title; }

class Locale : public Launcher, public ::testing::WithParamInterface<LocaleCase> {};

TEST_P(Locale, RunSeesTheLocaleOfTheEnvironment) {
    const LocaleCase& c = GetParam();
    Start s = start({program});
    s.env.insert(s.env.end(), c.env.begin(), c.env.end());
    Outcome outcome = launch(s);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    Record rec = record();
    ASSERT_EQ(rec.entries(), (Strings{"setInitialArgs", "run"}));
    EXPECT_EQ(rec.calls[1].locale, c.locale);
}

INSTANTIATE_TEST_SUITE_P(Launch, Locale,
                         ::testing::Values(LocaleCase{"from_lang", {"LANG=C.UTF-8"}, "C.UTF-8"},
                                           LocaleCase{"no_locale_variables", {}, "C"}),
                         ByTitle());

// ---- Failure reports ---------------------------------------------------------

enum class Library { Recorder, Missing, NotALibrary, WithoutRun, WithoutSetInitialArgs };

struct ReportCase {
    const char* title;
    Library library;
    std::optional<std::string> ini{};  // the default configuration file, when there is one
    Strings args{};                    // entries after the program path
    std::string err{};                 // all of standard error
    bool loaderLine = false;           // the loader's one line on standard output, else nothing there
    Strings calls{};                   // the entry points called, in order
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.title; }

class Report : public Launcher, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(Report, EndsWithStatusOne) {
    const ReportCase& c = GetParam();
    switch (c.library) {
    case Library::Recorder: break;
    case Library::Missing: installLibrary(""); break;
    case Library::NotALibrary: writeFile(library, "not a shared library\n"); break;
    case Library::WithoutRun: installLibrary(RECORDER_WITHOUT_RUN); break;
    case Library::WithoutSetInitialArgs: installLibrary(RECORDER_WITHOUT_SET_ARGS); break;
    }
    if (c.ini) writeIni(*c.ini);
    Strings argv{program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());

    Outcome outcome = launch(argv);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, c.err);
    if (c.loaderLine) EXPECT_TRUE(isOneLine(outcome.out)) << '"' << outcome.out << '"';
    else EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(record().entries(), c.calls);
}

const char* suppress = "--launcher.suppressErrors";

INSTANTIATE_TEST_SUITE_P(
    Launch, Report,
    ::testing::Values(
        ReportCase{.title = "not_located", .library = Library::Missing, .args = {suppress},
                   .err = libraryReport("Corvane")},
        ReportCase{.title = "cannot_be_opened", .library = Library::NotALibrary, .args = {suppress},
                   .err = libraryReport("Corvane"), .loaderLine = true},
        ReportCase{.title = "without_setInitialArgs", .library = Library::WithoutSetInitialArgs, .args = {suppress},
                   .err = entryReport("Corvane")},
        ReportCase{.title = "without_run", .library = Library::WithoutRun, .args = {suppress},
                   .err = entryReport("Corvane"), .calls = {"setInitialArgs"}},
        ReportCase{.title = "named_not_located", .library = Library::Missing, .args = {"-name", "Foo", suppress},
                   .err = libraryReport("Foo")},
        ReportCase{.title = "named_cannot_be_opened", .library = Library::NotALibrary,
                   .args = {suppress, "-name", "Foo"}, .err = libraryReport("Foo"), .loaderLine = true},
        ReportCase{.title = "named_without_run", .library = Library::WithoutRun, .args = {"-name", "Foo", suppress},
                   .err = entryReport("Foo"), .calls = {"setInitialArgs"}},
        ReportCase{.title = "name_upper_case", .library = Library::Missing, .args = {"-NAME", "Foo", suppress},
                   .err = libraryReport("Foo")},
        ReportCase{.title = "name_with_equals_is_ordinary", .library = Library::Missing,
                   .args = {"-name=Foo", suppress}, .err = libraryReport("Corvane")},
        ReportCase{.title = "name_with_blank_is_ordinary", .library = Library::Missing,
                   .args = {" -name", "Foo", suppress}, .err = libraryReport("Corvane")},
        ReportCase{.title = "name_from_file", .library = Library::Missing, .ini = "-name\nBar\n", .args = {suppress},
                   .err = libraryReport("Bar")},
        ReportCase{.title = "command_line_name_wins", .library = Library::Missing, .ini = "-name\nBar\n",
                   .args = {"-name", "Foo", suppress}, .err = libraryReport("Foo")},
        ReportCase{.title = "valueless_name_cancels_the_file", .library = Library::Missing, .ini = "-name\nBar\n",
                   .args = {suppress, "-name"}, .err = libraryReport("Corvane")},
        ReportCase{.title = "valueless_name_in_file", .library = Library::Missing, .ini = "-name\n",
                   .args = {suppress}, .err = libraryReport("Corvane")},
        ReportCase{.title = "name_among_vm_arguments", .library = Library::Missing,
                   .args = {suppress, "-vmargs", "-name", "X"}, .err = libraryReport("Corvane")},
        ReportCase{.title = "suppress_only_in_file", .library = Library::Missing,
                   .ini = "--launcher.suppressErrors\n", .err = libraryReport("Corvane")},
        ReportCase{.title = "suppress_upper_case", .library = Library::Missing, .args = {"--LAUNCHER.SUPPRESSERRORS"},
                   .err = libraryReport("Corvane")},
        ReportCase{.title = "suppress_as_ini_value", .library = Library::Missing,
                   .args = {"--launcher.ini", suppress}, .err = libraryReport("Corvane")},
        // Without --launcher.suppressErrors the report goes to the dialog, which
        // cannot open without a display; it never falls back to standard error.
        ReportCase{.title = "dialog_without_display", .library = Library::Missing, .err = ""},
        ReportCase{.title = "dialog_without_display_cannot_be_opened", .library = Library::NotALibrary,
                   .err = "", .loaderLine = true},
        ReportCase{.title = "suppress_among_vm_arguments", .library = Library::Missing, .args = {"-vmargs", suppress},
                   .err = ""}),
    ByTitle());

// Both streams on one pipe: the loader's line is flushed before the report.
TEST_F(Launcher, LoaderLineComesBeforeTheReportOnOneStream) {
    writeFile(library, "not a shared library\n");
    Start s = start({program, suppress});
    s.oneStream = true;
    Outcome outcome = launch(s);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "");
    const std::string report = libraryReport("Corvane");
    ASSERT_GT(outcome.out.size(), report.size()) << outcome.out;
    const size_t split = outcome.out.size() - report.size();
    EXPECT_EQ(outcome.out.substr(split), report) << outcome.out;
    EXPECT_TRUE(isOneLine(outcome.out.substr(0, split))) << outcome.out;
}

// ---- What the library can still read at its end ---------------------------------

// The keeping library's destructor checks that the array, its strings and the
// library path are what setInitialArgs received. Without run, each launch of
// it fails after setInitialArgs; it is never closed, and the destructor runs
// at exit, after main. With run, the launcher closes it after run returned,
// and the destructor runs inside that, before the launcher releases what it
// handed over. Releasing any of it too early damages the verdict (the
// allocator reuses the freed bytes), and under the sanitizers the check
// itself is a read of freed memory.
struct KeptCase {
    const char* title;
    const char* library;  // the keeping library with or without run
    Strings args;         // entries after the program path
    int status;
    std::string err;      // all of standard error
};

void PrintTo(const KeptCase& c, std::ostream* os) { *os << c.title; }

class Kept : public Launcher, public ::testing::WithParamInterface<KeptCase> {};

TEST_P(Kept, WhatSetInitialArgsReceivedOutlivesTheLibrary) {
    const KeptCase& c = GetParam();
    installLibrary(c.library);
    Strings argv{program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Outcome outcome = launch(argv);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.out, "");
    // Every entry of the vector and the library path.
    EXPECT_EQ(readFile(verdictPath), "checked " + std::to_string(argv.size() + 1) + " strings: intact\n");
}

INSTANTIATE_TEST_SUITE_P(
    Launch, Kept,
    ::testing::Values(KeptCase{"reported_on_standard_error", KEEPER_LIBRARY,
                               {"-name", "Foo", suppress, "-vmargs", "-Xkept"}, 1, entryReport("Foo")},
                      // No display: the dialog cannot open and nothing is printed.
                      KeptCase{"reported_in_the_dialog", KEEPER_LIBRARY, {"-name", "Foo", "-vmargs", "-Xkept"}, 1, ""},
                      KeptCase{"closed_after_run", KEEPER_WITH_RUN_LIBRARY,
                               {"-name", "Foo", suppress, "-vmargs", "-Xkept"}, 0, ""}),
    ByTitle());

// ---- Lazy binding ----------------------------------------------------------

// A library whose never-called function calls a name defined nowhere opens
// when functions are bound on first call. Bound at load, as LD_BIND_NOW asks,
// it does not open at all, which shows that it really holds that reference.
struct BindingCase {
    const char* title;
    bool bindNow;
};

void PrintTo(const BindingCase& c, std::ostream* os) { *os << c.title; }

class Binding : public Launcher, public ::testing::WithParamInterface<BindingCase> {};

TEST_P(Binding, AnUnresolvedNameNeverCalledDoesNotStopTheLaunch) {
    installLibrary(UNRESOLVED_LIBRARY);
    Start s = start({program, suppress});
    if (GetParam().bindNow) setEnv(s, "LD_BIND_NOW", "1");
    Outcome outcome = launch(s);
    if (GetParam().bindNow) {
        EXPECT_EQ(outcome.status, 1);
        EXPECT_TRUE(isOneLine(outcome.out)) << outcome.out;
        EXPECT_NE(outcome.out.find("corvaneDefinedNowhere"), std::string::npos) << outcome.out;
        EXPECT_EQ(outcome.err, libraryReport("Corvane"));
        EXPECT_FALSE(record().exists);
        return;
    }
    EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(record().entries(), (Strings{"setInitialArgs", "run"}));
}

INSTANTIATE_TEST_SUITE_P(Launch, Binding,
                         ::testing::Values(BindingCase{"bound_on_first_call", false},
                                           BindingCase{"bound_at_load_cannot_open", true}),
                         ByTitle());

// ---- A received vector of count 0 -----------------------------------------

// The kernel hands a program started with an empty vector one empty entry
// instead, so the driver, the launch sequence linked into a program of its
// own, is what really calls it with count 0. Both must behave as a start with
// one empty entry: no program is found, the configuration file is ".ini" in
// the working directory, and the official name is empty.
struct EmptyVectorCase {
    const char* title;
    bool driver;      // the launch sequence called with count 0, else execve with an empty vector
    bool launchable;  // ".ini" names the library, else it only suppresses errors
};

void PrintTo(const EmptyVectorCase& c, std::ostream* os) { *os << c.title; }

class EmptyVector : public Launcher, public ::testing::WithParamInterface<EmptyVectorCase> {};

TEST_P(EmptyVector, BehavesAsOneEmptyEntry) {
    const EmptyVectorCase& c = GetParam();
    writeFile(root + "/.ini", c.launchable ? "--launcher.library\n" + library + "\n" : std::string(suppress) + "\n");
    Start s = start({});
    if (c.driver) s.file = EMPTY_VECTOR_DRIVER;
    Outcome outcome = launch(s);

    Record rec = record();
    if (!c.launchable) {
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, libraryReport(""));
        EXPECT_FALSE(rec.exists);
        return;
    }
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    ASSERT_EQ(rec.entries(), (Strings{"setInitialArgs", "run"}));
    const Call& initial = rec.calls[0];
    EXPECT_EQ(initial.argc, 1);
    EXPECT_EQ(initial.args, Strings{""});
    EXPECT_TRUE(initial.terminated);
    EXPECT_EQ(initial.library, library);
    const Call& run = rec.calls[1];
    EXPECT_EQ(run.args, (Strings{"", "--launcher.library", library}));
    EXPECT_TRUE(run.terminated);
    EXPECT_EQ(run.vmArgs, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Launch, EmptyVector,
                         ::testing::Values(EmptyVectorCase{"driver_launches", true, true},
                                           EmptyVectorCase{"driver_reports", true, false},
                                           EmptyVectorCase{"exec_launches", false, true},
                                           EmptyVectorCase{"exec_reports", false, false}),
                         ByTitle());

// ---- The sample installation -----------------------------------------------

struct SampleCase {
    const char* title;
    Strings args;
    int status;
    Strings shown;  // lines that standard output must hold
};

void PrintTo(const SampleCase& c, std::ostream* os) { *os << c.title; }

class Sample : public Launcher, public ::testing::WithParamInterface<SampleCase> {};

TEST_P(Sample, PrintsWhatItReceived) {
    const SampleCase& c = GetParam();
    installLibrary(SAMPLE_LIBRARY);
    copyFile(SAMPLE_INI, program + ".ini");
    Strings argv{program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Outcome outcome = launch(argv);
    EXPECT_EQ(outcome.status, c.status) << outcome.out << outcome.err;
    EXPECT_EQ(outcome.err, "");
    Strings shown = c.shown;
    shown.push_back("  companion library: \"" + library + "\"");
    for (const std::string& line : shown) EXPECT_NE(outcome.out.find(line + "\n"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Launch, Sample,
    ::testing::Values(
        SampleCase{"defaults",
                   {},
                   0,
                   {"Hello from the sample installation", "    [1] \"--sample.greeting=Hello from the sample installation\"", "  VM arguments (1):",
                    "    [0] \"-Dsample.origin=corvane.ini\"", "exit status: 0"}},
        SampleCase{"chosen_status", {"--sample.exit=7"}, 7, {"exit status: 7"}},
        SampleCase{"bad_status_ignored",
                   {"--sample.exit=300"},
                   0,
                   {"ignoring --sample.exit=300: the status must be a whole number from 0 to 255"}},
        SampleCase{"empty_vm_arguments", {"a\rb", "-vmargs"}, 0, {"    [2] \"a\\rb\"", "  VM arguments (0):"}}),
    ByTitle());

}  // namespace
