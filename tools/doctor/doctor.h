// SPDX-License-Identifier: MIT
// corvane-doctor explains one launch: it runs the launcher's own steps in
// its own process, with an observer installed, up to the point where the
// launcher would hand control to the companion library, and keeps what each
// step tried and decided in the records below. The findings and the verdict
// are drawn from those records, and the text and JSON reports are written
// from them alone. Each job lives in a file of its own, named at its
// declarations below.
#ifndef CORVANE_DOCTOR_H
#define CORVANE_DOCTOR_H

#include <sys/types.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "corvaneMain.h"
#include "corvaneObserver.h"
#include "dependencies.h"
#include "exposure.h"

namespace doctor {

using Strings = std::vector<std::string>;

inline bool startsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

inline std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The first count entries of a vector, up to a null entry.
inline Strings vectorOf(int count, char** vector) {
    Strings result;
    for (int i = 0; i < count && vector[i] != nullptr; ++i) result.push_back(vector[i]);
    return result;
}

// Where a launcher option or a configuration argument came from.
struct Source {
    bool fromFile = false;  // a line of the configuration file, else an entry of the command line
    int position = 0;       // the file's line number (from 1), or the command line's entry index (from 0)
};

// ---- The kinds of findings -----------------------------------------------------

// error: the launch fails; warning: probably not what the author meant; info: worth knowing.
enum class Severity { error, warning, info };

// Every kind of finding, one for each tag; the catalogue in findings.cpp has
// a row for each, in this order.
enum class Tag {
    launcherOtherBuild,
    programNotFound,
    outOfMemory,
    iniMissing,
    iniNamedMissing,
    iniUnreadable,
    iniNotRegular,
    iniReadFailed,
    iniByteOrderMark,
    iniNulByte,
    iniLeadingBlanks,
    iniTwoArguments,
    iniLauncherIni,
    iniOptionWithoutValue,
    iniValueIsOption,
    iniOptionAfterVmargs,
    iniVmArguments,
    vmargsOverridden,
    optionOverridden,
    noProgramDirectory,
    pluginsMissing,
    pluginsUnreadable,
    fragmentMissing,
    fragmentOtherPlatform,
    newerFragmentBroken,
    fragmentWithoutLibrary,
    fragmentUnreadable,
    libraryNotFound,
    libraryFolderEmpty,
    libraryBareName,
    libraryUnreadable,
    libraryNotRegular,
    libraryTruncated,
    libraryOtherFloatAbi,
    libraryNotElf,
    libraryDamaged,
    libraryWrongClass,
    libraryWrongMachine,
    libraryNotSharedObject,
    libraryIsPie,
    entryPointMissing,
    entryPointNotFunction,
    dependencyNotFound,
    dependencyWrongClass,
    dependencyUnusable,
    dependencyNotChecked,
    symbolVersionMissing,
    symbolUndefined,
    symbolsNotChecked,
    executableStack,
    loadFailed,
    loadCrashed,
    loadEnded,
    loadHung,
    loadDisagrees,
    loadNotChecked,
    toolkitNotInstalled,
    toolkitUnloadable,
    toolkitIncomplete,
    noDisplay,
    displayNotAnswering,
    toolkitNotStarted,
    contentNotShown,
    linkLeavesInstallation,
    writableByOthers,
    libraryFromWorkingDirectory,
    iniFromWorkingDirectory,
};

// The catalogue's row of a tag.
struct FindingKind {
    Tag tag;
    const char* name;         // the stable tag a script matches: "library-truncated"
    Severity severity;        // every finding of the tag has it
    const char* explanation;  // what it means and what to do, in a few sentences, as --explain prints it
    const char* fix;          // what to do, unless a finding names the particulars; empty for nothing
};

// ---- The program ---------------------------------------------------------------

enum class Lookup { absolute, relative, path, pathUnset };

// One file test of the command lookup.
struct Candidate {
    std::optional<std::string> pathEntry;  // the PATH entry as written, when the walk built the candidate
    std::string path;                      // the candidate tested
    int error = 0;                         // stat's errno; 0 when it could be examined
    mode_t mode = 0;                       // its file mode, when examined
    bool passed = false;                   // the file test's answer
};

// What the ELF reader found in a file, without running any of it.
struct ElfExport {
    bool present = false;   // in the dynamic symbol table
    bool defined = false;   // not an undefined reference
    bool function = false;  // of type FUNC (or an indirect function)
    bool visible = false;   // global or weak binding and not hidden or internal
    std::string type;       // the symbol's type as written in the table
};

struct ElfFacts {
    bool readable = false;        // the file could be opened and read
    int error = 0;                // errno when it could not
    bool regular = false;         // a regular file (links followed)
    bool elf = false;             // starts with the ELF magic and libelf takes it
    int elfClass = 0;             // ELFCLASS32 or ELFCLASS64
    int machine = 0;              // e_machine
    int type = 0;                 // e_type
    bool pie = false;             // a position-independent executable, which the loader does not open
    bool symbolsListed = false;   // a dynamic symbol table was found and read
    ElfExport setInitialArgs;
    ElfExport run;
    std::string problem;          // why the loader would refuse to open it; empty when it looks loadable
    Tag problemTag = Tag::libraryDamaged;  // the finding's tag for problem
};

struct Program {
    std::string entry;                    // the first entry as the launcher received it
    Lookup lookup = Lookup::path;
    std::vector<Candidate> candidates;    // every file test, in order
    bool found = false;                   // a candidate passed
    bool resolveTried = false;            // realpath was asked about the candidate that passed
    std::optional<std::string> canonical; // its answer
    int resolveError = 0;                 // realpath's errno when it failed
    std::vector<LinkStep> links;          // the symbolic links between the candidate and the canonical path
    std::string path;                     // the program path
    bool entryReplaced = false;           // run's entry 0 is the program path, not the entry as typed
    std::optional<std::string> directory; // the program directory
    std::optional<ElfFacts> elf;          // the program file itself, when it was found
};

// ---- The configuration file ----------------------------------------------------

struct ConfigLine {
    int number = 0;        // from 1
    std::string text;      // the whole line without its newline
    ConfigLineKind kind = ConfigLineKind::empty;
    size_t kept = 0;       // bytes of the argument taken from the start of text
    int argument = -1;     // index in the configuration vector, for an argument line
};

struct Configuration {
    std::string file;               // the file the reader was given
    std::optional<int> namedAt;     // entry index of the --launcher.ini that named it; empty for the default
    int status = 0;                 // the reader's result: 0, -3 or -1
    int openError = 0;              // errno of a failed open
    int readError = 0;              // errno of a read that failed part-way
    std::vector<ConfigLine> lines;
    Strings arguments;              // the configuration vector as read, before the option scan
    std::vector<int> argumentLine;  // the line number of each argument
    bool contentShown = true;       // its texts may be shown: another user reads the same lines
    size_t lineCount = 0;           // the lines read, also when they are not shown
    std::string ownership;          // its owner, group and mode, when its content is not shown
    std::string whyNotShown;        // why another user may not see it, when its content is not shown
    Strings withheld;               // option values taken from a file not shown, kept out of every text
};

// ---- Options, identity and the vectors ------------------------------------------

struct OptionUse {
    std::string option;               // the option, lower case as the scan names it
    std::string spelt;                // as it stands in the vector
    Source from;
    std::optional<std::string> value; // the entry it took, null when it had none or takes none
};

struct Options {
    std::vector<OptionUse> uses;          // every option the two scans took, file first
    int nameUse = -1;                     // index in uses of the -name in effect, or -1
    int libraryUse = -1;                  // of the --launcher.library in effect
    int suppressUse = -1;                 // of the first --launcher.suppressErrors
    int vmargsUse = -1;                   // of the -vmargs whose VM arguments run receives
    bool suppressErrors = false;
    std::string officialName;
    Strings initialArgs;                  // setInitialArgs' vector
    Strings runArgs;                      // run's vector
    std::optional<Strings> vmArgs;        // run's VM arguments; empty for null
};

// ---- The library ---------------------------------------------------------------

// What became of an entry of a versioned entry search.
enum class EntryOutcome {
    notVersioned,   // not the prefix, '_' and a version
    otherPlatform,  // a launcher fragment of another platform (in the plugins folder)
    accepted,       // the rule accepted it, and nothing was chosen
    chosen,         // the entry findFile returned
    older,          // a lower version than the one chosen
    equalLater,     // the chosen version, listed after the one chosen
    equalEarlier,   // the chosen version, listed before it
};

// "not a versioned name", "not this platform's fragment", "accepted", "chosen", "older",
// "equal, later in the folder", "equal, earlier in the folder".
const char* entryOutcomeName(EntryOutcome outcome);

// One entry of a versioned entry search.
struct SearchEntry {
    std::string name;
    EntryVerdict verdict = EntryVerdict::otherName;
    int folder = -1;                       // the folder test's answer when the rule asked for it
    EntryOutcome outcome = EntryOutcome::notVersioned;
    std::optional<std::string> version;    // the version text of an accepted entry
    int segments[3] = {0, 0, 0};           // its parsed segments
    std::optional<std::string> qualifier;  // and qualifier
    int statError = 0;                     // errno when the entry cannot be examined
};

struct Search {
    std::string dir;                 // the directory, trailing separators removed
    std::string prefix;
    int error = 0;                   // errno when it could not be examined or listed
    std::vector<SearchEntry> entries;
    std::optional<std::string> chosen;  // the entry findFile returned
    bool contentShown = true;        // its entries may be listed: another user lists the same; else only the
                                     // chosen one is kept
    size_t entryCount = 0;           // the entries listed, "." and ".." aside, also when they are not shown
    std::string ownership;           // its owner, group and mode, when its entries are not shown
    std::string whyNotShown;         // why another user may not see them, when they are not shown
};

struct PathCandidate {
    std::string path;
    int error = 0;  // stat's errno; 0 when it exists
};

struct LibrarySearch {
    std::optional<std::string> given;     // the --launcher.library value in effect
    std::vector<PathCandidate> candidates;  // the relative resolution's candidates, in order
    std::string resolved;                 // what the resolution gave back
    bool folder = false;                  // the given path is a folder and was searched
    std::vector<Search> searches;         // the versioned entry searches, in order
    std::optional<std::string> library;   // findLibrary's result
    Strings searched;                     // every place looked at, in order
    std::string whyNone;                  // why nothing was located
};

// ---- Loading and the report ----------------------------------------------------

// --load: the library opened for real by the helper, a process like the launcher's.
struct Load {
    bool tried = false;                  // --load was given and there was a library to open
    std::string helper;                  // the helper program that opened it
    bool opened = false;
    std::optional<std::string> loaderText;
    bool setInitialArgs = false;         // findSymbol found it
    bool run = false;
    int signal = 0;                      // the signal that ended the helper while it opened it; 0 when none did
    std::optional<int> exitStatus;       // the status with which a constructor ended the process, when one did
    bool hung = false;                   // the helper was stopped after the time limit
    std::string childError;              // why the helper could not be started or heard, when it could not
    std::string printed;                 // what the library wrote on standard output or error while opened
    uid_t asUser = 0;                    // the user it was opened as
    bool dropped = false;                // the doctor runs as root and the helper became the library's owner
    std::optional<uid_t> owner;          // the library file's owner, when it could be examined
    gid_t ownerGroup = 0;                // and its group
};

struct ToolkitLibrary {
    std::string file;
    std::optional<std::string> failure;  // the loader's text when it did not open
    bool present = true;                 // a file of its name lies where the loader looks; asked when it did not open
};

struct Report {
    Failure failure = Failure::none;
    std::string text;                    // the message, exactly as the launcher words it
    std::string stream;                  // what goes on standard error under --launcher.suppressErrors
    bool loaderLine = false;             // the loader's line comes first, on standard output
    bool toStandardError = false;        // --launcher.suppressErrors is in effect
    bool toolkitTried = false;           // the toolkit was bound and started as the dialog would do it
    std::vector<ToolkitLibrary> toolkitLibraries;
    std::optional<std::string> missingName;  // a name the toolkit lacks
    std::string missingNameFile;         // the library that lacks it
    bool toolkitBound = false;
    bool windowSystem = false;           // initWindowSystem succeeded
    std::optional<std::string> display;  // DISPLAY
    bool reachesUser = false;
    int endSignal = 0;                   // the launch ends by this signal, with no report; 0 when it does not
    std::optional<int> endStatus;        // the launch ends with this status without a report, as a constructor ends it
};

// ---- Findings and the verdict ----------------------------------------------------

// One thing the doctor found, with what to do about it.
struct Finding {
    Tag tag;
    std::string message;  // what is wrong, in one sentence
    std::string fix;      // what to do about it: the catalogue's, or one that names the particulars; empty for nothing
    std::string where;    // the path, "FILE:LINE" or "command-line entry N" it is about; empty when nowhere
    int error = 0;        // the errno whose system text the message gives; 0 when it gives none

