// SPDX-License-Identifier: MIT
// The system-call sweep: every file call that a launch makes (opens, reads,
// closes, the stat family, directory reads, getcwd, readlink) is failed in
// turn, one occurrence at a time, with strace's fault injection, and must end
// by a normal exit in a way the launch is defined to end. The occurrences
// come from a trace of the clean launch, which also names the file each one
// concerns; an ending is accepted only where that file explains it:
//   - the clean launch, for any call;
//   - the launch without its configuration file, when the call is on that
//     file (it could not be opened, or its first read failed);
//   - the configuration arguments cut after a complete line, when a later
//     read of that file failed: the lines read so far are kept;
//   - the library report with no entry point called, when the call is on the
//     plugins folder, a fragment or the library (unreadable, or not opened);
//   - the program path as given, when the call is the file test of the
//     program or reads the working directory: a program that the lookup
//     cannot confirm is used under the name it was started with;
//   - a section of the record missing, when the call is the recording
//     library's own open of its record: the library is outside the launcher,
//     and run's status still shows that run was entered;
//   - outside the launcher: a failure in the dynamic loader's start-up that
//     ends an empty program of the same build in the same way.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "sweepCases.h"

namespace sweep {
namespace {

// The file calls, under the names of either word size; a clean trace shows
// which of them this build makes. A call that names a path is refused
// permission (EACCES), one on an open descriptor gets an I/O error (EIO).
struct FileCall {
    const char* name;
    bool onDescriptor;  // the call works on a descriptor, never on a path
};

const FileCall fileCalls[] = {
    {"open", false},       {"openat", false},    {"read", true},       {"pread64", true},
    {"close", true},       {"stat", false},      {"lstat", false},     {"fstat", true},
    {"newfstatat", false}, {"statx", false},     {"stat64", false},    {"lstat64", false},
    {"fstat64", true},     {"fstatat64", false}, {"getdents", true},   {"getdents64", true},
    {"getcwd", false},     {"readlink", false},  {"readlinkat", false},
};

std::string traceSet() {
    std::string names;
    for (const FileCall& call : fileCalls) names += (names.empty() ? "" : ",") + std::string(call.name);
    return names;
}

const FileCall* findCall(const std::string& name) {
    for (const FileCall& call : fileCalls) {
        if (name == call.name) return &call;
    }
    return nullptr;
}

// One call of the clean launch's trace.
struct Occurrence {
    std::string call;     // the system call's name
    size_t number = 0;    // its place among the calls of that name, from 1
    std::string subject;  // the file it concerns, as the trace names it
    const char* error = "EIO";  // the errno it is failed with
};

// Reads the calls out of a trace written with -y: "PID name(args) = result".
// The subject is the call's path, or for a call on a descriptor (also a stat
// call with an empty path) the descriptor's file, which -y shows in <...>.
std::vector<Occurrence> parseTrace(const std::string& text) {
    std::vector<Occurrence> occurrences;
    std::map<std::string, size_t> seen;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // strace pads the process id with blanks.
        const size_t name = line.find_first_not_of(' ', line.find(' '));
        const size_t paren = line.find('(');
        if (name == std::string::npos || paren == std::string::npos || paren < name) continue;
        const FileCall* call = findCall(line.substr(name, paren - name));
        if (call == nullptr) continue;
        Occurrence o;
        o.call = call->name;
        o.number = ++seen[o.call];
        const size_t quote = line.find('"', paren);
        const bool emptyPath = quote != std::string::npos && line.compare(quote, 2, "\"\"") == 0;
        if (o.call == "getcwd") {
            o.subject = "the working directory";
            o.error = "EACCES";
        } else if (call->onDescriptor || emptyPath) {
            const size_t open = line.find('<', paren);
            const size_t close = line.find('>', open);
            if (open != std::string::npos && close != std::string::npos) o.subject = line.substr(open + 1, close - open - 1);
        } else {
            o.error = "EACCES";
            if (quote != std::string::npos) o.subject = line.substr(quote + 1, line.find('"', quote + 1) - quote - 1);
        }
        occurrences.push_back(o);
    }
    return occurrences;
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); !from.empty() && at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// strace in front of a program: quiet, its own trace thrown away, one failure injected.
Strings injecting(const Occurrence& o) {
    return {STRACE, "-f", "-q", "-o", "/dev/null", "-e", "trace=" + o.call,
            "-e", "inject=" + o.call + ":error=" + o.error + ":when=" + std::to_string(o.number), "--"};
}

Strings splitLines(const std::string& text) {
    Strings result;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) result.push_back(line);
    return result;
}

// The record's sections: each starts at a "call" line.
Strings sections(const std::string& record) {
    Strings result;
    std::istringstream lines(record);
    std::string line;
    while (std::getline(lines, line)) {
        if (startsWith(line, "call ") || result.empty()) result.emplace_back();
        result.back() += line + "\n";
    }
    return result;
}

