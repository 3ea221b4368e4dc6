// SPDX-License-Identifier: MIT
// Runs the launcher's own launch steps up to its decision, prepareLaunch,
// with the doctor's observer installed, which keeps what every step tried,
// and explains them. It stops where the launcher would call the companion
// library: the library is read as a file, opened with the launcher's
// loadLibrary only under --load (by a helper, in a process like the
// launcher's), and its entry points are looked up but never called. The lint looks at the configuration file's
// lines with what the option scan made of them, the report is composed by
// the launcher's composeFailureReport, and the verdict is drawn from the
// findings.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "corvaneCommon.h"
#include "corvaneGtk.h"
#include "corvaneMain.h"
#include "corvaneObserver.h"
#include "corvanePlatform.h"
#include "doctor.h"

namespace doctor {

namespace {

// The Debian package that provides a toolkit library for this platform.
std::string toolkitPackage(const std::string& file) {
    std::string package = "libgtk2.0-0";
    if (startsWith(file, "libgdk_pixbuf")) package = "libgdk-pixbuf-2.0-0";
    else if (startsWith(file, "libgobject")) package = "libglib2.0-0";
    else if (startsWith(file, "libX11")) package = "libx11-6";
    return package + ":" + CORVANE_DEB_ARCH;
}

// ---- Helpers ---------------------------------------------------------------------

Strings tailOf(char** vector) {
    Strings result;
    for (char** entry = vector; *entry != nullptr; ++entry) result.push_back(*entry);
    return result;
}

// Pieces from up to, not including, to of a composed report, joined.
std::string joined(const FailureReport& report, int from, int to) {
    std::string text;
    for (int i = from; i < to; ++i) text.append(report.pieces[i].text, report.pieces[i].length);
    return text;
}

// The working directory, or "" with getcwd's errno in *error.
std::string workingDirectory(int* error) {
    std::string buffer(4096, '\0');
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        *error = errno;
        if (errno != ERANGE || buffer.size() > (1u << 24)) return std::string();
        buffer.resize(buffer.size() * 2);
    }
    *error = 0;
    return std::string(buffer.c_str());
}

// ---- The steps -----------------------------------------------------------------

// A launcher of another build: this doctor's fragment name, libraries and
// loader are not its. The doctor to use is the one beside it, when there is one.
void otherBuild(Explanation& e, const ElfFacts& elf) {
    const std::string platform = describePlatform(elf.elfClass, elf.machine);
    std::string fix = "run the corvane-doctor of the " + machineName(elf.machine) + " build";
    if (e.program.directory) {
        const std::string beside = *e.program.directory + "corvane-doctor";
        if (access(beside.c_str(), X_OK) == 0) fix = "run " + beside + ", the corvane-doctor beside it";
    }
    addFinding(e, Tag::launcherOtherBuild,
               "LAUNCHER is a program for " + platform + ", and this corvane-doctor explains the " +
                   std::string(osArchArg) + " launcher, its fragment name and its libraries",
               e.program.path)
        .fix = fix;
}

void explainProgram(Explanation& e) {
    Program& p = e.program;
    if (p.entry[0] == dirSeparator) p.lookup = Lookup::absolute;
    else if (firstDirSeparator(p.entry.c_str()) != nullptr) p.lookup = Lookup::relative;
    else p.lookup = getenv("PATH") != nullptr ? Lookup::path : Lookup::pathUnset;
    if (programPath == nullptr) return;
    if (!p.found) {
        Finding& notFound = addFinding(e, Tag::programNotFound,
                                       "the lookup found no file for " + p.entry +
                                           ", so the program path is the entry as typed",
                                       "command-line entry 0");
        if (p.lookup == Lookup::path || p.lookup == Lookup::pathUnset)
            notFound.fix = "put the launcher's folder on PATH, or start it by its path";
        return;
    }
    for (const Candidate& c : p.candidates) {
        if (c.passed) p.links = linksOnTheWay(c.path, e.workingDir);
    }
    p.elf = readElf(p.path, false);
}

// The configuration file that the reader did not read, or read only in part.
void configurationFindings(Explanation& e) {
    const Configuration& c = e.configuration;
    if (c.status == 0 && c.readError != 0) {
        addFinding(e, Tag::iniReadFailed,
                   "reading the configuration file failed part-way (" + errorText(c.readError) +
                       "), so the line it cut short is dropped",
                   c.file);
    }
    if (c.status != -3) return;
    struct stat info;
    const bool exists = stat(c.file.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) {
        addFinding(e, Tag::iniNotRegular,
                   std::string("the configuration file is ") + (S_ISFIFO(info.st_mode)  ? "a FIFO"
                                                                : S_ISDIR(info.st_mode) ? "a folder"
                                                                                         : "not a regular file") +
                       ", which the launcher does not read: the launch goes on without configuration arguments",
                   c.file);
    } else if ((c.openError == ENOENT || c.openError == ENOTDIR) && c.namedAt) {
        addFinding(e, Tag::iniNamedMissing, "the configuration file that --launcher.ini names does not exist", c.file);
    } else if (c.openError == ENOENT || c.openError == ENOTDIR) {
        addFinding(e, Tag::iniMissing, "there is no configuration file, so the launch has no configuration arguments",
                   c.file);
    } else {
        addFinding(e, Tag::iniUnreadable, "the configuration file cannot be opened: " + errorText(c.openError), c.file)
            .error = c.openError;
    }
}

// The option in effect of each kind, as the globals the scans set show it.
void findOptionsInEffect(Options& o) {
    for (size_t i = 0; i < o.uses.size(); ++i) {
        const OptionUse& use = o.uses[i];
        const int index = static_cast<int>(i);
        if (use.option == nameOption) o.nameUse = index;
        else if (use.option == libraryOption) o.libraryUse = index;
        else if (use.option == suppressErrorsOption && o.suppressUse < 0) o.suppressUse = index;
        else if (use.option == vmargsOption) o.vmargsUse = index;  // the command line's scan comes second
    }
}

void explainOptions(Explanation& e, int argc, char** argv) {
    if (programDir != nullptr) e.program.directory = std::string(programDir);

    Options& opts = e.options;
    findOptionsInEffect(opts);
    opts.suppressErrors = suppressErrors != 0;
    if (officialName != nullptr) opts.officialName = officialName;
    opts.initialArgs = vectorOf(initialArgc, initialArgv);
    opts.runArgs = vectorOf(argc, argv);
    if (userVMarg != nullptr) opts.vmArgs = tailOf(userVMarg);
    const ElfFacts* elf = e.program.elf ? &*e.program.elf : nullptr;
    if (elf != nullptr && elf->elf && (elf->elfClass != ownElfClass() || elf->machine != ownMachine())) {
        otherBuild(e, *elf);
    }
}

void explainReport(Explanation& e, Observation& o) {
    Report& r = e.report;
    if (r.failure == Failure::none) return;
    FailureReport composed;
    composeFailureReport(r.failure, officialName, e.program.entry.c_str(), &composed);
    r.stream = joined(composed, 0, composed.count);
    r.text = joined(composed, composed.messageStart, composed.messageEnd);
    // Running out of memory has no message of its own: its one line stands for it.
    if (r.failure == Failure::memory) r.text = r.stream.substr(0, r.stream.size() - 1);
    r.toStandardError = reportsOnStandardError(r.failure);
    if (r.toStandardError) {
        r.reachesUser = true;
        return;
    }
    if (!e.toolkitAsked) {
        addFinding(e, Tag::toolkitNotStarted,
                   "the doctor runs as root, so it did not start the window-system toolkit, whose start-up loads "
                   "modules that the environment names: whether the error dialog would be shown is not checked");
        return;
    }
    // The dialog: the toolkit is bound and started as displayMessage would.
    r.toolkitTried = true;
    if (const char* display = getenv("DISPLAY")) r.display = std::string(display);
    o.phase = Phase::toolkit;
    r.windowSystem = initWindowSystem(nullptr, nullptr) == 0;
    o.phase = Phase::none;
    bool allOpened = !r.toolkitLibraries.empty();
    for (ToolkitLibrary& l : r.toolkitLibraries) {
        if (!l.failure) continue;
        allOpened = false;
        // Whether a file of that name lies anywhere the loader would look, for the launcher's dlopen.
        l.present = lookUpLibrary(launcherQuery(e), l.file).status != DependencyStatus::notFound;
    }
    r.toolkitBound = r.windowSystem || (allOpened && !r.missingName);
    r.reachesUser = r.windowSystem;
    toolkitFindings(e);
}

// The launcher's vector: its own strings, which the launch steps change in
// place and the launcher's globals point into, living as long as the doctor.
char** launcherVector(const Strings& launchArgs) {
    static std::vector<std::vector<char>> storage;  // the strings; the doctor explains one launch
    static std::vector<char*> pointers;             // the vector over them
    storage.clear();
    pointers.clear();
    for (const std::string& arg : launchArgs) storage.emplace_back(arg.c_str(), arg.c_str() + arg.size() + 1);
    for (std::vector<char>& arg : storage) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    return pointers.data();
}

}  // namespace

