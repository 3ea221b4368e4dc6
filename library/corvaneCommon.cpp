// SPDX-License-Identifier: MIT
// Path and version utilities: command lookup through PATH, relative path
// resolution, version strings and their order, and the search of a directory
// for the highest-versioned entry with a given prefix.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "corvaneCommon.h"
#include "corvaneObserver.h"
#include "corvaneText.h"

const char* filterPrefix = nullptr;  // prefix of the search under way; borrowed from findFile's caller
size_t prefixLength = 0;             // length of filterPrefix in bytes
static bool streamsSeenOpen = false;  // set by openDescriptor once it gave a number above 2; never cleared

namespace {

// A directory listed straight from its descriptor, its entries read in parts
// into a buffer of its own: no directory stream is allocated, and the records
// are those the kernel writes, in its order. The buffer is on the stack and
// small, so that the stack pages it takes are mostly in use already: each new
// one costs the start a page fault, more than a few more reads of a large
// folder cost. The descriptor is closed with the reader.
struct DirectoryReader {
    explicit DirectoryReader(int descriptor) : owner{descriptor} {}
    DirectoryReader(const DirectoryReader&) = delete;
    DirectoryReader& operator=(const DirectoryReader&) = delete;

    // The next entry, "." and ".." included; null at the end, and also when a
    // read fails, which ends the listing as its end would.
    const struct dirent* next() {
        if (position == filled) {
            ssize_t got;
            do got = getdents64(owner.fd, buffer, sizeof buffer);
            while (got < 0 && errno == EINTR);
            if (got <= 0) return nullptr;
            filled = static_cast<size_t>(got);
            position = 0;
        }
        // The records are struct dirent as the large-file interface has it,
        // each as long as its name needs; the kernel keeps each one aligned.
        const void* record = buffer + position;
        const struct dirent* entry = static_cast<const struct dirent*>(record);
        position += entry->d_reclen;
        return entry;
    }

