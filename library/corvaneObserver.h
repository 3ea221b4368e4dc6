// SPDX-License-Identifier: MIT
// A way for a tool to watch the launcher's functions decide: a record of
// callbacks that the launch steps call as each step begins and at the moments
// they try something (a candidate file, a configuration line, an option, a
// directory entry, a library to open). The launcher itself installs no
// observer, so each report point costs it one test of a null pointer;
// corvane-doctor installs one to explain a launch with the very code that
// would make it. Every string handed to a callback is borrowed for the length
// of the call.
#ifndef CORVANE_OBSERVER_H
#define CORVANE_OBSERVER_H

#include <stddef.h>
#include <sys/types.h>

// What the configuration reader made of one line.
enum class ConfigLineKind {
    empty,     // nothing before its newline
    comment,   // its first byte is '#'
    blank,     // nothing left once a NUL and the trailing blanks are cut off
    argument,  // became the next configuration argument
};

// The steps of the launch sequence that prepareLaunch takes (corvaneMain.h), in their order.
enum class LaunchStep {
    program,        // findProgram
    configuration,  // readLauncherConfiguration
    options,        // takeLauncherOptions
    identity,       // the official name and the program directory
    library,        // findLibrary
};

struct LaunchValues;  // what the steps hand on to each other (corvaneMain.h)

// What the versioned entry search made of one directory entry.
enum class EntryVerdict {
    otherName,  // not the prefix followed by '_': never looked at further
    badName,    // the prefix and '_', but the rest breaks the name rule
    accepted,   // follows the name rule; compared with the best so far
};

// The callbacks, all of them set whenever the record is installed. Each one
// is handed the record's context first, so that the tool that installed it
// keeps what it learns there rather than in globals of its own.
struct LaunchObserver {
    void* context;  // the installer's own record of the launch; the launcher never looks into it
    // Launch sequence: step is about to be taken, with the values that the steps before it left, which are the
    // launch's own: the callback changes nothing in them. The reports that follow, up to the next step, are its.
    void (*launchStep)(void* context, LaunchStep step, const LaunchValues* values);
    // Command lookup: one entry of PATH, its first length bytes, as the walk reaches it.
    void (*pathEntry)(void* context, const char* entry, size_t length);
    // Command lookup: the file test on candidate; error is stat's errno (0 when stat succeeded, mode then holds the
    // file mode); passed is the test's answer.
    void (*fileTest)(void* context, const char* candidate, int error, mode_t mode, bool passed);
    // Command lookup: the canonical form of the candidate that passed, or null with realpath's errno.
    void (*resolved)(void* context, const char* candidate, const char* canonical, int error);
    // Configuration reader: the file, the errno of a failed open (0 when it opened; EISDIR for a folder and ENXIO
    // for any other file that is not a regular file, which is not read), and the errno of a read that failed
    // part-way (0 when the whole file was read). Comes before the file's lines.
    void (*configFile)(void* context, const char* file, int openError, int readError);
    // Configuration reader: one line without its newline, length bytes, and what it became; kept is the length of
    // the argument taken from its start (0 unless kind is argument).
    void (*configLine)(void* context, const char* line, size_t length, ConfigLineKind kind, size_t kept);
    // Option scan: entry index of vector is the launcher option spelt option in lower case, as the scan takes it;
    // value is the entry it takes, or null (also for the options that take none).
    void (*optionTaken)(void* context, const char* option, char** vector, int index, const char* value);
    // Relative path resolution: a candidate path and stat's errno on it (0 when it exists).
    void (*pathCandidate)(void* context, const char* candidate, int error);
    // Versioned entry search: the directory (its trailing separators removed) and the prefix, with the errno of
    // the open that failed (stat's own when the path cannot be examined at all), or 0 when the directory is being
    // listed.
    void (*searchStarted)(void* context, const char* dir, const char* prefix, int error);
    // Versioned entry search: one directory entry and the name rule's answer; folder is the folder test's answer
    // when the rule needed it, else -1.
    void (*searchEntry)(void* context, const char* name, EntryVerdict verdict, int folder);
    // Shared-library access: the loader's text for a library that did not open, or the library file check's line
    // in its style for a path the loader was not handed. It goes here instead of standard output while an observer
    // is installed.
    void (*loaderText)(void* context, const char* library, const char* text);
    // Toolkit binding: one of the toolkit libraries, with the loader's text when it did not open, else null.
    void (*toolkitLibrary)(void* context, const char* file, const char* failure);
    // Toolkit binding: a name that the library file does not export; the binding stops there.
    void (*toolkitName)(void* context, const char* file, const char* name);
};

extern const LaunchObserver* launchObserver;  // the installed observer; null in the launcher; the installer's record

#endif