// Why the dialog would not reach the user: a toolkit library that is not
// installed, one that is present but does not load, one that lacks a name,
// or no window system.
void toolkitFindings(Explanation& e) {
    const Report& r = e.report;
    const std::string suppress = "start with --launcher.suppressErrors to get the report on standard error";
    if (r.missingName) {
        addFinding(e, Tag::toolkitIncomplete,
                   "the error dialog cannot be shown: " + r.missingNameFile + " lacks " + *r.missingName,
                   r.missingNameFile)
            .fix = "install the toolkit's real libraries (" + toolkitPackage(r.missingNameFile) + "), or " + suppress;
        return;
    }
    for (const ToolkitLibrary& l : r.toolkitLibraries) {
        if (!l.failure) continue;
        if (!l.present) {
            addFinding(e, Tag::toolkitNotInstalled, "the error dialog cannot be shown: " + l.file + " is not installed",
                       l.file)
                .fix = "install " + toolkitPackage(l.file) + ", or " + suppress;
        } else {
            addFinding(e, Tag::toolkitUnloadable,
                       "the error dialog cannot be shown: " + l.file + " is present but cannot be loaded: " + *l.failure,
                       l.file)
                .fix = "repair " + toolkitPackage(l.file) + ", or " + suppress;
        }
        return;
    }
    if (!r.toolkitBound || r.windowSystem) return;
    if (!r.display || r.display->empty()) {
        addFinding(e, Tag::noDisplay,
                   "the error dialog cannot be shown: DISPLAY is not set, so the launcher would end with status 1 "
                   "and show nothing");
    } else {
        addFinding(e, Tag::displayNotAnswering,
                   "the error dialog cannot be shown: the display " + *r.display + " does not answer");
    }
}

