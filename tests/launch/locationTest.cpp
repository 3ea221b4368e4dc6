// SPDX-License-Identifier: MIT
// End-to-end tests of how the launcher finds itself and its companion library:
// the four ways of starting it (absolute path, relative path, bare name
// through PATH, symbolic link from another folder), and --launcher.library
// naming a file, a folder, a relative path or nothing.
#include <gtest/gtest.h>

#include "launcher.h"

namespace {

using namespace support;

// Replaces {root} and {app} in text with the installation's folders.
std::string expand(const std::string& text, const std::string& root, const std::string& app) {
    return support::expand(text, {{"root", root}, {"app", app}});
}

// ---- Program identity --------------------------------------------------------

struct IdentityCase {
    const char* title;
    // Each may name {root} and {app}.
    const char* first;       // the first entry as typed
    const char* workingDir;  // the working directory
    const char* path;        // PATH
};

void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.title; }

class Identity : public Launcher, public ::testing::WithParamInterface<IdentityCase> {};

// <root>/bin is another folder of commands: it holds a relative symbolic link
// to the launcher and a decoy configuration file that must not be read.
TEST_P(Identity, FindsTheRealFileAndItsPlugins) {
    const IdentityCase& c = GetParam();
    makeDirs(root + "/bin");
    makeSymlink("../app/corvane", root + "/bin/corvane");
    writeFile(root + "/bin/corvane.ini", "decoy\n");
    writeIni("from-app\n");

    std::string first = expand(c.first, root, app);
    Start s = start({first, "x"});
    s.workingDir = expand(c.workingDir, root, app);
    setEnv(s, "PATH", expand(c.path, root, app));
    Outcome outcome = launch(s);
    EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;

    Record rec = record();
    ASSERT_EQ(rec.entries(), (Strings{"setInitialArgs", "run"}));
    EXPECT_EQ(rec.calls[0].args, (Strings{first, "x"}));
    EXPECT_EQ(rec.calls[0].library, library);
    EXPECT_EQ(rec.calls[1].args, (Strings{program, "from-app", "x"}));
}

INSTANTIATE_TEST_SUITE_P(
    Launch, Identity,
    ::testing::Values(IdentityCase{"absolute", "{app}/corvane", "{root}", "/usr/bin:/bin"},
                      IdentityCase{"dot_relative", "./corvane", "{app}", "/usr/bin:/bin"},
                      IdentityCase{"sub_relative", "app/corvane", "{root}", "/usr/bin:/bin"},
                      IdentityCase{"parent_relative", "../app/corvane", "{root}/bin", "/usr/bin:/bin"},
                      IdentityCase{"bare_name_through_path", "corvane", "{root}", "/nonexistent:{app}:/usr/bin"},
                      IdentityCase{"path_entry_with_separator", "corvane", "{root}", "{app}/"},
                      IdentityCase{"symlink_absolute", "{root}/bin/corvane", "{app}", "/usr/bin:/bin"},
                      IdentityCase{"symlink_relative", "bin/corvane", "{root}", "/usr/bin:/bin"},
                      IdentityCase{"symlink_through_path", "corvane", "{app}", "{root}/bin:/usr/bin"},
                      IdentityCase{"symlink_through_relative_path", "corvane", "{root}", "bin:/usr/bin"}),
    ByTitle());

// A symbolic link with a name of its own: the official name comes from the
// real file.
TEST_F(Launcher, OfficialNameComesFromTheRealFile) {
    installLibrary("");
    makeDirs(root + "/bin");
    makeSymlink(program, root + "/bin/myapp");
    Start s = start({"myapp", "--launcher.suppressErrors"});
    setEnv(s, "PATH", root + "/bin");
    Outcome outcome = launch(s);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, libraryReport("Corvane"));
}

// A name the lookup cannot find: no program directory, so nothing is located,
// and the configuration file is the name plus ".ini" in the working directory.
TEST_F(Launcher, UnfoundProgramReadsItsFileFromTheWorkingDirectory) {
    writeFile(root + "/corvane.ini", "--launcher.suppressErrors\n");
    Outcome outcome = launch(Strings{"corvane"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, libraryReport("Corvane"));
    EXPECT_FALSE(record().exists);
}

// ---- --launcher.library ------------------------------------------------------

// Every run has --launcher.suppressErrors, so a failure is reported on
// standard error. Texts may name {root} and {app}.
struct LibraryCase {
    const char* title;
    Strings libraries{};                  // copies of the recording library to lay out, below the root
    Strings folders{};                    // empty folders to make, below the root
    const char* workingDir = "{root}";    // the working directory
    std::optional<std::string> ini{};     // the default configuration file
    Strings args{};                       // the command line after the program path and the option above
    std::optional<std::string> loaded{};  // the library that setInitialArgs names, nullopt for the failure
    bool loaderLine = false;              // on failure: the loader could not open the path
};

void PrintTo(const LibraryCase& c, std::ostream* os) { *os << c.title; }

class LibraryOption : public Launcher, public ::testing::WithParamInterface<LibraryCase> {};

TEST_P(LibraryOption, ChoosesTheLibrary) {
    const LibraryCase& c = GetParam();
    for (const std::string& file : c.libraries) {
        std::string path = root + "/" + file;
        makeDirs(path.substr(0, path.rfind('/')));
        copyFile(RECORDER_LIBRARY, path);
    }
    for (const std::string& folder : c.folders) makeDirs(root + "/" + folder);
    if (c.ini) writeIni(expand(*c.ini, root, app));
    Strings argv{program, "--launcher.suppressErrors"};
    for (const std::string& arg : c.args) argv.push_back(expand(arg, root, app));
    Start s = start(argv);
    s.workingDir = expand(c.workingDir, root, app);
    Outcome outcome = launch(s);

    Record rec = record();
    if (c.loaded) {
        EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
        ASSERT_EQ(rec.entries(), (Strings{"setInitialArgs", "run"}));
        EXPECT_EQ(rec.calls[0].library, expand(*c.loaded, root, app));
        return;
    }
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, libraryReport("Corvane"));
    if (c.loaderLine) EXPECT_TRUE(isOneLine(outcome.out)) << '"' << outcome.out << '"';
    else EXPECT_EQ(outcome.out, "");
    EXPECT_FALSE(rec.exists);
}

