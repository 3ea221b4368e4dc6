// SPDX-License-Identifier: MIT
// The launcher core: the steps of the launch sequence, the launcher options
// and the merge of the configuration arguments, the program's identity, and
// the location of the companion library. One launch is one pass through
// main, which calls these steps in order; the companion library's run entry
// point is where the application lives.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "corvaneCommon.h"
#include "corvaneLauncher.h"
#include "corvaneMain.h"
#include "corvaneMemory.h"
#include "corvaneObserver.h"
#include "corvanePlatform.h"
#include "corvaneText.h"

char* corvaneLibrary = nullptr;  // --launcher.library value (borrowed), then findLibrary's result (owned)
char* name = nullptr;            // value of -name; points into an argument vector
char** userVMarg = nullptr;      // entries after -vmargs; a tail of an argument vector
int suppressErrors = 0;          // 1 once --launcher.suppressErrors was seen
char* programDir = nullptr;      // program directory with its trailing '/'; owned
char* officialName = nullptr;    // name for titles and reports; owned
int initialArgc = 0;             // count of the vector as received
char** initialArgv = nullptr;    // copy of the received array; lives until the process ends
char* programPath = nullptr;     // the program path; owned, released only after run returned
const LaunchObserver* launchObserver = nullptr;  // null in the launcher; a tool that explains a launch sets its own

// The companion library is handed pointers into the configuration vector and
// the merged vector, so they live until the process ends. Only leak checkers
// look at these keepers, which hold those strings and arrays reachable to the
// end; [[gnu::used]] keeps the compiler from dropping the stores to them. The
// configuration vector holds the block of its strings itself, so its scan,
// which stores a null over -vmargs, loses none of them.
[[gnu::used]] static char** configVector = nullptr;   // the configuration vector; never released
[[gnu::used]] static char** mergedArgv = nullptr;     // the vector handed to run when arguments were merged; never released
static const char* receivedProgram = nullptr;         // the first entry as received, for the out-of-memory line; not owned

const char* const libraryMsg = "The %s executable launcher was unable to locate its \ncompanion shared library.";
const char* const entryMsg = "There was a problem loading the shared library and \nfinding the entry point.";
const char* const privilegesMsg = "refusing to run with elevated privileges (set-uid, set-gid or file capabilities)";

constexpr const char* nameOption = "-name";
constexpr const char* libraryOption = "--launcher.library";
constexpr const char* iniOption = "--launcher.ini";
constexpr const char* suppressErrorsOption = "--launcher.suppressErrors";
constexpr const char* vmargsOption = "-vmargs";
const char* const launcherOptions[5] = {nameOption, libraryOption, iniOption, suppressErrorsOption, vmargsOption};

// The parts of the launcher fragment's name, from the build's table of
// platforms (cmake/CorvanePlatforms.cmake), the one place they are listed.
const char* const osArg = CORVANE_OPERATING_SYSTEM;  // operating system of the launcher fragment
const char* const wsArg = CORVANE_WINDOW_SYSTEM;     // window system of the launcher fragment
// Processor of the launcher fragment: a process can only load a library built
// for its own processor and word size.
const char* const osArchArg = CORVANE_ARCH;

static char emptyEntry[] = "";                            // stands in for a missing program entry
static char* emptyCommandLine[] = {emptyEntry, nullptr};  // used when the launcher receives no arguments at all

