// SPDX-License-Identifier: MIT
// The differential test: for each installation and command line of the
// table, the real launcher is started and corvane-doctor explains the same
// start (same vector, environment and working directory). The doctor's
// verdict, vectors, VM arguments and library must be what the recording
// companion library received, and on a failure its report must be what the
// launcher wrote under --launcher.suppressErrors, loader line included (the
// library file check's line always, the loader's own with --load), and the
// status the launcher ended with (or the signal that killed it). Each case
// is explained with and without --load, and once as text; a case that only
// the loader can tell (a constructor that ends the process) with --load
// alone, and one whose load the files alone cannot settle is "cannot judge"
// without it.
#include <elf.h>
#include <sys/stat.h>

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "corvanePlatform.h"
#include "doctorSupport.h"
#include "elfFiles.h"
#include "launcher.h"
#include "loaderFacts.h"

namespace doctor {
namespace {

const std::string fragmentPrefix = std::string(CORVANE_FRAGMENT_PREFIX) + CORVANE_ARCH;
const std::string otherPrefix = std::string(CORVANE_FRAGMENT_PREFIX) + CORVANE_OTHER_ARCH;

// One case's installation, as the fixture laid it out, and the start it makes.
struct Install {
    std::string root;      // canonical temporary folder; runs start here
    std::string app;       // program directory without its '/'
    std::string program;   // the installed launcher
    std::string plugins;   // <app>/plugins
    std::string fragment;  // the installed fragment folder, holding the recording library
    support::Start start;   // the fixture's start with an empty vector; the case sets the vector
    bool vanishingWorkingDirectory = false;  // the launcher and the doctor start in a folder removed meanwhile