// True when record is clean with exactly one whole section missing.
bool missesOneSection(const std::string& record, const std::string& clean) {
    const Strings have = sections(record), all = sections(clean);
    if (have.size() + 1 != all.size()) return false;
    for (size_t skipped = 0; skipped < all.size(); ++skipped) {
        Strings rest = all;
        rest.erase(rest.begin() + static_cast<long>(skipped));
        if (rest == have) return true;
    }
    return false;
}

// True when record is clean with run's vector holding only the first k of the
// configuration arguments, k smaller than all of them.
bool hasConfigCutAfterALine(const std::string& record, const std::string& clean, const Strings& configRunArgs) {
    const Strings have = splitLines(record), all = splitLines(clean);
    const size_t m = configRunArgs.size();
    if (have.size() >= all.size() || all.size() - have.size() > m) return false;
    const size_t dropped = all.size() - have.size();
    const auto run = std::find_if(all.begin(), all.end(), [](const std::string& l) { return startsWith(l, "call run "); });
    if (run == all.end() || static_cast<size_t>(all.end() - run) < 2 + m) return false;
    const size_t r = static_cast<size_t>(run - all.begin());
    const int count = std::stoi(run->substr(9));
    Strings expected(all.begin(), run);
    expected.push_back("call run " + std::to_string(count - static_cast<int>(dropped)));
    expected.insert(expected.end(), all.begin() + static_cast<long>(r + 1), all.begin() + static_cast<long>(r + 2 + m - dropped));
    expected.insert(expected.end(), all.begin() + static_cast<long>(r + 2 + m), all.end());
    return expected == have;
}

class SyscallSweep : public Sweep {
protected:
    void SetUp() override {
#if SANITIZED_BUILD
        GTEST_SKIP() << "the sanitizer run-time makes file calls of its own at start-up and owns the process's end; "
                        "the x86 and x86_64 builds run this sweep";
#endif
        if (!std::string(EMULATED_REASON).empty()) GTEST_SKIP() << "strace's fault injection: " << EMULATED_REASON;
        if (std::string(STRACE).empty()) GTEST_SKIP() << "strace is not installed (tools/setup.sh installs it)";
        support::Start probe{STRACE, {STRACE, "-q", "-o", "/dev/null", "--", "/bin/true"}, "/", {"PATH=/usr/bin:/bin"}};
        const support::Outcome outcome = support::runProgram(probe, cleanLaunchLimit);
        if (outcome.status != 0) GTEST_SKIP() << "strace cannot trace here (ptrace not permitted?): " << outcome.err;
        Sweep::SetUp();
    }

    // What the points' endings are judged against.
    struct References {
        Observed clean;                             // the launch as it is
        Observed withoutConfig;                     // the launch without its configuration file
        Observed programAsGiven;                    // the launch under the name it was started with
        bool startedRelative = false;               // the launch starts the launcher by a relative name
        std::string cleanRecord;                    // the clean launch's record, as its trace names it
        std::map<std::string, size_t> emptyCalls;   // calls of each name in the empty program's start-up
    };

    // The ending of a point whose call the launcher saw fail, when the file
    // the call concerns explains it; "" otherwise.
    std::string explainedEnding(const Occurrence& point, const Observed& o, const References& refs) const {
        const Observed& clean = refs.clean;
        const bool sameStreams = o.outcome.status == clean.outcome.status && o.outcome.out == clean.outcome.out &&
                                 o.outcome.err == clean.outcome.err;
        const bool onConfig = point.subject == inst.config;
        const bool onPlugins = startsWith(point.subject, inst.root + "/app/plugins") ||
                               startsWith(point.subject, "app/plugins");
        const bool onProgram = point.subject == inst.program || point.call == "getcwd";
        const bool isRead = point.call == "read" || point.call == "pread64";
        if (!endedNormally(o)) return "";
        if (sameEnding(o, clean)) return "clean";
        if (onConfig && sameEnding(o, refs.withoutConfig)) return "without configuration";
        if (onConfig && isRead && sameStreams && hasConfigCutAfterALine(o.record, clean.record, inst.configRunArgs)) {
            return "configuration cut after a line";
        }
        if (onPlugins && isLibraryReport(inst, o)) return "report";
        if (onProgram && refs.startedRelative && sameEnding(o, refs.programAsGiven)) return "program path as given";
        if (point.subject == refs.cleanRecord && point.call == "openat" && sameStreams &&
            missesOneSection(o.record, clean.record)) {
            return "record section lost";
        }
        return "";
    }

    // True when the point lies in the loader's start-up and the empty program
    // ends the same way with the same call failed.
    bool endsAsEmptyProgram(const Occurrence& point, const Observed& o, const References& refs) const {
        const auto count = refs.emptyCalls.find(point.call);
        if (count == refs.emptyCalls.end() || point.number > count->second || !noCall(o)) return false;
        support::Start empty{STRACE, injecting(point), inst.root, {"PATH=/usr/bin:/bin"}};
        empty.argv.push_back(EMPTY_PROGRAM);
        const support::Outcome e = support::runProgram(empty, inst.pointLimit);
        // The loader names the program in its messages.
        const auto unnamed = [](const std::string& text, const std::string& name) {
            return replaceAll(text, name, "<program>");
        };
        const std::string& received = inst.argv[0];
        return !e.timedOut && !o.outcome.timedOut && e.status == o.outcome.status &&
               unnamed(e.out, EMPTY_PROGRAM) == unnamed(o.outcome.out, received) &&
               unnamed(e.err, EMPTY_PROGRAM) == unnamed(o.outcome.err, received);
    }
};