namespace {

// The ASCII letter c in lower case; every other byte as it is.
unsigned char foldAscii(char c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

// The option scan's first look at an entry: the one launcher option that it
// can be, told by its first bytes, or null. Every launcher option starts with
// '-', and the letter after it, or for those that start with "--launcher." the
// letter after that, tells them apart, case folded: most entries are passed
// over after a byte or two, and isLauncherOption compares the whole entry of
// the rest.
const char* optionByItsStart(const char* entry) {
    if (entry[0] != '-') return nullptr;
    switch (foldAscii(entry[1])) {
    case 'n': return nameOption;
    case 'v': return vmargsOption;
    case '-': break;
    default: return nullptr;
    }
    const size_t launcherPrefixLength = 11;  // "--launcher."
    for (size_t i = 2; i < launcherPrefixLength; ++i) {
        if (entry[i] == '\0') return nullptr;
    }
    switch (foldAscii(entry[launcherPrefixLength])) {
    case 'l': return libraryOption;
    case 's': return suppressErrorsOption;
    case 'i': return iniOption;
    default: return nullptr;
    }
}

}  // namespace

// Launcher options match the whole entry, ignoring the case of ASCII letters
// only, so that the user's locale cannot change which entries are options.
bool isLauncherOption(const char* entry, const char* option) {
    for (; *entry != '\0' && *option != '\0'; ++entry, ++option) {
        if (foldAscii(*entry) != foldAscii(*option)) return false;
    }
    return *entry == *option;
}

namespace {

// A new array of the count entries of vector and its null entry; null when memory ran out.
char** copyVector(int count, char** vector) {
    char** copy = static_cast<char**>(allocateArray(static_cast<size_t>(count) + 1, sizeof(char*)));
    if (copy != nullptr) memcpy(copy, vector, sizeof(char*) * (static_cast<size_t>(count) + 1));
    return copy;
}

}  // namespace

char* getOfficialName(void) { return officialName; }

char* getProgramPath(void) { return nullptr; }

char* checkForIni(int argc, char** argv) {
    for (int index = 0; index < argc - 1; ++index) {
        if (isLauncherOption(argv[index], iniOption)) return argv[index + 1];
    }
    return nullptr;
}

void parseArgs(int* pArgc, char** argv) {
    argv[*pArgc] = nullptr;
    for (int index = 0; index < *pArgc; ++index) {
        const char* option = optionByItsStart(argv[index]);
        if (option == nullptr || option == iniOption || !isLauncherOption(argv[index], option)) continue;
        if (option == vmargsOption) {
            if (launchObserver != nullptr) {
                launchObserver->optionTaken(launchObserver->context, vmargsOption, argv, index, nullptr);
            }
            userVMarg = &argv[index + 1];
            argv[index] = nullptr;
            *pArgc = index;
            break;
        }
        // A value that is the vector's last entry is its null entry, and the
        // loop ends right after it.
        if (option == nameOption) {
            name = argv[++index];
            if (launchObserver != nullptr) {
                launchObserver->optionTaken(launchObserver->context, nameOption, argv, index - 1, name);
            }
        } else if (option == libraryOption) {
            corvaneLibrary = argv[++index];
            if (launchObserver != nullptr) {
                launchObserver->optionTaken(launchObserver->context, libraryOption, argv, index - 1, corvaneLibrary);
            }
        } else {
            suppressErrors = 1;
            if (launchObserver != nullptr) {
                launchObserver->optionTaken(launchObserver->context, suppressErrorsOption, argv, index, nullptr);
            }
        }
    }
}

int createUserArgs(int configArgc, char** configArgv, int* argc, char*** argv) {
    // A command line whose first entry is -vmargs is cut to a count of 0 by its
    // scan, which stores the null entry over that first entry. The merged vector
    // still starts with the program entry as it was received, so it holds no null
    // before its end.
    const int commandCount = *argc > 0 ? *argc : 1;
    char* programEntry =
        *argc > 0 ? (*argv)[0] : (initialArgc > 0 && initialArgv != nullptr ? initialArgv[0] : emptyEntry);

    // When memory runs out the command line stays as it was and the launch
    // sequence ends on the out-of-memory mark.
    char** merged = static_cast<char**>(
        allocateArray(static_cast<size_t>(configArgc) + static_cast<size_t>(commandCount) + 1, sizeof(char*)));
    if (merged == nullptr) return -1;
    merged[0] = programEntry;
    memcpy(merged + 1, configArgv, sizeof(char*) * configArgc);
    if (commandCount > 1) memcpy(merged + 1 + configArgc, *argv + 1, sizeof(char*) * (commandCount - 1));
    merged[configArgc + commandCount] = nullptr;
    *argv = merged;
    *argc = configArgc + commandCount;
    return 0;
}

char* findProgram(char** argv) {
    char* found = findCommand(argv[0]);
    if (found == nullptr) return toNarrow(argv[0]);
    if (!sameText(found, argv[0])) argv[0] = found;
    return found;
}

char* getProgramDir(const char* program) {
    if (programDir != nullptr) return programDir;
    if (program == nullptr) return nullptr;
    programDir = toNarrow(program);
    if (programDir == nullptr) return nullptr;
    char* separator = lastDirSeparator(programDir);
    if (separator != nullptr) {
        separator[1] = '\0';
        return programDir;
    }
    free(programDir);
    programDir = nullptr;
    return nullptr;
}

char* getDefaultOfficialName(const char* program) {
    if (program == nullptr) return nullptr;
    const char* separator = lastDirSeparator(program);
    char* defaultName = toNarrow(separator != nullptr ? separator + 1 : program);
    if (defaultName == nullptr) return nullptr;
    if (defaultName[0] >= 'a' && defaultName[0] <= 'z') defaultName[0] = static_cast<char>(defaultName[0] - 'a' + 'A');
    return defaultName;
}

char* findLibrary(char* library) {
    if (library != nullptr) {
        char* path = checkPath(library, programDir, 1);
        OwnedString resolved(path != library ? path : nullptr);
        struct stat info;
        if (stat(path, &info) == 0 && (info.st_mode & S_IFDIR) != 0) return findFile(path, "corvane");
        return toNarrow(path);
    }
    if (programDir == nullptr) return nullptr;

    TextBuilder fragment;
    fragment.append(CORVANE_FRAGMENT_FAMILY);
    fragment.append('.');
    fragment.append(wsArg);
    fragment.append('.');
    fragment.append(osArg);
    fragment.append('.');
    fragment.append(osArchArg);
    TextBuilder plugins;
    plugins.append(programDir);
    if (!plugins.endsWith(dirSeparator)) plugins.append(dirSeparator);
    plugins.append("plugins");
    // Only the highest fragment is searched: a newer fragment without a library
    // is an installation fault, not a reason to fall back to an older one.
    OwnedString fragmentPath(findFile(plugins.c_str(), fragment.c_str()));
    if (fragmentPath == nullptr) return nullptr;
    return findFile(fragmentPath.get(), "corvane");
}

// ---- The launch sequence -----------------------------------------------------

// A process started with a standard stream closed (as some service managers
// and desktop sessions start programs) would otherwise hand that number to
// the next file opened, and the report meant for standard error would be
// written into it. open gives the lowest free number, so the loop fills the
// closed ones in order; the C library does the same for privileged programs.
// A descriptor above 2 that the launch steps were given shows that all three
// were open, and then nothing needs to be asked.
void openClosedStandardStreams(void) {
    if (standardStreamsSeenOpen()) return;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        struct stat info;
        if (fstat(fd, &info) == 0 || errno != EBADF) continue;
        const int opened = open("/dev/null", O_RDWR);
        // A system without /dev/null leaves the number free; nothing better can be done.
        if (opened >= 0 && opened != fd) close(opened);
    }
}

