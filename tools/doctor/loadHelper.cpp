// SPDX-License-Identifier: MIT
// corvane-doctor-load, the helper that corvane-doctor --load starts to open a
// companion library as the launcher would: a program linked as the launcher
// is (the C library alone, the C++ run-time linked in, no exceptions), which
// sets the locale and opens the library with the launcher's own loadLibrary
// (the library file check, then dlopen with RTLD_LAZY) and looks up both
// entry points with findSymbol, in the environment and working directory the
// doctor was given. So nothing of the doctor (its libelf, its C++ run-time)
// is there to satisfy or shadow what the library needs. It calls neither
// entry point, and ends with _exit, so that nothing of the library runs after
// its constructors.
//
//   corvane-doctor-load FD LIBRARY   open LIBRARY, and answer on descriptor FD
//   corvane-doctor-load --probe      end at once: the doctor asks the loader
//                                    where it looks, through LD_DEBUG, as it
//                                    starts this program
//
// The answer is lines of "KEY VALUE": "loading" before the library is
// handed to the loader, then "opened 0|1", "text LENGTH" followed by the
// loader's text (or the check's line) and a newline, "entries S R" (1 for an
// entry point found), and "done" last. A constructor that ends the process,
// or kills it, leaves the answer without "done". Whatever the library prints
// goes to standard output and standard error, which the doctor reads.
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "corvaneCommon.h"
#include "corvaneObserver.h"

namespace {

char loaderText[16384];         // the loader's text for a library that did not open; owned here
size_t loaderTextLength = 0;    // its bytes
bool loaderTextGiven = false;   // the loader gave one

void keepLoaderText(void*, const char*, const char* text) {
    loaderTextGiven = true;
    loaderTextLength = strlen(text);
    if (loaderTextLength > sizeof loaderText) loaderTextLength = sizeof loaderText;
    memcpy(loaderText, text, loaderTextLength);
}

// The observer's other reports do not concern the helper.
void noLaunchStep(void*, LaunchStep, const LaunchValues*) {}
void noPathEntry(void*, const char*, size_t) {}
void noFileTest(void*, const char*, int, mode_t, bool) {}
void noResolved(void*, const char*, const char*, int) {}
void noConfigFile(void*, const char*, int, int) {}
void noConfigLine(void*, const char*, size_t, ConfigLineKind, size_t) {}
void noOptionTaken(void*, const char*, char**, int, const char*) {}
void noPathCandidate(void*, const char*, int) {}
void noSearchStarted(void*, const char*, const char*, int) {}
void noSearchEntry(void*, const char*, EntryVerdict, int) {}
void noToolkitLibrary(void*, const char*, const char*) {}
void noToolkitName(void*, const char*, const char*) {}

const LaunchObserver keeper = {.context = nullptr,
                               .launchStep = noLaunchStep,
                               .pathEntry = noPathEntry,
                               .fileTest = noFileTest,
                               .resolved = noResolved,
                               .configFile = noConfigFile,
                               .configLine = noConfigLine,
                               .optionTaken = noOptionTaken,
                               .pathCandidate = noPathCandidate,
                               .searchStarted = noSearchStarted,
                               .searchEntry = noSearchEntry,
                               .loaderText = keepLoaderText,
                               .toolkitLibrary = noToolkitLibrary,
                               .toolkitName = noToolkitName};

int answer = -1;  // the descriptor the answer goes to

void send(const char* bytes, size_t length) {
    while (length > 0) {
        const ssize_t written = write(answer, bytes, length);
        if (written <= 0) return;
        bytes += written;
        length -= static_cast<size_t>(written);
    }
}

void sendLine(const char* text) { send(text, strlen(text)); }

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "--probe") == 0) return 0;
    if (argc != 3) {
        fputs("usage: corvane-doctor-load FD LIBRARY (started by corvane-doctor --load)\n", stderr);
        return 2;
    }
    answer = atoi(argv[1]);
    const char* library = argv[2];
    // As the launcher's main does before it loads anything.
    setlocale(LC_ALL, "");
    launchObserver = &keeper;
    sendLine("loading\n");
    void* handle = loadLibrary(library);
    const bool setArgs = handle != nullptr && findSymbol(handle, "setInitialArgs") != nullptr;
    const bool run = handle != nullptr && findSymbol(handle, "run") != nullptr;
    // What the library printed and the C library still holds goes out before the answer ends.
    fflush(nullptr);
    char line[64];
    snprintf(line, sizeof line, "opened %d\n", handle != nullptr ? 1 : 0);
    sendLine(line);
    if (loaderTextGiven) {
        snprintf(line, sizeof line, "text %zu\n", loaderTextLength);
        sendLine(line);
        send(loaderText, loaderTextLength);
        sendLine("\n");
    }
    snprintf(line, sizeof line, "entries %d %d\n", setArgs ? 1 : 0, run ? 1 : 0);
    sendLine(line);
    sendLine("done\n");
    _exit(0);
}
