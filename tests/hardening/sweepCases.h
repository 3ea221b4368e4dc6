// SPDX-License-Identifier: MIT
// Shared by the allocation-failure sweep and the system-call-failure sweep:
// the installations they launch thousands of times, what a launch ended
// with, and the outcomes every point may end in. The points of one
// installation run many at a time through support::runPrograms.
#ifndef CORVANE_SWEEP_CASES_H
#define CORVANE_SWEEP_CASES_H

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher.h"

namespace sweep {

using support::Strings;

// A point counts as hung when it runs past ten times the clean launch of the
// same run, and never before pointFloorSeconds: the bound grows with a slow or
// busy machine, so that only a launch that does not end runs into it. The
// points run many at a time and the clean launch alone, so the floor is the
// tests' bound for any hung program, far above a loaded machine's launch.
const int pointFloorSeconds = support::hangSeconds;
const int pointBoundFactor = 10;
// The clean launch, measured before any point, has one generous bound.
const int cleanLaunchLimit = 120;

// The seconds a point may run when the clean launch took cleanSeconds.
int pointTimeLimit(double cleanSeconds);

// One real installation in its own temporary folder, the launch the sweeps
// repeat in it, and the outcomes that launch is defined to have.
struct Installation {
    std::string title;              // names the installation in test names and summaries
    std::string root;               // canonical temporary folder; every launch starts here
    std::string program;            // the installed launcher, absolute
    std::string library;            // the installed companion library, absolute
    std::string config;             // the launcher configuration file; it need not exist
    Strings configRunArgs;          // the configuration arguments that reach run's vector, in order
    Strings argv;                   // the vector the launcher receives
    std::string officialName;       // the name in the library report
    std::string outOfMemoryLine;    // the launcher's whole standard error after a failed allocation
    support::Expected expected;       // the launch as it is
    support::Expected withoutConfig;  // the launch once the configuration file is gone
    int pointLimit = pointFloorSeconds;  // seconds a point may run; observeClean sets it
};

// The installations, by title: merged_launch, library_not_located,
// library_without_run, plugins_1000, config_10000.
extern const char* const installationTitles[5];

// Builds the installation of that title below a new temporary folder.
Installation makeInstallation(const std::string& title);

// Names the tests of a sweep after their installations.
struct ByInstallation {
    std::string operator()(const ::testing::TestParamInfo<const char*>& info) const { return info.param; }
};

// A fixture for one installation per test, removed afterwards.
class Sweep : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override;
    void TearDown() override;
    Installation inst;
};

// What one launch ended with.
struct Observed {
    support::Outcome outcome;
    std::string record;  // the record's lines that the checks know, in order; "" without a record
    int timeLimit = 0;   // the seconds the launch was given
};

// Where the record (or any other file) of a point goes: <root>/points/<tag><index>,
// every such path of the same length, so the launches differ in nothing else.
std::string pointFile(const Installation& inst, char tag, size_t index);

// The installation's launch with its record at recordPath, started through
// wrapper (a program and its leading arguments) when wrapper is not empty;
// extraEnv entries are NAME=value.
support::Start launchStart(const Installation& inst, const std::string& recordPath, const Strings& wrapper = {},
                          const Strings& extraEnv = {});

// Runs start with the installation's point limit, reads its record and
// removes it. When check is given, the launch is also checked in full against it.
Observed observe(const Installation& inst, const support::Start& start, const std::string& recordPath,
                 const support::Expected* check = nullptr);
// The same for the clean launch, which comes first: how long it took sets
// the installation's point limit.
Observed observeClean(Installation& inst, const support::Start& start, const std::string& recordPath,
                      const support::Expected* check);
// What a launch that has ended within timeLimit seconds came to, with its
// record at recordPath, which is removed.
Observed observed(const support::Outcome& outcome, const std::string& recordPath, int timeLimit);

// Same status, both streams and the same record.
bool sameEnding(const Observed& a, const Observed& b);
// Ended by exit, in time, with a status that no signal gives.
bool endedNormally(const Observed& o);
// True when the record shows no entry point called.
bool noCall(const Observed& o);
// The launcher's out-of-memory line, status 1, no entry point called;
// standard output empty or the loader's one line printed before.
bool isOutOfMemory(const Installation& inst, const Observed& o);
// The library report, status 1, no entry point called, standard output empty
// or the loader's one line.
bool isLibraryReport(const Installation& inst, const Observed& o);

// A short account of an ending for failure messages.
std::string describe(const Observed& o);


// How the points of one sweep ended: a count per ending, in the order first
// seen, and the points that ended in none of the accepted ways.
struct Endings {
    std::vector<std::pair<std::string, size_t>> counts;
    std::vector<std::string> unexpected;

    void add(const std::string& ending);
    // "<points> points: 2100 clean, 40 out-of-memory, 3 report"
    std::string summary(size_t points) const;
    // Fails the test when a point ended otherwise, showing the first ones.
    void expectNoneUnexpected(const std::string& sweepName) const;
};

}  // namespace sweep

#endif
