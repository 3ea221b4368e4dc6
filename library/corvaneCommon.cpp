// Path and version utilities: command lookup through PATH, relative path
// resolution, version strings and their order, and the search of a directory
// for the highest-versioned entry with a given prefix.
#include <dirent.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <utility>

#include "corvaneCommon.h"
#include "corvaneText.h"

const char* filterPrefix = nullptr;  // prefix of the search under way; borrowed from findFile's caller
size_t prefixLength = 0;             // length of filterPrefix in bytes

namespace {

struct VersionDeleter {
    void operator()(Version* version) const { freeVersion(version); }
};
using VersionOwner = std::unique_ptr<Version, VersionDeleter>;

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirOwner = std::unique_ptr<DIR, DirCloser>;

// The working directory however long it is: the C library sizes the buffer.
// Returns a new string; caller frees; null when it cannot be read (it was
// removed, or a parent may not be searched).
char* readWorkingDir() {
    return getcwd(nullptr, 0);
}

// The canonical form of path; returns a new string; caller frees; null when
// realpath fails, also for a result longer than the platform's path limit.
char* canonicalPath(const char* path) {
    char buffer[PATH_MAX];
    if (realpath(path, buffer) == nullptr) return nullptr;
    return strdup(buffer);
}

// True when stat, following links, succeeds on path and the given bit of the
// file mode is set. Only that bit is looked at, not the whole file-type field.
bool hasModeBit(const char* path, mode_t bit) {
    struct stat info;
    return stat(path, &info) == 0 && (info.st_mode & bit) != 0;
}

// The folder test of the entry search. The directory bit alone also matches
// block devices and sockets, whose type codes contain it.
bool hasDirectoryBit(const char* path) {
    return hasModeBit(path, S_IFDIR);
}

// The file test of the command lookup. The regular-file bit alone also matches
// sockets; directories, devices, FIFOs and dangling links fail.
bool passesFileTest(const char* path) {
    return hasModeBit(path, S_IFREG);
}

// The part of the name rule that needs nothing but the name: longer than the
// prefix, starting with it byte for byte, and an underscore right after it.
bool startsWithPrefix(const char* name) {
    if (strlen(name) <= prefixLength) return false;
    if (prefixLength > 0 && memcmp(name, filterPrefix, prefixLength) != 0) return false;
    return name[prefixLength] == '_';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads a decimal number at text as strtol does with base 10: white space,
// one sign, digits. Written out so the result does not depend on the locale or
// on the width of long, and clamped to the signed 32-bit range. *end is set
// after the digits, or to text itself when no digit follows (the value is 0).
int readSegment(const char* text, const char** end) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (!isDigit(*p)) {
        *end = text;
        return 0;
    }
    // Once the magnitude leaves the 32-bit range it stops growing, so a run of
    // digits of any length cannot overflow it.
    int64_t magnitude = 0;
    for (; isDigit(*p); ++p) {
        if (magnitude <= INT32_MAX) magnitude = magnitude * 10 + (*p - '0');
    }
    *end = p;
    int64_t value = negative ? -magnitude : magnitude;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int>(value);
}

// True when text is "jar" in any mix of upper and lower case.
bool isJarPiece(const char* text) {
    static const char jar[] = "jar";
    for (size_t i = 0; i < 3; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != jar[i]) return false;
    }
    return text[3] == '\0';
}

// Replaces out with the first length bytes of dir, a separator unless they
// already end in one, and command.
void joinCommand(TextBuilder& out, const char* dir, size_t length, const char* command) {
    out.truncate(0);
    out.appendN(dir, length);
    if (!out.endsWith(dirSeparator)) out.append(dirSeparator);
    out.append(command);
}

// True for the PATH entries that stand for the working directory: "", "." and "./".
bool isDotEntry(const char* entry, size_t length) {
    return length == 0 || (length == 1 && entry[0] == '.') ||
           (length == 2 && entry[0] == '.' && entry[1] == dirSeparator);
}

// Index of the last '.' among the first length bytes of name, or length when
// they hold none.
size_t lastDotBefore(const char* name, size_t length) {
    for (size_t i = length; i > 0; --i) {
        if (name[i - 1] == '.') return i - 1;
    }
    return length;
}

