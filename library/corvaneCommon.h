// SPDX-License-Identifier: MIT
// Operations and process-wide values that the launcher's sources share: the
// platform identifiers and separators, the path and version utilities, the
// configuration reader, the shared-library access and failure dialog of the
// platform layer, and the parts of the launcher core that the platform layer
// reads. Every string result is a byte string in the platform's encoding.
// When memory runs out, a function whose own allocation failed returns its
// failure value; one whose callee failed goes on with the value it got; the
// process is marked out of memory either way (corvaneMemory.h), and the
// launch sequence ends on that mark.
#ifndef CORVANE_COMMON_H
#define CORVANE_COMMON_H

#include <dirent.h>
#include <stddef.h>
#include <unistd.h>

// Platform separators, defined by the window-system source.
extern const char dirSeparator;   // '/' between path components
extern const char pathSeparator;  // ':' between the entries of PATH

// Platform identifiers that name the launcher fragment for this build.
extern const char* const osArg;      // "linux"
extern const char* const osArchArg;  // the platform identifier ("x86", "arm", ...), chosen when compiling
extern const char* const wsArg;      // "gtk"

// Launcher core state read by other sources.
extern char* corvaneLibrary;  // --launcher.library value, then the located library path; owned by the launch sequence

// The official name for titles and reports; returns the global itself, null until the launch sequence sets it.
char* getOfficialName(void);
// The operating system is never asked for the executable's location; always null.
char* getProgramPath(void);

// ---- Descriptors -------------------------------------------------------------

// Opens path as open does, with its flags, and returns open's result. The number it gives tells whether the
// standard streams are open: open takes the lowest free number, so a descriptor above 2 means that 0, 1 and 2
// were all in use, and the launcher never closes them.
int openDescriptor(const char* path, int flags);
// True once openDescriptor has given a descriptor above 2.
bool standardStreamsSeenOpen(void);

// An open descriptor, closed when its owner goes.
struct DescriptorOwner {
    int fd;  // the open descriptor; owned
    ~DescriptorOwner() { close(fd); }
};

// ---- Command lookup -------------------------------------------------------

// Finds command as a shell would, links resolved; returns a new string; caller frees; null when nothing passes the
// file test.
char* findCommand(const char* command);
// As findCommand, links resolved only when resolve is non-zero; returns a new string; caller frees; or null.
char* findSymlinkCommand(const char* command, int resolve);
// Canonical form of path; returns a new string; caller frees; returns path itself when it cannot be resolved;
// null for null.
char* resolveSymlinks(char* path);
// Pointer into str at its last dirSeparator, or null.
char* lastDirSeparator(const char* str);
// Pointer into str at its first dirSeparator, or null.
char* firstDirSeparator(const char* str);
// Returns a new string; caller frees; null when memory ran out. Program and system strings share one encoding here.
char* toNarrow(const char* src);

// ---- Relative path resolution ---------------------------------------------

// Tries a relative path below the program directory and the working directory (program directory
// first when reverseOrder is non-zero); returns a new string; caller frees; returns path itself when
// path is absolute or nothing exists.
char* checkPath(char* path, const char* programDir, int reverseOrder);

// ---- Versions and the versioned entry search ------------------------------

struct Version {
    int segment[3];   // numeric segments; 0 where the text gives none
    char* qualifier;  // text after the third segment up to the next '.'; owned; null when absent
};

// Returns a new record; caller releases it with freeVersion; null when memory ran out.
Version* parseVersion(const char* str);
void freeVersion(Version* version);
// Negative when str1 is the lower version, 0 when equal, positive when higher; only the sign counts.
int compareVersions(const char* str1, const char* str2);

extern const char* filterPrefix;  // prefix of the search under way; borrowed from findFile's caller
extern size_t prefixLength;       // length of filterPrefix in bytes

// The entry-name rule for filterPrefix: 1 when the name is the prefix, '_' and a version, else 0.
int filter(const struct dirent* entry, int isFolder);
// 1 when path/entry is a folder (links followed, directory bit alone), else 0.
int isFolder(const char* path, const char* entry);
// Path of the highest-versioned entry named prefix_version in path; returns a new string; caller frees; or null.
char* findFile(const char* path, const char* prefix);

// ---- Configuration file ----------------------------------------------------

// Reads program + ".ini"; -1 when an argument is null or memory ran out, else readConfigFile's result.
int readIniFile(const char* program, int* argc, char*** argv);
// 0 with *argc and *argv set to a new vector (caller frees it and its strings with freeConfig; the strings lie in
// one block that the vector holds); -3 when the file cannot be opened or is not a regular file (openConfigFile),
// -1 when memory ran out, the outputs untouched.
int readConfigFile(const char* config_file, int* argc, char*** argv);
// Opens config_file for reading when it is a regular file or a link to one: the path is asked with stat first, so
// that nothing else is ever opened, and the open descriptor is asked again; never blocks; close-on-exec. Returns
// the descriptor; caller closes; *size is the file's size then. -1 otherwise, with errno set: stat's, open's or
// fstat's own, EISDIR for a folder, ENXIO for any other file that is not a regular file (a FIFO, a device,
// /dev/null among them).
int openConfigFile(const char* config_file, size_t* size);
// Reads an open descriptor to its end, then splits what it read as readConfigFile does its file (which is named
// config_file for the observer); size is the file's size when known, else 0. Leaves the descriptor open.
int readConfigDescriptor(int fd, const char* config_file, size_t size, int* argc, char*** argv);
// Splits configuration text of length bytes into arguments, one per line, by the file's rules;
// 0 with *argc and *argv set to a new vector as readConfigFile gives it (caller frees with freeConfig);
// -1 when memory ran out, the outputs untouched.
int parseConfigText(const char* text, size_t length, int* argc, char*** argv);
// Releases a vector made by readConfigFile or parseConfigText and every string in it, whatever the option scan
// stored in its entries since; null is ignored.
void freeConfig(char** argv);

// ---- Platform layer --------------------------------------------------------

struct LibraryFileCheck;  // the library file check's verdict (corvaneLibraryFile.h)

// Opens a shared library; prints the loader's reason on standard output (hands it to the observer instead, when
// one is installed) and returns null on failure. A library that passesLibraryCheck refuses is not handed to the
// loader, and the check's line stands in for the loader's text.
void* loadLibrary(const char* library);
// The check loadLibrary makes before it hands library to the loader: true for a bare name, which is the loader's
// to search for, and for a path that checkLibraryFile passes; otherwise false, and the check's line in the
// loader's style, "<path>: <reason>", is shown as loadLibrary shows the loader's text. *check holds the verdict.
bool passesLibraryCheck(const char* library, LibraryFileCheck* check);
// Address of symbol in the library or its dependencies, or null.
void* findSymbol(void* handle, const char* symbol);
void unloadLibrary(void* handle);
// Shows a modal error dialog and returns when it is closed; returns at once, silently, without a usable toolkit.
void displayMessage(const char* title, const char* message);

#endif
