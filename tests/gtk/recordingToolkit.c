// SPDX-License-Identifier: MIT
/*
 * A stand-in for the toolkit's GTK library that records the calls of the
 * error dialog in the file that CORVANE_TOOLKIT_RECORD names; the build adds
 * the other names of the binding's GTK table as dummies, so the binding succeeds.
 * gtk_init_check always succeeds and gtk_dialog_run returns at once, so no
 * display is needed.
 *
 * The record, one section per call in call order:
 *   call <name>
 *   <field> <value>     (a line for each field the call records)
 * Fields: gtk_init_check: argc, argv0, end ("null" or "set": the entry at the
 * count); gtk_message_dialog_new: parent, flags, type, buttons, format, and
 * message (the one variadic argument, only when the format is "%s");
 * gtk_window_set_title: widget, title; gtk_dialog_run and gtk_widget_destroy:
 * widget. A widget or parent is "null", "dialog" (the one this library made)
 * or "other". Texts escape a backslash as \\ and a newline as \n.
 */
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int fakeDialog;  /* the widget gtk_message_dialog_new hands out; only its address matters */

static char line[16384];  /* the record's text of one call, built before it is written */
static size_t used = 0;   /* bytes of line in use */

static void add(const char* text) {
    size_t length = strlen(text);
    if (length > sizeof line - used) length = sizeof line - used;
    memcpy(line + used, text, length);
    used += length;
}

static void addEscaped(const char* text) {
    for (; *text != '\0'; ++text) {
        if (*text == '\\') add("\\\\");
        else if (*text == '\n') add("\\n");
        else if (used < sizeof line) line[used++] = *text;
    }
}

static void addNumber(long number) {
    char digits[24];
    int at = (int)sizeof digits;
    int negative = number < 0;
    unsigned long magnitude = negative ? 0UL - (unsigned long)number : (unsigned long)number;
    digits[--at] = '\0';
    do {
        digits[--at] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude > 0);
    if (negative) digits[--at] = '-';
    add(digits + at);
}

static void field(const char* name, const char* text) {
    add(name);
    add(" ");
    if (text == NULL) add("null");
    else addEscaped(text);
    add("\n");
}

static void numberField(const char* name, long number) {
    add(name);
    add(" ");
    addNumber(number);
    add("\n");
}

static void widgetField(const char* name, const void* widget) {
    field(name, widget == NULL ? "null" : widget == &fakeDialog ? "dialog" : "other");
}

static void begin(const char* call) {
    used = 0;
    add("call ");
    add(call);
    add("\n");
}

/* Appends the call's text to the record. */
static void finish(void) {
    const char* path = getenv("CORVANE_TOOLKIT_RECORD");
    if (path == NULL || *path == '\0') return;
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const char* text = line;
    size_t left = used;
    while (left > 0) {
        ssize_t n = write(fd, text, left);
        if (n <= 0) break;
        text += n;
        left -= (size_t)n;
    }
    close(fd);
}

/* The exported names, declared first as every function of the project is. */
char* gtk_set_locale(void);
int gtk_init_check(int* argc, char*** argv);
void* gtk_message_dialog_new(void* parent, int flags, int type, int buttons, const char* format, ...);
void gtk_window_set_title(void* window, const char* title);
int gtk_dialog_run(void* dialog);
void gtk_widget_destroy(void* widget);

/* The six calls of the error dialog, with their toolkit types reduced to
   what the record needs. */

char* gtk_set_locale(void) {
    begin("gtk_set_locale");
    finish();
    return (char*)"C";
}

int gtk_init_check(int* argc, char*** argv) {
    begin("gtk_init_check");
    if (argc == NULL) field("argc", NULL);
    else numberField("argc", *argc);
    if (argv == NULL || *argv == NULL) {
        field("argv0", NULL);
    } else {
        field("argv0", (*argv)[0]);
        if (argc != NULL && *argc >= 0) field("end", (*argv)[*argc] == NULL ? "null" : "set");
    }
    finish();
    return 1;
}

void* gtk_message_dialog_new(void* parent, int flags, int type, int buttons, const char* format, ...) {
    begin("gtk_message_dialog_new");
    widgetField("parent", parent);
    numberField("flags", flags);
    numberField("type", type);
    numberField("buttons", buttons);
    field("format", format);
    if (format != NULL && strcmp(format, "%s") == 0) {
        va_list rest;
        va_start(rest, format);
        field("message", va_arg(rest, const char*));
        va_end(rest);
    }
    finish();
    return &fakeDialog;
}

void gtk_window_set_title(void* window, const char* title) {
    begin("gtk_window_set_title");
    widgetField("widget", window);
    field("title", title);
    finish();
}

int gtk_dialog_run(void* dialog) {
    begin("gtk_dialog_run");
    widgetField("widget", dialog);
    finish();
    return -4;
}

void gtk_widget_destroy(void* widget) {
    begin("gtk_widget_destroy");
    widgetField("widget", widget);
    finish();
}
