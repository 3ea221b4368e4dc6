// The launch sequence (interim).
#include "corvaneCommon.h"
#include "corvaneMain.h"

char* corvaneLibrary = nullptr;
char* name = nullptr;
char** userVMarg = nullptr;
int suppressErrors = 0;
char* programDir = nullptr;
char* officialName = nullptr;
int initialArgc = 0;
char** initialArgv = nullptr;
const char* libraryMsg = "The %s executable launcher was unable to locate its \ncompanion shared library.";
const char* entryMsg = "There was a problem loading the shared library and \nfinding the entry point.";
const char* osArg = "linux";
const char* wsArg = "gtk";
#if defined(__x86_64__)
const char* osArchArg = "x86_64";
#else
const char* osArchArg = "x86";
#endif

char* getOfficialName(void) { return officialName; }
char* getProgramPath(void) { return nullptr; }
char* checkForIni(int, char**) { return nullptr; }
void parseArgs(int*, char**) {}
int createUserArgs(int, char**, int*, char***) { return 0; }
char* findProgram(char** argv) { return toNarrow(argv[0]); }
char* getProgramDir(const char*) { return nullptr; }
char* getDefaultOfficialName(const char* program) { return toNarrow(program); }
char* findLibrary(const char* library) { return library ? toNarrow(library) : nullptr; }

#ifndef CORVANE_NO_MAIN
int main(int, char**) { return 1; }
#endif
