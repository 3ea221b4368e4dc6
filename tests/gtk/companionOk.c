// SPDX-License-Identifier: MIT
/* A companion library that takes the command line and succeeds at once. */
#include "corvaneLauncher.h"

void setInitialArgs(int argc, char** argv, char* library) {
    (void)argc;
    (void)argv;
    (void)library;
}

int run(int argc, char** argv, char** vmArgs) {
    (void)argc;
    (void)argv;
    (void)vmArgs;
    return 0;
}
