// SPDX-License-Identifier: MIT
/* A companion library that lacks setInitialArgs, so the launcher reports a
   missing entry point before calling anything in it. */
#include "corvaneLauncher.h"

int run(int argc, char** argv, char** vmArgs) {
    (void)argc;
    (void)argv;
    (void)vmArgs;
    return 0;
}
