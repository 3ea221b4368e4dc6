// SPDX-License-Identifier: MIT
// The differential test: for each installation and command line of the
// table, the real launcher is started and corvane-doctor explains the same
// start (same vector, environment and working directory). The doctor's
// verdict, vectors, VM arguments and library must be what the recording
// companion library received, and on a failure its report must be what the
// launcher wrote under --launcher.suppressErrors, loader line included: the
// library file check's line always, the loader's own with --load. Each
// case is explained with and without --load, and once as text.
#include <elf.h>
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "corvanePlatform.h"
#include "doctorSupport.h"
#include "elfFiles.h"
#include "launcher.h"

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

    // Copies a file into place, making the folders above it.
    void lay(const std::string& path, const std::string& from = RECORDER_LIBRARY) const {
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
    void ini(const std::string& text) const { support::writeFile(program + ".ini", text); }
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
    bool fileCheck = false;          // the launcher's library file check refuses the library, with its own line
};

void PrintTo(const DiffCase& c, std::ostream* os) { *os << c.title; }

const char* const suppress = "--launcher.suppressErrors";

// A text that may hold NUL bytes, whole.
template <size_t N>
std::string withNuls(const char (&text)[N]) {
    return std::string(text, N - 1);
}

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
         i.start.argv = {i.program, "--LAUNCHER.LIBRARY", i.root + "/lib//"};
     }},
    {"library_relative_below_program_directory_first", true,
     [](Install& i) {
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
         support::writeFile(i.root + "/corvane.ini", std::string(suppress) + "\n-name\nFrom Here\n");
         support::setEnv(i.start, "PATH", "/nonexistent");
         i.start.argv = {"corvane"};
     }},
    {"path_unset", false,
     [](Install& i) {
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
         i.ini(withNuls("\xEF\xBB\xBF-first\r\n-Da\0=1\n\0hidden\nlast \t\r"));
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
         i.start.argv = {i.program, suppress, "-name"};
     }},
    {"name_that_is_not_utf8", false,
     [](Install& i) {
         i.removePlugins();
         i.start.argv = {i.program, suppress, "-name", "Caf\xe9 \xff"};
     }},

    // ---- The library file and its entry points -------------------------------------
    {"library_without_run", false,
     [](Install& i) {
         i.lay(i.fragment + "/" CORVANE_LIBRARY_FILE, RECORDER_WITHOUT_RUN);
         i.start.argv = {i.program, suppress, "x"};
     }},
    {"library_without_set_initial_args", false,
     [](Install& i) {
         i.lay(i.fragment + "/" CORVANE_LIBRARY_FILE, RECORDER_WITHOUT_SET_ARGS);
         i.start.argv = {i.program, suppress};
     }},
    {"library_is_not_elf", false,
     [](Install& i) {
         support::writeFile(i.fragment + "/" CORVANE_LIBRARY_FILE, "#!/bin/sh\n");
         i.start.argv = {i.program, suppress};
     }},
    {"library_of_the_other_word_size", false,
     [](Install& i) {
         i.lay(i.fragment + "/" CORVANE_LIBRARY_FILE, FOREIGN_LIBRARY);
         i.start.argv = {i.program, suppress};
     }},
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
         [](Install& i) {
             i.lay(i.fragment + "/" CORVANE_LIBRARY_FILE, NEEDS_ABSENT_LIBRARY);
             i.start.argv = {i.program, suppress};
         },
     .tag = "dependency-not-found"},
    {.title = "library_cut_short",
     .reachesRun = false,
     .prepare =
         [](Install& i) {
             // Cut in the middle of what the loader maps, as an interrupted copy leaves it.
             const std::string whole = support::readFile(RECORDER_LIBRARY);
             const support::ElfLayout layout = support::elfLayout(whole);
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
             i.lay(i.fragment + "/" CORVANE_LIBRARY_FILE, SOFT_FLOAT_LIBRARY);
             i.start.argv = {i.program, suppress};
         },
     .tag = "library-other-float-abi",
     .fileCheck = true},
    {.title = "fifo_as_library",
     .reachesRun = false,
     .prepare =
         [](Install& i) {
             support::makeFifo(i.root + "/library.fifo");
             i.start.argv = {i.program, suppress, "--launcher.library", i.root + "/library.fifo"};
         },
     .tag = "library-not-regular",
     .fileCheck = true},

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
     .tag = "dependency-not-checked"},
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
             support::makeFifo(i.program + ".ini");
             i.start.argv = {i.program, "x"};
         },
     .tag = "ini-not-regular"},

    // ---- A launcher of another build: this doctor cannot judge it --------------------
    {.title = "another_builds_launcher",
     .reachesRun = false,
     .prepare =
         [](Install& i) {
             support::copyFile(FOREIGN_LIBRARY, i.program);
             i.start.argv = {i.program};
         },
     .tag = "launcher-other-build",
     .otherBuild = true},
};

class Differential : public support::Launcher, public ::testing::WithParamInterface<DiffCase> {
protected:
    Install install() const {
        return Install{root, app, program, app + "/plugins", fragment, start({})};
    }
};

// The report heading: the official name, as the launcher printed it.
std::string heading(const std::string& err) {
    const size_t end = err.find(":\n");
    return end == std::string::npos ? std::string() : err.substr(0, end);
}

// The case's own finding and needed library, in the document.
void compareCase(const DiffCase& c, const Json& d) {
    const Strings errors = findingTags(d, "error");
    EXPECT_EQ(errors.empty(), d["verdict"] != "fail") << d["findings"].dump(2);
    if (c.tag != nullptr) {
        EXPECT_NE(findingOf(d, c.tag), nullptr) << "no " << c.tag << " among " << d["findings"].dump(2);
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
        return;
    }
    const Json& report = d["report"];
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
        compareCase(c, d);
    }
    const support::Outcome text = support::runProgram(doctorStart(i.start, {}));
    EXPECT_EQ(text.status, 2);
    EXPECT_NE(text.out.find("Verdict: cannot judge"), std::string::npos) << text.out;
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
    const support::Outcome launched = launch(i.start);
    const support::Record rec = record();
    ASSERT_EQ(rec.find("run") != nullptr, c.reachesRun)
        << "the case does not do what it says: status " << launched.status << ", " << launched.out << launched.err;

    for (const bool load : {false, true}) {
        if (c.loadOnly && !load) continue;
        SCOPED_TRACE(load ? "with --load" : "without --load");
        const support::Outcome explained =
            support::runProgram(doctorStart(i.start, load ? Strings{"--json", "--load"} : Strings{"--json"}));
        ASSERT_FALSE(explained.timedOut);
        EXPECT_EQ(explained.status, c.reachesRun ? 0 : 1) << explained.err;
        EXPECT_EQ(explained.err, "");
        const Json d = parse(explained.out);
        if (HasFailure()) return;
        compare(c, launched, rec, d, load);
        compareCase(c, d);
        // The doctor never calls the library: the record holds the launcher's calls alone.
        EXPECT_EQ(record().calls.size(), rec.calls.size());
    }
    const support::Outcome text = support::runProgram(doctorStart(i.start, c.loadOnly ? Strings{"--load"} : Strings{}));
    EXPECT_EQ(text.status, c.reachesRun ? 0 : 1) << text.out << text.err;
    EXPECT_NE(text.out.find(c.reachesRun ? "Verdict: ok" : "Verdict: fail"), std::string::npos) << text.out;
}

INSTANTIATE_TEST_SUITE_P(Doctor, Differential, ::testing::ValuesIn(diffCases), support::ByTitle());

}  // namespace
}  // namespace doctor
