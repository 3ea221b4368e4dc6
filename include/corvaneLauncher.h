// SPDX-License-Identifier: MIT
/*
 * Entry points that an application's companion library exports for the
 * launcher. Build the library as a shared object that defines both functions
 * declared below (include this header, so that they get C linkage and are
 * exported under the plain names setInitialArgs and run), install it as
 * plugins/<launcher fragment>/corvane_<version>.so beside the launcher, and
 * the launcher finds, loads and calls it.
 *
 * The launcher calls each entry point once, on the thread that started the
 * process, first setInitialArgs and then run:
 *
 *   setInitialArgs(argc, argv, library)
 *     argc, argv  the command line exactly as the process received it: every
 *                 entry, launcher options and -vmargs with what follows it
 *                 included, nothing from the launcher configuration file, and
 *                 the first entry as it was typed. The one change: the last
 *                 entry ends before its first carriage return, if it has one.
 *                 argv[argc] is null.
 *     library     the path of this library as the launcher opened it.
 *
 *   run(argc, argv, vmArgs)
 *     argc, argv  the command line after the launcher's option scan and merge:
 *                 entry 0 is the launcher's resolved program path (or the name
 *                 it was started with, when it could not be found), then the
 *                 arguments of the launcher configuration file, then the other
 *                 command-line entries. Each source ends before its first
 *                 -vmargs; the launcher options stay in with their values.
 *                 argv[argc] is null.
 *     vmArgs      the entries after the command line's first -vmargs, or when
 *                 it has none after the configuration file's first -vmargs, as
 *                 a null-terminated array (empty when -vmargs is the last
 *                 entry); null when neither has -vmargs.
 *     returns     the launcher's exit status.
 *
 * Ownership: every string and array handed over belongs to the launcher. The
 * library must not release or change any of them; all of them stay valid and
 * unchanged at least until run returns. The library path and the program path
 * are released only after run has returned and the library has been closed,
 * so a library that keeps any of them past run must copy it.
 *
 * setInitialArgs must return; run must return the status. A library that lacks
 * setInitialArgs is not called at all; one that lacks run has had
 * setInitialArgs called before the launcher reports the missing entry point
 * and ends with status 1.
 */
#ifndef CORVANE_LAUNCHER_H
#define CORVANE_LAUNCHER_H

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*SetInitialArgs)(int argc, char** argv, char* library);
typedef int (*RunMethod)(int argc, char** argv, char** vmArgs);

/* The entry points keep default visibility, so a library built with
   -fvisibility=hidden still exports them, and a definition in C++ keeps the
   C linkage of these declarations. */
#define CORVANE_ENTRY_POINT __attribute__((visibility("default")))

CORVANE_ENTRY_POINT void setInitialArgs(int argc, char** argv, char* library);
CORVANE_ENTRY_POINT int run(int argc, char** argv, char** vmArgs);

#ifdef __cplusplus
}
#endif

#endif
