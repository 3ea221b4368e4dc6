// SPDX-License-Identifier: MIT
// The launcher started on inputs that users and installers get wrong, end to
// end, as one table: configuration files with NUL bytes, CR line ends or
// huge sizes; configuration paths that are folders, dangling links or
// unreadable; plugins folders that are huge, looped, dangling, unreadable or
// oddly named; huge PATHs, command lines and names; a working directory
// beyond the path limit; sparse files over 2 GiB. Each case states its whole
// outcome: exit status, both streams, and what the companion library got.
// corvane-doctor explains every case too, and must neither crash nor hang
// on it, and say what the launcher does.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "doctorSupport.h"
#include "launcher.h"

namespace {

using namespace support;
using namespace std::string_literals;

const long long threeGiB = 3LL << 30;

// The installation a case works on, as the fixture laid it out.
struct Tree {
    std::string root;      // canonical temporary folder; runs start here
    std::string app;       // program directory without its '/'
    std::string program;   // the installed launcher
    std::string plugins;   // <app>/plugins
    std::string fragment;  // the installed fragment folder
    std::string library;   // the installed companion library
    std::string prefix;    // fragment prefix: the fragment's name without '_' and version
    support::Start base;    // the default start, with an empty vector
};

// What a case's set-up hands the test: how to start, and the defined outcome.
struct Launch {
    support::Start start;
    Expected expected;
    bool unprivileged = false;  // must run without the rights to read files of mode 000
    bool beyondPathLimit = false;  // its files lie where no path the kernel gives names them
};

struct HostileCase {
    const char* title;
    Launch (*prepare)(const Tree& t);
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.title; }

Launch withArgs(const Tree& t, const Strings& argv, Expected expected) {
    Launch l{t.base, std::move(expected)};
    l.start.argv = argv;
    return l;
}

// A launch that reaches run with argv unchanged, or with the configuration arguments after the program.
Launch plainLaunch(const Tree& t, const Strings& argv, const Strings& configArgs = {}) {
    Strings run{argv[0]};
    run.insert(run.end(), configArgs.begin(), configArgs.end());
    run.insert(run.end(), argv.begin() + 1, argv.end());
    return withArgs(t, argv, launched(argv, t.library, run));
}

Strings numbered(const std::string& stem, size_t count) {
    Strings result;
    for (size_t i = 0; i < count; ++i) result.push_back(stem + std::to_string(i));
    return result;
}

// A folder that holds a working companion library, then loses every permission.
void makeUnreadableFragment(const Tree& t, const std::string& name) {
    makeDir(t.plugins + "/" + name);
    support::copyFile(RECORDER_LIBRARY, t.plugins + "/" + name + "/" CORVANE_LIBRARY_FILE);
    chmod((t.plugins + "/" + name).c_str(), 0);
}

// ---- Configuration files ---------------------------------------------------

Launch configNulBytes(const Tree& t) {
    // A NUL ends its line's argument; a line that starts with one is empty.
    support::writeFile(t.program + ".ini", "-Da\0=1\n\0hidden\nb\0\0c\r\nlast\0"s);
    return plainLaunch(t, {t.program, "x"}, {"-Da", "b", "last"});
}

Launch configCarriageReturnsOnly(const Tree& t) {
    // Only a newline ends a line: the text is one argument, its trailing CRs removed.
    support::writeFile(t.program + ".ini", "-Da=1\r-Db=2\r\r");
    return plainLaunch(t, {t.program}, {"-Da=1\r-Db=2"});
}

Launch config100000Lines(const Tree& t) {
    const Strings lines = numbered("-Dline", 100000);
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    support::writeFile(t.program + ".ini", text);
    return plainLaunch(t, {t.program}, lines);
}

Launch config10MBLine(const Tree& t) {
    const std::string line = "-Dbig=" + std::string(10 << 20, 'x');
    support::writeFile(t.program + ".ini", line + "\nafter\n");
    return plainLaunch(t, {t.program}, {line, "after"});
}

Launch configPathIsFolder(const Tree& t) {
    makeDir(t.root + "/conf.d");
    return plainLaunch(t, {t.program, "--launcher.ini", t.root + "/conf.d"});
}

Launch configDanglingLink(const Tree& t) {
    support::makeSymlink(t.root + "/missing.ini", t.program + ".ini");
    return plainLaunch(t, {t.program, "x"});
}

Launch configUnreadable(const Tree& t) {
    support::writeFile(t.program + ".ini", "-Dsecret=1\n");
    chmod((t.program + ".ini").c_str(), 0);
    Launch l = plainLaunch(t, {t.program});
    l.unprivileged = true;
    return l;
}

// ---- The plugins folder ----------------------------------------------------

Launch plugins10000Entries(const Tree& t) {
    // 9,999 entries beside the installed fragment, none of them a better choice:
    // lower folders, lower .jar files, other platforms' folders and plain files.
    for (int i = 0; i < 2500; ++i) {
        makeDir(t.plugins + "/" + t.prefix + "_0.9." + std::to_string(i));
        support::writeFile(t.plugins + "/" + t.prefix + "_0." + std::to_string(i) + ".jar", "");
        makeDir(t.plugins + "/" + t.prefix + "_64_9." + std::to_string(i));
        if (i < 2499) support::writeFile(t.plugins + "/notes" + std::to_string(i) + ".txt", "");
    }
    return plainLaunch(t, {t.program});
}

Launch pluginsLinkLoops(const Tree& t) {
    // Lower-versioned links that loop, a link back to the plugins folder
    // itself, and a looping pair among the library files.
    support::makeSymlink(t.prefix + "_0.6.0", t.plugins + "/" + t.prefix + "_0.5.0");
    support::makeSymlink(t.prefix + "_0.5.0", t.plugins + "/" + t.prefix + "_0.6.0");
    support::makeSymlink(".", t.plugins + "/" + t.prefix + "_0.7.0");
    support::makeSymlink("corvane_0.2.so", t.fragment + "/corvane_0.1.so");
    support::makeSymlink("corvane_0.1.so", t.fragment + "/corvane_0.2.so");
    support::makeSymlink("..", t.fragment + "/corvane_0.3.so");
    return plainLaunch(t, {t.program});
}

Launch pluginsLoopIsNewest(const Tree& t) {
    // An entry that stat cannot examine counts as a file and can still be
    // chosen; the search inside it then finds nothing.
    support::makeSymlink(t.prefix + "_9.0.1", t.plugins + "/" + t.prefix + "_9.0.0");
    support::makeSymlink(t.prefix + "_9.0.0", t.plugins + "/" + t.prefix + "_9.0.1");
    return withArgs(t, {t.program, "--launcher.suppressErrors"}, notLocated("Corvane"));
}

Launch pluginsDanglingLinks(const Tree& t) {
    support::makeSymlink(t.root + "/nowhere", t.plugins + "/" + t.prefix + "_0.8.0");
    support::makeSymlink(t.root + "/nowhere", t.fragment + "/corvane_0.5.so");
    return plainLaunch(t, {t.program});
}

Launch pluginsDanglingNewestLibrary(const Tree& t) {
    support::makeSymlink(t.root + "/nowhere", t.fragment + "/corvane_9.so");
    return withArgs(t, {t.program, "--launcher.suppressErrors"}, notOpened("Corvane"));
}

Launch pluginsUnreadableFolders(const Tree& t) {
    makeUnreadableFragment(t, t.prefix + "_0.9.9");
    makeDir(t.fragment + "/corvane_0.1.d", 0);
    Launch l = plainLaunch(t, {t.program});
    l.unprivileged = true;
    return l;
}

Launch pluginsUnreadableNewest(const Tree& t) {
    // Only the newest fragment is searched, and it cannot be listed.
    makeUnreadableFragment(t, t.prefix + "_2.0.0");
    Launch l = withArgs(t, {t.program, "--launcher.suppressErrors"}, notLocated("Corvane"));
    l.unprivileged = true;
    return l;
}

Launch plugins255ByteNames(const Tree& t) {
    // A qualifier ranks above none, so both padded names win.
    std::string fragmentName = t.prefix + "_1.0.0.";
    fragmentName += std::string(255 - fragmentName.size(), 'q');
    std::string libraryName = "corvane_1.0.0.";
    libraryName += std::string(255 - libraryName.size() - 3, 'r') + ".so";
    const std::string library = t.plugins + "/" + fragmentName + "/" + libraryName;
    makeDir(t.plugins + "/" + fragmentName);
    support::copyFile(RECORDER_LIBRARY, library);
    return withArgs(t, {t.program}, launched({t.program}, library, {t.program}));
}

Launch pluginsNonUtf8Names(const Tree& t) {
    // Bytes from 0x80 up sort above every ASCII byte in a qualifier.
    const std::string fragmentName = t.prefix + "_1.0.0.\xff\xfe\x80";
    const std::string library = t.plugins + "/" + fragmentName + "/corvane_1.0.0.\xc3\x28\xa0.so";
    makeDir(t.plugins + "/" + fragmentName);
    support::copyFile(RECORDER_LIBRARY, library);
    return withArgs(t, {t.program}, launched({t.program}, library, {t.program}));
}

// ---- PATH, the working directory and the command line ----------------------

// Started by its bare name and found through PATH after everything else in it.
Launch foundThroughPath(const Tree& t, const std::string& path) {
    Launch l = withArgs(t, {"corvane"}, launched({"corvane"}, t.library, {t.program}));
    support::setEnv(l.start, "PATH", path);
    return l;
}

Launch path100000Bytes(const Tree& t) {
    const std::string entry = t.root + "/nowhere/" + std::string(1000, 'p');
    std::string path;
    while (path.size() + entry.size() + 1 + t.app.size() < 100000) path += entry + ":";
    path += entry.substr(0, 100000 - path.size() - 1 - t.app.size()) + ":" + t.app;
    EXPECT_EQ(path.size(), 100000u);
    return foundThroughPath(t, path);
}

Launch path5000Entries(const Tree& t) {
    // Empty and dot entries stand for the working directory, which holds no launcher.
    std::string path;
    for (int i = 0; i < 4999; ++i) {
        switch (i % 4) {
        case 0: break;
        case 1: path += "."; break;
        case 2: path += "relative" + std::to_string(i); break;
        default: path += t.root + "/nothing" + std::to_string(i);
        }
        path += ":";
    }
    return foundThroughPath(t, path + t.app);
}

// Enters a new folder below the root whose path is longer than the
// platform's limit, by minLength bytes or more, and lays out an installation
// in it: the launcher in app/ (or in the folder itself when app is empty),
// its plugins folder and a configuration file.
void enterDeepInstallation(const Tree& t, size_t minLength, const std::string& app) {
    const std::string deep = makeDeepTree(t.root, minLength, std::string(250, 'd'));
    if (!enterDeep(t.root, deep)) ADD_FAILURE() << "cannot enter the deep folder";
    const std::string dir = app.empty() ? "." : app;
    const std::string fragment = dir + "/plugins/" CORVANE_FRAGMENT;
    support::makeDirs(fragment);
    support::copyFile(CORVANE_LAUNCHER, dir + "/corvane");
    support::copyFile(RECORDER_LIBRARY, fragment + "/" CORVANE_LIBRARY_FILE);
    support::writeFile(dir + "/corvane.ini", "-Ddeep=1\n");
}

// A run that starts where the test now is.
Launch deepLaunch(const Tree& t, const Strings& argv, Expected expected) {
    Launch l = withArgs(t, argv, std::move(expected));
    l.start.file = "./corvane";
    l.start.workingDir.clear();
    l.beyondPathLimit = true;
    return l;
}

Launch deepWorkingDirectory(const Tree& t) {
    // The installation lies in a folder whose path is beyond the platform's
    // limit. Nothing can be found through the absolute path, so the launcher
    // goes on with its name as given, and everything it opens is relative.
    enterDeepInstallation(t, 4096 + 300, "");
    const std::string library = "./plugins/" CORVANE_FRAGMENT "/" CORVANE_LIBRARY_FILE;
    return deepLaunch(t, {"./corvane"}, launched({"./corvane"}, library, {"./corvane", "-Ddeep=1"}));
}

Launch deepWorkingDirectoryThroughPath(const Tree& t) {
    // Started by its bare name with PATH=. from there: the dot entry stays as
    // written, since the working directory leaves no room for the name.
    enterDeepInstallation(t, 4500, "");
    const std::string library = "./plugins/" CORVANE_FRAGMENT "/" CORVANE_LIBRARY_FILE;
    Launch l = deepLaunch(t, {"corvane"}, launched({"corvane"}, library, {"./corvane", "-Ddeep=1"}));
    support::setEnv(l.start, "PATH", ".");
    return l;
}

Launch deepWorkingDirectoryRelativeLibrary(const Tree& t) {
    // A bare library name that lies in the working directory only, not in the
    // program directory: it resolves to "./x.so", which the loader opens as a
    // path instead of searching its own folders for it.
    enterDeepInstallation(t, 4500, "app");
    support::copyFile(RECORDER_LIBRARY, "x.so");
    const Strings argv{"app/corvane", "--launcher.library", "x.so"};
    Launch l = deepLaunch(t, argv, launched(argv, "./x.so", {"app/corvane", "-Ddeep=1", "--launcher.library", "x.so"}));
    l.start.file = "app/corvane";
    return l;
}

Launch arguments10000(const Tree& t) {
    Strings argv = numbered("argument", 10000);
    argv.insert(argv.begin(), t.program);
    return plainLaunch(t, argv);
}

Launch argument100000Bytes(const Tree& t) {
    // The last entry is cut at its first carriage return, however long it is.
    const std::string kept(99990, 'a');
    const Strings received{t.program, "-x", kept + "\r" + std::string(9, 'b')};
    const Strings seen{t.program, "-x", kept};
    return withArgs(t, received, launched(seen, t.library, seen));
}

Launch name100000Bytes(const Tree& t) {
    // The name is shown as written, conversion characters included.
    std::string name;
    while (name.size() < 100000) name += "%s%n%x%p%%%1$s%.99999d";
    name.resize(100000);
    support::removeTree(t.plugins);
    return withArgs(t, {t.program, "--launcher.suppressErrors", "-name", name}, notLocated(name));
}

// ---- Files over 2 GiB ------------------------------------------------------

Launch sparseFileThroughPath(const Tree& t) {
    // The first file that PATH names is a 3 GiB file; it is the program, and
    // its folder holds the installation that is used.
    const std::string big = t.root + "/big";
    const std::string library = big + "/plugins/" CORVANE_FRAGMENT "/" CORVANE_LIBRARY_FILE;
    support::makeDirs(big + "/plugins/" CORVANE_FRAGMENT);
    support::copyFile(RECORDER_LIBRARY, library);
    makeSparseFile(big + "/corvane", threeGiB);
    Launch l = withArgs(t, {"corvane"}, launched({"corvane"}, library, {big + "/corvane"}));
    support::setEnv(l.start, "PATH", big + ":" + t.app);
    return l;
}

Launch sparseFileInPlugins(const Tree& t) {
    // The newest library file is 3 GiB of nothing; the loader refuses it.
    makeSparseFile(t.fragment + "/corvane_9.0.0.so", threeGiB);
    return withArgs(t, {t.program, "--launcher.suppressErrors"}, notOpened("Corvane"));
}

const HostileCase hostileCases[] = {
    {"config_with_nul_bytes", configNulBytes},
    {"config_with_only_cr_line_ends", configCarriageReturnsOnly},
    {"config_of_100000_lines", config100000Lines},
    {"config_with_a_10_mb_line", config10MBLine},
    {"config_path_is_a_folder", configPathIsFolder},
    {"config_path_is_a_dangling_link", configDanglingLink},
    {"config_unreadable", configUnreadable},
    {"plugins_of_10000_entries", plugins10000Entries},
    {"plugins_with_link_loops", pluginsLinkLoops},
    {"plugins_link_loop_is_newest", pluginsLoopIsNewest},
    {"plugins_with_dangling_links", pluginsDanglingLinks},
    {"plugins_dangling_newest_library", pluginsDanglingNewestLibrary},
    {"plugins_with_unreadable_folders", pluginsUnreadableFolders},
    {"plugins_unreadable_newest_fragment", pluginsUnreadableNewest},
    {"plugins_names_of_255_bytes", plugins255ByteNames},
    {"plugins_names_not_utf8", pluginsNonUtf8Names},
    {"path_of_100000_bytes", path100000Bytes},
    {"path_of_5000_entries", path5000Entries},
    {"working_directory_beyond_4096_bytes", deepWorkingDirectory},
    {"working_directory_beyond_4096_bytes_through_path", deepWorkingDirectoryThroughPath},
    {"working_directory_beyond_4096_bytes_relative_library", deepWorkingDirectoryRelativeLibrary},
    {"command_line_of_10000_arguments", arguments10000},
    {"argument_of_100000_bytes", argument100000Bytes},
    {"name_of_100000_bytes_with_conversions", name100000Bytes},
    {"sparse_3_gib_file_through_path", sparseFileThroughPath},
    {"sparse_3_gib_file_in_plugins", sparseFileInPlugins},
};

// The scratch folder may end up holding folders without permissions and
// paths beyond the limit, and a case may leave the working directory deep in
// it; the fixture copes with both.
class Hostile : public support::Launcher, public ::testing::WithParamInterface<HostileCase> {
protected:
    Tree tree() const {
        const std::string fragmentName = CORVANE_FRAGMENT;
        return Tree{root,    app,     program,
                    app + "/plugins", fragment, library,
                    fragmentName.substr(0, fragmentName.rfind('_')), start({})};
    }

