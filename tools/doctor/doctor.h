// SPDX-License-Identifier: MIT
// corvane-doctor explains one launch: it runs the launcher's own steps in
// its own process, with an observer installed, up to the point where the
// launcher would hand control to the companion library, and keeps what each
// step tried and decided in the records below. The text and JSON reports are
// written from these records alone.
#ifndef CORVANE_DOCTOR_H
#define CORVANE_DOCTOR_H

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "corvaneMain.h"
#include "corvaneObserver.h"

namespace doctor {

using Strings = std::vector<std::string>;

// Where a launcher option or a configuration argument came from.
struct Source {
    bool fromFile = false;  // a line of the configuration file, else an entry of the command line
    int position = 0;       // the file's line number (from 1), or the command line's entry index (from 0)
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

struct LinkStep {
    std::string link;    // a path that is a symbolic link
    std::string target;  // what the link holds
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
    Strings warnings;      // lint warnings about this line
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

// One entry of a versioned entry search.
struct SearchEntry {
    std::string name;
    EntryVerdict verdict = EntryVerdict::otherName;
    int folder = -1;                       // the folder test's answer when the rule asked for it
    std::string outcome;                   // chosen, older, equal and later, or why it was passed over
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

struct Load {
    bool tried = false;                  // --load was given and there was a library to open
    bool opened = false;
    std::optional<std::string> loaderText;
    bool setInitialArgs = false;         // findSymbol found it
    bool run = false;
};

struct ToolkitLibrary {
    std::string file;
    std::optional<std::string> failure;  // the loader's text when it did not open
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
};

// Everything the doctor learnt about one launch.
struct Explanation {
    bool loadAsked = false;            // --load
    std::string workingDir;
    Program program;
    Configuration configuration;
    Options options;
    LibrarySearch search;
    std::optional<ElfFacts> libraryElf;  // the located library, when there is a file to read
    Load load;
    bool verdictOk = false;
    std::string reason;                // the verdict in one sentence
    Report report;
    Strings notes;                     // facts about the doctor itself, such as a launcher of another platform
};

// Runs the launch steps on the vector LAUNCHER ARGUMENT... and explains them.
Explanation explain(const Strings& launchArgs, bool load);

// Reads the ELF facts of path; exports are looked for only when wantExports.
ElfFacts readElf(const std::string& path, bool wantExports);
// The class and machine the doctor's own build explains.
int ownElfClass();
int ownMachine();
// "x86 (32-bit)", "x86_64 (64-bit)" and the like, for a class and machine.
std::string describePlatform(int elfClass, int machine);

// The system's text for an errno value.
std::string errorText(int error);

// The reports, on standard output.
// Length of the valid UTF-8 sequence at s[at], or 0 for a byte that starts none.
size_t utf8Length(const std::string& s, size_t at);

void writeText(const Explanation& e, bool colour);
void writeJson(const Explanation& e);

}  // namespace doctor

#endif
