// SPDX-License-Identifier: MIT
// The launcher's entry point: the launch sequence, one step a line. Each step
// is a function of the launcher core, so that the tests can drive the same
// steps; how a launch ends is decided in callCompanion and reportFailure. A
// launcher in secure mode refuses before it reads, loads or shows anything.
#include <locale.h>

#include "corvaneCommon.h"
#include "corvaneMain.h"

int main(int argc, char** argv) {
    keepReceivedArgs(&argc, &argv);
    if (runsWithElevatedPrivileges()) return refuseElevatedPrivileges();
    setlocale(LC_ALL, "");
    programPath = findProgram(argv);
    int configArgc = 0;
    char** configArgv = nullptr;
    const int configStatus = readLauncherConfiguration(argc, argv, programPath, &configArgc, &configArgv);
    takeLauncherOptions(configStatus, &configArgc, configArgv, &argc, &argv);
    officialName = name != nullptr ? toNarrow(name) : getDefaultOfficialName(programPath);
    programDir = getProgramDir(programPath);
    corvaneLibrary = findLibrary(corvaneLibrary);
    openClosedStandardStreams();

    void* handle = nullptr;
    int exitCode = 0;
    const Failure failure = callCompanion(&handle, argc, argv, &exitCode);
    if (failure != Failure::none) return reportFailure(failure);
    finishLaunch(handle);
    return exitCode;
}
