// End-to-end tests of the launcher options and of the merge of the launcher
// configuration file into the vector that run receives: option matching, the
// values that are skipped, the two scans and their overrides, -vmargs, and the
// choice of the configuration file with --launcher.ini.
#include <gtest/gtest.h>

#include "launchHarness.h"

namespace launch {
namespace {

using Strings = std::vector<std::string>;

struct MergeCase {
    const char* title;
    std::optional<std::string> ini;  // <root>/app/corvane.ini, when there is one
    Strings files;                   // name, text, name, text, ... of files in <root>, the working directory
    Strings args;                    // the command line after the program path
    Strings run;                     // what run receives after the program path
    std::optional<Strings> vmArgs;   // the VM arguments, nullopt for null
};

void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.title; }

class Merge : public Launcher, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(Merge, RunReceivesTheMergedVector) {
    const MergeCase& c = GetParam();
    if (c.ini) writeIni(*c.ini);
    for (size_t i = 0; i + 1 < c.files.size(); i += 2) writeFile(root + "/" + c.files[i], c.files[i + 1]);
    Strings argv{program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Outcome outcome = launch(argv);
    EXPECT_EQ(outcome.status, 0) << outcome.err;

    Record rec = record();
    ASSERT_EQ(rec.entries(), (Strings{"setInitialArgs", "run"}));
    EXPECT_EQ(rec.calls[0].args, argv);
    const Call& run = rec.calls[1];
    Strings expected{program};
    expected.insert(expected.end(), c.run.begin(), c.run.end());
    EXPECT_EQ(run.args, expected);
    EXPECT_EQ(run.argc, static_cast<int>(run.args.size()));
    EXPECT_TRUE(run.terminated);
    EXPECT_EQ(run.vmArgs, c.vmArgs);
}

const Strings none;

INSTANTIATE_TEST_SUITE_P(
    Launch, Merge,
    ::testing::Values(
        // Where the file's arguments go and which VM arguments win.
        MergeCase{"no_file", {}, {}, {"c"}, {"c"}, {}},
        MergeCase{"file_without_arguments", "# only a comment\n\n   \n", {}, {"c"}, {"c"}, {}},
        MergeCase{"file_between_program_and_command_line", "a\nb\n", {}, {"c", "-vmargs", "d"}, {"a", "b", "c"},
                  Strings{"d"}},
        MergeCase{"both_with_vmargs", "a\nb\n-vmargs\nx\n", {}, {"c", "-vmargs", "d"}, {"a", "b", "c"},
                  Strings{"d"}},
        MergeCase{"file_with_vmargs", "a\n-vmargs\nx\ny\n", {}, {"c"}, {"a", "c"}, Strings{"x", "y"}},
        MergeCase{"file_starting_with_vmargs", "-vmargs\nx\n", {}, {"c"}, {"c"}, Strings{"x"}},
        MergeCase{"file_ending_with_vmargs", "a\n-vmargs\n", {}, {}, {"a"}, none},
        MergeCase{"vmargs_last", {}, {}, {"c", "-vmargs"}, {"c"}, none},
        MergeCase{"vmargs_any_case", {}, {}, {"-VmArgs", "x"}, {}, Strings{"x"}},
        MergeCase{"file_lines_as_written", "  lead\ntrail \t\r\n#comment\n  #text\n-Dkey=a b\r\nlast", {}, {},
                  {"  lead", "trail", "  #text", "-Dkey=a b", "last"}, {}},
        // Matching is on the whole entry; options stay in the vector with their values.
        MergeCase{"near_options_are_ordinary",
                  {},
                  {},
                  {"-name=Foo", "--launcher.libraryX", "-vmargs ", " -vmargs", "--launcher.suppressErrors=1"},
                  {"-name=Foo", "--launcher.libraryX", "-vmargs ", " -vmargs", "--launcher.suppressErrors=1"},
                  {}},
        MergeCase{"options_stay", "-name\nBar\n", {}, {"-name", "Foo", "--launcher.suppressErrors", "x"},
                  {"-name", "Bar", "-name", "Foo", "--launcher.suppressErrors", "x"}, {}},
        MergeCase{"name_value_skipped", {}, {}, {"-name", "-vmargs", "x"}, {"-name", "-vmargs", "x"}, {}},
        MergeCase{"name_value_skipped_in_file", "-name\n-vmargs\nx\n", {}, {}, {"-name", "-vmargs", "x"}, {}},
        MergeCase{"vm_arguments_not_scanned",
                  {},
                  {},
                  {"-vmargs", "-name", "X", "--launcher.library", "nothing.so", "-vmargs"},
                  {},
                  Strings{"-name", "X", "--launcher.library", "nothing.so", "-vmargs"}},
        // The configuration file that is read.
        MergeCase{"ini_first_occurrence", {}, {"a.ini", "from-a\n", "b.ini", "from-b\n"},
                  {"--launcher.ini", "a.ini", "--launcher.ini", "b.ini"},
                  {"from-a", "--launcher.ini", "a.ini", "--launcher.ini", "b.ini"}, {}},
        MergeCase{"ini_any_case", {}, {"a.ini", "from-a\n"}, {"--LAUNCHER.INI", "a.ini"},
                  {"from-a", "--LAUNCHER.INI", "a.ini"}, {}},
        MergeCase{"ini_as_last_entry_ignored", "default\n", {}, {"--launcher.ini"}, {"default", "--launcher.ini"}, {}},
        MergeCase{"ini_missing_no_fallback", "default\n", {}, {"--launcher.ini", "missing.ini"},
                  {"--launcher.ini", "missing.ini"}, {}},
        MergeCase{"ini_past_vmargs", "default\n", {"my.ini", "mine\n"}, {"-vmargs", "-x", "--launcher.ini", "my.ini"},
                  {"mine"}, Strings{"-x", "--launcher.ini", "my.ini"}},
        MergeCase{"ini_value_is_also_scanned", {}, {"-vmargs", "from-file\n"}, {"--launcher.ini", "-vmargs", "x"},
                  {"from-file", "--launcher.ini"}, Strings{"x"}},
        MergeCase{"ini_line_is_ordinary", "--launcher.ini\nother.ini\n", {"other.ini", "other\n"}, {"c"},
                  {"--launcher.ini", "other.ini", "c"}, {}}),
    ByTitle());

// The value of --launcher.library is skipped like that of -name: a folder
// named -vmargs is the library folder and ends nothing.
TEST_F(Launcher, LibraryValueIsSkipped) {
    makeDirs(app + "/-vmargs");
    copyFile(RECORDER_LIBRARY, app + "/-vmargs/corvane_2.0.so");
    Outcome outcome = launch({program, "--launcher.library", "-vmargs", "x"});
    EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    Record rec = record();
    ASSERT_EQ(rec.entries(), (Strings{"setInitialArgs", "run"}));
    EXPECT_EQ(rec.calls[0].library, app + "//-vmargs/corvane_2.0.so");
    EXPECT_EQ(rec.calls[1].args, (Strings{program, "--launcher.library", "-vmargs", "x"}));
    EXPECT_EQ(rec.calls[1].vmArgs, std::nullopt);
}

// A first received entry that is -vmargs (a program of that name the lookup
// cannot find) leaves the command line with count 0. The merge still starts
// with the program entry and holds no null before its end, and the VM
// arguments are the entries after it.
struct VmargsFirstCase {
    const char* title;
    const char* first;
};

void PrintTo(const VmargsFirstCase& c, std::ostream* os) { *os << c.title; }

class VmargsFirst : public Launcher, public ::testing::WithParamInterface<VmargsFirstCase> {};

TEST_P(VmargsFirst, MergeKeepsTheProgramEntry) {
    std::string first = GetParam().first;
    // Without a program directory the default configuration file is <first>.ini in the working directory.
    writeFile(root + "/" + first + ".ini", "--launcher.library\n" + library + "\na\n");
    Outcome outcome = launch({first, "x", "y"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    Record rec = record();
    ASSERT_EQ(rec.entries(), (Strings{"setInitialArgs", "run"}));
    EXPECT_EQ(rec.calls[0].args, (Strings{first, "x", "y"}));
    const Call& run = rec.calls[1];
    EXPECT_EQ(run.args, (Strings{first, "--launcher.library", library, "a"}));
    EXPECT_EQ(run.argc, 4);
    EXPECT_TRUE(run.terminated);
    EXPECT_EQ(run.vmArgs, (Strings{"x", "y"}));
}

INSTANTIATE_TEST_SUITE_P(Launch, VmargsFirst,
                         ::testing::Values(VmargsFirstCase{"lower_case", "-vmargs"},
                                           VmargsFirstCase{"upper_case", "-VMARGS"}),
                         ByTitle());

}  // namespace
}  // namespace launch
