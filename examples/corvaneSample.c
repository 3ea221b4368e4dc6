// SPDX-License-Identifier: MIT
/*
 * The sample application's companion library. The launcher loads it from
 * plugins/<launcher fragment>/corvane_<version>.so beside the executable and
 * calls its two entry points; the library prints on standard output what each
 * of them received and ends the launch with status 0.
 *
 * What it prints, in this order: the vector that setInitialArgs received and
 * the library path, then the vector that run received and the VM arguments,
 * "(none)" when they are null and no entries when -vmargs came last. Every
 * string is shown in double quotes with backslash, double quote, carriage
 * return, newline, tab and other non-printable bytes written as C escapes, so
 * nothing the launcher passes on stays hidden.
 *
 * Its own arguments, read from run's vector (the command line merged with
 * corvane.ini):
 *   --sample.greeting=TEXT  prints TEXT as the first line of run's output.
 *   --sample.exit=N         run returns N, so the launcher exits with status N
 *                           (0 to 255; the last occurrence counts; anything
 *                           that is not a whole number in that range is
 *                           reported and ignored).
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "corvaneLauncher.h"

static const char greetingOption[] = "--sample.greeting=";
static const char exitOption[] = "--sample.exit=";

/* Writes text in double quotes with its special and non-printable bytes escaped. */
static void printQuoted(const char* text) {
    putchar('"');
    for (const unsigned char* p = (const unsigned char*)text; *p != '\0'; ++p) {
        switch (*p) {
        case '\\': fputs("\\\\", stdout); break;
        case '"': fputs("\\\"", stdout); break;
        case '\r': fputs("\\r", stdout); break;
        case '\n': fputs("\\n", stdout); break;
        case '\t': fputs("\\t", stdout); break;
        default:
            if (*p < 0x20 || *p == 0x7f) printf("\\x%02x", *p);
            else putchar(*p);
        }
    }
    putchar('"');
}

static void printString(const char* label, const char* text) {
    printf("  %s: ", label);
    if (text == NULL) fputs("(none)", stdout);
    else printQuoted(text);
    putchar('\n');
}

/* Prints count entries of a vector and whether the entry at count is the null it must be. */
static void printVector(const char* label, int count, char** vector) {
    printf("  %s (%d):\n", label, count);
    for (int i = 0; i < count; ++i) {
        printf("    [%d] ", i);
        if (vector[i] == NULL) fputs("(none)", stdout);
        else printQuoted(vector[i]);
        putchar('\n');
    }
    if (vector[count] != NULL) printf("    [%d] is not null: the vector is not terminated\n", count);
}

/* Prints a null-terminated vector, or "(none)" for a null one. */
static void printTerminated(const char* label, char** vector) {
    if (vector == NULL) {
        printf("  %s: (none)\n", label);
        return;
    }
    int count = 0;
    while (vector[count] != NULL) ++count;
    printVector(label, count, vector);
}

void setInitialArgs(int argc, char** argv, char* library) {
    puts("setInitialArgs");
    printVector("arguments as received", argc, argv);
    printString("companion library", library);
}

int run(int argc, char** argv, char** vmArgs) {
    const char* greeting = NULL;
    int status = 0;
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg == NULL) continue;
        if (strncmp(arg, greetingOption, sizeof greetingOption - 1) == 0) {
            greeting = arg + sizeof greetingOption - 1;
        } else if (strncmp(arg, exitOption, sizeof exitOption - 1) == 0) {
            const char* digits = arg + sizeof exitOption - 1;
            char* end = NULL;
            long value = strtol(digits, &end, 10);
            if (*digits != '\0' && *end == '\0' && value >= 0 && value <= 255) status = (int)value;
            else printf("ignoring %s: the status must be a whole number from 0 to 255\n", arg);
        }
    }
    if (greeting != NULL) puts(greeting);
    puts("run");
    printVector("arguments", argc, argv);
    printTerminated("VM arguments", vmArgs);
    printf("exit status: %d\n", status);
    fflush(stdout);
    return status;
}
