// Path and version utilities: command lookup through PATH, relative path
// resolution, version strings and their order, and the search of a directory
// for the highest-versioned entry with a given prefix.
#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "corvaneCommon.h"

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

// Returns a new string; caller frees.
char* newString(const std::string& text) {
    return strdup(text.c_str());
}

// Reads the working directory however long it is, growing the buffer while it
// does not fit. Leaves dir empty and answers false when it cannot be read for
// another reason (it was removed, or a parent may not be searched).
bool readWorkingDir(std::string& dir) {
    size_t size = 2000;
    for (;;) {
        dir.resize(size);
        if (getcwd(dir.data(), size) != nullptr) {
            dir.resize(strlen(dir.c_str()));
            return true;
        }
        if (errno != ERANGE) {
            dir.clear();
            return false;
        }
        size *= 2;
    }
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

// Appends dir, a separator unless dir already ends in one, and command.
void joinCommand(std::string& out, std::string_view dir, const char* command) {
    out.assign(dir);
    if (out.empty() || out.back() != dirSeparator) out += dirSeparator;
    out += command;
}

// Walks the entries of pathList from the left for the first candidate that
// passes the file test; leaves it in candidate and answers true, or false
// when none does. The entries ".", "./" and the empty entry stand for the
// working directory, read once for the whole walk; when it cannot be read the
// entry itself is used, which names the same directory relatively.
bool searchPathList(const char* pathList, const char* command, std::string& candidate) {
    std::string workingDir;
    bool workingDirRead = false;
    bool haveWorkingDir = false;
    const char* position = pathList;
    while (*position != '\0') {
        const char* separator = strchr(position, pathSeparator);
        size_t length = separator != nullptr ? static_cast<size_t>(separator - position) : strlen(position);
        std::string_view entry(position, length);
        if (entry.empty() || entry == "." || entry == "./") {
            if (!workingDirRead) {
                haveWorkingDir = readWorkingDir(workingDir);
                workingDirRead = true;
            }
            if (haveWorkingDir) {
                entry = workingDir;
            } else if (entry.empty()) {
                entry = ".";
            }
        }
        joinCommand(candidate, entry, command);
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
    std::string candidate;
    if (command[0] == dirSeparator) {
        candidate = command;
        if (!passesFileTest(candidate.c_str())) return nullptr;
    } else if (firstDirSeparator(command) != nullptr) {
        std::string workingDir;
        if (readWorkingDir(workingDir)) {
            joinCommand(candidate, workingDir, command);
        } else {
            candidate = command;
        }
        if (!passesFileTest(candidate.c_str())) return nullptr;
    } else {
        const char* pathList = getenv("PATH");
        if (pathList == nullptr) return nullptr;
        if (!searchPathList(pathList, command, candidate)) return nullptr;
    }
    if (resolve) {
        char* resolved = resolveSymlinks(candidate.data());
        if (resolved != candidate.data()) return resolved;
    }
    return newString(candidate);
}

char* resolveSymlinks(char* path) {
    if (path == nullptr) return nullptr;
    char buffer[PATH_MAX];
    if (realpath(path, buffer) == nullptr) return path;
    return strdup(buffer);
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
    std::string workingDir;
    readWorkingDir(workingDir);  // stays empty, and is skipped, when it cannot be read
    const char* dirs[2] = {workingDir.c_str(), programDir};
    if (reverseOrder) std::swap(dirs[0], dirs[1]);
    std::string candidate;
    for (const char* dir : dirs) {
        if (dir == nullptr || dir[0] == '\0') continue;
        // Joined as given: a directory ending in '/' keeps its doubled separator.
        candidate.assign(dir);
        candidate += dirSeparator;
        candidate += path;
        struct stat info;
        if (stat(candidate.c_str(), &info) == 0) return newString(candidate);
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
    std::string_view rest(name);
    // A file's ".jar" or ".zip" ending is no part of its version for the rule.
    if (!isFolder) {
        size_t dot = rest.rfind('.');
        if (dot != std::string_view::npos) {
            std::string_view extension = rest.substr(dot);
            if (extension == ".jar" || extension == ".zip") rest = rest.substr(0, dot);
        }
    }
    size_t lastDot = rest.rfind('.');
    if (lastDot == std::string_view::npos || lastDot < prefixLength) return 0;
    // Underscores inside the prefix and after the last '.' do not count.
    size_t underscore = rest.find('_', prefixLength + 1);
    return underscore == std::string_view::npos || underscore > lastDot ? 1 : 0;
}

int isFolder(const char* path, const char* entry) {
    std::string fullPath(path);
    fullPath += dirSeparator;
    fullPath += entry;
    return hasDirectoryBit(fullPath.c_str()) ? 1 : 0;
}

char* findFile(const char* path, const char* prefix) {
    std::string dirPath(path);
    while (!dirPath.empty() && dirPath.back() == dirSeparator) dirPath.pop_back();
    struct stat info;
    if (stat(dirPath.c_str(), &info) != 0) return nullptr;

    filterPrefix = prefix;
    prefixLength = strlen(prefix);
    DirOwner dir(opendir(dirPath.c_str()));
    if (!dir) return nullptr;

    // One buffer holds dirPath/ and each entry's name in turn.
    std::string entryPath = dirPath + dirSeparator;
    const size_t nameStart = entryPath.size();
    std::string candidate;
    bool haveCandidate = false;
    while (const struct dirent* entry = readdir(dir.get())) {
        // Names that cannot follow the rule whatever their kind are passed over
        // before their kind is asked for, so a large folder costs few stat calls.
        if (!startsWithPrefix(entry->d_name)) continue;
        entryPath.resize(nameStart);
        entryPath += entry->d_name;
        if (!filter(entry, hasDirectoryBit(entryPath.c_str()))) continue;
        // Of two equal versions the one delivered first stays.
        if (!haveCandidate ||
            compareVersions(candidate.c_str() + prefixLength + 1, entry->d_name + prefixLength + 1) < 0) {
            candidate = entry->d_name;
            haveCandidate = true;
        }
    }
    if (!haveCandidate) return nullptr;
    return newString(dirPath + dirSeparator + candidate);
}
