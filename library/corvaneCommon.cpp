// Path and version utilities: command lookup through PATH, relative path
// resolution, version strings and their order, and the search of a directory
// for the highest-versioned entry with a given prefix.
#include <stdlib.h>
#include <string.h>

#include "corvaneCommon.h"

const char* filterPrefix = nullptr;  // prefix of the search under way; borrowed from findFile's caller
size_t prefixLength = 0;             // length of filterPrefix in bytes

// Interim bodies until the utilities land.
char* findCommand(const char* command) { return findSymlinkCommand(command, 1); }
char* findSymlinkCommand(const char*, int) { return nullptr; }
char* resolveSymlinks(char* path) { return path; }
char* lastDirSeparator(const char* str) { return const_cast<char*>(strrchr(str, dirSeparator)); }
char* firstDirSeparator(const char* str) { return const_cast<char*>(strchr(str, dirSeparator)); }
char* toNarrow(const char* src) { return strdup(src); }
char* checkPath(char* path, const char*, int) { return path; }
Version* parseVersion(const char*) { return static_cast<Version*>(calloc(1, sizeof(Version))); }
void freeVersion(Version* version) { free(version); }
int compareVersions(const char*, const char*) { return 0; }
int filter(const struct dirent*, int) { return 0; }
int isFolder(const char*, const char*) { return 0; }
char* findFile(const char*, const char*) { return nullptr; }