    DescriptorOwner owner;                        // the directory's descriptor
    alignas(struct dirent) char buffer[8192];     // the records of the last read
    size_t filled = 0;                            // bytes of them in the buffer
    size_t position = 0;                          // offset of the next record
};

// The working directory as far as paths can be built on it. A path longer
// than the platform's limit fails in every system call, so a directory that
// does not leave room for the name below it is of no use written out: the
// name is then used relative, which the system resolves against the same
// directory.
struct WorkingDir {
    char text[PATH_MAX];  // the directory, when read
    size_t length = 0;    // bytes of text before its terminator
    enum { read, tooLong, unreadable } state = unreadable;
};

// Reads the working directory into dir. It is unreadable when it was
// removed or a parent may not be searched, and too long when it does not fit
// the platform's path limit.
void readWorkingDir(WorkingDir& dir) {
    if (getcwd(dir.text, sizeof dir.text) != nullptr) {
        dir.length = strlen(dir.text);
        dir.state = WorkingDir::read;
    } else {
        dir.state = errno == ERANGE || errno == ENAMETOOLONG ? WorkingDir::tooLong : WorkingDir::unreadable;
    }
}

// True when the working directory, a separator and nameLength more bytes fit the platform's path limit.
bool fitsBelow(const WorkingDir& dir, size_t nameLength) {
    return dir.state == WorkingDir::read && nameLength < sizeof dir.text - 1 - dir.length;
}

// True when path is the name under which the kernel knows the running
// program's file. That name holds no symbolic link, no "." or ".." component
// and no doubled separator, so such a path is its own canonical form, and
// realpath, which asks about every component of a path, need not be called.
bool isRunningProgramName(const char* path) {
    char name[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", name, sizeof name);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof name) return false;
    return strlen(path) == static_cast<size_t>(length) && compareBytes(path, name, static_cast<size_t>(length)) == 0;
}

// The canonical form of path; returns a new string; caller frees; null when
// realpath fails, also for a result longer than the platform's path limit,
// with its errno in *error, or when memory ran out for the copy, with *error 0.
char* canonicalPath(const char* path, int* error) {
    char buffer[PATH_MAX];
    *error = 0;
    if (path[0] == dirSeparator && isRunningProgramName(path)) return copyText(path);
    if (realpath(path, buffer) == nullptr) {
        *error = errno;
        return nullptr;
    }
    return copyText(buffer);
}

// stat's answer for path, links followed: 0 with the file mode in *mode, or stat's errno.
int fileMode(const char* path, mode_t* mode) {
    struct stat info;
    if (stat(path, &info) != 0) return errno;
    *mode = info.st_mode;
    return 0;
}

// True when stat, following links, succeeds on path and the given bit of the
// file mode is set. Only that bit is looked at, not the whole file-type field.
bool hasModeBit(const char* path, mode_t bit) {
    mode_t mode = 0;
    return fileMode(path, &mode) == 0 && (mode & bit) != 0;
}

// The folder test of the entry search. The directory bit alone also matches
// block devices and sockets, whose type codes contain it.
bool hasDirectoryBit(const char* path) {
    return hasModeBit(path, S_IFDIR);
}

// The file test of the command lookup. The regular-file bit alone also matches
// sockets; directories, devices, FIFOs and dangling links fail.
bool passesFileTest(const char* path) {
    mode_t mode = 0;
    const int error = fileMode(path, &mode);
    const bool passed = error == 0 && (mode & S_IFREG) != 0;
    if (launchObserver != nullptr) launchObserver->fileTest(launchObserver->context, path, error, mode, passed);
    return passed;
}

// The part of the name rule that needs nothing but the name: longer than the
// prefix, starting with it byte for byte, and an underscore right after it.
bool startsWithPrefix(const char* name) {
    if (strlen(name) <= prefixLength) return false;
    if (!sameBytes(name, filterPrefix, prefixLength)) return false;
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
    return sameBytes(extension, ".jar", 4) || sameBytes(extension, ".zip", 4);
}

// Walks the entries of pathList from the left for the first candidate that
// passes the file test; leaves it in candidate and answers true, or false
// when none does. The entries ".", "./" and the empty entry stand for the
// working directory, read once for the whole walk; when it cannot be read,
// or a candidate below it would be too long, the entry itself is used, which
// names the same directory relatively.
bool searchPathList(const char* pathList, const char* command, TextBuilder& candidate) {
    WorkingDir workingDir;
    bool workingDirRead = false;
    const size_t commandLength = strlen(command);
    const char* position = pathList;
    while (*position != '\0') {
        const char* separator = findByte(position, pathSeparator);
        const size_t length = separator != nullptr ? static_cast<size_t>(separator - position) : strlen(position);
        if (launchObserver != nullptr) launchObserver->pathEntry(launchObserver->context, position, length);
        const char* entry = position;
        size_t entryLength = length;
        if (isDotEntry(entry, entryLength)) {
            if (!workingDirRead) {
                readWorkingDir(workingDir);
                workingDirRead = true;
            }
            if (fitsBelow(workingDir, commandLength)) {
                entry = workingDir.text;
                entryLength = workingDir.length;
            } else if (entryLength == 0) {
                entry = ".";
                entryLength = 1;
            }
        }
        joinCommand(candidate, entry, entryLength, command);
        if (candidate.failed()) return false;
        if (passesFileTest(candidate.c_str())) return true;
        position = separator != nullptr ? separator + 1 : position + length;
    }
    return false;
}

// A version as it stands in its text: the segments, and the qualifier as a
// span of the text rather than a copy.
struct VersionText {
    int segment[3] = {0, 0, 0};  // numeric segments; 0 where the text gives none
    const char* qualifier = nullptr;  // start of the qualifier in the text; null when there is none
    size_t qualifierLength = 0;       // its length in bytes; 0 also for a present, empty qualifier
};

// Up to three decimal segments joined by '.', then optionally '.' and a
// qualifier that runs to the next '.' or to the end; a last piece "jar" in
// any case is no qualifier, so a file's .jar extension does not count. A
// segment that is not followed by '.' ends the parse, the rest ignored.
void readVersion(const char* str, VersionText& version) {
    const char* position = str;
    int index = 0;
    while (*position != '\0') {
        if (index == 3) {
            // All three segments were read, each followed by a '.'.
            const char* dot = findByte(position, '.');
            if (dot != nullptr) {
                version.qualifier = position;
                version.qualifierLength = static_cast<size_t>(dot - position);
            } else if (!isJarPiece(position)) {
                version.qualifier = position;
                version.qualifierLength = strlen(position);
            }
            return;
        }
        const char* end;
        version.segment[index] = readSegment(position, &end);
        if (*end != '.') return;
        position = end + 1;
        ++index;
    }
}

// The order of two parsed versions, as compareVersions gives it for their
// texts. It compares them in place, so that choosing among the entries of a
// large folder allocates nothing.
int compareVersionTexts(const VersionText& version1, const VersionText& version2) {
    for (int i = 0; i < 3; ++i) {
        if (version1.segment[i] != version2.segment[i]) {
            return version1.segment[i] < version2.segment[i] ? -1 : 1;
        }
    }
    // As strcmp on the qualifiers, an absent one counting as empty: bytes
    // compare as unsigned, and a qualifier that begins the other is lower.
    const size_t common = std::min(version1.qualifierLength, version2.qualifierLength);
    const int bytes = compareBytes(version1.qualifier, version2.qualifier, common);
    if (bytes != 0) return bytes;
    if (version1.qualifierLength == version2.qualifierLength) return 0;
    return version1.qualifierLength < version2.qualifierLength ? -1 : 1;
}

}  // namespace

// ---- Descriptors -------------------------------------------------------------

int openDescriptor(const char* path, int flags) {
    // No file is created here; the mode keeps the fortified open's check of the flags out.
    const int fd = open(path, flags, 0);
    if (fd > STDERR_FILENO) streamsSeenOpen = true;
    return fd;
}

bool standardStreamsSeenOpen(void) { return streamsSeenOpen; }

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
        // A working directory that cannot be read, or that leaves no room for
        // the name, leaves the name relative, as a dot entry of PATH does.
        WorkingDir workingDir;
        readWorkingDir(workingDir);
        const size_t commandLength = strlen(command);
        if (fitsBelow(workingDir, commandLength)) {
            joinCommand(joined, workingDir.text, workingDir.length, command);
            if (joined.failed()) return nullptr;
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
        int error = 0;
        char* resolved = canonicalPath(candidate, &error);
        if (resolved != nullptr || error == 0) {
            // Resolved, or resolved and memory ran out for the copy.
            if (launchObserver != nullptr && resolved != nullptr) {
                launchObserver->resolved(launchObserver->context, candidate, resolved, 0);
            }
            return resolved;
        }
        if (launchObserver != nullptr) launchObserver->resolved(launchObserver->context, candidate, nullptr, error);
    }
    return candidate == command ? copyText(command) : joined.release();
}