    Severity severity() const;  // the catalogue's, as every finding of the tag has it
    const char* name() const;   // the tag as the reports spell it
};

enum class Verdict {
    ok,           // the launch would reach run
    fail,         // it would end with a report, or otherwise, or call an entry point that is data
    cannotJudge,  // LAUNCHER is another build's program, whose answers are that build's doctor's; or a part of
                  // the library's load could not be checked without running code
};

// Everything the doctor learnt about one launch.
struct Explanation {
    bool loadAsked = false;            // --load
    int loadSeconds = 60;              // how long the helper may take to open the library
    bool toolkitAsked = true;          // the toolkit may be started to see whether the dialog would show
    std::string workingDir;            // empty when it cannot be had
    int workingDirError = 0;           // getcwd's errno then
    Program program;
    Configuration configuration;
    Options options;
    LibrarySearch search;
    std::optional<std::string> fileCheck;  // the launcher's library file check's line, when it refuses the file
    std::optional<ElfFacts> libraryElf;  // the located library, when there is a file to read
    bool dependenciesResolved = false;   // its needs were looked for, as the loader would
    DependencyGraph dependencies;        // what the loader would load for it
    std::optional<LoaderFacts> loader;   // what the loader said about its search, once it was asked
    Load load;
    Verdict verdict = Verdict::fail;
    bool verdictOk = false;            // verdict is ok
    std::string reason;                // the verdict in one sentence
    Report report;
    std::vector<Finding> findings;     // in the order of the launch's steps
};

// ---- explain.cpp: the launch sequence and the steps it explains ----------------

// Runs the launch steps on the vector LAUNCHER ARGUMENT... and explains them.
// startToolkit: whether the window-system toolkit may be started;
// loadSeconds: how long --load may take to open the library.
Explanation explain(const Strings& launchArgs, bool load, bool startToolkit, int loadSeconds = 60);
// The findings about a report that would not reach the user, from what the
// toolkit binding and the window system's start made of it: a toolkit
// library that is not installed, one that is present but cannot be loaded
// (with the loader's reason), one that lacks a name, or no window system.
void toolkitFindings(Explanation& e);

// ---- observer.cpp: what the launcher's functions report while they decide ---------

// The launch step whose reports the observer is taking; fileCheck is the
// library file check that loadLibrary makes before it opens anything.
enum class Phase { none, program, configuration, options, library, fileCheck, toolkit };

// The observer's context: the explanation it fills, and where the launch is.
struct Observation {
    Explanation* explanation = nullptr;
    Phase phase = Phase::none;
    char** configVector = nullptr;                // to tell the configuration vector's scan from the command line's
    std::vector<const char*> fileStrings;         // the configuration vector's strings as read; the launch's own
    std::optional<std::string> pendingPathEntry;  // the PATH entry whose candidate is tested next
};

// The observer that records into observation; it lives as long as observation.
LaunchObserver observerFor(Observation& observation);

// ---- librarySearch.cpp: where the library search looked, and why it chose ----------

// Explains findLibrary's answer from what the observer kept of its search; a
// library failure gets the reason and the finding of why nothing was located.
void explainLibrarySearch(Explanation& e);

// The newer-fragment-broken finding, when the fragment the search chose
// holds no usable library and an older fragment of this platform lies
// beside it: the launcher never falls back to that one.
void noFallBack(Explanation& e);

// ---- elfCheck.cpp: the library and program files read as ELF ------------------------

// Reads the ELF facts of path; exports are looked for only when wantExports.
ElfFacts readElf(const std::string& path, bool wantExports);
// The class and machine the doctor's own build explains.
int ownElfClass();
int ownMachine();

// ---- load.cpp: --load, through the helper -------------------------------------------------

// The helper that opens a library as the launcher would: corvane-doctor-load beside the doctor's own file.
std::string helperPath();
// Opens corvaneLibrary with the helper, as the owner of the file at
// ownerPath when the doctor runs as root, and looks up both entry points
// there; fills e.load, whatever the helper does.
void loadInChild(Explanation& e, const std::string& ownerPath);

// ---- verdict.cpp: what the library would do, the findings about it, the verdict ------

// What the launcher's process loads before it opens a library, for the
// dependency resolver: this build's class and machine, the program,
// LD_LIBRARY_PATH, and the loader's subfolders and tokens, which the loader
// is asked for the first time; the library is the caller's to name.
DependencyQuery launcherQuery(Explanation& e);
// Judges the located library from its file, and with --load from opening it.
void judgeLibrary(Explanation& e, Observation& o, bool load);
// The verdict and its reason, from the findings once every step has made them.
void decideVerdict(Explanation& e);
// "SIGBUS" and the like.
std::string signalName(int signal);
// The doctor's exit status for the explanation: 0, 1 for a failing launch (or a
// warning, when warnings count), 2 when it cannot judge.
int exitStatus(const Explanation& e, bool warningsFail);

// ---- lint.cpp: the configuration file's lines, with what the scan made of them -------

void lint(Explanation& e);

// ---- installation.cpp: what of the installation may be shown, and who could change it ----

// The words that stand in for a text that is not shown.
extern const char* const withheldText;
// When another user could not read the very lines of the configuration
// file that the launch read (readAsStranger): its lines and arguments, and
// the entries of run's vector and the VM arguments that came from it
// (fileStrings, the configuration vector's strings, found in argv and
// userVMarg), are not shown; option values from it are noted to be kept out
// of every text. Reads the file system.
void withholdConfiguration(Explanation& e, const std::vector<const char*>& fileStrings, int argc, char** argv);
// The folders of the library search whose entries another user could not
// list as the search met them (listAsStranger) keep only the entry chosen.
// Reads the file system.
void withholdListings(Explanation& e);
// The findings about the installation's trust: what is not shown, links out
// of it, what users other than its owner and root could write (its files and
// folders, the links followed to the launcher, the configuration file and
// the library, and the folders where the loader looks for a needed library),
// and a library or configuration file taken from the working directory;
// permission failures named with the owner, mode and effective user.
void installationFindings(Explanation& e);
// Puts withheldText in place of every option value noted by
// withholdConfiguration, in every text of the explanation that a report
// writes: the library search, the library file check's line, the needed
// libraries, --load's texts, the report and the findings.
void withholdValues(Explanation& e);

// ---- findings.cpp: the catalogue of findings ------------------------------------------

// Every row of the catalogue, in the order of Tag, which is the manual's.
std::span<const FindingKind> findingKinds();
// The row of a tag.
const FindingKind& kindOf(Tag tag);
// The row of the tag spelt name, or null.
const FindingKind* kindNamed(const std::string& name);
// Adds a finding with the catalogue's fix to e; returns it, for a fix that names the particulars.
Finding& addFinding(Explanation& e, Tag tag, std::string message, std::string where = std::string());
// "error", "warning" or "info".
const char* severityName(Severity s);
// What --explain prints for a tag: "TAG (SEVERITY)", a blank line and the explanation.
std::string explainText(const FindingKind& kind);

// ---- text and JSON ----------------------------------------------------------------------

// The system's text for an errno value.
std::string errorText(int error);

// The reports, on standard output (textReport.cpp, jsonReport.cpp).
void writeText(const Explanation& e, bool colour);
void writeJson(const Explanation& e);

}  // namespace doctor

#endif
