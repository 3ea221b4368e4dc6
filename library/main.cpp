// SPDX-License-Identifier: MIT
// The launcher's entry point: the launch sequence, one step a line. The steps
// up to the decision are prepareLaunch's, which the doctor drives too; how a
// launch ends is decided there, in callCompanion and in reportFailure. A
// launcher in secure mode refuses before it reads, loads or shows anything.
#include <locale.h>

#include "corvaneMain.h"

int main(int argc, char** argv) {
    keepReceivedArgs(&argc, &argv);
    if (runsWithElevatedPrivileges()) return refuseElevatedPrivileges();
    setlocale(LC_ALL, "");
    Failure failure = prepareLaunch(&argc, &argv);
    openClosedStandardStreams();

    void* handle = nullptr;
    int exitCode = 0;
    if (failure == Failure::none) failure = callCompanion(&handle, argc, argv, &exitCode);
    if (failure != Failure::none) return reportFailure(failure);
    finishLaunch(handle);
    return exitCode;
}