// True when name ends in ".jar" or ".zip", case mattering. Only such a name
// depends on its kind under the entry-name rule.
bool hasArchiveExtension(const char* name, size_t length) {
    if (length < 4) return false;
    const char* extension = name + length - 4;
    return memcmp(extension, ".jar", 4) == 0 || memcmp(extension, ".zip", 4) == 0;
}

// Walks the entries of pathList from the left for the first candidate that
// passes the file test; leaves it in candidate and answers true, or false
// when none does. The entries ".", "./" and the empty entry stand for the
// working directory, read once for the whole walk; when it cannot be read the
// entry itself is used, which names the same directory relatively.
bool searchPathList(const char* pathList, const char* command, TextBuilder& candidate) {
    OwnedString workingDir;
    size_t workingDirLength = 0;
    bool workingDirRead = false;
    const char* position = pathList;
    while (*position != '\0') {
        const char* separator = strchr(position, pathSeparator);
        const size_t length = separator != nullptr ? static_cast<size_t>(separator - position) : strlen(position);
        const char* entry = position;
        size_t entryLength = length;
        if (isDotEntry(entry, entryLength)) {
            if (!workingDirRead) {
                workingDir.reset(readWorkingDir());
                if (workingDir) workingDirLength = strlen(workingDir.get());
                workingDirRead = true;
            }
            if (workingDir) {
                entry = workingDir.get();
                entryLength = workingDirLength;
            } else if (entryLength == 0) {
                entry = ".";
                entryLength = 1;
            }
        }
        joinCommand(candidate, entry, entryLength, command);
        if (passesFileTest(candidate.c_str())) return true;
        position = separator != nullptr ? separator + 1 : position + length;
    }
    return false;
}

}  // namespace

// ---- Command lookup -------------------------------------------------------

char* findCommand(const char* command) {
    return findSymlinkCommand(command, 1);
}

char* findSymlinkCommand(const char* command, int resolve) {
    if (command == nullptr) return nullptr;
    // The candidate is command itself unless a directory is put in front of it,
    // so an absolute name that resolves is never copied.
    TextBuilder joined;
    const char* candidate = command;
    if (command[0] == dirSeparator) {
        if (!passesFileTest(candidate)) return nullptr;
    } else if (firstDirSeparator(command) != nullptr) {
        OwnedString workingDir(readWorkingDir());
        if (workingDir) {
            joinCommand(joined, workingDir.get(), strlen(workingDir.get()), command);
            candidate = joined.c_str();
        }
        if (!passesFileTest(candidate)) return nullptr;
    } else {
        const char* pathList = getenv("PATH");
        if (pathList == nullptr) return nullptr;
        if (!searchPathList(pathList, command, joined)) return nullptr;
        candidate = joined.c_str();
    }
    if (resolve) {
        char* resolved = canonicalPath(candidate);
        if (resolved != nullptr) return resolved;
    }
    return candidate == command ? strdup(command) : joined.release();
}

char* resolveSymlinks(char* path) {
    if (path == nullptr) return nullptr;
    char* resolved = canonicalPath(path);
    return resolved != nullptr ? resolved : path;
}

char* lastDirSeparator(const char* str) {
    return const_cast<char*>(strrchr(str, dirSeparator));
}

char* firstDirSeparator(const char* str) {
    return const_cast<char*>(strchr(str, dirSeparator));
}

char* toNarrow(const char* src) {
    return strdup(src);
}

// ---- Relative path resolution ---------------------------------------------

char* checkPath(char* path, const char* programDir, int reverseOrder) {
    if (path == nullptr || path[0] == dirSeparator) return path;
    OwnedString workingDir(readWorkingDir());  // null, and skipped, when it cannot be read
    const char* dirs[2] = {workingDir.get(), programDir};
    if (reverseOrder) std::swap(dirs[0], dirs[1]);
    TextBuilder candidate;
    for (const char* dir : dirs) {
        if (dir == nullptr || dir[0] == '\0') continue;
        // Joined as given: a directory ending in '/' keeps its doubled separator.
        candidate.truncate(0);
        candidate.append(dir);
        candidate.append(dirSeparator);
        candidate.append(path);
        struct stat info;
        if (stat(candidate.c_str(), &info) == 0) return candidate.release();
    }
    return path;
}

