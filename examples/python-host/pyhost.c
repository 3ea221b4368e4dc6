// SPDX-License-Identifier: MIT
/*
 * The companion library of pyhost, an application whose code is a Python
 * script: run starts an embedded CPython 3 on the script that the launcher
 * configuration file (or the command line) names with --pyhost.script, and
 * its result is the interpreter's exit status.
 *
 *   run's vector    the script becomes sys.argv[0], and every other entry
 *                   but the launcher's own options and --pyhost.script with
 *                   their values follows it, in order: the configuration
 *                   file's arguments, then the user's.
 *   VM arguments    the interpreter's own options, set one by one in its
 *                   PyConfig: -B, -E, -I, -O, -OO, -s, -u, -v, -b, -W ARG and
 *                   -X OPT (letters may be combined, as in -OB, and -X and -W
 *                   take the rest of the entry or the next one). Anything
 *                   else ends the launch with status 2 before the
 *                   interpreter starts, as the interpreter's command line
 *                   does.
 *   exit status     what Py_RunMain gives: 0, the SystemExit code, 1 for an
 *                   uncaught exception (its traceback on standard error), or
 *                   the interpreter's own status for a script it cannot open.
 *
 * A relative script path is taken below the application's folder, the
 * folder of the launcher that run's vector names first.
 */
#define _GNU_SOURCE
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "corvaneLauncher.h"

static const char scriptOption[] = "--pyhost.script";

// The launcher's options that take a value; they stay in run's vector, and
// none of them is the script's.
static const char* const launcherOptionsWithValue[] = {"-name", "--launcher.library", "--launcher.ini"};

void setInitialArgs(int argc, char** argv, char* library) {
    (void)argc;
    (void)argv;
    (void)library;
}

static int isLauncherOptionWithValue(const char* entry) {
    for (size_t i = 0; i < sizeof launcherOptionsWithValue / sizeof *launcherOptionsWithValue; ++i) {
        if (strcasecmp(entry, launcherOptionsWithValue[i]) == 0) return 1;
    }
    return 0;
}

// Reports a VM argument that the interpreter's configuration does not take;
// the launch then ends with status 2.
static int refuse(const char* format, const char* what) {
    fprintf(stderr, "pyhost: ");
    fprintf(stderr, format, what);
    fprintf(stderr, "\npyhost: VM arguments are the interpreter's options -B -E -I -O -OO -s -u -v -b -W ARG -X OPT\n");
    return 2;
}

// What the VM arguments ask of the interpreter. The settings that the
// interpreter reads before it decodes any text (UTF-8 mode, development
// mode, isolation) go to its pre-configuration, the rest to its
// configuration; the texts of -X and -W are kept and decoded once the
// pre-configuration has taken effect.
typedef struct Options {
    PyPreConfig pre;
    PyConfig config;
    const char** xoptions;     // values of -X, into the VM arguments; owned here
    const char** warnoptions;  // values of -W, likewise
    int xoptionCount;
    int warnoptionCount;
} Options;

// -X options that the interpreter takes before it starts: UTF-8 mode, alone
// or with =1 or =0, and development mode.
static void applyEarlyXoption(Options* options, const char* value) {
    if (strcmp(value, "utf8") == 0 || strcmp(value, "utf8=1") == 0) options->pre.utf8_mode = 1;
    if (strcmp(value, "utf8=0") == 0) options->pre.utf8_mode = 0;
    if (strcmp(value, "dev") == 0) {
        options->pre.dev_mode = 1;
        options->config.dev_mode = 1;
    }
}

// Takes one VM argument entry, and the next one when -X or -W takes it as
// its value; 0, or the status to end with.
static int applyVmArg(Options* options, char*** vm) {
    PyConfig* config = &options->config;
    const char* entry = **vm;
    if (entry[0] != '-' || entry[1] == '\0' || entry[1] == '-') return refuse("unknown VM argument: %s", entry);
    for (const char* flag = entry + 1; *flag != '\0'; ++flag) {
        switch (*flag) {
        case 'B': config->write_bytecode = 0; break;
        case 'E': config->use_environment = options->pre.use_environment = 0; break;
        case 'I': config->isolated = options->pre.isolated = 1; break;
        case 'O': config->optimization_level++; break;
        case 's': config->user_site_directory = 0; break;
        case 'u': config->buffered_stdio = 0; break;
        case 'v': config->verbose++; break;
        case 'b': config->bytes_warning++; break;
        case 'W':
        case 'X': {
            // The value is the rest of this entry, or else the next entry.
            const int inNextEntry = flag[1] == '\0';
            const char* value = inNextEntry ? (*vm)[1] : flag + 1;
            if (value == NULL) return refuse("argument expected for the VM argument %s", entry);
            if (inNextEntry) ++*vm;
            if (*flag == 'X') {
                applyEarlyXoption(options, value);
                options->xoptions[options->xoptionCount++] = value;
            } else {
                options->warnoptions[options->warnoptionCount++] = value;
            }
            return 0;
        }
        default: return refuse("unknown VM argument: %s", entry);
        }
    }
    return 0;
}

// Sets the options from the VM arguments; 0, or the status to end with.
static int applyVmArgs(Options* options, char** vmArgs) {
    int count = 0;
    while (vmArgs != NULL && vmArgs[count] != NULL) ++count;
    options->xoptions = calloc((size_t)count + 1, sizeof *options->xoptions);
    options->warnoptions = calloc((size_t)count + 1, sizeof *options->warnoptions);
    if (options->xoptions == NULL || options->warnoptions == NULL) return 1;
    for (char** vm = vmArgs; vm != NULL && *vm != NULL; ++vm) {
        int status = applyVmArg(options, &vm);
        if (status != 0) return status;
    }
    return 0;
}

