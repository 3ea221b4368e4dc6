// SPDX-License-Identifier: MIT
// corvane-doctor's command line: its own options, then the launcher's
// command line to explain. The exit status says how the launch would end: 0
// when it would reach run, 1 when it would end with a report (or, with
// --fail-on warning, when there is a warning), 2 when the doctor itself was
// called wrongly, refuses to run in secure mode (set-uid, set-gid or file
// capabilities), or cannot judge the launcher of another build. Its own
// options are read with getopt_long, so that "--fail-on=warning" and
// "--fail-on warning" are the same.
#include <getopt.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "corvaneMain.h"
#include "doctor.h"
#include "escape.h"

namespace {

const char usage[] =
    "Usage: corvane-doctor [--json] [--load] [--load-timeout SECONDS] [--fail-on error|warning]\n"
    "                      [--start-toolkit] [--] LAUNCHER [ARGUMENT...]\n"
    "       corvane-doctor --explain TAG\n"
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
    "            up both entry points, in a process like the launcher's, as the\n"
    "            library's owner when the doctor runs as root; neither is called\n"
    "  --load-timeout SECONDS\n"
    "            how long --load may take to open the library before it is stopped\n"
    "            (default 60)\n"
    "  --start-toolkit\n"
    "            start the window-system toolkit to see whether the error dialog would\n"
    "            be shown, also as root; as root the doctor does not start it unless\n"
    "            asked, since its start-up loads modules that the environment names\n"
    "  --fail-on warning\n"
    "            end with status 1 for a warning too, not only for a launch that\n"
    "            would fail (--fail-on error, the default)\n"
    "  --explain TAG\n"
    "            explain a finding's tag, such as library-truncated\n"
    "  --help    show this text\n"
    "\n"
    "Each finding has a tag, a severity (E: the launch fails, W: probably not what\n"
    "was meant, I: worth knowing) and a fix. Exit status: 0 when the launch would\n"
    "reach run, 1 when it would not, 2 for a usage error, a start set-uid,\n"
    "set-gid or with file capabilities, which it refuses, a LAUNCHER of another\n"
    "build, or a library whose load could not be checked without --load, which\n"
    "this doctor cannot judge.\n";

// What comes from the command line is escaped as every text the doctor shows.
int usageError(const char* problem, const char* what) {
    fprintf(stderr, "corvane-doctor: %s%s\n%s", problem, doctor::escapeText(what, false).c_str(), usage);
    return 2;
}

// --explain TAG: the catalogue's explanation, or the list of tags for one that is unknown.
int explainTag(const char* tag) {
    if (const doctor::FindingKind* kind = doctor::kindNamed(tag)) {
        fputs(doctor::explainText(*kind).c_str(), stdout);
        return 0;
    }
    fprintf(stderr, "corvane-doctor: no finding has the tag %s; the tags are:\n",
            doctor::escapeText(tag, false).c_str());
    for (const doctor::FindingKind& kind : doctor::findingKinds()) fprintf(stderr, "  %s\n", kind.name);
    return 2;
}

enum Option { help = 1, explain, failOn, json, load, loadTimeout, startToolkit };

const option options[] = {
    {"help", no_argument, nullptr, help},
    {"explain", required_argument, nullptr, explain},
    {"fail-on", required_argument, nullptr, failOn},
    {"json", no_argument, nullptr, json},
    {"load", no_argument, nullptr, load},
    {"load-timeout", required_argument, nullptr, loadTimeout},
    {"start-toolkit", no_argument, nullptr, startToolkit},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

int main(int argc, char** argv) {
    // As the launcher does first: no file it opens may become a standard
    // stream, and the toolkit is started under this locale.
    openClosedStandardStreams();
    // Nor does it run in secure mode: its user would choose the library that
    // --load opens and the installation whose files it reads, with the
    // privileges of the file's owner or capabilities.
    if (runsWithElevatedPrivileges()) {
        fprintf(stderr, "corvane-doctor: %s\n", privilegesMsg);
        return 2;
    }
    setlocale(LC_ALL, "");
    bool asJson = false, loadAsked = false, warningsFail = false, toolkitAsked = geteuid() != 0;
    int loadSeconds = 60;
    // The doctor's own options come first and end at LAUNCHER, or at "--"
    // ('+': no option after the first other entry); getopt_long reports nothing itself (':').
    opterr = 0;
    for (;;) {
        const int at = optind;
        const int o = getopt_long(argc, argv, "+:", options, nullptr);
        if (o == -1) break;
        switch (o) {
        case help: fputs(usage, stdout); return 0;
        case explain: return explainTag(optarg);
        case failOn:
            if (strcmp(optarg, "warning") != 0 && strcmp(optarg, "error") != 0) {
                return usageError("--fail-on takes error or warning", "");
            }
            warningsFail = strcmp(optarg, "warning") == 0;
            break;
        case json: asJson = true; break;
        case load: loadAsked = true; break;
        case loadTimeout: {
            char* end = nullptr;
            const long seconds = strtol(optarg, &end, 10);
            if (end == optarg || *end != '\0' || seconds < 1 || seconds > 86400) {
                return usageError("--load-timeout takes a number of seconds from 1 to 86400, not ", optarg);
            }
            loadSeconds = static_cast<int>(seconds);
            break;
        }
        case startToolkit: toolkitAsked = true; break;
        case ':':
            return usageError(optopt == explain       ? "--explain needs a TAG"
                              : optopt == loadTimeout ? "--load-timeout needs a number of seconds"
                                                      : "--fail-on takes error or warning",
                              "");
        default: return usageError("unknown option ", argv[at]);
        }
    }
    if (optind >= argc) return usageError("no LAUNCHER to explain", "");

    const doctor::Strings launchArgs(argv + optind, argv + argc);
    const doctor::Explanation explanation = doctor::explain(launchArgs, loadAsked, toolkitAsked, loadSeconds);
    if (asJson) {
        doctor::writeJson(explanation);
    } else {
        const bool colour = isatty(STDOUT_FILENO) && getenv("NO_COLOR") == nullptr;
        doctor::writeText(explanation, colour);
    }
    fflush(stdout);
    return doctor::exitStatus(explanation, warningsFail);
}
