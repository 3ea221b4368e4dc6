// SPDX-License-Identifier: MIT
// Files and folders the tests lay out: installations in temporary folders,
// the kinds of entries the launcher tells apart, trees deeper than the path
// limit, sparse files over 2 GiB, and text with {placeholders} for the
// folders that only exist once a test runs. Each helper that makes something
// records a test failure when it cannot.
#ifndef CORVANE_TEST_FILES_H
#define CORVANE_TEST_FILES_H

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace support {

using Strings = std::vector<std::string>;

// Makes a new folder below $TMPDIR or /tmp; returns its canonical path, or "" on failure.
std::string makeTempRoot();

// The folders on the way too; an existing one is fine.
void makeDirs(const std::string& path);
// One folder, with the given mode.
void makeDir(const std::string& path, mode_t mode = 0755);
void writeFile(const std::string& path, const std::string& content);
// A new empty file with exactly the given mode, whatever the umask.
void makeFile(const std::string& path, mode_t mode = 0644);
// Copies content and permission bits.
void copyFile(const std::string& from, const std::string& to);
void makeSymlink(const std::string& target, const std::string& link);
void makeFifo(const std::string& path);
// A bound AF_UNIX socket; its descriptor is closed again, the entry stays.
void makeSocket(const std::string& path);
// A file of the given size that holds no data blocks; made with the 64-bit
// call whatever this program's own file offsets are.
void makeSparseFile(const std::string& path, long long size);
// "" when the file cannot be read.
std::string readFile(const std::string& path);
// Removes a tree of any depth, also below folders without permissions.
void removeTree(const std::string& path);

// The working directory, however long; empty when it cannot be read.
std::string currentDir();
// Creates folders below the working directory and enters them one at a time
// until the working directory is at least minLength bytes long (at most one
// byte more); returns the working directory.
std::string descend(size_t minLength);
// Builds directories below base, one component at a time, until the path
// from base is longer than minLength bytes; returns that relative path.
std::string makeDeepTree(const std::string& base, size_t minLength, const std::string& component);
// Changes the working directory to base/relative one component at a time, so
// a path beyond the platform's limit can be entered. False on failure.
bool enterDeep(const std::string& base, const std::string& relative);

// Special files that must never be opened, watched for opens: in folder, a
// FIFO anyone may open and, where this user may make one, a device node of
// its own (that of /dev/null, so that no other process opens it), each with a
// symbolic link NAME.link to it. The watch is inotify's, closed with its owner.
struct WatchedSpecialFiles {
    Strings files;   // the FIFO, then the device when there is one
    int watch = -1;  // the inotify descriptor that watches them, or -1

    explicit WatchedSpecialFiles(const std::string& folder);
    WatchedSpecialFiles(const WatchedSpecialFiles&) = delete;
    WatchedSpecialFiles& operator=(const WatchedSpecialFiles&) = delete;
    ~WatchedSpecialFiles();
    // Whether any of them was opened since the watch began or the last call.
    bool opened();
};

// Replaces every {name} in text with its value.
std::string expand(std::string text, const std::map<std::string, std::string>& values);

// Takes a string that the launcher's code handed out and frees it; nullopt for null.
std::optional<std::string> take(char* result);

}  // namespace support

#endif
