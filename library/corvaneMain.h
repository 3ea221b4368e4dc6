// SPDX-License-Identifier: MIT
// The launcher core's own operations and state: the steps of the launch
// sequence, option scanning and merging, the program's identity and the
// companion library's location. main calls the steps in order, those up to
// the decision through prepareLaunch, which corvane-doctor drives with its
// observer; the unit tests and the fuzzers drive the same functions.
#ifndef CORVANE_MAIN_H
#define CORVANE_MAIN_H

#include <stddef.h>

extern char* name;              // value of -name; points into an argument vector, never released
extern char** userVMarg;        // entries after -vmargs, a null-terminated tail of a vector; not owned
extern int suppressErrors;      // 1 once --launcher.suppressErrors was seen; never reset
extern char* programDir;        // program directory with its trailing '/'; owned, released after run
extern char* officialName;      // name for titles and reports; owned, released after run
extern int initialArgc;         // count of the vector as received
extern char** initialArgv;      // copy of the received array (pointers only); never released
extern char* programPath;       // the program path; owned, released after run

extern const char* const libraryMsg;  // report for a companion library that cannot be located or opened
extern const char* const entryMsg;    // report for a missing entry point

// The launcher's own options, each spelt once here. An entry is one of them
// when isLauncherOption matches it; those that take a value take the next entry.
extern const char* const nameOption;            // "-name" VALUE: the official name
extern const char* const libraryOption;         // "--launcher.library" VALUE: the library, or the folder to search
extern const char* const iniOption;             // "--launcher.ini" VALUE: the configuration file; command line only
extern const char* const suppressErrorsOption;  // "--launcher.suppressErrors": failures reported on standard error
extern const char* const vmargsOption;          // "-vmargs": the entries after it are the VM arguments
// All five in the order above, for the tools that go through every option.
extern const char* const launcherOptions[5];

// How a launch that does not reach the end of run ends.
enum class Failure { none, library, entryPoint, memory };

// The line a launcher in secure mode writes, after its base name and ": ".
extern const char* const privilegesMsg;

// True when entry is the launcher option spelt option, the whole entry, ignoring the case of ASCII letters.
bool isLauncherOption(const char* entry, const char* option);
// The entry after the first iniOption among entries 0 to argc-2, the pointer itself, or null.
char* checkForIni(int argc, char** argv);
// Scans one vector for nameOption, libraryOption, suppressErrorsOption and vmargsOption.
void parseArgs(int* pArgc, char** argv);
// Replaces *argc/*argv with a new vector: entry 0, the configuration entries, the other entries; 0,
// or -1 with *argc/*argv untouched when memory ran out.
int createUserArgs(int configArgc, char** configArgv, int* argc, char*** argv);

// The program path; returns a new string; caller frees; null only when memory ran out. May store it in argv[0].
char* findProgram(char** argv);
// Returns the global programDir itself (computed once), or null when program holds no separator.
char* getProgramDir(const char* program);
// Base name of program with its first letter upper-cased; returns a new string; caller frees; null for a null
// program or when memory ran out.
char* getDefaultOfficialName(const char* program);

// The companion library to load for a --launcher.library value or null; returns a new string; caller frees; or null.
char* findLibrary(char* library);