bool runsWithElevatedPrivileges(void) { return getauxval(AT_SECURE) != 0; }

// The refusal allocates nothing and starts no toolkit: the toolkit would load
// modules that the environment names.
int refuseElevatedPrivileges(void) {
    writeProgramLine(receivedProgram, privilegesMsg);
    return 1;
}

// A launcher started from a script written with CR LF line ends receives the
// carriage return at the end of its last argument, which is cut there; the
// string is shared, so the copy for setInitialArgs shows the cut too.
void keepReceivedArgs(int* argc, char*** argv) {
    if (*argc < 1) {
        *argc = 1;
        *argv = emptyCommandLine;
    }
    receivedProgram = (*argv)[0];
    initialArgc = *argc;
    initialArgv = copyVector(*argc, *argv);
    char* lastEntry = (*argv)[*argc - 1];
    char* carriageReturn = const_cast<char*>(findByte(lastEntry, '\r'));
    if (carriageReturn != nullptr) *carriageReturn = '\0';
}

int readLauncherConfiguration(int argc, char** argv, const char* program, int* configArgc, char*** configArgv) {
    const char* iniFile = checkForIni(argc, argv);
    if (iniFile != nullptr) return readConfigFile(iniFile, configArgc, configArgv);
    return readIniFile(program, configArgc, configArgv);
}

void takeLauncherOptions(int configStatus, int* configArgc, char** configArgv, int* argc, char*** argv) {
    if (configStatus == 0) {
        configVector = configArgv;
        parseArgs(configArgc, configArgv);
    }
    parseArgs(argc, *argv);
    if (configStatus == 0 && *configArgc > 0 && createUserArgs(*configArgc, configArgv, argc, argv) == 0) {
        mergedArgv = *argv;
    }
}

namespace {

// Tells the observer, when there is one, that step begins.
void stepBegins(LaunchStep step, const LaunchValues& values) {
    if (launchObserver != nullptr) launchObserver->launchStep(launchObserver->context, step, &values);
}

}  // namespace

// Memory that ran out in any step ends the launch before the library is
// loaded: a string that a step could not make would be missing from what the
// companion library receives.
Failure prepareLaunch(int* argc, char*** argv) {
    LaunchValues launch{*argc, *argv, 0, 0, nullptr};
    stepBegins(LaunchStep::program, launch);
    programPath = findProgram(launch.argv);
    stepBegins(LaunchStep::configuration, launch);
    launch.configStatus =
        readLauncherConfiguration(launch.argc, launch.argv, programPath, &launch.configArgc, &launch.configArgv);
    stepBegins(LaunchStep::options, launch);
    takeLauncherOptions(launch.configStatus, &launch.configArgc, launch.configArgv, &launch.argc, &launch.argv);
    stepBegins(LaunchStep::identity, launch);
    officialName = name != nullptr ? toNarrow(name) : getDefaultOfficialName(programPath);
    programDir = getProgramDir(programPath);
    stepBegins(LaunchStep::library, launch);
    corvaneLibrary = findLibrary(corvaneLibrary);

    *argc = launch.argc;
    *argv = launch.argv;
    if (outOfMemory()) return Failure::memory;
    return corvaneLibrary != nullptr ? Failure::none : Failure::library;
}

