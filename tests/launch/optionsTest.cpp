// SPDX-License-Identifier: MIT
// End-to-end tests of the launcher options and of the merge of the launcher
// configuration file into the vector that run receives: option matching, the
// values that are skipped, the two scans and their overrides, -vmargs, and the
// choice of the configuration file with --launcher.ini.
#include <gtest/gtest.h>

#include "launcher.h"

namespace {

using namespace support;

struct MergeCase {
    const char* title;
    std::optional<std::string> ini{};  // <root>/app/corvane.ini, when there is one
    Strings files{};                   // name, text, name, text, ... of files in <root>, the working directory
    Strings args{};                    // the command line after the program path
    Strings run{};                     // what run receives after the program path
    std::optional<Strings> vmArgs{};   // the VM arguments, nullopt for null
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
        MergeCase{.title = "no_file", .args = {"c"}, .run = {"c"}},
        MergeCase{.title = "file_without_arguments", .ini = "# only a comment\n\n   \n", .args = {"c"}, .run = {"c"}},
        MergeCase{.title = "file_between_program_and_command_line", .ini = "a\nb\n", .args = {"c", "-vmargs", "d"},
                  .run = {"a", "b", "c"}, .vmArgs = Strings{"d"}},
        MergeCase{.title = "both_with_vmargs", .ini = "a\nb\n-vmargs\nx\n", .args = {"c", "-vmargs", "d"},
                  .run = {"a", "b", "c"}, .vmArgs = Strings{"d"}},
        MergeCase{.title = "file_with_vmargs", .ini = "a\n-vmargs\nx\ny\n", .args = {"c"}, .run = {"a", "c"},
                  .vmArgs = Strings{"x", "y"}},
        MergeCase{.title = "file_starting_with_vmargs", .ini = "-vmargs\nx\n", .args = {"c"}, .run = {"c"},
                  .vmArgs = Strings{"x"}},
        MergeCase{.title = "file_ending_with_vmargs", .ini = "a\n-vmargs\n", .run = {"a"},
                  .vmArgs = none},
        MergeCase{.title = "vmargs_last", .args = {"c", "-vmargs"}, .run = {"c"}, .vmArgs = none},
        MergeCase{.title = "vmargs_any_case", .args = {"-VmArgs", "x"}, .run = {}, .vmArgs = Strings{"x"}},
        MergeCase{.title = "file_lines_as_written", .ini = "  lead\ntrail \t\r\n#comment\n  #text\n-Dkey=a b\r\nlast",
                  .run = {"  lead", "trail", "  #text", "-Dkey=a b", "last"}},
        // Matching is on the whole entry; options stay in the vector with their values.
        MergeCase{.title = "near_options_are_ordinary",
                  .args = {"-name=Foo", "--launcher.libraryX", "-vmargs ", " -vmargs", "--launcher.suppressErrors=1"},
                  .run = {"-name=Foo", "--launcher.libraryX", "-vmargs ", " -vmargs", "--launcher.suppressErrors=1"}},
        MergeCase{.title = "options_stay", .ini = "-name\nBar\n",
                  .args = {"-name", "Foo", "--launcher.suppressErrors", "x"},
                  .run = {"-name", "Bar", "-name", "Foo", "--launcher.suppressErrors", "x"}},
        MergeCase{.title = "name_value_skipped", .args = {"-name", "-vmargs", "x"}, .run = {"-name", "-vmargs", "x"}},
        MergeCase{.title = "name_value_skipped_in_file", .ini = "-name\n-vmargs\nx\n",
                  .run = {"-name", "-vmargs", "x"}},
        MergeCase{.title = "vm_arguments_not_scanned",
                  .args = {"-vmargs", "-name", "X", "--launcher.library", "nothing.so", "-vmargs"}, .run = {},
                  .vmArgs = Strings{"-name", "X", "--launcher.library", "nothing.so", "-vmargs"}},
        // The configuration file that is read.
        MergeCase{.title = "ini_first_occurrence", .files = {"a.ini", "from-a\n", "b.ini", "from-b\n"},
                  .args = {"--launcher.ini", "a.ini", "--launcher.ini", "b.ini"},
                  .run = {"from-a", "--launcher.ini", "a.ini", "--launcher.ini", "b.ini"}},
        MergeCase{.title = "ini_any_case", .files = {"a.ini", "from-a\n"}, .args = {"--LAUNCHER.INI", "a.ini"},
                  .run = {"from-a", "--LAUNCHER.INI", "a.ini"}},
        MergeCase{.title = "ini_as_last_entry_ignored", .ini = "default\n", .args = {"--launcher.ini"},
                  .run = {"default", "--launcher.ini"}},
        MergeCase{.title = "ini_missing_no_fallback", .ini = "default\n", .args = {"--launcher.ini", "missing.ini"},
                  .run = {"--launcher.ini", "missing.ini"}},
        MergeCase{.title = "ini_past_vmargs", .ini = "default\n", .files = {"my.ini", "mine\n"},
                  .args = {"-vmargs", "-x", "--launcher.ini", "my.ini"}, .run = {"mine"},
                  .vmArgs = Strings{"-x", "--launcher.ini", "my.ini"}},
        MergeCase{.title = "ini_value_is_also_scanned", .files = {"-vmargs", "from-file\n"},
                  .args = {"--launcher.ini", "-vmargs", "x"}, .run = {"from-file", "--launcher.ini"},
                  .vmArgs = Strings{"x"}},
        MergeCase{.title = "ini_line_is_ordinary", .ini = "--launcher.ini\nother.ini\n",
                  .files = {"other.ini", "other\n"}, .args = {"c"}, .run = {"--launcher.ini", "other.ini", "c"}}),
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
