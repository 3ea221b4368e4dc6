// SPDX-License-Identifier: MIT
/*
 * The benchmark's companion library: both entry points return at once, so a
 * measured launch costs what the launcher itself does and nothing more. Built
 * with BENCH_ECHO it prints instead what run receives (the library path, the
 * merged vector after the program entry, the VM arguments), one line each, so
 * the benchmark can check that every launcher under test hands on the same.
 */
#ifdef BENCH_ECHO
#include <stdio.h>
#endif

#include "corvaneLauncher.h"

#ifdef BENCH_ECHO
static const char* openedAs = "(not given)";  // the library path from setInitialArgs; the launcher's string
#endif

void setInitialArgs(int argc, char** argv, char* library) {
    (void)argc;
    (void)argv;
#ifdef BENCH_ECHO
    openedAs = library;
#else
    (void)library;
#endif
}

int run(int argc, char** argv, char** vmArgs) {
#ifdef BENCH_ECHO
    printf("library %s\n", openedAs);
    for (int i = 1; i < argc; ++i) printf("arg %s\n", argv[i]);
    if (vmArgs == NULL) puts("vmargs (none)");
    else
        for (char** p = vmArgs; *p != NULL; ++p) printf("vmarg %s\n", *p);
#else
    (void)argc;
    (void)argv;
    (void)vmArgs;
#endif
    return 0;
}

/* The entry points must have exactly the types the launcher calls them with. */
_Static_assert(_Generic(&setInitialArgs, SetInitialArgs: 1, default: 0), "setInitialArgs has the wrong type");
_Static_assert(_Generic(&run, RunMethod: 1, default: 0), "run has the wrong type");