const char* installed = "{app}/plugins/" CORVANE_FRAGMENT "/" CORVANE_LIBRARY_FILE;

INSTANTIATE_TEST_SUITE_P(
    Launch, LibraryOption,
    ::testing::Values(
        LibraryCase{.title = "default_search", .loaded = installed},
        LibraryCase{.title = "absolute_file", .libraries = {"lib/custom.so"},
                    .args = {"--launcher.library", "{root}/lib/custom.so"}, .loaded = "{root}/lib/custom.so"},
        LibraryCase{.title = "folder_highest_version", .libraries = {"lib/corvane_3.so", "lib/corvane_12.so"},
                    .args = {"--launcher.library", "{root}/lib"}, .loaded = "{root}/lib/corvane_12.so"},
        LibraryCase{.title = "folder_with_trailing_separators",
                    .libraries = {"lib/corvane_3.so", "lib/corvane_12.so"},
                    .args = {"--launcher.library", "{root}/lib//"}, .loaded = "{root}/lib/corvane_12.so"},
        LibraryCase{.title = "relative_below_program_directory_first",
                    .libraries = {"app/libs/x.so", "work/libs/x.so"}, .workingDir = "{root}/work",
                    .args = {"--launcher.library", "libs/x.so"}, .loaded = "{app}//libs/x.so"},
        LibraryCase{.title = "relative_fragment_folder", .args = {"--launcher.library", "plugins/" CORVANE_FRAGMENT},
                    .loaded = "{app}//plugins/" CORVANE_FRAGMENT "/" CORVANE_LIBRARY_FILE},
        LibraryCase{.title = "relative_with_parent_component", .libraries = {"shared/x.so"},
                    .args = {"--launcher.library", "../shared/x.so"}, .loaded = "{app}//../shared/x.so"},
        LibraryCase{.title = "relative_below_working_directory", .libraries = {"work/libs/x.so"},
                    .workingDir = "{root}/work", .args = {"--launcher.library", "libs/x.so"},
                    .loaded = "{root}/work/libs/x.so"},
        LibraryCase{.title = "empty_value_searches_the_program_directory", .libraries = {"app/corvane_7.so"},
                    .args = {"--launcher.library", ""}, .loaded = "{app}/corvane_7.so"},
        LibraryCase{.title = "option_any_case", .libraries = {"lib/custom.so"},
                    .args = {"--LAUNCHER.LIBRARY", "{root}/lib/custom.so"}, .loaded = "{root}/lib/custom.so"},
        LibraryCase{.title = "from_the_file", .libraries = {"lib/custom.so"},
                    .ini = "--launcher.library\n{root}/lib/custom.so\n",
                    .loaded = "{root}/lib/custom.so"},
        LibraryCase{.title = "command_line_wins", .libraries = {"lib/custom.so", "lib/other.so"},
                    .ini = "--launcher.library\n{root}/lib/custom.so\n",
                    .args = {"--launcher.library", "{root}/lib/other.so"}, .loaded = "{root}/lib/other.so"},
        LibraryCase{.title = "valueless_option_cancels_the_file", .libraries = {"lib/custom.so"},
                    .ini = "--launcher.library\n{root}/lib/custom.so\n", .args = {"--launcher.library"},
                    .loaded = installed},
        LibraryCase{.title = "names_nothing", .args = {"--launcher.library", "nothing.so"}, .loaded = {},
                    .loaderLine = true},
        LibraryCase{.title = "names_nothing_absolute", .args = {"--launcher.library", "{root}/missing.so"},
                    .loaded = {}, .loaderLine = true},
        LibraryCase{.title = "empty_folder", .folders = {"empty"}, .args = {"--launcher.library", "{root}/empty"},
                    .loaded = {}},
        LibraryCase{.title = "folder_without_library_file", .libraries = {"lib/corvane_104", "lib/notes.txt"},
                    .args = {"--launcher.library", "{root}/lib"}, .loaded = {}}),
    ByTitle());

}  // namespace
