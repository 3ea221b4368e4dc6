// SPDX-License-Identifier: MIT
// The sweeps' installations, the reading of a launch's ending, and the
// accepted endings that both sweeps share. A point's record and
// tally files are removed as soon as they are read, so a sweep of tens of
// thousands of launches keeps only its counts.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>

#include "corvanePlatform.h"
#include "sweepCases.h"

namespace sweep {

const char* const installationTitles[5] = {"merged_launch", "library_not_located", "library_without_run",
                                           "plugins_1000", "config_10000"};

namespace {

// The record lines of the calls' vectors and paths. Other lines, such as the
// locale run saw, and any that a later recording library adds, are left out
// of every comparison: the sweeps check what the launcher hands over.
bool isKnownRecordLine(const std::string& line) {
    static const char* const tags[] = {"call", "arg", "argnull", "end", "library", "vm", "vmarg"};
    const std::string tag = line.substr(0, line.find(' '));
    return std::find_if(std::begin(tags), std::end(tags), [&](const char* t) { return tag == t; }) != std::end(tags);
}

std::string knownRecordLines(const std::string& text) {
    std::string known;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (isKnownRecordLine(line)) known += line + "\n";
    }
    return known;
}

std::string shown(const std::string& text) {
    const size_t limit = 240;
    std::string result = ::testing::PrintToString(text.substr(0, limit));
    if (text.size() > limit) result += "... [" + std::to_string(text.size()) + " bytes]";
    return result;
}

// The fragment's name without its '_' and version: the fragment prefix and the platform's word.
std::string fragmentPrefix() {
    const std::string fragment = CORVANE_FRAGMENT;
    return fragment.substr(0, fragment.rfind('_'));
}

// The fragment prefix of another platform's build, which this one must pass over.
std::string otherPlatformPrefix() {
    return CORVANE_FRAGMENT_PREFIX CORVANE_OTHER_ARCH;
}

// The common part: a launcher and the recording companion library in the
// installed fragment, a points folder, and the launch started in root.
Installation base(const std::string& title, const std::string& programName, const std::string& companion) {
    Installation inst;
    inst.title = title;
    inst.root = support::makeTempRoot();
    const std::string app = inst.root + "/app";
    inst.program = app + "/" + programName;
    inst.library = app + "/plugins/" CORVANE_FRAGMENT "/" CORVANE_LIBRARY_FILE;
    inst.config = inst.program + ".ini";
    inst.argv = {inst.program, "--launcher.suppressErrors", "--record.exit=7"};
    inst.officialName = programName;
    inst.officialName[0] = static_cast<char>(inst.officialName[0] - 'a' + 'A');
    inst.outOfMemoryLine = programName + ": out of memory\n";
    support::makeDirs(inst.root + "/points");
    support::makeDirs(app + "/plugins/" CORVANE_FRAGMENT);
    support::copyFile(CORVANE_LAUNCHER, inst.program);
    if (!companion.empty()) support::copyFile(companion, inst.library);
    return inst;
}

// The launch reaches run, which returns the chosen 7.
support::Expected reachesRun(const Installation& inst, const Strings& runArgs,
                               std::optional<Strings> vmArgs = std::nullopt) {
    support::Expected expected = support::launched(inst.argv, inst.library, runArgs, std::move(vmArgs));
    expected.status = 7;
    return expected;
}

// Configuration file and command line both have arguments and -vmargs; the
// launcher is started by a relative name, so it reads the working directory.
Installation mergedLaunch() {
    Installation inst = base("merged_launch", "corvane", RECORDER_LIBRARY);
    support::writeFile(inst.config, "-Dfile=1\n# a comment\n\nfile arg  \r\n-vmargs\n-Xfile\n");
    inst.configRunArgs = {"-Dfile=1", "file arg"};
    inst.argv = {"app/corvane", "--launcher.suppressErrors", "--record.exit=7", "b", "-vmargs", "-Xcommand"};
    const Strings commandArgs{"--launcher.suppressErrors", "--record.exit=7", "b"};
    Strings run{inst.program};
    run.insert(run.end(), inst.configRunArgs.begin(), inst.configRunArgs.end());
    run.insert(run.end(), commandArgs.begin(), commandArgs.end());
    inst.expected = reachesRun(inst, run, Strings{"-Xcommand"});
    Strings plain{inst.program};
    plain.insert(plain.end(), commandArgs.begin(), commandArgs.end());
    inst.withoutConfig = reachesRun(inst, plain, Strings{"-Xcommand"});
    return inst;
}

// The fragment folder holds no library; the launcher has a name of its own,
// which its reports carry.
Installation libraryNotLocated() {
    Installation inst = base("library_not_located", "mira", "");
    support::writeFile(inst.root + "/app/plugins/" CORVANE_FRAGMENT "/corvane.txt", "");
    inst.expected = support::notLocated(inst.officialName);
    inst.withoutConfig = inst.expected;
    return inst;
}

// setInitialArgs is called, then the missing run is reported.
Installation libraryWithoutRun() {
    Installation inst = base("library_without_run", "corvane", RECORDER_WITHOUT_RUN);
    support::Expected expected;
    expected.status = 1;
    expected.err = support::entryReport(inst.officialName);
    expected.calls = {"setInitialArgs"};
    expected.initialArgs = inst.argv;
    expected.library = inst.library;
    inst.expected = expected;
    inst.withoutConfig = expected;
    return inst;
}

// 999 entries beside the installed fragment, none a better choice: lower
// fragments, lower archives whose kind must be asked for, the other word
// size's fragments and plain files.
Installation plugins1000() {
    Installation inst = base("plugins_1000", "corvane", RECORDER_LIBRARY);
    const std::string plugins = inst.root + "/app/plugins/";
    const std::string prefix = fragmentPrefix();
    const std::string other = otherPlatformPrefix();
    for (int i = 0; i < 250; ++i) {
        support::makeDirs(plugins + prefix + "_0.9." + std::to_string(i));
        support::writeFile(plugins + prefix + "_0." + std::to_string(i) + ".jar", "");
        support::makeDirs(plugins + other + "_9.0." + std::to_string(i));
        if (i < 249) support::writeFile(plugins + "notes" + std::to_string(i) + ".txt", "");
    }
    inst.expected = reachesRun(inst, inst.argv);
    inst.withoutConfig = inst.expected;
    return inst;
}

// The 10,000 lines of the large configuration file: comments, empty and
// blank lines, trailing blanks and CR LF among arguments, the second line's
// argument padded with pad bytes. The arguments go to args.
std::string configLines(size_t pad, Strings* args) {
    std::string text;
    args->clear();
    for (int i = 0; i < 10000; ++i) {
        if (i % 10 == 0) {
            text += "# comment " + std::to_string(i) + "\n";
        } else if (i % 10 == 5) {
            text += i % 20 == 5 ? "\n" : " \t\r\n";
        } else {
            const std::string arg = "-Dline" + std::to_string(i) + "=" + std::string(i % 40 + (i == 1 ? pad : 0), 'v');
            args->push_back(arg);
            text += arg + (i % 3 == 0 ? "  \r\n" : "\n");
        }
    }
    return text;
}

// True when, for each block size that stdio may read a file in (4 KiB to
// 64 KiB), the last whole block before the end of text ends inside an
// argument, with argument bytes on both sides of the cut.
bool blocksEndInsideArguments(const std::string& text) {
    for (size_t block = 4096; block <= 65536; block *= 2) {
        const size_t cut = (text.size() + 1) / block * block;
        if (cut == 0 || cut >= text.size()) return false;
        const size_t newline = text.rfind('\n', cut - 1);
        const size_t lineStart = newline == std::string::npos ? 0 : newline + 1;
        size_t argEnd = text.find('\n', cut);
        while (argEnd > lineStart && (text[argEnd - 1] == ' ' || text[argEnd - 1] == '\t' || text[argEnd - 1] == '\r')) {
            --argEnd;
        }
        if (text[lineStart] == '#' || cut <= lineStart || cut >= argEnd) return false;
    }
    return true;
}

// 10,000 lines. stdio reads a regular file in whole blocks, so a read that
// fails after the first one leaves the file cut at a block's end; the padding
// puts every such cut inside an argument, so that a launcher which kept the
// half-read line would hand run a truncated argument.
Installation config10000() {
    Installation inst = base("config_10000", "corvane", RECORDER_LIBRARY);
    std::string text;
    for (size_t pad = 0; !blocksEndInsideArguments(text = configLines(pad, &inst.configRunArgs)); ++pad) {
    }
    support::writeFile(inst.config, text);
    Strings run{inst.program};
    run.insert(run.end(), inst.configRunArgs.begin(), inst.configRunArgs.end());
    run.insert(run.end(), inst.argv.begin() + 1, inst.argv.end());
    inst.expected = reachesRun(inst, run);
    inst.withoutConfig = reachesRun(inst, inst.argv);
    return inst;
}

}  // namespace

