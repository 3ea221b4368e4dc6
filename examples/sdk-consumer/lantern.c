// SPDX-License-Identifier: MIT
/*
 * The companion library of the lantern application, the SDK's example. It
 * prints one line for each thing the launcher hands over, so that a check
 * can compare them: "library: PATH" from setInitialArgs, then from run
 * "program: PATH", one "argument: TEXT" for each later entry and one
 * "vm: TEXT" for each VM argument. --lantern.exit=N (0 to 255) makes run,
 * and so the launch, end with status N.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "corvaneLauncher.h"

void setInitialArgs(int argc, char** argv, char* library) {
    (void)argc;
    (void)argv;
    printf("library: %s\n", library);
}

int run(int argc, char** argv, char** vmArgs) {
    static const char exitOption[] = "--lantern.exit=";
    int status = 0;
    printf("program: %s\n", argv[0]);
    for (int i = 1; i < argc; ++i) {
        printf("argument: %s\n", argv[i]);
        if (strncmp(argv[i], exitOption, sizeof exitOption - 1) == 0) {
            int value = atoi(argv[i] + sizeof exitOption - 1);
            if (value >= 0 && value <= 255) status = value;
        }
    }
    for (char** vm = vmArgs; vm != NULL && *vm != NULL; ++vm) printf("vm: %s\n", *vm);
    fflush(stdout);
    return status;
}
