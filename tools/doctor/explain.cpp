// SPDX-License-Identifier: MIT
// Runs the launch sequence of library/main.cpp, step by step, with the
// doctor's observer installed, and keeps what every step tried. It stops
// where the launcher would call the companion library: the library is read
// as a file, opened with the launcher's loadLibrary only under --load, and
// its entry points are looked up but never called. Afterwards the lint looks
// at the configuration file's lines with what the option scan made of them.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <string>

#include "corvaneCommon.h"
#include "corvaneGtk.h"
#include "corvaneMain.h"
#include "corvaneMemory.h"
#include "corvaneObserver.h"
#include "doctor.h"

namespace doctor {

namespace {

// The launch step whose reports the observer is taking.
enum class Phase { none, program, configuration, options, library, load, toolkit };

Explanation* current = nullptr;       // the explanation being filled; set by explain for its own run
Phase phase = Phase::none;            // the step under way
char** configVectorSeen = nullptr;    // the configuration vector, to tell its scan from the command line's
std::optional<std::string> pendingPathEntry;  // the PATH entry whose candidate is tested next

std::string text(const char* s, size_t length) { return std::string(s, length); }

// ---- The observer's callbacks ------------------------------------------------------

void onPathEntry(const char* entry, size_t length) {
    if (phase == Phase::program) pendingPathEntry = text(entry, length);
}

void onFileTest(const char* candidate, int error, mode_t mode, bool passed) {
    if (phase != Phase::program) return;
    Candidate c;
    c.pathEntry = pendingPathEntry;
    pendingPathEntry.reset();
    c.path = candidate;
    c.error = error;
    c.mode = mode;
    c.passed = passed;
    current->program.candidates.push_back(std::move(c));
    if (passed) current->program.found = true;
}

void onResolved(const char*, const char* canonical, int error) {
    if (phase != Phase::program) return;
    current->program.resolveTried = true;
    if (canonical != nullptr) current->program.canonical = std::string(canonical);
    current->program.resolveError = canonical != nullptr ? 0 : error;
}

void onConfigFile(const char* file, int openError, int readError) {
    if (phase != Phase::configuration) return;
    current->configuration.file = file;
    current->configuration.openError = openError;
    current->configuration.readError = readError;
}

void onConfigLine(const char* line, size_t length, ConfigLineKind kind, size_t kept) {
    if (phase != Phase::configuration) return;
    Configuration& config = current->configuration;
    ConfigLine l;
    l.number = static_cast<int>(config.lines.size()) + 1;
    l.text = text(line, length);
    l.kind = kind;
    l.kept = kept;
    if (kind == ConfigLineKind::argument) {
        l.argument = static_cast<int>(config.argumentLine.size());
        config.argumentLine.push_back(l.number);
    }
    config.lines.push_back(std::move(l));
}

void onOptionTaken(const char* option, char** vector, int index, const char* value) {
    if (phase != Phase::options) return;
    OptionUse use;
    use.option = option;
    use.spelt = vector[index] != nullptr ? vector[index] : option;
    const bool fromFile = vector == configVectorSeen;
    use.from.fromFile = fromFile;
    const std::vector<int>& lines = current->configuration.argumentLine;
    if (fromFile) use.from.position = index < static_cast<int>(lines.size()) ? lines[index] : 0;
    else use.from.position = index;
    if (value != nullptr) use.value = std::string(value);
    current->options.uses.push_back(std::move(use));
}

void onPathCandidate(const char* candidate, int error) {
    if (phase != Phase::library) return;
    current->search.candidates.push_back({candidate, error});
}

void onSearchStarted(const char* dir, const char* prefix, int error) {
    if (phase != Phase::library) return;
    Search s;
    s.dir = dir;
    s.prefix = prefix;
    s.error = error;
    current->search.searches.push_back(std::move(s));
}

void onSearchEntry(const char* name, EntryVerdict verdict, int folder) {
    if (phase != Phase::library || current->search.searches.empty()) return;
    SearchEntry entry;
    entry.name = name;
    entry.verdict = verdict;
    entry.folder = folder;
    current->search.searches.back().entries.push_back(std::move(entry));
}

void onLoaderText(const char*, const char* loaderText) {
    if (phase == Phase::load) current->load.loaderText = std::string(loaderText);
}

void onToolkitLibrary(const char* file, const char* failure) {
    if (phase != Phase::toolkit) return;
    ToolkitLibrary library{file, std::nullopt};
    if (failure != nullptr) library.failure = std::string(failure);
    current->report.toolkitLibraries.push_back(std::move(library));
}

void onToolkitName(const char* file, const char* name) {
    if (phase != Phase::toolkit) return;
    current->report.missingName = std::string(name);
    current->report.missingNameFile = file;
}

const LaunchObserver observer = {
    onPathEntry,     onFileTest,      onResolved,    onConfigFile,     onConfigLine,     onOptionTaken,
    onPathCandidate, onSearchStarted, onSearchEntry, onLoaderText,     onToolkitLibrary, onToolkitName,
};

// ---- Helpers ---------------------------------------------------------------------

Strings vectorOf(int count, char** vector) {
    Strings result;
    for (int i = 0; i < count && vector[i] != nullptr; ++i) result.push_back(vector[i]);
    return result;
}

Strings tailOf(char** vector) {
    Strings result;
    for (char** entry = vector; *entry != nullptr; ++entry) result.push_back(*entry);
    return result;
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string workingDirectory() {
    std::string buffer(4096, '\0');
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE || buffer.size() > (1u << 24)) return std::string();
        buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.c_str());
}

// The symbolic links met on the way from path to its canonical form, as the
// system resolves them component by component; at most 40, as the system
// allows. Only for the report: the program path itself is realpath's answer.
std::vector<LinkStep> followLinks(const std::string& path, const std::string& cwd) {
    std::vector<LinkStep> steps;
    std::string start = path;
    if (start.empty()) return steps;
    if (start[0] != '/') {
        if (cwd.empty()) return steps;
        start = cwd + "/" + start;
    }
    std::deque<std::string> rest;
    auto split = [](const std::string& text, std::deque<std::string>& into, bool front) {
        std::deque<std::string> parts;
        size_t at = 0;
        while (at <= text.size()) {
            size_t slash = text.find('/', at);
            if (slash == std::string::npos) slash = text.size();
            if (slash > at) parts.push_back(text.substr(at, slash - at));
            at = slash + 1;
        }
        if (front) into.insert(into.begin(), parts.begin(), parts.end());
        else into.insert(into.end(), parts.begin(), parts.end());
    };
    split(start, rest, false);
    std::string done;  // resolved so far, "" for the root
    int followed = 0;
    while (!rest.empty()) {
        const std::string part = rest.front();
        rest.pop_front();
        if (part == ".") continue;
        if (part == "..") {
            const size_t slash = done.rfind('/');
            done = slash == std::string::npos ? std::string() : done.substr(0, slash);
            continue;
        }
        const std::string next = done + "/" + part;
        struct stat info;
        if (lstat(next.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            done = next;
            continue;
        }
        std::string target(4096, '\0');
        const ssize_t length = readlink(next.c_str(), target.data(), target.size());
        if (length < 0 || ++followed > 40) break;
        target.resize(static_cast<size_t>(length));
        steps.push_back({next, target});
        if (!target.empty() && target[0] == '/') done.clear();
        split(target, rest, true);
    }
    return steps;
}

// ---- The steps -----------------------------------------------------------------

void explainProgram(Explanation& e, char** argv) {
    Program& p = e.program;
    p.entry = argv[0];
    if (p.entry[0] == dirSeparator) p.lookup = Lookup::absolute;
    else if (firstDirSeparator(argv[0]) != nullptr) p.lookup = Lookup::relative;
    else p.lookup = getenv("PATH") != nullptr ? Lookup::path : Lookup::pathUnset;

    phase = Phase::program;
    programPath = findProgram(argv);
    phase = Phase::none;
    if (programPath == nullptr) return;
    p.path = programPath;
    p.entryReplaced = argv[0] == programPath;
    if (p.found) {
        for (const Candidate& c : p.candidates) {
            if (c.passed) p.links = followLinks(c.path, e.workingDir);
        }
        p.elf = readElf(p.path, false);
        const ElfFacts& elf = *p.elf;
        if (elf.elf && (elf.elfClass != ownElfClass() || elf.machine != ownMachine())) {
            e.notes.push_back("LAUNCHER is a program for " + describePlatform(elf.elfClass, elf.machine) +
                              ", and this corvane-doctor explains the launcher for " +
                              describePlatform(ownElfClass(), ownMachine()) +
                              ": its fragment name, its libraries and this report are those of the " +
                              std::string(osArchArg) + " build. Use the corvane-doctor of LAUNCHER's own build.");
        }
    }
}

void explainConfiguration(Explanation& e, int argc, char** argv, int* configArgc, char*** configArgv) {
    Configuration& c = e.configuration;
    // The same look for --launcher.ini that the launcher makes, on the same
    // vector before any scan; only to say which entry named the file.
    const char* iniFile = checkForIni(argc, argv);
    for (int i = 0; iniFile != nullptr && i + 1 < argc; ++i) {
        if (argv[i + 1] == iniFile) {
            c.namedAt = i;
            break;
        }
    }
    phase = Phase::configuration;
    c.status = readLauncherConfiguration(argc, argv, programPath, configArgc, configArgv);
    phase = Phase::none;
    if (c.status == 0) c.arguments = vectorOf(*configArgc, *configArgv);
}

// The option in effect of each kind, as the globals the scans set show it.
void findOptionsInEffect(Options& o) {
    for (size_t i = 0; i < o.uses.size(); ++i) {
        const OptionUse& use = o.uses[i];
        const int index = static_cast<int>(i);
        if (use.option == "-name") o.nameUse = index;
        else if (use.option == "--launcher.library") o.libraryUse = index;
        else if (use.option == "--launcher.suppressErrors" && o.suppressUse < 0) o.suppressUse = index;
        else if (use.option == "-vmargs") o.vmargsUse = index;  // the command line's scan comes second
    }
}

// Why the fragment search passed over name: a fragment of another window
// system, system or processor, or a name that is no prefix_version at all.
// The platform part is what comes before the last '_' that starts a version
// (a digit, and a '.' somewhere after it).
std::string passedOverFragment(const std::string& name, const std::string& prefix) {
    if (!startsWith(name, "org.corvane.talmira.launcher.")) return "not a versioned name";
    for (size_t at = name.size(); at-- > 0;) {
        const bool startsVersion = name[at] == '_' && at + 1 < name.size() && name[at + 1] >= '0' &&
                                   name[at + 1] <= '9' && name.find('.', at + 1) != std::string::npos;
        if (startsVersion) return name.compare(0, at, prefix) == 0 && at == prefix.size()
                                      ? "not a versioned name"
                                      : "not this platform's fragment";
    }
    return "not a versioned name";
}

// How an entry that the search passed over or ranked is described.
void rankEntries(Search& s, bool fragmentSearch) {
    std::optional<std::string> chosenVersion;
    size_t chosenAt = s.entries.size();
    for (size_t i = 0; i < s.entries.size(); ++i) {
        if (s.chosen && s.entries[i].name == *s.chosen && s.entries[i].verdict == EntryVerdict::accepted) {
            chosenAt = i;
            chosenVersion = s.entries[i].name.substr(s.prefix.size() + 1);
            break;
        }
    }
    for (size_t i = 0; i < s.entries.size(); ++i) {
        SearchEntry& entry = s.entries[i];
        // An entry that stat cannot examine (a dangling link, a loop, a folder
        // above it that may not be searched) counts as a file for the search.
        const std::string full = s.dir + "/" + entry.name;
        struct stat info;
        if (entry.name != "." && entry.name != ".." && stat(full.c_str(), &info) != 0) entry.statError = errno;
        if (entry.verdict != EntryVerdict::accepted) {
            entry.outcome = fragmentSearch ? passedOverFragment(entry.name, s.prefix) : "not a versioned name";
            continue;
        }
        entry.version = entry.name.substr(s.prefix.size() + 1);
        if (Version* version = parseVersion(entry.version->c_str())) {
            for (int k = 0; k < 3; ++k) entry.segments[k] = version->segment[k];
            if (version->qualifier != nullptr) entry.qualifier = std::string(version->qualifier);
            freeVersion(version);
        }
        if (i == chosenAt) entry.outcome = "chosen";
        else if (!chosenVersion) entry.outcome = "accepted";
        else if (compareVersions(entry.version->c_str(), chosenVersion->c_str()) < 0) entry.outcome = "older";
        else entry.outcome = i > chosenAt ? "equal, later in the folder" : "equal, earlier in the folder";
    }
}

void explainLibrary(Explanation& e) {
    LibrarySearch& s = e.search;
    if (corvaneLibrary != nullptr) s.given = std::string(corvaneLibrary);
    phase = Phase::library;
    corvaneLibrary = findLibrary(corvaneLibrary);
    phase = Phase::none;
    if (corvaneLibrary != nullptr) s.library = std::string(corvaneLibrary);

    // The search that findFile returned an entry of is followed by one in
    // that entry, or ends in findLibrary's result; that is the entry chosen.
    for (size_t i = 0; i < s.searches.size(); ++i) {
        Search& search = s.searches[i];
        std::optional<std::string> returned;
        if (i + 1 < s.searches.size()) returned = s.searches[i + 1].dir;
        else if (s.library) returned = *s.library;
        if (returned && startsWith(*returned, search.dir + "/")) search.chosen = returned->substr(search.dir.size() + 1);
        rankEntries(search, s.given == std::nullopt && i == 0);
    }

    if (s.given) {
        // The resolution stops at the first candidate that exists; when none
        // does, or the value is absolute, the value itself is used.
        const bool resolvedBelow = !s.candidates.empty() && s.candidates.back().error == 0;
        s.resolved = resolvedBelow ? s.candidates.back().path : *s.given;
        s.folder = !s.searches.empty();
        for (const PathCandidate& c : s.candidates) s.searched.push_back(c.path);
        if (!resolvedBelow) s.searched.push_back(*s.given);
        if (!s.library && s.folder) {
            const Search& search = s.searches.front();
            s.whyNone = search.error != 0 ? "the folder " + search.dir + " cannot be read: " + errorText(search.error)
                                          : "the folder " + search.dir + " holds no corvane_<version> entry";
        }
        return;
    }
    for (const Search& search : s.searches) s.searched.push_back(search.dir);
    if (s.library) return;
    if (programDir == nullptr) {
        s.whyNone = "there is no program directory, so there is no plugins folder to search";
    } else if (s.searches.empty()) {
        s.whyNone = "nothing was searched";
    } else {
        const Search& last = s.searches.back();
        const bool inFragment = s.searches.size() > 1;
        if (last.error == ENOENT && !inFragment) {
            s.whyNone = "there is no plugins folder " + last.dir;
        } else if (last.error != 0) {
            s.whyNone = (inFragment ? "the chosen fragment " : "the plugins folder ") + last.dir + " cannot be " +
                        (last.error == ENOTDIR ? "listed, it is not a folder" : "read: " + errorText(last.error));
        } else if (inFragment) {
            s.whyNone = "the chosen fragment " + baseName(last.dir) +
                        " holds no corvane_<version> library entry, and only the highest fragment is searched";
        } else {
            s.whyNone = "the plugins folder holds no " + last.prefix + "_<version> fragment";
        }
    }
}

// True when the file exports an entry point as data: the loader hands its
// address out all the same, and the launcher would call it.
bool entryIsData(const Explanation& e) {
    if (!e.libraryElf || !e.libraryElf->symbolsListed) return false;
    const ElfExport& setArgs = e.libraryElf->setInitialArgs;
    const ElfExport& run = e.libraryElf->run;
    return (setArgs.present && setArgs.defined && !setArgs.function) || (run.present && run.defined && !run.function);
}

std::string dataEntryReason(const Explanation& e) {
    return std::string("the library exports ") + (e.libraryElf->setInitialArgs.function ? "run" : "setInitialArgs") +
           " as data, not as a function: the launcher would call it and crash";
}

// The verdict before anything is opened: what the loader would make of the
// file, judged from its ELF facts.
void predictFromFile(Explanation& e) {
    Report& r = e.report;
    const std::string& library = *e.search.library;
    if (library.find('/') == std::string::npos) {
        r.failure = Failure::library;
        r.loaderLine = true;
        e.reason = "the library path " + library +
                   " holds no '/', so the loader would look for it in its own folders; without --load the doctor "
                   "takes it as not found";
        return;
    }
    e.libraryElf = readElf(library, true);
    const ElfFacts& elf = *e.libraryElf;
    if (!elf.problem.empty()) {
        r.failure = Failure::library;
        r.loaderLine = true;
        e.reason = "the loader would not open " + library + ": " + elf.problem;
        return;
    }
    if (elf.symbolsListed) {
        const bool setArgs = elf.setInitialArgs.present && elf.setInitialArgs.defined && elf.setInitialArgs.visible;
        const bool run = elf.run.present && elf.run.defined && elf.run.visible;
        if (!setArgs) {
            r.failure = Failure::entryPoint;
            e.reason = "the library does not export setInitialArgs, so neither entry point would be called";
            return;
        }
        if (!run) {
            r.failure = Failure::entryPoint;
            e.reason = "the library does not export run; setInitialArgs would be called first";
            return;
        }
        if (entryIsData(e)) {
            e.reason = dataEntryReason(e);
            return;
        }
    }
    e.verdictOk = true;
    e.reason = "the launch would reach run in " + library;
}

void explainLoad(Explanation& e, void** handle) {
    Load& l = e.load;
    Report& r = e.report;
    l.tried = true;
    phase = Phase::load;
    *handle = loadLibrary(corvaneLibrary);
    phase = Phase::none;
    l.opened = *handle != nullptr;
    e.verdictOk = false;
    r.failure = Failure::none;
    r.loaderLine = false;
    if (!l.opened) {
        r.failure = Failure::library;
        r.loaderLine = true;
        e.reason = "the loader did not open " + *e.search.library + ": " + l.loaderText.value_or("");
        return;
    }
    l.setInitialArgs = findSymbol(*handle, "setInitialArgs") != nullptr;
    l.run = findSymbol(*handle, "run") != nullptr;
    if (!l.setInitialArgs) {
        r.failure = Failure::entryPoint;
        e.reason = "the loader finds no setInitialArgs in the library, so neither entry point would be called";
    } else if (!l.run) {
        r.failure = Failure::entryPoint;
        e.reason = "the loader finds no run in the library; setInitialArgs would be called first";
    } else if (entryIsData(e)) {
        e.reason = dataEntryReason(e);
    } else {
        e.verdictOk = true;
        e.reason = "the launch would reach run in " + *e.search.library;
    }
}

void explainReport(Explanation& e) {
    Report& r = e.report;
    if (r.failure == Failure::none) return;
    r.toStandardError = suppressErrors != 0;
    const char* official = officialName;
    if (r.failure == Failure::memory || outOfMemory()) {
        r.failure = Failure::memory;
        r.text = std::string(outOfMemoryName(e.program.entry.c_str())) + ": out of memory";
        r.stream = r.text + "\n";
        r.toStandardError = true;
        r.reachesUser = true;
        return;
    }
    if (r.failure == Failure::library) {
        char* formatted = libraryMessage(official);
        r.text = formatted != nullptr ? formatted : "";
        free(formatted);
    } else {
        r.text = entryMsg;
    }
    r.stream = std::string(official) + ":\n" + r.text + "\n";
    if (r.toStandardError) {
        r.reachesUser = true;
        return;
    }
    // The dialog: the toolkit is bound and started as displayMessage would.
    r.toolkitTried = true;
    if (const char* display = getenv("DISPLAY")) r.display = std::string(display);
    phase = Phase::toolkit;
    r.windowSystem = initWindowSystem(nullptr, nullptr) == 0;
    phase = Phase::none;
    bool allOpened = !r.toolkitLibraries.empty();
    for (const ToolkitLibrary& l : r.toolkitLibraries) {
        if (l.failure) allOpened = false;
    }
    r.toolkitBound = r.windowSystem || (allOpened && !r.missingName);
    r.reachesUser = r.windowSystem;
}

// ---- Lint ----------------------------------------------------------------------

bool namesLauncherOption(const std::string& s) {
    for (const char* option : {"--launcher.ini", "-name", "--launcher.library", "--launcher.suppressErrors", "-vmargs"}) {
        if (isLauncherOption(s.c_str(), option)) return true;
    }
    return false;
}

std::string lineList(const std::vector<int>& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += ", ";
        out += std::to_string(lines[i]);
    }
    return out;
}

void lint(Explanation& e) {
    Configuration& c = e.configuration;
    const Options& o = e.options;
    if (c.lines.empty()) return;

    ConfigLine& first = c.lines.front();
    if (startsWith(first.text, "\xEF\xBB\xBF")) {
        std::string warning = "the file starts with a byte-order mark, which becomes part of the first argument";
        const std::string rest = first.text.substr(3);
        if (!rest.empty() && rest[0] == '#') warning += ": this comment is read as an argument";
        else if (first.kind == ConfigLineKind::argument && namesLauncherOption(rest.substr(0, first.kept - 3)))
            warning += ": it is not taken for the option " + rest.substr(0, first.kept - 3);
        first.warnings.push_back(warning);
    }

    // The file's -vmargs, if the scan took one there.
    int fileVmargs = -1, commandVmargs = -1;
    for (const OptionUse& use : o.uses) {
        if (use.option != "-vmargs") continue;
        if (use.from.fromFile) fileVmargs = use.from.position;
        else commandVmargs = use.from.position;
    }

    for (ConfigLine& line : c.lines) {
        if (line.kind == ConfigLineKind::comment || line.kind == ConfigLineKind::empty) continue;
        const size_t nul = line.text.find('\0');
        if (nul != std::string::npos) {
            line.warnings.push_back("a NUL byte at column " + std::to_string(nul + 1) +
                                    ": the rest of the line is dropped");
        }
        if (line.kind != ConfigLineKind::argument) continue;
        const std::string argument = line.text.substr(0, line.kept);
        size_t blanks = 0;
        while (blanks < argument.size() && (argument[blanks] == ' ' || argument[blanks] == '\t')) ++blanks;
        if (blanks > 0) {
            std::string warning = "leading blanks are kept: the argument starts with " + std::to_string(blanks) +
                                  (blanks == 1 ? " blank" : " blanks");
            if (namesLauncherOption(argument.substr(blanks))) {
                warning += ", so it is not the option " + argument.substr(blanks);
            }
            line.warnings.push_back(warning);
        }
        if (!argument.empty() && argument[0] == '-' && argument.find_first_of(" \t") != std::string::npos) {
            line.warnings.push_back("looks like two arguments, but lines are never split: this is one argument");
        }
        if (isLauncherOption(argument.c_str(), "--launcher.ini")) {
            line.warnings.push_back("--launcher.ini has no effect in the file: only the command line names the "
                                    "configuration file");
        }
        if (fileVmargs > 0 && line.number > fileVmargs) {
            if (commandVmargs >= 0) {
                line.warnings.push_back("after the file's -vmargs (line " + std::to_string(fileVmargs) +
                                        "): dropped, since the command line's -vmargs (entry " +
                                        std::to_string(commandVmargs) + ") gives the VM arguments");
            } else if (namesLauncherOption(argument)) {
                line.warnings.push_back("after the file's -vmargs (line " + std::to_string(fileVmargs) +
                                        "): a VM argument, so this launcher option has no effect");
            } else {
                line.warnings.push_back("after the file's -vmargs (line " + std::to_string(fileVmargs) +
                                        "): a VM argument, not an argument of run's vector");
            }
        }
    }

    // What the option scan made of the file's options. The command line's
    // scan comes second, so its last use of an option is the one that counts.
    std::vector<const OptionUse*> commandLineUse;
    for (const OptionUse& use : o.uses) {
        if (use.from.fromFile) continue;
        bool known = false;
        for (const OptionUse*& seen : commandLineUse) {
            if (seen->option == use.option) {
                known = true;
                if (use.option != "-vmargs") seen = &use;
            }
        }
        if (!known) commandLineUse.push_back(&use);
    }
    for (const OptionUse& use : o.uses) {
        if (!use.from.fromFile) continue;
        ConfigLine& line = c.lines[static_cast<size_t>(use.from.position - 1)];
        const bool takesValue = use.option == "-name" || use.option == "--launcher.library";
        if (takesValue && !use.value) {
            line.warnings.push_back(use.option + " on the last line has no value line: it clears the value");
        } else if (takesValue && namesLauncherOption(*use.value)) {
            line.warnings.push_back("the next line, " + *use.value + ", is taken as " + use.option +
                                    "'s value, not as an option");
        }
        if (use.option == "--launcher.suppressErrors") continue;
        for (const OptionUse* later : commandLineUse) {
            if (later->option != use.option) continue;
            if (use.option == "-vmargs") {
                std::vector<int> dropped;
                for (const ConfigLine& l : c.lines) {
                    if (l.number > line.number && l.kind == ConfigLineKind::argument) dropped.push_back(l.number);
                }
                line.warnings.push_back("the command line's -vmargs (entry " + std::to_string(later->from.position) +
                                        ") overrides it: the file's VM arguments" +
                                        (dropped.empty() ? std::string() : " (lines " + lineList(dropped) + ")") +
                                        " are dropped");
            } else {
                line.warnings.push_back("the command line's " + later->spelt + " (entry " +
                                        std::to_string(later->from.position) + ") overrides it");
            }
        }
    }
}

}  // namespace