Installation makeInstallation(const std::string& title) {
    if (title == "merged_launch") return mergedLaunch();
    if (title == "library_not_located") return libraryNotLocated();
    if (title == "library_without_run") return libraryWithoutRun();
    if (title == "plugins_1000") return plugins1000();
    if (title == "config_10000") return config10000();
    ADD_FAILURE() << "no installation " << title;
    return Installation();
}

void Sweep::SetUp() {
    inst = makeInstallation(GetParam());
    ASSERT_FALSE(inst.root.empty());
}

void Sweep::TearDown() {
    if (!inst.root.empty()) support::removeTree(inst.root);
}

std::string pointFile(const Installation& inst, char tag, size_t index) {
    std::string number = std::to_string(index);
    if (number.size() < 7) number.insert(0, 7 - number.size(), '0');
    return inst.root + "/points/" + tag + number;
}

support::Start launchStart(const Installation& inst, const std::string& recordPath, const Strings& wrapper,
                          const Strings& extraEnv) {
    support::Start start{inst.program, inst.argv, inst.root, {"PATH=/usr/bin:/bin", "CORVANE_RECORD=" + recordPath}};
    start.env.insert(start.env.end(), extraEnv.begin(), extraEnv.end());
    if (!wrapper.empty()) {
        start.file = wrapper[0];
        start.argv.insert(start.argv.begin(), wrapper.begin(), wrapper.end());
    }
    return start;
}