char* resolveSymlinks(char* path) {
    if (path == nullptr) return nullptr;
    int error = 0;
    char* resolved = canonicalPath(path, &error);
    return resolved != nullptr ? resolved : path;
}

char* lastDirSeparator(const char* str) {
    return const_cast<char*>(findLastByte(str, dirSeparator));
}

char* firstDirSeparator(const char* str) {
    return const_cast<char*>(findByte(str, dirSeparator));
}

char* toNarrow(const char* src) {
    return copyText(src);
}

// ---- Relative path resolution ---------------------------------------------

char* checkPath(char* path, const char* programDir, int reverseOrder) {
    if (path == nullptr || path[0] == dirSeparator) return path;
    WorkingDir workingDir;
    readWorkingDir(workingDir);
    // A working directory that cannot be read counts as empty and is
    // skipped; one too long to hold the path below it is written ".", which
    // names the same directory, so that the result still holds a separator
    // and the loader does not search for it by its own rules.
    const char* cwd = nullptr;
    if (fitsBelow(workingDir, strlen(path))) cwd = workingDir.text;
    else if (workingDir.state != WorkingDir::unreadable) cwd = ".";
    const char* dirs[2] = {cwd, programDir};
    if (reverseOrder) std::swap(dirs[0], dirs[1]);
    TextBuilder candidate;
    for (const char* dir : dirs) {
        if (dir == nullptr || dir[0] == '\0') continue;
        // Joined as given: a directory ending in '/' keeps its doubled separator.
        candidate.truncate(0);
        candidate.append(dir);
        candidate.append(dirSeparator);
        candidate.append(path);
        if (candidate.failed()) return path;
        struct stat info;
        const bool exists = stat(candidate.c_str(), &info) == 0;
        if (launchObserver != nullptr) {
            launchObserver->pathCandidate(launchObserver->context, candidate.c_str(), exists ? 0 : errno);
        }
        if (!exists) continue;
        // When memory runs out for the copy, the path goes on as given.
        char* found = candidate.release();
        return found != nullptr ? found : path;
    }
    return path;
}