Failure callCompanion(void** handle, int argc, char** argv, int* exitCode) {
    *handle = loadLibrary(corvaneLibrary);
    if (*handle == nullptr) return Failure::library;
    auto setArgs = reinterpret_cast<SetInitialArgs>(findSymbol(*handle, "setInitialArgs"));
    if (setArgs == nullptr) return Failure::entryPoint;
    setArgs(initialArgc, initialArgv, corvaneLibrary);
    auto runMethod = reinterpret_cast<RunMethod>(findSymbol(*handle, "run"));
    if (runMethod == nullptr) return Failure::entryPoint;
    *exitCode = runMethod(argc, argv, userVMarg);
    return Failure::none;
}

void composeFailureReport(Failure failure, const char* shownName, const char* program, FailureReport* report) {
    const auto piece = [report](const char* text, size_t length) {
        report->pieces[report->count++] = TextSpan{text, length};
    };
    static const char nameEnd[] = ":\n";
    static const char memoryLine[] = ": out of memory\n";
    report->count = report->messageStart = report->messageEnd = 0;
    if (failure == Failure::none) return;
    if (failure == Failure::memory) {
        const char* base = outOfMemoryName(program);
        piece(base, strlen(base));
        piece(memoryLine, sizeof memoryLine - 1);
        report->messageStart = report->messageEnd = report->count;
        return;
    }
    if (shownName == nullptr) shownName = "";
    const size_t nameLength = strlen(shownName);
    piece(shownName, nameLength);
    piece(nameEnd, sizeof nameEnd - 1);
    report->messageStart = report->count;
    if (failure == Failure::library) {
        // The official name stands in for the message's one "%s".
        const char* hole = libraryMsg;
        while (hole[0] != '\0' && !(hole[0] == '%' && hole[1] == 's')) ++hole;
        piece(libraryMsg, static_cast<size_t>(hole - libraryMsg));
        if (hole[0] != '\0') {
            piece(shownName, nameLength);
            piece(hole + 2, strlen(hole + 2));
        }
    } else {
        piece(entryMsg, strlen(entryMsg));
    }
    report->messageEnd = report->count;
    piece(nameEnd + 1, 1);
}

char* libraryMessage(const char* shownName) {
    FailureReport report;
    composeFailureReport(Failure::library, shownName, nullptr, &report);
    size_t length = 0;
    for (int i = report.messageStart; i < report.messageEnd; ++i) length += report.pieces[i].length;
    char* message = static_cast<char*>(allocate(length + 1));
    if (message == nullptr) return nullptr;
    char* end = message;
    for (int i = report.messageStart; i < report.messageEnd; ++i) {
        memcpy(end, report.pieces[i].text, report.pieces[i].length);
        end += report.pieces[i].length;
    }
    *end = '\0';
    return message;
}

// Nothing is released after a report: the library stays loaded until the
// process ends, its destructors run after main has returned, and it may
// still reach every string it was handed. A report on standard error is
// written in one call, so that other output cannot tear it apart.
bool reportsOnStandardError(Failure failure) { return failure == Failure::memory || suppressErrors != 0; }

int reportFailure(Failure failure) {
    // The official name and every other string are there unless memory ran out.
    if (outOfMemory()) failure = Failure::memory;
    OwnedString formatted;
    if (!reportsOnStandardError(failure)) {
        const char* message = entryMsg;
        if (failure == Failure::library) {
            formatted.reset(libraryMessage(officialName));
            message = formatted.get();
        }
        if (message != nullptr) {
            displayMessage(officialName, message);
            return 1;
        }
        failure = Failure::memory;
    }
    FailureReport report;
    composeFailureReport(failure, officialName, receivedProgram, &report);
    struct iovec parts[sizeof report.pieces / sizeof report.pieces[0]];
    for (int i = 0; i < report.count; ++i) {
        parts[i].iov_base = const_cast<char*>(report.pieces[i].text);
        parts[i].iov_len = report.pieces[i].length;
    }
    const ssize_t written = writev(STDERR_FILENO, parts, report.count);
    (void)written;  // nothing is left to tell the user when standard error fails
    return 1;
}

void finishLaunch(void* handle) {
    unloadLibrary(handle);
    free(corvaneLibrary);
    free(programDir);
    free(programPath);
    free(officialName);
    corvaneLibrary = programDir = programPath = officialName = nullptr;
}

void resetLauncherState(void) {
    free(programDir);
    free(programPath);
    free(officialName);
    corvaneLibrary = name = programDir = programPath = officialName = nullptr;
    userVMarg = initialArgv = configVector = mergedArgv = nullptr;
    suppressErrors = initialArgc = 0;
    receivedProgram = nullptr;
    resetOutOfMemory();
}