std::string errorText(int error) {
    // Copied at once: strerror's buffer is the C library's.
    return std::string(strerror(error));
}

Explanation explain(const Strings& launchArgs, bool load, bool startToolkit, int loadSeconds) {
    Explanation e;
    e.loadAsked = load;
    e.loadSeconds = loadSeconds;
    e.toolkitAsked = startToolkit;
    e.workingDir = workingDirectory(&e.workingDirError);
    Observation o;
    o.explanation = &e;
    const LaunchObserver observer = observerFor(o);
    launchObserver = &observer;

    int argc = static_cast<int>(launchArgs.size());
    char** argv = launcherVector(launchArgs);
    // The launcher's own steps, as main takes them: the received vector kept,
    // then every step up to the decision, each reported to the observer.
    keepReceivedArgs(&argc, &argv);
    e.report.failure = prepareLaunch(&argc, &argv);
    o.phase = Phase::none;

    // What each step tried and decided, in the order of the steps.
    explainProgram(e);
    configurationFindings(e);
    explainOptions(e, argc, argv);
    withholdConfiguration(e, o.fileStrings, argc, argv);
    lint(e);
    explainLibrarySearch(e);
    withholdListings(e);
    if (e.report.failure == Failure::memory) {
        e.reason = "memory ran out";
        addFinding(e, Tag::outOfMemory, "memory ran out during the launch steps");
    } else if (e.report.failure == Failure::none) {
        judgeLibrary(e, o, load);
    }
    explainReport(e, o);
    installationFindings(e);
    decideVerdict(e);
    withholdValues(e);

    launchObserver = nullptr;
    return e;
}

}  // namespace doctor