    // Copies a file into place, making the folders above it.
    void lay(const std::string& path, const std::string& from = RECORDER_LIBRARY) const {
        // The parent folder is what precedes the last '/', so path must contain one: for
        // <app>/libs/x.so the folder made is <app>/libs.
        support::makeDirs(path.substr(0, path.rfind('/')));
        support::copyFile(from, path);
    }
    // A fragment folder of this platform with the given version, holding one library file.
    std::string addFragment(const std::string& version, const std::string& file = CORVANE_LIBRARY_FILE,
                            const std::string& from = RECORDER_LIBRARY) const {
        const std::string path = plugins + "/" + fragmentPrefix + "_" + version + "/" + file;
        lay(path, from);
        return path;
    }
    // Writes the file beside the installed launcher, even in a case that starts the launcher
    // through a link in another folder.
    void ini(const std::string& text) const { support::writeFile(program + ".ini", text); }
    // Leaves the default search nothing to find. Cases about the report's heading use it as the
    // shortest way to a launch that fails before run.
    void removePlugins() const { support::removeTree(plugins); }
};

struct DiffCase {
    const char* title;
    bool reachesRun;                 // what the real launcher does with it, so the case shows what it says
    void (*prepare)(Install& i);
    bool loadOnly = false;           // only --load can tell: the failure lies in what the loader does
    const char* tag = nullptr;       // a finding the doctor must give, with and without --load
    const char* dependency = nullptr;  // a needed library the doctor must find,
    const char* via = nullptr;         // and how
    bool otherBuild = false;         // the launcher is another build's: the doctor cannot judge it
    bool fileCheck = false;            // the launcher's library file check refuses the library, with its own line
    bool unknownWithoutLoad = false;   // a part of the load cannot be checked from the files: without --load the
                                       // doctor cannot judge it, and gives tag; with --load it agrees
    const char* words = nullptr;       // a part of the message, fix or place of the finding tag
    const char* notWithLoad = nullptr;  // a finding the doctor must not give with --load
    const char* textWords = nullptr;    // a part of the text report
};

// GoogleTest finds this through argument-dependent lookup and prints the title with a failed
// parameter; without it the struct would be shown as a dump of bytes.
void PrintTo(const DiffCase& c, std::ostream* os) { *os << c.title; }

// Failing cases pass this to get the report on standard error, where compare can match it byte for
// byte. Without it the report is meant for a dialog, and only its destination can be compared.
const char* const suppress = "--launcher.suppressErrors";

using namespace std::string_literals;

// The library of the other word size with this build's machine in its
// header: the class alone tells it apart (on x86_64 an x32 library).
std::string otherClassSameMachine() {
    std::string bytes = support::readFile(FOREIGN_LIBRARY);
    const bool big = bytes.size() > EI_DATA && bytes[EI_DATA] == ELFDATA2MSB;
    const unsigned machine = CORVANE_ELF_MACHINE;
    if (bytes.size() >= 20) {
        bytes[18] = static_cast<char>(big ? machine >> 8 : machine & 0xff);
        bytes[19] = static_cast<char>(big ? machine & 0xff : machine >> 8);
    }
    return bytes;
}

// The lazily bound recording library whose never-called reference, listed
// before the definitions in the dynamic symbol table, is renamed run: run
// stands there twice, undefined and then defined. The loader hands out the
// definition and never needs the reference.
std::string runListedTwice() {
    std::string bytes = support::readFile(UNRESOLVED_LIBRARY);
    const std::string reference = std::string("corvaneDefinedNowhere") + '\0';
    for (size_t at = bytes.find(reference); at != std::string::npos; at = bytes.find(reference, at + 1))
        bytes.replace(at, 4, std::string("run") + '\0');
    return bytes;
}

// The sanitizers' run-times load libm.so.6 and libstdc++.so.6 into the
// sanitized launcher: there the names they define are defined, and their
// versions are the system's.
const bool sanitized = SANITIZED_BUILD;

// What the loader says about its search, for the $LIB layout; a case whose
// layout the loader disowns fails against the launcher.
const LoaderFacts& loader() {
    static const LoaderFacts facts = askLoader(DOCTOR_HELPER, {"--probe"}, support::testEnvironment());
    return facts;
}

// What the loader's --help lists as searched, asked apart from the doctor:
// its first glibc-hwcaps subfolder, tls, and the subfolder of its platform,
// which $PLATFORM stands for too.
struct LoaderHelp {
    std::string hwcaps;    // "glibc-hwcaps/NAME", or "" for none
    std::string tls;       // "tls", or ""
    std::string platform;  // the AT_PLATFORM name, or ""
};

const LoaderHelp& loaderHelp() {
    static const LoaderHelp help = [] {
        LoaderHelp h;
        const support::Outcome out = support::runProgram(
            {.file = LOADER_FILE, .argv = {LOADER_FILE, "--help"}, .workingDir = "", .env = support::testEnvironment()},
            60);
        EXPECT_EQ(out.status, 0) << out.err;
        bool hwcaps = false;
        std::istringstream lines(out.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.empty() || line[0] != ' ') hwcaps = line.rfind("Subdirectories of glibc-hwcaps", 0) == 0;
            if (line.find("supported, searched)") == std::string::npos) continue;
            const std::string name = line.substr(2, line.find(' ', 2) - 2);
            if (hwcaps && h.hwcaps.empty()) h.hwcaps = "glibc-hwcaps/" + name;
            if (!hwcaps && name == "tls") h.tls = name;
            if (line.find("(AT_PLATFORM;") != std::string::npos) h.platform = name;
        }
        return h;
    }();
    return help;
}

// The loader's subfolder of a kind: "hwcaps", "tls" or "platform"; "" for none.
std::string subfolder(const std::string& kind) {
    const LoaderHelp& h = loaderHelp();
    return kind == "hwcaps" ? h.hwcaps : kind == "tls" ? h.tls : h.platform;
}

// Lays file as the fragment's library of a start that reports on standard error.
void companion(Install& i, const std::string& file) {
    i.lay(i.fragment + "/" CORVANE_LIBRARY_FILE, file);
    i.start.argv = {i.program, suppress};
}

// Lays the library that needs libdeps_leaf.so through $ORIGIN/lib, and the leaf below that folder.
void leafBelowTheRunPath(Install& i, const std::string& kind) {
    const std::string below = subfolder(kind);
    if (below.empty()) GTEST_SKIP() << "the loader searches no " << kind << " subfolder here";
    companion(i, NEEDS_LEAF_BY_RUNPATH_LIBRARY);
    i.lay(i.fragment + "/lib/" + below + "/libdeps_leaf.so", LEAF_LIBRARY);
}

// The recording library that needs, through $ORIGIN/lib, a library whose
// run path is $ORIGIN/<token>, with the leaf that one needs at
// $ORIGIN/lib/<what the loader expands the token to>/ when leaf is set.
void tokenRunPath(Install& i, const char* library, const char* needed, const std::string& name,
                  const std::string& value, bool leaf) {
    companion(i, library);
    i.lay(i.fragment + "/lib/" + name, needed);
    if (leaf) i.lay(i.fragment + "/lib/" + value + "/libdeps_leaf.so", LEAF_LIBRARY);
}

// $PLATFORM stands for the platform's subfolder, when the loader has one.
void platformRunPath(Install& i, bool leaf) {
    if (loaderHelp().platform.empty()) GTEST_SKIP() << "the loader names no platform here";
    tokenRunPath(i, NEEDS_PLATFORM_TOKEN_LIBRARY, PLATFORM_TOKEN_LIBRARY, "libdeps_platform.so",
                 loaderHelp().platform, leaf);
}

// The bytes of the file at from, marked for the soft-float ABI of 32-bit ARM.
std::string markedSoftFloat(const std::string& from) {
    return support::withElfFlags(support::readFile(from), EF_ARM_EABI_VER5 | EF_ARM_ABI_FLOAT_SOFT);
}

// A soft-float copy of libdeps_leaf.so in <root>/soft, which LD_LIBRARY_PATH
// names, so that the loader looks there before any run path.
void softFloatLeafOnTheLibraryPath(Install& i) {
    support::makeDirs(i.root + "/soft");
    support::writeFile(i.root + "/soft/libdeps_leaf.so", markedSoftFloat(LEAF_LIBRARY));
    support::setEnv(i.start, "LD_LIBRARY_PATH", i.root + "/soft");
}

// A copy of the recording library with an ELF ABI version that the loader
// refuses for its OS ABI, which neither the launcher's check nor the doctor's
// reading looks at.
std::string abiVersionRefused() {
    std::string bytes = support::readFile(RECORDER_LIBRARY);
    if (bytes.size() > EI_ABIVERSION) bytes[EI_ABIVERSION] = 9;
    return bytes;
}

const DiffCase diffCases[] = {
    // ---- The default search: versions, fragments and library files -------------
    {"default_search", true, [](Install& i) { i.start.argv = {i.program, "a", "b"}; }},
    {"fragment_versions_compare_as_numbers", true,
     [](Install& i) {
         i.addFragment("1.2.0.rc2");
         i.addFragment("1.10.0");
         i.addFragment("1.9.9");
         i.start.argv = {i.program};
     }},
    {"fragment_qualifier_beats_none", true,
     [](Install& i) {
         i.addFragment("5.0.0");
         i.addFragment("5.0.0.rc1");
         i.start.argv = {i.program};
     }},
    {"other_platform_fragment_never_chosen", true,
     [](Install& i) {
         i.lay(i.plugins + "/" + otherPrefix + "_9.0.0/" CORVANE_LIBRARY_FILE);
         i.lay(i.plugins + "/" CORVANE_FRAGMENT_PREFIX "ppc_9.0.0/" CORVANE_LIBRARY_FILE);
         i.start.argv = {i.program};
     }},
    {"library_versions_compare_as_numbers", true,
     [](Install& i) {
         i.lay(i.fragment + "/corvane_98.so");
         i.lay(i.fragment + "/corvane_104.so");
         i.lay(i.fragment + "/corvane_104");
         support::writeFile(i.fragment + "/notes.txt", "");
         i.start.argv = {i.program};
     }},
    {"folder_fragment_named_jar", true,
     [](Install& i) {
         i.addFragment("7.0.0.jar");
         i.start.argv = {i.program};
     }},
    {"jar_file_fragment_is_newest", false,
     [](Install& i) {
         support::writeFile(i.plugins + "/" + fragmentPrefix + "_9.0.0.jar", "PK");
         i.start.argv = {i.program, suppress};
     }},
    {"highest_fragment_without_library", false,
     [](Install& i) {
         support::makeDirs(i.plugins + "/" + fragmentPrefix + "_3.0.0");
         support::writeFile(i.plugins + "/" + fragmentPrefix + "_3.0.0/readme", "");
         i.start.argv = {i.program, suppress};
     }},
    {"no_plugins_folder", false,
     [](Install& i) {
         i.removePlugins();
         i.start.argv = {i.program, suppress};
     }},
    {"plugins_is_a_file", false,
     [](Install& i) {
         i.removePlugins();
         support::writeFile(i.plugins, "not a folder");
         i.start.argv = {i.program, suppress};
     }},
    {"dangling_newest_library", false,
     [](Install& i) {
         support::makeSymlink(i.root + "/nowhere.so", i.fragment + "/corvane_9.so");
         i.start.argv = {i.program, suppress};
     }},

    // ---- --launcher.library --------------------------------------------------------
    {"library_absolute_file", true,
     [](Install& i) {
         i.lay(i.root + "/lib/custom.so");
         i.start.argv = {i.program, "--launcher.library", i.root + "/lib/custom.so"};
     }},
    {"library_folder_highest_version", true,
     [](Install& i) {
         i.lay(i.root + "/lib/corvane_3.so");
         i.lay(i.root + "/lib/corvane_12.so");
         // Besides 12 against 3, this covers the option written in capitals and a folder with
         // trailing slashes, from which both programs must build the same library path.
         i.start.argv = {i.program, "--LAUNCHER.LIBRARY", i.root + "/lib//"};
     }},
    {"library_relative_below_program_directory_first", true,
     [](Install& i) {
         // The same relative path exists below both folders, so the recorded path tells which is
         // tried first. The next case lays only the second file.
         i.lay(i.app + "/libs/x.so");
         i.lay(i.root + "/work/libs/x.so");
         i.start.workingDir = i.root + "/work";
         i.start.argv = {i.program, "--launcher.library", "libs/x.so"};
     }},
    {"library_relative_below_working_directory", true,
     [](Install& i) {
         i.lay(i.root + "/work/libs/x.so");
         i.start.workingDir = i.root + "/work";
         i.start.argv = {i.program, "--launcher.library", "libs/x.so"};
     }},
    {"library_relative_with_parent_component", true,
     [](Install& i) {
         i.lay(i.root + "/shared/x.so");
         i.start.argv = {i.program, "--launcher.library", "../shared/x.so"};
     }},
    {"library_empty_value_searches_the_program_directory", true,
     [](Install& i) {
         i.lay(i.app + "/corvane_7.so");
         i.start.argv = {i.program, "--launcher.library", ""};
     }},
    {"library_names_nothing", false,
     [](Install& i) { i.start.argv = {i.program, suppress, "--launcher.library", "nothing.so"}; }},
    {"library_names_nothing_absolute", false,
     [](Install& i) { i.start.argv = {i.program, suppress, "--launcher.library", i.root + "/missing.so"}; }},
    {.title = "library_through_a_regular_file",
     .reachesRun = false,
     .prepare =
         [](Install& i) {
             support::writeFile(i.root + "/file", "not a folder");
             i.start.argv = {i.program, suppress, "--launcher.library", i.root + "/file/x.so"};
         },
     .tag = "library-not-found"},
    {"library_empty_folder", false,
     [](Install& i) {
         support::makeDirs(i.root + "/empty");
         i.start.argv = {i.program, suppress, "--launcher.library", i.root + "/empty"};
     }},
    {"library_from_the_file_command_line_wins", true,
     [](Install& i) {
         i.lay(i.root + "/lib/custom.so");
         i.lay(i.root + "/lib/other.so");
         // Both libraries exist and load, so following the wrong option would still reach run; the
         // recorded library path is what tells them apart.
         i.ini("--launcher.library\n" + i.root + "/lib/custom.so\n");
         i.start.argv = {i.program, "--launcher.library", i.root + "/lib/other.so"};
     }},
    {"library_valueless_option_cancels_the_file", true,
     [](Install& i) {
         i.lay(i.root + "/lib/custom.so");
         i.ini("--launcher.library\n" + i.root + "/lib/custom.so\n");
         i.start.argv = {i.program, "--launcher.library"};
     }},

    // ---- How the launcher finds itself ----------------------------------------------
    {"symbolic_link_from_another_folder", true,
     [](Install& i) {
         support::makeDirs(i.root + "/bin");
         // A relative link target counts from the link's own folder, so this is
         // <root>/app/corvane. The decoy argument would turn up in the recorded vector if the
         // configuration file were taken from beside the link.
         support::makeSymlink("../app/corvane", i.root + "/bin/corvane");
         support::writeFile(i.root + "/bin/corvane.ini", "decoy\n");
         i.ini("from-app\n");
         i.start.argv = {i.root + "/bin/corvane", "x"};
     }},
    {"bare_name_through_path", true,
     [](Install& i) {
         support::setEnv(i.start, "PATH", "/nonexistent:" + i.root + ":" + i.app + ":/usr/bin");
         i.start.argv = {"corvane", "x"};
     }},
    {"bare_name_through_a_link_in_a_relative_path_entry", true,
     [](Install& i) {
         support::makeDirs(i.root + "/bin");
         support::makeSymlink(i.program, i.root + "/bin/corvane");
         support::setEnv(i.start, "PATH", "bin:/usr/bin");
         i.start.argv = {"corvane"};
     }},
    {"path_dot_entry_and_a_folder_of_the_same_name", true,
     [](Install& i) {
         // The first PATH entry holds a folder called corvane, which must not be taken for the
         // program; the dot entry then finds it in the working directory. The -vmargs with nothing
         // after it makes both programs agree on whether VM arguments are empty or absent.
         support::makeDirs(i.root + "/first/corvane");
         support::setEnv(i.start, "PATH", i.root + "/first:.");
         i.start.workingDir = i.app;
         i.start.argv = {"corvane", "-vmargs"};
     }},
    {"relative_entry_with_dot_components", true,
     [](Install& i) {
         i.start.workingDir = i.app + "/plugins";
         i.start.argv = {"./../corvane", "y"};
     }},
    {"program_not_found_through_path", false,
     [](Install& i) {
         // The vector holds no option, so a report on standard error means that this file, the
         // bare entry name plus .ini in the working directory, was read.
         support::writeFile(i.root + "/corvane.ini", std::string(suppress) + "\n-name\nFrom Here\n");
         support::setEnv(i.start, "PATH", "/nonexistent");
         i.start.argv = {"corvane"};
     }},
    {"path_unset", false,
     [](Install& i) {
         // PATH is absent here, not empty. The two can differ: the C library's execvp, for one,
         // falls back to a default list when the variable is missing.
         support::unsetEnv(i.start.env, "PATH");
         i.start.argv = {"corvane", suppress};
     }},
    {"carriage_return_in_the_last_entry", true,
     [](Install& i) { i.start.argv = {i.program, "a\rb", "c\rd"}; }},
    {"official_name_of_a_link_with_its_own_name", false,
     [](Install& i) {
         i.removePlugins();
         support::makeSymlink(i.program, i.root + "/myapp");
         i.start.argv = {i.root + "/myapp", suppress};
     }},

    // ---- The configuration file and the options --------------------------------------
    {"config_options_and_vmargs", true,
     [](Install& i) {
         i.ini("# options\n-name\nTalmira\n\n  -Dlead=1  \n-Dkey=a b\r\n-vmargs\n-Xmx1g\n-Dvm=2\n");
         i.start.argv = {i.program, "c"};
     }},
    {"config_and_command_line_vmargs", true,
     [](Install& i) {
         i.ini("a\n-vmargs\n-Xfile\n");
         i.start.argv = {i.program, "b", "-VMARGS", "-Xcommand"};
     }},
    {"config_vmargs_on_the_first_line", true,
     [](Install& i) {
         i.ini("-vmargs\n-Xonly\n");
         i.start.argv = {i.program, "z"};
     }},
    {"config_named_with_launcher_ini", true,
     [](Install& i) {
         // The marker arguments tell which file was read. The option is given twice on the command
         // line and once more, without a value, inside the file, so the recorded vector also shows
         // what becomes of the repeated uses.
         support::writeFile(i.root + "/other.ini", "from-other\n--launcher.ini\n");
         i.ini("from-default\n");
         i.start.argv = {i.program, "--launcher.ini", "other.ini", "--launcher.ini", "ignored.ini"};
     }},
    {"config_named_file_is_missing", true,
     [](Install& i) {
         i.ini("from-default\n");
         i.start.argv = {i.program, "--launcher.ini", i.root + "/missing.ini"};
     }},
    {"config_with_bom_nul_and_carriage_returns", true,
     [](Install& i) {
         i.ini("\xEF\xBB\xBF-first\r\n-Da\0=1\n\0hidden\nlast \t\r"s);
         i.start.argv = {i.program};
     }},
    {"name_from_the_file_and_the_command_line", false,
     [](Install& i) {
         i.removePlugins();
         i.ini("-name\nFromFile\n--launcher.suppressErrors\n");
         i.start.argv = {i.program, "-name", "FromCommandLine"};
     }},
    {"name_option_without_value_cancels_the_file", false,
     [](Install& i) {
         i.removePlugins();
         i.ini("-name\nFromFile\n");
         // -name has to be the last entry to be without a value; with suppress after it, suppress
         // would be the entry in the value's place.
         i.start.argv = {i.program, suppress, "-name"};
     }},
    {"name_that_is_not_utf8", false,
     [](Install& i) {
         i.removePlugins();
         // These bytes are not UTF-8, so the document carries the name in its hex form, and bytes
         // turns it back for the comparison with the launcher's raw output.
         i.start.argv = {i.program, suppress, "-name", "Caf\xe9 \xff"};
     }},

    // ---- The library file and its entry points -------------------------------------
    {"library_without_run", false,
     [](Install& i) {
         // Overwrites the fixture's library under the same path, so the search goes as usual and
         // only what is inside the file differs.
         i.lay(i.fragment + "/" CORVANE_LIBRARY_FILE, RECORDER_WITHOUT_RUN);
         i.start.argv = {i.program, suppress, "x"};
     }},
    {"library_without_set_initial_args", false,
     [](Install& i) { companion(i, RECORDER_WITHOUT_SET_ARGS); }},
    {"library_is_not_elf", false,
     [](Install& i) {
         support::writeFile(i.fragment + "/" CORVANE_LIBRARY_FILE, "#!/bin/sh\n");
         i.start.argv = {i.program, suppress};
     }},
    {"library_of_the_other_word_size", false,
     [](Install& i) { companion(i, FOREIGN_LIBRARY); }},
    {.title = "library_of_the_other_class_for_this_machine",
     .reachesRun = false,
     .prepare =
         [](Install& i) {
             support::writeFile(i.fragment + "/" CORVANE_LIBRARY_FILE, otherClassSameMachine());
             i.start.argv = {i.program, suppress};
         },
     .tag = "library-wrong-class"},
    {"run_exported_weak", true,
     [](Install& i) {
         i.lay(i.fragment + "/" CORVANE_LIBRARY_FILE, WEAK_RUN_LIBRARY);
         i.start.argv = {i.program, "w"};
     }},
    {"run_exported_as_an_indirect_function", true,
     [](Install& i) {
         i.lay(i.fragment + "/" CORVANE_LIBRARY_FILE, IFUNC_RUN_LIBRARY);
         i.start.argv = {i.program, "i"};
     }},
    {"run_listed_undefined_then_defined", true,
     [](Install& i) {
         support::writeFile(i.fragment + "/" CORVANE_LIBRARY_FILE, runListedTwice());
         i.start.argv = {i.program, "t"};
     }},
    {.title = "library_that_needs_a_missing_library",
     .reachesRun = false,
     .prepare =
         [](Install& i) { companion(i, NEEDS_ABSENT_LIBRARY); },
     .tag = "dependency-not-found"},
    {.title = "library_cut_short",
     .reachesRun = false,
     .prepare =
         [](Install& i) {
             // Cut in the middle of what the loader maps, as an interrupted copy leaves it.
             const std::string whole = support::readFile(RECORDER_LIBRARY);
             const support::ElfLayout layout = support::elfLayout(whole);
             // The cut must fall beyond the tables, so that they stay whole and the file ends
             // within the mapped part. With loadEnd 16000 and tableEnd 2000 the file keeps 8000
             // bytes.
             ASSERT_TRUE(layout.valid && layout.loadEnd / 2 > layout.tableEnd);
             support::writeFile(i.fragment + "/" CORVANE_LIBRARY_FILE, whole.substr(0, layout.loadEnd / 2));
             i.start.argv = {i.program, suppress};
         },
     .tag = "library-truncated",
     .fileCheck = true},
    {.title = "library_of_the_other_float_abi",
     .reachesRun = false,
     .prepare =
         [](Install& i) {
             if (CORVANE_ELF_MACHINE != EM_ARM) GTEST_SKIP() << "only an ARM object has a float ABI, and this build is for another machine";
             companion(i, SOFT_FLOAT_LIBRARY);
         },
     .tag = "library-other-float-abi",
     .fileCheck = true},
    {.title = "fifo_as_library",
     .reachesRun = false,
     .prepare =
         [](Install& i) {
             // Opening a fifo for reading waits for a writer, and none comes here, so neither
             // program may simply open the path it is given.
             support::makeFifo(i.root + "/library.fifo");
             i.start.argv = {i.program, suppress, "--launcher.library", i.root + "/library.fifo"};
         },
     .tag = "library-not-regular",
     .fileCheck = true},

    // ---- The float ABI of 32-bit ARM, marked by hand --------------------------------------
    {.title = "library_marked_soft_float_by_hand",
     .reachesRun = false,
     .prepare =
         [](Install& i) {
             if (CORVANE_ELF_MACHINE != EM_ARM) GTEST_SKIP() << "the float ABI is 32-bit ARM's";
             support::writeFile(i.fragment + "/" CORVANE_LIBRARY_FILE, markedSoftFloat(RECORDER_LIBRARY));
             i.start.argv = {i.program, suppress};
         },
     .tag = "library-other-float-abi",
     .fileCheck = true},
    {.title = "soft_float_dependency_passed_over_for_a_hard_float_one",
     .reachesRun = true,
     .prepare =
         [](Install& i) {
             if (CORVANE_ELF_MACHINE != EM_ARM) GTEST_SKIP() << "the float ABI is 32-bit ARM's";
             // LD_LIBRARY_PATH comes before the run path, where the hard-float one lies.
             i.lay(i.fragment + "/" CORVANE_LIBRARY_FILE, NEEDS_LEAF_BY_RUNPATH_LIBRARY);
             softFloatLeafOnTheLibraryPath(i);
             i.lay(i.fragment + "/lib/libdeps_leaf.so", LEAF_LIBRARY);
             i.start.argv = {i.program};
         },
     .dependency = "libdeps_leaf.so",
     .via = "runpath"},
    {.title = "soft_float_dependency_alone",
     .reachesRun = false,
     .prepare =
         [](Install& i) {
             if (CORVANE_ELF_MACHINE != EM_ARM) GTEST_SKIP() << "the float ABI is 32-bit ARM's";
             i.lay(i.fragment + "/" CORVANE_LIBRARY_FILE, NEEDS_LEAF_LIBRARY);
             softFloatLeafOnTheLibraryPath(i);
             i.start.argv = {i.program, suppress};
         },
     .tag = "dependency-wrong-class",
     .words = "built for soft-float ARM"},

    // ---- Needed libraries ---------------------------------------------------------
    {.title = "dependency_through_an_origin_run_path",
     .reachesRun = true,
     .prepare =
         [](Install& i) {
             i.lay(i.fragment + "/" CORVANE_LIBRARY_FILE, NEEDS_LEAF_BY_RUNPATH_LIBRARY);
             i.lay(i.fragment + "/lib/libdeps_leaf.so", LEAF_LIBRARY);
             i.start.argv = {i.program};
         },
     .dependency = "libdeps_leaf.so",
     .via = "runpath"},
    {.title = "dependency_through_ld_library_path",
     .reachesRun = true,
     .prepare =
         [](Install& i) {
             i.lay(i.fragment + "/" CORVANE_LIBRARY_FILE, NEEDS_LEAF_LIBRARY);
             i.lay(i.root + "/libs/libdeps_leaf.so", LEAF_LIBRARY);
             // The first entry does not exist, so the walk must go on to the second. The expected
             // via then checks the doctor's explanation and not just that the file was found.
             support::setEnv(i.start, "LD_LIBRARY_PATH", i.root + "/nothing:" + i.root + "/libs");
             i.start.argv = {i.program};
         },
     .dependency = "libdeps_leaf.so",
     .via = "LD_LIBRARY_PATH"},
    {.title = "dependency_with_origin_in_ld_library_path_and_the_program_not_found",
     .reachesRun = true,
     .prepare =
         [](Install& i) {
             // The doctor knows no program then, so no folder for $ORIGIN: the
             // need is not checked, and the verdict does not cover it.
             i.lay(i.root + "/lib/needs.so", NEEDS_LEAF_LIBRARY);
             i.lay(i.root + "/libs/libdeps_leaf.so", LEAF_LIBRARY);
             support::setEnv(i.start, "LD_LIBRARY_PATH", "$ORIGIN/nothing:" + i.root + "/libs");
             support::setEnv(i.start, "PATH", "/nonexistent");
             i.start.argv = {"corvane", "--launcher.library", i.root + "/lib/needs.so"};
         },
     .tag = "dependency-not-checked",
     .unknownWithoutLoad = true,
     .notWithLoad = "dependency-not-checked"},
    {.title = "dependency_in_the_working_directory_with_the_root_folder_in_ld_library_path",
     .reachesRun = false,
     .prepare =
         [](Install& i) {
             // "/" is the root folder, not the working directory an empty entry stands for.
             i.lay(i.fragment + "/" CORVANE_LIBRARY_FILE, NEEDS_LEAF_LIBRARY);
             i.lay(i.root + "/libdeps_leaf.so", LEAF_LIBRARY);
             support::setEnv(i.start, "LD_LIBRARY_PATH", "/");
             i.start.argv = {i.program, suppress};
         },
     .tag = "dependency-not-found"},
    {.title = "dependency_through_the_loaders_cache",
     .reachesRun = true,
     .prepare =
         [](Install& i) {
             if (*CORVANE_CROSS_RUNTIME_REASON != '\0') GTEST_SKIP() << CORVANE_CROSS_RUNTIME_REASON;
             i.lay(i.fragment + "/" CORVANE_LIBRARY_FILE, NEEDS_X11_LIBRARY);
             i.start.argv = {i.program};
         },
     .dependency = "libX11.so.6",
     .via = LOADER_CACHE_VIA},
    {.title = "dependency_of_the_wrong_class",
     .reachesRun = false,
     .prepare =
         [](Install& i) {
             i.lay(i.fragment + "/" CORVANE_LIBRARY_FILE, NEEDS_LEAF_BY_RUNPATH_LIBRARY);
             i.lay(i.fragment + "/lib/libdeps_leaf.so", FOREIGN_LEAF_LIBRARY);
             i.start.argv = {i.program, suppress};
         },
     .tag = "dependency-wrong-class"},
    {.title = "dependency_missing_without_suppress_errors",
     .reachesRun = false,
     .prepare =
         [](Install& i) {
             i.lay(i.fragment + "/" CORVANE_LIBRARY_FILE, NEEDS_LEAF_LIBRARY);
             i.start.argv = {i.program};
         },
     .tag = "dependency-not-found"},
    {"failure_without_suppress_errors_and_no_display", false,
     [](Install& i) {
         i.removePlugins();
         i.start.argv = {i.program};
     }},
    {"entry_point_failure_without_suppress_errors", false,
     [](Install& i) {
         i.lay(i.fragment + "/" CORVANE_LIBRARY_FILE, RECORDER_WITHOUT_SET_ARGS);
         i.start.argv = {i.program, "-name", "Quiet"};
     }},
    {"run_status_is_not_the_doctors", true, [](Install& i) { i.start.argv = {i.program, "--record.exit=3"}; }},
    {.title = "fifo_as_configuration_file",
     .reachesRun = true,
     .prepare =
         [](Install& i) {
             // The launch still reaches run, so compareCase accepts the finding only below the
             // severity of an error.
             support::makeFifo(i.program + ".ini");
             i.start.argv = {i.program, "x"};
         },
     .tag = "ini-not-regular"},

    // ---- Names and versions, as the loader binds them ----------------------------------
    {.title = "version_newer_than_the_c_librarys",
     .reachesRun = false,
     .prepare = [](Install& i) { companion(i, NEEDS_NEWER_LIBC_LIBRARY); },
     .tag = "symbol-version-missing",
     .words = "needs GLIBC_2.99 from libc.so.6"},
    {.title = "undefined_function_of_a_library_bound_at_load",
     .reachesRun = false,
     .prepare = [](Install& i) { companion(i, UNDEFINED_BOUND_NOW_LIBRARY); },
     .tag = "symbol-undefined",
     .words = "since it is linked with -z now"},
    {.title = "undefined_data_of_a_lazily_bound_library",
     .reachesRun = false,
     .prepare = [](Install& i) { companion(i, UNDEFINED_DATA_LIBRARY); },
     .tag = "symbol-undefined",
     .words = "corvaneDataDefinedNowhere"},
    {.title = "undefined_function_of_a_lazy_library_under_ld_bind_now",
     .reachesRun = false,
     .prepare =
         [](Install& i) {
             companion(i, UNRESOLVED_LIBRARY);
             support::setEnv(i.start, "LD_BIND_NOW", "1");
         },
     .tag = "symbol-undefined",
     .words = "since LD_BIND_NOW is set"},
    {"undefined_function_of_a_lazy_library_never_called", true,
     [](Install& i) {
         i.lay(i.fragment + "/" CORVANE_LIBRARY_FILE, UNRESOLVED_LIBRARY);
         i.start.argv = {i.program, "lazy"};
     }},
    {.title = "cxx_library_linked_with_the_c_compiler",
     .reachesRun = sanitized,
     .prepare = [](Install& i) { companion(i, CXX_WITHOUT_RUNTIME_LIBRARY); },
     .tag = sanitized ? nullptr : "symbol-undefined",
     .words = "link it with the C++ compiler"},
    {.title = "cosine_without_the_mathematical_library",
     .reachesRun = sanitized,
     .prepare = [](Install& i) { companion(i, USES_COSINE_LIBRARY); },
     .tag = sanitized ? nullptr : "symbol-undefined",
     .words = "the function cos"},
    {.title = "own_newer_libstdcxx_through_the_run_path",
     .reachesRun = !sanitized,
     .prepare =
         [](Install& i) {
             i.lay(i.fragment + "/" CORVANE_LIBRARY_FILE, NEEDS_OWN_LIBSTDCXX_LIBRARY);
             i.lay(i.fragment + "/lib/libstdc++.so.6", OWN_LIBSTDCXX);
             i.start.argv = {i.program, suppress};
         },
     .tag = sanitized ? "symbol-version-missing" : nullptr,
     .dependency = sanitized ? nullptr : "libstdc++.so.6",
     .via = "runpath"},
    {.title = "own_newer_libz_through_the_run_path",
     .reachesRun = true,
     .prepare =
         [](Install& i) {
             i.lay(i.fragment + "/" CORVANE_LIBRARY_FILE, NEEDS_OWN_LIBZ_LIBRARY);
             i.lay(i.fragment + "/lib/libz.so.1", OWN_LIBZ);
             i.start.argv = {i.program};
         },
     .dependency = "libz.so.1",
     .via = "runpath"},
    {"thread_local_data_bound_through_the_loaders_own_names", true,
     [](Install& i) {
         i.lay(i.fragment + "/" CORVANE_LIBRARY_FILE, THREAD_LOCAL_LIBRARY);
         i.start.argv = {i.program};
     }},
    {.title = "library_asks_for_an_executable_stack",
     .reachesRun = true,
     .prepare =
         [](Install& i) {
             i.lay(i.fragment + "/" CORVANE_LIBRARY_FILE, EXECUTABLE_STACK_LIBRARY);
             i.start.argv = {i.program};
         },
     .tag = "executable-stack",
     .words = "-z noexecstack"},

    // ---- The loader's subfolders and tokens ------------------------------------------
    {.title = "dependency_only_in_a_glibc_hwcaps_subfolder",
     .reachesRun = true,
     .prepare = [](Install& i) { leafBelowTheRunPath(i, "hwcaps"); },
     .dependency = "libdeps_leaf.so",
     .via = "runpath"},
    {.title = "dependency_only_in_the_tls_subfolder",
     .reachesRun = true,
     .prepare = [](Install& i) { leafBelowTheRunPath(i, "tls"); },
     .dependency = "libdeps_leaf.so",
     .via = "runpath"},
    {.title = "dependency_only_in_the_platforms_subfolder",
     .reachesRun = true,
     .prepare = [](Install& i) { leafBelowTheRunPath(i, "platform"); },
     .dependency = "libdeps_leaf.so",
     .via = "runpath"},
    {.title = "empty_file_in_the_tls_subfolder_before_a_good_copy",
     .reachesRun = false,
     .prepare =
         [](Install& i) {
             if (loaderHelp().tls.empty()) GTEST_SKIP() << "the loader searches no tls subfolder here";
             i.lay(i.fragment + "/" CORVANE_LIBRARY_FILE, NEEDS_LEAF_BY_RUNPATH_LIBRARY);
             i.lay(i.fragment + "/lib/libdeps_leaf.so", LEAF_LIBRARY);
             support::makeDirs(i.fragment + "/lib/tls");
             support::writeFile(i.fragment + "/lib/tls/libdeps_leaf.so", "");
             i.start.argv = {i.program, suppress};
         },
     .tag = "dependency-unusable",
     .words = "/lib/tls/libdeps_leaf.so"},
    {.title = "platform_token_in_a_run_path",
     .reachesRun = true,
     .prepare = [](Install& i) { platformRunPath(i, true); },
     .dependency = "libdeps_leaf.so",
     .via = "runpath"},
    {.title = "platform_token_in_a_run_path_that_leads_to_no_file",
     .reachesRun = false,
     .prepare = [](Install& i) { platformRunPath(i, false); },
     .tag = "dependency-not-found"},
    {.title = "lib_token_in_a_run_path",
     .reachesRun = true,
     .prepare =
         [](Install& i) {
             // The C library always expands $LIB.
             ASSERT_TRUE(loader().lib.has_value()) << loader().error;
             tokenRunPath(i, NEEDS_LIB_TOKEN_LIBRARY, LIB_TOKEN_LIBRARY, "libdeps_lib.so", *loader().lib, true);
         },
     .dependency = "libdeps_leaf.so",
     .via = "runpath"},

    // ---- What only opening the library tells -------------------------------------------
    {.title = "constructor_ends_the_process",
     .reachesRun = false,
     .prepare =
         [](Install& i) {
             companion(i, MARKER_LIBRARY);
             support::setEnv(i.start, "DOCTOR_EXIT", "3");
         },
     .loadOnly = true,
     .tag = "load-ended",
     .words = "with status 3 and no report"},
    {.title = "constructor_dies_of_a_signal",
     .reachesRun = false,
     .prepare =
         [](Install& i) {
             companion(i, MARKER_LIBRARY);
             support::setEnv(i.start, "DOCTOR_CRASH", "1");
         },
     .loadOnly = true,
     // A sanitizer takes the signal and ends the process with its exit code.
     .tag = sanitized ? "load-ended" : "load-crashed",
     .words = "no report"},
    {.title = "loader_refuses_what_the_files_do_not_show",
     .reachesRun = false,
     .prepare =
         [](Install& i) {
             support::writeFile(i.fragment + "/" CORVANE_LIBRARY_FILE, abiVersionRefused());
             i.start.argv = {i.program, suppress};
         },
     .loadOnly = true,
     .tag = "load-disagrees"},
    {.title = "dependency_not_checked_is_missing",
     .reachesRun = false,
     .prepare =
         [](Install& i) {
             i.lay(i.root + "/lib/needs.so", NEEDS_LEAF_LIBRARY);
             support::setEnv(i.start, "LD_LIBRARY_PATH", "$ORIGIN/nothing:" + i.root + "/libs");
             support::setEnv(i.start, "PATH", "/nonexistent");
             i.start.argv = {"corvane", suppress, "--launcher.library", i.root + "/lib/needs.so"};
         },
     .tag = "dependency-not-checked",
     .unknownWithoutLoad = true,
     .notWithLoad = "load-disagrees"},

    // ---- Words ---------------------------------------------------------------------------
    {.title = "empty_ld_library_path_entry_is_the_working_directory",
     .reachesRun = false,
     .prepare =
         [](Install& i) {
             i.lay(i.fragment + "/" CORVANE_LIBRARY_FILE, NEEDS_LEAF_LIBRARY);
             support::makeDirs(i.root + "/work");
             support::writeFile(i.root + "/work/libdeps_leaf.so", "not a library\n");
             support::setEnv(i.start, "LD_LIBRARY_PATH", ":" + i.root + "/nothing");
             i.start.workingDir = i.root + "/work";
             i.start.argv = {i.program, suppress};
         },
     .tag = "dependency-unusable",
     .words = "remove the empty entry from LD_LIBRARY_PATH, which stands for the working directory"},
    {.title = "run_path_does_not_reach_the_needs_of_a_needed_library",
     .reachesRun = false,
     .prepare =
         [](Install& i) {
             i.lay(i.fragment + "/" CORVANE_LIBRARY_FILE, NEEDS_MID_BY_RUNPATH_LIBRARY);
             i.lay(i.fragment + "/lib/libdeps_mid.so", MID_LIBRARY);
             i.lay(i.fragment + "/lib/libdeps_leaf.so", LEAF_LIBRARY);
             i.start.argv = {i.program, suppress};
         },
     .tag = "dependency-not-found",
     .words = "is there, beside libdeps_mid.so, but the run path of"},
    {.title = "working_directory_removed",
     .reachesRun = true,
     .prepare =
         [](Install& i) {
             i.vanishingWorkingDirectory = true;
             i.start.argv = {i.program, "gone"};
         },
     .textWords = "started in a working directory that no longer exists"},

    // ---- A launcher of another build: this doctor cannot judge it --------------------
    {.title = "another_builds_launcher",
     .reachesRun = false,
     .prepare =
         [](Install& i) {
             // This row starts the doctor alone, so what stands in the launcher's place need not
             // be a program that runs.
             support::copyFile(FOREIGN_LIBRARY, i.program);
             i.start.argv = {i.program};
         },
     .tag = "launcher-other-build",
     .otherBuild = true},
};

// Launcher already is a test fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second ::testing::Test base.
class Differential : public support::Launcher, public ::testing::WithParamInterface<DiffCase> {
protected:
    Install install() const {
        return Install{root, app, program, app + "/plugins", fragment, start({})};
    }
};

// The report heading: the official name, as the launcher printed it.
std::string heading(const std::string& err) {
    // For "Corvane:\nThe ..." the result is "Corvane". Without a colon at a line's end the result
    // is empty.
    const size_t end = err.find(":\n");
    return end == std::string::npos ? std::string() : err.substr(0, end);
}

// The case's own finding and needed library, in the document.
void compareCase(const DiffCase& c, const Json& d, bool load) {
    const Strings errors = findingTags(d, "error");
    if (d["verdict"] != "cannot judge") {
        EXPECT_EQ(errors.empty(), d["verdict"] != "fail") << d["findings"].dump(2);
    }
    if (c.tag != nullptr && !(c.unknownWithoutLoad && load)) {
        const Json* finding = findingOf(d, c.tag);
        EXPECT_NE(finding, nullptr) << "no " << c.tag << " among " << d["findings"].dump(2);
        if (finding != nullptr && c.words != nullptr) {
            const std::string words = bytes((*finding)["message"]) + "\n" + optionalBytes((*finding)["fix"]).value_or("") +
                                      "\n" + optionalBytes((*finding)["where"]).value_or("");
            EXPECT_NE(words.find(c.words), std::string::npos) << words;
        }
    }
    if (load && c.notWithLoad != nullptr) {
        EXPECT_EQ(findingOf(d, c.notWithLoad), nullptr) << c.notWithLoad << " among " << d["findings"].dump(2);
    }
    if (c.dependency == nullptr) return;
    const Json& dependencies = d["libraryFile"]["dependencies"];
    ASSERT_TRUE(dependencies.is_array()) << d["libraryFile"].dump(2);
    bool seen = false;
    for (const Json& dependency : dependencies) {
        if (dependency["name"] != c.dependency) continue;
        seen = true;
        EXPECT_EQ(dependency["status"], "found") << dependency.dump(2);
        EXPECT_EQ(dependency["via"], c.via) << dependency.dump(2);
    }
    EXPECT_TRUE(seen) << c.dependency << " not among " << dependencies.dump(2);
}

// The words about a signal of the emulator, or of the sanitizer that takes
// it: not the launcher's, and not predicted by the doctor.
bool toolsWords(const std::string& err) {
    return err.rfind("qemu: ", 0) == 0 || (sanitized && err.rfind("AddressSanitizer:DEADLYSIGNAL", 0) == 0);
}

void compare(const DiffCase& c, const support::Outcome& launched, const support::Record& record, const Json& d,
             bool load) {
    const support::Call* set = record.find("setInitialArgs");
    const support::Call* run = record.find("run");
    EXPECT_EQ(d["verdict"], run != nullptr ? "ok" : "fail") << d["reason"];
    if (set != nullptr) {
        EXPECT_EQ(byteStrings(d["setInitialArgs"]["argv"]), set->args);
        EXPECT_EQ(optionalBytes(d["library"]), set->library);
        EXPECT_EQ(optionalBytes(d["setInitialArgs"]["library"]), set->library);
    }
    if (run != nullptr) {
        EXPECT_EQ(byteStrings(d["run"]["argv"]), run->args);
        EXPECT_EQ(d["run"]["vmArgs"].is_null(), !run->vmArgs.has_value());
        if (run->vmArgs && d["run"]["vmArgs"].is_array()) {
            EXPECT_EQ(byteStrings(d["run"]["vmArgs"]), *run->vmArgs);
        }
        EXPECT_TRUE(d["report"].is_null());
        EXPECT_TRUE(d["launcherEnds"].is_null());
        return;
    }
    // How the launcher ended: its status, or 128 and the signal that killed it.
    const Json& ends = d["launcherEnds"];
    ASSERT_TRUE(ends.is_object()) << d.dump(2);
    EXPECT_EQ(launched.status, ends.contains("signal") ? 128 + ends["number"].get<int>() : ends["status"].get<int>())
        << ends.dump();
    const Json& report = d["report"];
    if (report.is_null()) {
        // No report: a constructor ended the process, or a signal killed it.
        EXPECT_EQ(launched.out, "");
        if (!toolsWords(launched.err)) {
            EXPECT_EQ(launched.err, "");
        }
        return;
    }
    ASSERT_TRUE(report.is_object()) << d.dump(2);
    if (!launched.err.empty()) {
        EXPECT_EQ(report["to"], "standardError");
        EXPECT_EQ(bytes(report["standardError"]), launched.err);
        EXPECT_EQ(bytes(d["officialName"]), heading(launched.err));
    } else {
        EXPECT_EQ(report["to"], "dialog");
        EXPECT_FALSE(report["reachesUser"].get<bool>()) << "the tests run without a display";
    }
    EXPECT_EQ(report["loaderLine"].get<bool>(), !launched.out.empty()) << "launcher's output: " << launched.out;
    // The library file check's line is the launcher's own, known without --load; the loader's needs --load.
    const Json& file = d["libraryFile"];
    ASSERT_EQ(file.is_object() && !file["fileCheck"].is_null(), c.fileCheck) << file.dump(2);
    if (c.fileCheck) {
        EXPECT_EQ(bytes(file["fileCheck"]) + "\n", launched.out);
    }
    if (load && !launched.out.empty()) {
        EXPECT_EQ(bytes(file["load"]["loaderText"]) + "\n", launched.out);
    }
}

// A launcher of another build: the doctor says it cannot judge it, with
// status 2, as JSON and as text, with and without --load.
void expectCannotJudge(const DiffCase& c, const Install& i) {
    for (const bool load : {false, true}) {
        SCOPED_TRACE(load ? "with --load" : "without --load");
        const support::Outcome explained =
            support::runProgram(doctorStart(i.start, load ? Strings{"--json", "--load"} : Strings{"--json"}));
        EXPECT_EQ(explained.status, 2) << explained.err;
        const Json d = parse(explained.out);
        EXPECT_EQ(d["verdict"], "cannot judge");
        compareCase(c, d, load);
    }
    const support::Outcome text = support::runProgram(doctorStart(i.start, {}));
    EXPECT_EQ(text.status, 2);
    EXPECT_NE(text.out.find("Verdict: cannot judge"), std::string::npos) << text.out;
}

// A start in a working directory that is removed once the program is in it.
support::Start inRemovedFolder(const support::Start& s, const std::string& folder) {
    support::Start wrapped = s;
    wrapped.file = "/bin/sh";
    wrapped.argv = {"sh", "-c", "cd \"$0\" && rmdir \"$0\" && exec \"$@\"", folder};
    wrapped.argv.insert(wrapped.argv.end(), s.argv.begin(), s.argv.end());
    return wrapped;
}

TEST_P(Differential, DoctorAgreesWithTheLauncher) {
    const DiffCase& c = GetParam();
    Install i = install();
    c.prepare(i);
    if (HasFailure() || IsSkipped()) return;
    if (c.otherBuild) {
        expectCannotJudge(c, i);
        return;
    }
    const std::string gone = i.root + "/gone";
    auto started = [&](const support::Start& s) {
        if (!i.vanishingWorkingDirectory) return s;
        support::makeDirs(gone);
        return inRemovedFolder(s, gone);
    };
    const support::Outcome launched = launch(started(i.start));
    const support::Record rec = record();
    ASSERT_EQ(rec.find("run") != nullptr, c.reachesRun)
        << "the case does not do what it says: status " << launched.status << ", " << launched.out << launched.err;

    for (const bool load : {false, true}) {
        if (c.loadOnly && !load) continue;
        SCOPED_TRACE(load ? "with --load" : "without --load");
        const support::Outcome explained = support::runProgram(
            started(doctorStart(i.start, load ? Strings{"--json", "--load"} : Strings{"--json"})));
        ASSERT_FALSE(explained.timedOut);
        const bool unknown = c.unknownWithoutLoad && !load;
        EXPECT_EQ(explained.status, unknown ? 2 : c.reachesRun ? 0 : 1) << explained.err;
        EXPECT_EQ(explained.err, "");
        const Json d = parse(explained.out);
        if (HasFailure()) return;
        if (unknown) {
            EXPECT_EQ(d["verdict"], "cannot judge") << d["reason"];
        } else {
            compare(c, launched, rec, d, load);
        }
        compareCase(c, d, load);
        // The doctor never calls the library: the record holds the launcher's calls alone.
        EXPECT_EQ(record().calls.size(), rec.calls.size());
    }
    const support::Outcome text =
        support::runProgram(started(doctorStart(i.start, c.loadOnly || c.unknownWithoutLoad ? Strings{"--load"} : Strings{})));
    EXPECT_EQ(text.status, c.reachesRun ? 0 : 1) << text.out << text.err;
    EXPECT_NE(text.out.find(c.reachesRun ? "Verdict: ok" : "Verdict: fail"), std::string::npos) << text.out;
    if (c.textWords != nullptr) {
        EXPECT_NE(text.out.find(c.textWords), std::string::npos) << text.out;
    }
}

// GoogleTest requires the generated names to be unique within the suite and to consist of letters,
// digits and underscores, which limits what a new row's title may be.
INSTANTIATE_TEST_SUITE_P(Doctor, Differential, ::testing::ValuesIn(diffCases), support::ByTitle());

}  // namespace
}  // namespace doctor