// ---- Versions and the versioned entry search ------------------------------

Version* parseVersion(const char* str) {
    VersionText text;
    readVersion(str, text);
    Version* version = static_cast<Version*>(allocate(sizeof(Version)));
    if (version == nullptr) return nullptr;
    memcpy(version->segment, text.segment, sizeof version->segment);
    version->qualifier = nullptr;
    if (text.qualifier != nullptr) {
        version->qualifier = copyTextN(text.qualifier, text.qualifierLength);
        if (version->qualifier == nullptr) {
            free(version);
            return nullptr;
        }
    }
    return version;
}

void freeVersion(Version* version) {
    if (version == nullptr) return;
    free(version->qualifier);
    free(version);
}

int compareVersions(const char* str1, const char* str2) {
    VersionText version1, version2;
    readVersion(str1, version1);
    readVersion(str2, version2);
    return compareVersionTexts(version1, version2);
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

// The folder is opened first, and stat is asked only when that fails, to tell
// a path that cannot be examined from one that is no folder or cannot be read.
char* findFile(const char* path, const char* prefix) {
    size_t dirLength = strlen(path);
    while (dirLength > 0 && path[dirLength - 1] == dirSeparator) --dirLength;
    TextBuilder dirPath;
    dirPath.appendN(path, dirLength);
    const int fd = openDescriptor(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int openError = errno;
        struct stat info;
        const bool examined = stat(dirPath.c_str(), &info) == 0;
        if (examined) {
            filterPrefix = prefix;
            prefixLength = strlen(prefix);
        }
        if (launchObserver != nullptr) {
            launchObserver->searchStarted(launchObserver->context, dirPath.c_str(), prefix,
                                          examined ? openError : errno);
        }
        return nullptr;
    }
    DirectoryReader dir(fd);
    filterPrefix = prefix;
    prefixLength = strlen(prefix);
    if (launchObserver != nullptr) launchObserver->searchStarted(launchObserver->context, dirPath.c_str(), prefix, 0);

    // The folder's path, a separator and the name of the best versioned entry
    // so far, which is the result, and that entry's version, parsed once.
    TextBuilder found;
    found.append(dirPath.c_str());
    found.append(dirSeparator);
    if (found.failed()) return nullptr;
    const size_t nameStart = found.length();
    bool haveCandidate = false;
    VersionText best;
    while (const struct dirent* entry = dir.next()) {
        const char* name = entry->d_name;
        // Names that cannot follow the rule whatever their kind are passed over
        // before their kind is asked for, and the kind changes the rule's
        // answer only for a name with an archive ending, so a large folder
        // costs few stat calls.
        if (!startsWithPrefix(name)) {
            if (launchObserver != nullptr) {
                launchObserver->searchEntry(launchObserver->context, name, EntryVerdict::otherName, -1);
            }
            continue;
        }
        const bool archive = hasArchiveExtension(name, strlen(name));
        const int folder = archive ? isFolder(dirPath.c_str(), name) : 0;
        const bool follows = filter(entry, folder) != 0;
        if (launchObserver != nullptr) {
            const EntryVerdict verdict = follows ? EntryVerdict::accepted : EntryVerdict::badName;
            launchObserver->searchEntry(launchObserver->context, name, verdict, archive ? folder : -1);
        }
        if (!follows) continue;
        const char* versionText = name + prefixLength + 1;
        VersionText version;
        readVersion(versionText, version);
        // Of two equal versions the one delivered first stays.
        if (haveCandidate && compareVersionTexts(best, version) >= 0) continue;
        found.truncate(nameStart);
        found.append(name);
        // A builder that ran out of memory holds nothing to compare with.
        if (found.failed()) return nullptr;
        // The qualifier is a span of the name, which the next read of the
        // folder overwrites: it is taken from the copy instead.
        best = version;
        if (version.qualifier != nullptr) {
            best.qualifier = found.c_str() + nameStart + (version.qualifier - name);
        }
        haveCandidate = true;
    }
    if (!haveCandidate) return nullptr;
    return found.release();
}