// ---- Versions and the versioned entry search ------------------------------

Version* parseVersion(const char* str) {
    Version* version = static_cast<Version*>(calloc(1, sizeof(Version)));
    const char* position = str;
    int index = 0;
    while (*position != '\0') {
        if (index == 3) {
            // All three segments were read, each followed by a '.'.
            const char* dot = strchr(position, '.');
            if (dot != nullptr) {
                version->qualifier = strndup(position, static_cast<size_t>(dot - position));
            } else if (!isJarPiece(position)) {
                version->qualifier = strdup(position);
            }
            break;
        }
        const char* end;
        version->segment[index] = readSegment(position, &end);
        if (*end != '.') break;
        position = end + 1;
        ++index;
    }
    return version;
}

void freeVersion(Version* version) {
    if (version == nullptr) return;
    free(version->qualifier);
    free(version);
}

int compareVersions(const char* str1, const char* str2) {
    VersionOwner version1(parseVersion(str1));
    VersionOwner version2(parseVersion(str2));
    for (int i = 0; i < 3; ++i) {
        if (version1->segment[i] != version2->segment[i]) {
            return version1->segment[i] < version2->segment[i] ? -1 : 1;
        }
    }
    const char* qualifier1 = version1->qualifier != nullptr ? version1->qualifier : "";
    const char* qualifier2 = version2->qualifier != nullptr ? version2->qualifier : "";
    return strcmp(qualifier1, qualifier2);
}

int filter(const struct dirent* entry, int isFolder) {
    const char* name = entry->d_name;
    if (!startsWithPrefix(name)) return 0;
    // The rule looks at the first length bytes of the name: a file's ".jar" or
    // ".zip" ending is no part of its version for the rule.
    size_t length = strlen(name);
    if (!isFolder && hasArchiveExtension(name, length)) length -= 4;
    const size_t lastDot = lastDotBefore(name, length);
    if (lastDot == length || lastDot < prefixLength) return 0;
    // Underscores inside the prefix and after the last '.' do not count; byte
    // prefixLength is the '_' itself, so lastDot lies beyond it.
    const size_t versionStart = prefixLength + 1;
    return memchr(name + versionStart, '_', lastDot - versionStart) == nullptr ? 1 : 0;
}

int isFolder(const char* path, const char* entry) {
    TextBuilder fullPath;
    fullPath.append(path);
    fullPath.append(dirSeparator);
    fullPath.append(entry);
    return hasDirectoryBit(fullPath.c_str()) ? 1 : 0;
}

char* findFile(const char* path, const char* prefix) {
    size_t dirLength = strlen(path);
    while (dirLength > 0 && path[dirLength - 1] == dirSeparator) --dirLength;
    TextBuilder dirPath;
    dirPath.appendN(path, dirLength);
    struct stat info;
    if (stat(dirPath.c_str(), &info) != 0) return nullptr;

    filterPrefix = prefix;
    prefixLength = strlen(prefix);
    DirOwner dir(opendir(dirPath.c_str()));
    if (!dir) return nullptr;

    // The folder's path, a separator and the name of the best versioned entry
    // so far, which is the result.
    TextBuilder found;
    found.append(dirPath.c_str());
    found.append(dirSeparator);
    const size_t nameStart = found.length();
    bool haveCandidate = false;
    while (const struct dirent* entry = readdir(dir.get())) {
        const char* name = entry->d_name;
        // Names that cannot follow the rule whatever their kind are passed over
        // before their kind is asked for, and the kind changes the rule's
        // answer only for a name with an archive ending, so a large folder
        // costs few stat calls.
        if (!startsWithPrefix(name)) continue;
        const int folder = hasArchiveExtension(name, strlen(name)) ? isFolder(dirPath.c_str(), name) : 0;
        if (!filter(entry, folder)) continue;
        // Of two equal versions the one delivered first stays.
        if (!haveCandidate ||
            compareVersions(found.c_str() + nameStart + prefixLength + 1, name + prefixLength + 1) < 0) {
            found.truncate(nameStart);
            found.append(name);
            haveCandidate = true;
        }
    }
    if (!haveCandidate) return nullptr;
    return found.release();
}