    // Makes target run without the rights to read files of mode 000 when the
    // case needs it; the reason when that cannot be done here.
    std::optional<std::string> dropRights(const Launch& l, support::Start& target) {
        if (!l.unprivileged) return std::nullopt;
        // The unreadable file of the case is the probe; nobody must be able to write the record.
        support::writeFile(recordPath, "");
        chmod(recordPath.c_str(), 0666);
        // A probe left by an earlier pass has no rights left, which stops
        // all but root from writing it again.
        const std::string probe = root + "/probe";
        unlink(probe.c_str());
        support::writeFile(probe, "");
        chmod(probe.c_str(), 0);
        const Unprivileged how = unprivileged(probe);
        if (!how.possible) return how.reason;
        if (!how.wrapper.empty()) {
            target.file = how.wrapper[0];
            target.argv.insert(target.argv.begin(), how.wrapper.begin(), how.wrapper.end());
        }
        return std::nullopt;
    }
};

// One launch of a case, the launcher's or the doctor's, counts as hung only
// past this. The largest cases take seconds natively and minutes under
// emulation on a busy machine with two cores; the limit is for a launch
// that never ends.
const int hostileLaunchLimit = 600;

TEST_P(Hostile, EndsAsDefined) {
    Launch l = GetParam().prepare(tree());
    if (::testing::Test::HasFailure()) return;
    if (const std::optional<std::string> why = dropRights(l, l.start)) GTEST_SKIP() << *why;
    const support::Outcome outcome = support::runProgram(l.start, hostileLaunchLimit);
    expectOutcome(outcome, record(), l.expected);
}

// The doctor explains the same start, as JSON and as text, and says what the
// launcher does: the vectors and library that run would get, or the report.
TEST_P(Hostile, DoctorExplainsTheSameEnd) {
    Launch l = GetParam().prepare(tree());
    if (::testing::Test::HasFailure()) return;
    // Run by another user than root, the doctor shows a file's lines only
    // when the folders of its real path let every user through, and it
    // withholds them when the kernel cannot name that path.
    if (l.beyondPathLimit && geteuid() != 0) {
        GTEST_SKIP() << "run by another user than root, the doctor withholds the lines of a file whose real path is "
                        "beyond the limit";
    }
    const bool reachesRun = l.expected.calls.size() == 2;
    for (const bool json : {true, false}) {
        SCOPED_TRACE(json ? "JSON" : "text");
        support::Start s = doctor::doctorStart(l.start, json ? Strings{"--json"} : Strings{});
        if (l.unprivileged) {
            // Run as nobody, the doctor must lie where nobody may reach it: the
            // build folder may sit below one that only its owner can enter
            // (and an emulated program is opened again by its emulator).
            const std::string copy = root + "/corvane-doctor";
            support::copyFile(CORVANE_DOCTOR, copy);
            s.file = s.argv[0] = copy;
        }
        if (const std::optional<std::string> why = dropRights(l, s)) GTEST_SKIP() << *why;
        const support::Outcome outcome = support::runProgram(s, hostileLaunchLimit);
        ASSERT_FALSE(outcome.timedOut) << "the doctor ran past the time limit";
        ASSERT_EQ(outcome.status, reachesRun ? 0 : 1) << outcome.err.substr(0, 2000);
        if (!json) continue;
        const doctor::Json d = doctor::parse(outcome.out);
        if (::testing::Test::HasFailure()) return;
        EXPECT_EQ(d["verdict"], reachesRun ? "ok" : "fail");
        if (reachesRun) {
            EXPECT_PRED_FORMAT2(support::sameText, doctor::bytes(d["library"]), l.expected.library);
            support::expectSameStrings(doctor::byteStrings(d["setInitialArgs"]["argv"]), l.expected.initialArgs,
                                       "setInitialArgs' vector");
            support::expectSameStrings(doctor::byteStrings(d["run"]["argv"]), l.expected.runArgs, "run's vector");
        } else {
            EXPECT_PRED_FORMAT2(support::sameText, doctor::bytes(d["report"]["standardError"]), l.expected.err);
            EXPECT_EQ(d["report"]["loaderLine"].get<bool>(), l.expected.loaderLine);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Hardening, Hostile, ::testing::ValuesIn(hostileCases), support::ByTitle());

}  // namespace