int pointTimeLimit(double cleanSeconds) {
    return std::max(pointFloorSeconds, static_cast<int>(std::ceil(cleanSeconds * pointBoundFactor)));
}

namespace {

Observed observeWithin(const support::Start& start, const std::string& recordPath, int timeLimit,
                       const support::Expected* check) {
    const support::Outcome outcome = support::runProgram(start, timeLimit);
    if (check != nullptr) support::expectOutcome(outcome, support::readRecord(recordPath), *check);
    return observed(outcome, recordPath, timeLimit);
}

}  // namespace

Observed observe(const Installation& inst, const support::Start& start, const std::string& recordPath,
                 const support::Expected* check) {
    return observeWithin(start, recordPath, inst.pointLimit, check);
}

Observed observeClean(Installation& inst, const support::Start& start, const std::string& recordPath,
                      const support::Expected* check) {
    const auto started = std::chrono::steady_clock::now();
    Observed o = observeWithin(start, recordPath, cleanLaunchLimit, check);
    inst.pointLimit = pointTimeLimit(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return o;
}

Observed observed(const support::Outcome& outcome, const std::string& recordPath, int timeLimit) {
    Observed o;
    o.outcome = outcome;
    o.record = knownRecordLines(support::readFile(recordPath));
    o.timeLimit = timeLimit;
    unlink(recordPath.c_str());
    return o;
}

bool sameEnding(const Observed& a, const Observed& b) {
    return a.outcome.status == b.outcome.status && a.outcome.timedOut == b.outcome.timedOut &&
           a.outcome.out == b.outcome.out && a.outcome.err == b.outcome.err && a.record == b.record;
}

bool endedNormally(const Observed& o) {
    return !o.outcome.timedOut && o.outcome.status >= 0 && o.outcome.status < 128;
}

bool noCall(const Observed& o) { return o.record.find("call ") == std::string::npos; }

namespace {

bool failedBeforeAnyCall(const Observed& o, const std::string& err) {
    return o.outcome.status == 1 && !o.outcome.timedOut && o.outcome.err == err && noCall(o) &&
           (o.outcome.out.empty() || support::isOneLine(o.outcome.out));
}

}  // namespace

bool isOutOfMemory(const Installation& inst, const Observed& o) { return failedBeforeAnyCall(o, inst.outOfMemoryLine); }

bool isLibraryReport(const Installation& inst, const Observed& o) {
    return failedBeforeAnyCall(o, support::libraryReport(inst.officialName));
}

std::string describe(const Observed& o) {
    std::ostringstream text;
    if (o.outcome.timedOut) text << "ran past " << o.timeLimit << " s";
    else if (o.outcome.status >= 128) text << "status " << o.outcome.status << " (signal " << o.outcome.status - 128 << "?)";
    else text << "status " << o.outcome.status;
    text << ", stdout " << shown(o.outcome.out) << ", stderr " << shown(o.outcome.err) << ", record "
         << shown(o.record);
    return text.str();
}

void Endings::add(const std::string& ending) {
    for (auto& entry : counts) {
        if (entry.first == ending) {
            ++entry.second;
            return;
        }
    }
    counts.emplace_back(ending, 1);
}

std::string Endings::summary(size_t points) const {
    std::string text = std::to_string(points) + " points";
    for (size_t i = 0; i < counts.size(); ++i) {
        text += (i == 0 ? ": " : ", ") + std::to_string(counts[i].second) + " " + counts[i].first;
    }
    return text;
}

void Endings::expectNoneUnexpected(const std::string& sweepName) const {
    if (unexpected.empty()) return;
    std::string shownPoints;
    for (size_t i = 0; i < unexpected.size() && i < 12; ++i) shownPoints += "\n  " + unexpected[i];
    ADD_FAILURE() << sweepName << ": " << unexpected.size() << " points ended in none of the defined ways; the first:"
                  << shownPoints;
}

}  // namespace sweep
