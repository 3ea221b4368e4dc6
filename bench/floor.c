// SPDX-License-Identifier: MIT
/*
 * The floor of the start-up benchmark: the least any launcher of this
 * application has to do. It sets the locale from the environment (unless
 * built with BENCH_NO_LOCALE), opens the companion library at a path fixed
 * when it is built, calls setInitialArgs and run with its own command line
 * and ends with run's status. Nothing is searched and no file is read.
 *
 * The shell launchers of the benchmark end by executing it as
 *     floor -library PATH PROGRAM [ARG...]
 * which opens PATH instead and hands on PROGRAM and the ARGs, the entries
 * after the first -vmargs as the VM arguments.
 */
#include <dlfcn.h>
#include <locale.h>
#include <stdio.h>
#include <string.h>

#include "corvaneLauncher.h"

int main(int argc, char** argv) {
#ifndef BENCH_NO_LOCALE
    setlocale(LC_ALL, "");
#endif
    static char fixedLibrary[] = BENCH_LIBRARY;
    char* library = fixedLibrary;
    char** vmArgs = NULL;
    if (argc > 3 && strcmp(argv[1], "-library") == 0) {
        library = argv[2];
        argc -= 3;
        argv += 3;
        for (int i = 1; i < argc; ++i) {
            if (strcmp(argv[i], "-vmargs") == 0) {
                vmArgs = argv + i + 1;
                argv[i] = NULL;
                argc = i;
                break;
            }
        }
    }

    void* handle = dlopen(library, RTLD_LAZY);
    if (handle == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    SetInitialArgs setArgs = (SetInitialArgs)dlsym(handle, "setInitialArgs");
    RunMethod runMethod = (RunMethod)dlsym(handle, "run");
    if (setArgs == NULL || runMethod == NULL) {
        fprintf(stderr, "%s: no setInitialArgs or run\n", library);
        return 1;
    }
    setArgs(argc, argv, library);
    int status = runMethod(argc, argv, vmArgs);
    dlclose(handle);
    return status;
}