TEST_P(SyscallSweep, EveryFailedFileCallEndsAsDefined) {
    // The clean launch, traced, and the empty program's start-up, traced the same way.
    const std::string trace = pointFile(inst, 'T', 0);
    const Strings tracing{STRACE, "-f", "-q", "-y", "-o", trace, "-e", "trace=" + traceSet(), "--"};
    References refs;
    refs.cleanRecord = pointFile(inst, 'c', 0);
    refs.clean = observeClean(inst, launchStart(inst, refs.cleanRecord, tracing), refs.cleanRecord, &inst.expected);
    const std::vector<Occurrence> occurrences = parseTrace(support::readFile(trace));
    ASSERT_FALSE(occurrences.empty()) << "the clean trace shows no file call: " << support::readFile(trace);

    support::Start emptyStart{STRACE, tracing, inst.root, {"PATH=/usr/bin:/bin"}};
    emptyStart.argv.push_back(EMPTY_PROGRAM);
    ASSERT_EQ(support::runProgram(emptyStart, inst.pointLimit).status, 0);
    for (const Occurrence& o : parseTrace(support::readFile(trace))) refs.emptyCalls[o.call] = o.number;

    const std::string hidden = inst.config + ".away";
    const bool hasConfig = rename(inst.config.c_str(), hidden.c_str()) == 0;
    refs.withoutConfig = observe(inst, launchStart(inst, refs.cleanRecord), refs.cleanRecord, &inst.withoutConfig);
    if (hasConfig) {
        ASSERT_EQ(rename(hidden.c_str(), inst.config.c_str()), 0);
    }
    if (HasFailure()) return;

    // The program under the name it was started with: the clean record with
    // run's first entry and the library path as the received name gives them.
    const std::string& received = inst.argv[0];
    refs.startedRelative = received[0] != '/';
    refs.programAsGiven = refs.clean;
    if (refs.startedRelative) {
        std::string& record = refs.programAsGiven.record;
        record = replaceAll(record, "\nlibrary " + inst.root + "/", "\nlibrary ");
        record = replaceAll(record, "\narg " + inst.program + "\n", "\narg " + received + "\n");
    }

    const auto started = std::chrono::steady_clock::now();
    std::vector<support::Start> starts;
    for (size_t i = 0; i < occurrences.size(); ++i) {
        starts.push_back(launchStart(inst, pointFile(inst, 'p', i), injecting(occurrences[i])));
    }
    const std::vector<support::Outcome> outcomes = support::runPrograms(starts, inst.pointLimit);
    std::vector<std::string> endingOf(occurrences.size()), problemOf(occurrences.size());
    for (size_t i = 0; i < occurrences.size(); ++i) {
        const Occurrence& point = occurrences[i];
        const Observed o = observed(outcomes[i], pointFile(inst, 'p', i), inst.pointLimit);
        endingOf[i] = explainedEnding(point, o, refs);
        if (endingOf[i].empty() && endsAsEmptyProgram(point, o, refs)) endingOf[i] = "outside the launcher";
        if (endingOf[i].empty()) problemOf[i] = describe(o);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    Endings endings;
    std::map<std::string, size_t> perCall;
    for (size_t i = 0; i < occurrences.size(); ++i) {
        const Occurrence& point = occurrences[i];
        const std::string name = point.call + " #" + std::to_string(point.number) + " " + point.error;
        ++perCall[point.call];
        if (!problemOf[i].empty()) {
            endings.unexpected.push_back(name + " (" + point.subject + "): " + problemOf[i]);
            continue;
        }
        endings.add(endingOf[i]);
        if (endingOf[i] == "outside the launcher") {
            std::cout << "outside the launcher: " << name << ": dynamic loader (" << point.subject
                      << "), ends an empty program the same way" << std::endl;
        }
    }
    std::string calls;
    for (const auto& [call, count] : perCall) calls += (calls.empty() ? "" : ", ") + call + " " + std::to_string(count);
    const std::string sweepName = "system-call sweep " + inst.title;
    std::cout << sweepName << ": " << endings.summary(occurrences.size()) << " (" << seconds << " s, each launch bounded at "
              << inst.pointLimit << " s); injected: " << calls << std::endl;
    endings.expectNoneUnexpected(sweepName);
}

INSTANTIATE_TEST_SUITE_P(Hardening, SyscallSweep, ::testing::ValuesIn(installationTitles), ByInstallation());

}  // namespace
}  // namespace sweep
