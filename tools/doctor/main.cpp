// SPDX-License-Identifier: MIT
// corvane-doctor's command line: its own options, then the launcher's
// command line to explain. The exit status says how the launch would end: 0
// when it would reach run, 1 when it would end with a report, 2 when the
// doctor itself was called wrongly.
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "doctor.h"

namespace {

const char usage[] =
    "Usage: corvane-doctor [--json] [--load] [--] LAUNCHER [ARGUMENT...]\n"
    "\n"
    "Explains what LAUNCHER ARGUMENT... would do, started from this working\n"
    "directory with this environment: how the launcher finds itself, its\n"
    "configuration file and its companion library, what it would hand to the\n"
    "library's setInitialArgs and run, and why a launch would fail. It runs the\n"
    "launcher's own code up to that point; nothing of the companion library runs\n"
    "unless --load is given.\n"
    "\n"
    "  LAUNCHER  the launcher's first entry as it would be typed: a path, or a bare\n"
    "            name that is looked up through PATH as the launcher does it\n"
    "  --json    write the explanation as one JSON document\n"
    "  --load    also open the library as the launcher would (RTLD_LAZY, which runs\n"
    "            its constructors), show the loader's text when that fails, and look\n"
    "            up both entry points; neither is called\n"
    "  --help    show this text\n"
    "\n"
    "Exit status: 0 when the launch would reach run, 1 when it would end with a\n"
    "report, 2 for a usage error.\n";

int usageError(const char* problem, const char* what) {
    fprintf(stderr, "corvane-doctor: %s%s\n%s", problem, what, usage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // As the launcher does first: the toolkit is started under this locale.
    setlocale(LC_ALL, "");
    bool json = false, load = false;
    int first = 1;
    for (; first < argc; ++first) {
        const char* arg = argv[first];
        if (strcmp(arg, "--") == 0) {
            ++first;
            break;
        }
        if (strcmp(arg, "--help") == 0) {
            fputs(usage, stdout);
            return 0;
        }
        if (strcmp(arg, "--json") == 0) json = true;
        else if (strcmp(arg, "--load") == 0) load = true;
        else if (arg[0] == '-' && arg[1] != '\0') return usageError("unknown option ", arg);
        else break;
    }
    if (first >= argc) return usageError("no LAUNCHER to explain", "");

    const doctor::Strings launchArgs(argv + first, argv + argc);
    const doctor::Explanation explanation = doctor::explain(launchArgs, load);
    if (json) {
        doctor::writeJson(explanation);
    } else {
        const bool colour = isatty(STDOUT_FILENO) && getenv("NO_COLOR") == nullptr;
        doctor::writeText(explanation, colour);
    }
    fflush(stdout);
    return explanation.verdictOk ? 0 : 1;
}