// Appends byte strings, decoded as the interpreter decodes its command line,
// to one of the configuration's string lists.
static PyStatus appendDecoded(PyWideStringList* list, const char** texts, int count) {
    for (int i = 0; i < count; ++i) {
        wchar_t* wide = Py_DecodeLocale(texts[i], NULL);
        if (wide == NULL) return PyStatus_Error("a VM argument cannot be decoded");
        PyStatus status = PyWideStringList_Append(list, wide);
        PyMem_RawFree(wide);
        if (PyStatus_Exception(status)) return status;
    }
    return PyStatus_Ok();
}

// The script's path, as given or below the application's folder; a new
// string the caller frees, or null when it cannot be built.
static char* scriptPath(const char* program, const char* script) {
    if (script[0] == '/') return strdup(script);
    const char* slash = strrchr(program, '/');
    size_t folder = slash != NULL ? (size_t)(slash - program) + 1 : 0;
    char* path = malloc(folder + strlen(script) + 1);
    if (path == NULL) return NULL;
    memcpy(path, program, folder);
    strcpy(path + folder, script);
    return path;
}

// The launcher opens this library without RTLD_GLOBAL, so the interpreter's
// library, which the loader brought in as this library's dependency, is
// local to it too. The interpreter's extension modules (_ctypes, _sqlite3 and
// the rest of lib-dynload) are not linked against it: they expect its
// symbols to be global, as they are in the python3 program, and fail to load
// with "undefined symbol" otherwise. So the interpreter's library is opened
// once more, by the name the loader found it under, and made global.
static void makeInterpreterGlobal(void) {
    Dl_info info;
    if (dladdr((void*)&Py_InitializeFromConfig, &info) != 0 && info.dli_fname != NULL) {
        dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_GLOBAL);
    }
}

// Reports a failed start of the interpreter; the launch ends with its status.
static int failed(PyStatus status) {
    if (PyStatus_IsExit(status)) return status.exitcode;
    fprintf(stderr, "pyhost: %s%s%s\n", status.func != NULL ? status.func : "",
            status.func != NULL ? ": " : "", status.err_msg != NULL ? status.err_msg : "the interpreter does not start");
    return 1;
}

// Starts the interpreter with the options on the script and its vector, runs
// it and finalizes the interpreter; the interpreter's exit status.
static int runInterpreter(Options* options, const char* program, int argc, char** argv) {
    PyConfig* config = &options->config;
    PyStatus status = Py_PreInitialize(&options->pre);
    if (PyStatus_Exception(status)) return failed(status);
    // The application's launcher stands for the interpreter's program, in
    // sys.executable and in the interpreter's own messages. The vector is the
    // script's already: the interpreter must not look for options in it.
    config->parse_argv = 0;
    status = PyConfig_SetBytesString(config, &config->program_name, program);
    if (!PyStatus_Exception(status)) status = PyConfig_SetBytesArgv(config, argc, argv);
    if (!PyStatus_Exception(status)) status = PyConfig_SetBytesString(config, &config->run_filename, argv[0]);
    if (!PyStatus_Exception(status)) status = appendDecoded(&config->xoptions, options->xoptions, options->xoptionCount);
    if (!PyStatus_Exception(status)) {
        status = appendDecoded(&config->warnoptions, options->warnoptions, options->warnoptionCount);
    }
    if (PyStatus_Exception(status)) return failed(status);
    makeInterpreterGlobal();
    status = Py_InitializeFromConfig(config);
    // The interpreter keeps a copy; this one goes now, while the allocator
    // that made its strings is still the one in use.
    PyConfig_Clear(config);
    PyConfig_InitPythonConfig(config);
    if (PyStatus_Exception(status)) return failed(status);
    return Py_RunMain();
}

int run(int argc, char** argv, char** vmArgs) {
    // The script's vector: a slot for the script, then the application's own arguments.
    char** scriptArgv = calloc((size_t)argc + 1, sizeof *scriptArgv);
    if (scriptArgv == NULL) return 1;
    const char* script = NULL;
    int scriptArgc = 1;
    for (int i = 1; i < argc; ++i) {
        if (strcasecmp(argv[i], scriptOption) == 0 && i + 1 < argc) {
            script = argv[++i];
        } else if (isLauncherOptionWithValue(argv[i]) && i + 1 < argc) {
            ++i;
        } else if (strcasecmp(argv[i], "--launcher.suppressErrors") != 0) {
            scriptArgv[scriptArgc++] = argv[i];
        }
    }

    Options options = {0};
    PyPreConfig_InitPythonConfig(&options.pre);
    PyConfig_InitPythonConfig(&options.config);
    int result = applyVmArgs(&options, vmArgs);
    char* path = NULL;
    if (result == 0 && script == NULL) {
        fprintf(stderr, "pyhost: no script: the configuration file names none with %s\n", scriptOption);
        result = 2;
    } else if (result == 0 && (path = scriptPath(argv[0], script)) == NULL) {
        result = 1;
    } else if (result == 0) {
        scriptArgv[0] = path;
        result = runInterpreter(&options, argv[0], scriptArgc, scriptArgv);
    }
    PyConfig_Clear(&options.config);
    free(options.xoptions);
    free(options.warnoptions);
    free(path);
    free(scriptArgv);
    return result;
}