std::string errorText(int error) {
    // Copied at once: strerror's buffer is the C library's.
    return std::string(strerror(error));
}

Explanation explain(const Strings& launchArgs, bool load) {
    Explanation e;
    e.loadAsked = load;
    e.workingDir = workingDirectory();
    current = &e;
    launchObserver = &observer;

    // The vector the launcher would receive: its own strings, which the
    // launch steps change in place, living as long as the doctor.
    static std::vector<std::vector<char>> storage;
    static std::vector<char*> pointers;
    storage.clear();
    pointers.clear();
    for (const std::string& arg : launchArgs) storage.emplace_back(arg.c_str(), arg.c_str() + arg.size() + 1);
    for (std::vector<char>& arg : storage) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    int argc = static_cast<int>(launchArgs.size());
    char** argv = pointers.data();

    // The launch sequence of main, one step a line, with what each step tried.
    keepReceivedArgs(&argc, &argv);
    explainProgram(e, argv);
    int configArgc = 0;
    char** configArgv = nullptr;
    explainConfiguration(e, argc, argv, &configArgc, &configArgv);
    configVectorSeen = configArgv;
    phase = Phase::options;
    takeLauncherOptions(e.configuration.status, &configArgc, configArgv, &argc, &argv);
    phase = Phase::none;
    officialName = name != nullptr ? toNarrow(name) : getDefaultOfficialName(programPath);
    programDir = getProgramDir(programPath);
    if (programDir != nullptr) e.program.directory = std::string(programDir);

    Options& o = e.options;
    findOptionsInEffect(o);
    o.suppressErrors = suppressErrors != 0;
    if (officialName != nullptr) o.officialName = officialName;
    o.initialArgs = vectorOf(initialArgc, initialArgv);
    o.runArgs = vectorOf(argc, argv);
    if (userVMarg != nullptr) o.vmArgs = tailOf(userVMarg);

    explainLibrary(e);

    void* handle = nullptr;
    if (outOfMemory()) {
        e.report.failure = Failure::memory;
        e.reason = "memory ran out";
    } else if (corvaneLibrary == nullptr) {
        e.report.failure = Failure::library;
        e.reason = "no companion library was located: " + e.search.whyNone;
    } else {
        predictFromFile(e);
        if (load) explainLoad(e, &handle);
    }
    lint(e);
    explainReport(e);

    launchObserver = nullptr;
    current = nullptr;
    return e;
}

}  // namespace doctor
