// The launcher core's own operations and state: option scanning and merging,
// the program's identity and the companion library's location. The launch
// sequence in corvaneMain is their one caller; the header lets the unit tests
// drive them one at a time.
#ifndef CORVANE_MAIN_H
#define CORVANE_MAIN_H

extern char* name;              // value of -name; points into an argument vector, never released
extern char** userVMarg;        // entries after -vmargs, a null-terminated tail of a vector; not owned
extern int suppressErrors;      // 1 once --launcher.suppressErrors was seen; never reset
extern char* programDir;        // program directory with its trailing '/'; owned, released after run
extern char* officialName;      // name for titles and reports; owned, released after run
extern int initialArgc;         // count of the vector as received
extern char** initialArgv;      // copy of the received array (pointers only); never released

extern const char* libraryMsg;  // report for a companion library that cannot be located or opened
extern const char* entryMsg;    // report for a missing entry point

// The entry after the first "--launcher.ini" among entries 0 to argc-2, the pointer itself, or null.
char* checkForIni(int argc, char** argv);
// Scans one vector for -name, --launcher.library, --launcher.suppressErrors and -vmargs.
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

#endif