// ---- The launch sequence, in its order ----------------------------------------

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that no file that stays open (the companion
// library's, the loader's) can take one of those numbers and receive what is written to a standard stream. Asks
// nothing once the launch steps were given a descriptor above 2 (standardStreamsSeenOpen). The launch sequence
// calls it before it loads the library: its own files until then are closed before anything is written.
void openClosedStandardStreams(void);
// True when the process runs in secure mode: set-uid, set-gid, or given file capabilities. The launcher loads
// code that whoever starts it may choose, so it must not lend it those privileges.
bool runsWithElevatedPrivileges(void);
// Writes "<base name of the received program>: " and privilegesMsg on standard error, never in the dialog; 1.
int refuseElevatedPrivileges(void);

// Keeps the received vector in initialArgc/initialArgv and cuts its last entry at a carriage return; a vector
// of count 0 is replaced by one empty entry.
void keepReceivedArgs(int* argc, char*** argv);

// What the launch steps hand on to each other, as prepareLaunch keeps them for one launch.
struct LaunchValues {
    int argc;           // the launch's count: as keepReceivedArgs left it, then run's
    char** argv;        // the launch's vector, changed in place by the steps, then run's; never released
    int configStatus;   // readLauncherConfiguration's result; 0 when the file was read
    int configArgc;     // the configuration vector's count: 0, then as read, then as its scan left it
    char** configArgv;  // the configuration vector; null until it is read; never released
};

// The launch steps up to the companion library, in their order, each reported to the observer as it begins:
// findProgram, readLauncherConfiguration, takeLauncherOptions, the official name and the program directory,
// findLibrary. *argc/*argv, the vector that keepReceivedArgs gave, become run's. Returns the decision:
// Failure::memory once memory has run out, Failure::library when no library was located, else Failure::none,
// and corvaneLibrary is the library for callCompanion.
Failure prepareLaunch(int* argc, char*** argv);
// Reads the configuration file that iniOption names on the command line, else program + ".ini", into
// *configArgc/*configArgv (a vector that is never released); the reader's result, 0 when it was read.
int readLauncherConfiguration(int argc, char** argv, const char* program, int* configArgc, char*** configArgv);
// Scans the configuration vector (only when configStatus is 0, the read succeeded) and then the command line
// for the launcher options, and merges the configuration arguments in: *argc and *argv become the vector that
// run receives, *configArgc the configuration count after its scan.
void takeLauncherOptions(int configStatus, int* configArgc, char** configArgv, int* argc, char*** argv);
// Loads corvaneLibrary, the library that prepareLaunch located, and calls setInitialArgs and run, storing the
// handle and run's result.
Failure callCompanion(void** handle, int argc, char** argv, int* exitCode);
// One piece of a text that is written in parts: length bytes at text, not terminated; borrowed.
struct TextSpan {
    const char* text;
    size_t length;
};

// The report of a failure as the launcher gives it, in pieces that point into the names it was composed from and
// into the constant texts: what goes on standard error, and the part of it that the dialog shows.
struct FailureReport {
    TextSpan pieces[8];  // the text on standard error, in order
    int count;           // pieces in use
    int messageStart;    // the message that the dialog shows under the official name: pieces[messageStart] up to,
    int messageEnd;      // not including, pieces[messageEnd]; none for running out of memory
};

// Composes the report of failure, allocating nothing: for a library or entry-point failure "<shownName>:\n",
// the message, "\n", where the message is libraryMsg with shownName in place of its "%s", or entryMsg; for running
// out of memory "<outOfMemoryName(program)>: out of memory\n"; for none, nothing. A null shownName counts as "".
void composeFailureReport(Failure failure, const char* shownName, const char* program, FailureReport* report);
// The library failure's message, as composeFailureReport gives it, joined; returns a new string; caller frees;
// null when memory ran out.
char* libraryMessage(const char* shownName);
// True when reportFailure gives failure's report on standard error, not in the dialog: with suppressErrors, and
// for running out of memory.
bool reportsOnStandardError(Failure failure);
// Reports a failure in the dialog or, with suppressErrors, on standard error in one write (the official name as
// shownName), or writes the out-of-memory line (the received program entry as program); releases nothing; 1.
int reportFailure(Failure failure);
// After run returned: closes the library, then releases the library path, the program directory, the program
// path and the official name.
void finishLaunch(void* handle);
// Puts the launcher core's state back as a new process has it, for tests and fuzzers. Releases what the core
// owns (programDir, programPath, officialName); every vector and string, corvaneLibrary's value among them, stays
// its owner's.
void resetLauncherState(void);

#endif
