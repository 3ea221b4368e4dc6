// SPDX-License-Identifier: MIT
// The allocation sweep: every allocation that a launch makes is failed in
// turn, once (the N-th alone) and from the N-th on (it and every later one),
// with the failing allocator preloaded into the launcher, which is started
// directly so no other program's loader sees the preload. Each point must end
// by a normal exit in one of the ways the launch is defined to end. When the
// failed allocation is the launcher's own call, only the out-of-memory line
// with no entry point called will do. When it is made inside the C library or
// the loader, which report it as their call's failure, the launch may end as
// the clean launch; as the launch without its configuration file (the file
// could not be opened); or with the library report and no entry point called
// (a folder could not be read, or the library not opened); and, when every
// later allocation fails too, with the out-of-memory line. The recording library makes no allocation, so a point that reached run keeps
// the clean record.
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <vector>

#include <gtest/gtest.h>

#include "sweepCases.h"

namespace sweep {
namespace {

// What one point came to: the name of its ending, or what went wrong.
struct PointResult {
    std::string ending;
    std::string problem;
};

// Reads a file and removes it; "" when there is none.
std::string takeFile(const std::string& path) {
    std::string text = support::readFile(path);
    unlink(path.c_str());
    return text;
}

// The failing allocator's settings as environment entries, each of a fixed
// length, so that every point's environment is the same size as the clean one.
Strings allocatorEnv(const std::string& tally, size_t failAt, bool fromThereOn) {
    std::string number = std::to_string(failAt);
    number.insert(0, 7 - std::min<size_t>(7, number.size()), '0');
    return {"LD_PRELOAD=" FAILING_ALLOCATOR, "CORVANE_FAIL_ALLOC_AT=" + number,
            std::string("CORVANE_FAIL_ALLOC_FROM=") + (fromThereOn ? "1" : "0"), "CORVANE_FAIL_ALLOC_TALLY=" + tally};
}

// The number of allocations of a clean run from its tally, or 0.
size_t allocationsOf(const std::string& tally) {
    unsigned long allocations = 0, failures = 0;
    if (sscanf(tally.c_str(), "allocations %lu failures %lu", &allocations, &failures) != 2 || failures != 0) return 0;
    return allocations;
}

// The points of a sweep over count allocations. Natively every one. Under the
// emulator a launch costs ten to twenty times its native time, and a launch that
// reads a long configuration file or a full plugins folder makes thousands
// of allocations, nearly all of them the same step again for the next line or
// entry; there the sweep takes the first and the last 200, where the
// launch's distinct steps lie (start-up, options, the first lines and
// entries; the search's end, the loading and the calls), and every 50th point
// between them.
std::vector<size_t> sweepPoints(size_t count) {
    const bool sampled = !std::string(EMULATED_REASON).empty();
    const size_t edge = 200, stride = 50;
    std::vector<size_t> points;
    for (size_t failAt = 1; failAt <= count; ++failAt) {
        if (!sampled || failAt <= edge || failAt + edge > count || failAt % stride == 0) points.push_back(failAt);
    }
    return points;
}

class AllocationSweep : public Sweep {
protected:
    void SetUp() override {
#if SANITIZED_BUILD
        GTEST_SKIP() << "AddressSanitizer owns malloc, calloc and realloc in this build, so the failing allocator "
                        "cannot take their place; the x86 and x86_64 builds run this sweep";
#endif
        Sweep::SetUp();
    }

    // How a point whose allocation failAt was failed ended, by its tally and outcome.
    PointResult judge(const Observed& o, const std::string& tally, size_t failAt, bool fromThereOn,
                      const Observed& clean, const Observed& withoutConfig) const {
        const std::string failed = "failed " + std::to_string(failAt) + " ";
        if (!endedNormally(o)) return {"", describe(o)};
        if (tally.rfind(failed, 0) != 0) {
            return {"", "the launch never made this allocation: tally " + ::testing::PrintToString(tally)};
        }
        if (tally.rfind(failed + "program\n", 0) == 0) {
            // The launcher's own call: its checked helper must end the launch.
            if (isOutOfMemory(inst, o)) return {"out-of-memory", ""};
            return {"", "the launcher's own call: " + describe(o)};
        }
        if (sameEnding(o, clean)) return {"clean", ""};
        if (sameEnding(o, withoutConfig)) return {"without configuration", ""};
        // The C library's own failure keeps the handling its call's failure
        // has; only when the launcher's later allocations fail too may the
        // launch end out of memory.
        if (fromThereOn && isOutOfMemory(inst, o)) return {"out-of-memory", ""};
        if (isLibraryReport(inst, o)) return {"report", ""};
        return {"", "a library's call: " + describe(o)};
    }

    // Where a point's record and tally go.
    std::string recordOf(char tag, size_t index) const { return pointFile(inst, tag, index); }
    std::string tallyOf(char tag, size_t index) const {
        return pointFile(inst, static_cast<char>(tag - 'a' + 'A'), index);
    }
    // The installation's launch with the failing allocator.
    support::Start startWith(char tag, size_t index, size_t failAt, bool fromThereOn) const {
        return launchStart(inst, recordOf(tag, index), {}, allocatorEnv(tallyOf(tag, index), failAt, fromThereOn));
    }
    // Runs it alone, checked against check when that is given.
    Observed launchWith(char tag, size_t index, size_t failAt, bool fromThereOn, std::string* tally,
                        const support::Expected* check = nullptr) {
        Observed o = observe(startWith(tag, index, failAt, fromThereOn), recordOf(tag, index), check);
        *tally = takeFile(tallyOf(tag, index));
        return o;
    }
};

TEST_P(AllocationSweep, EveryFailedAllocationEndsAsDefined) {
    std::string tally;
    const Observed clean = launchWith('c', 0, 0, false, &tally, &inst.expected);
    const size_t count = allocationsOf(tally);
    ASSERT_GT(count, 0u) << "the clean launch left no tally: " << ::testing::PrintToString(tally);

    // The launch without its configuration file, as the launcher itself makes it.
    const std::string hidden = inst.config + ".away";
    const bool hasConfig = rename(inst.config.c_str(), hidden.c_str()) == 0;
    std::string ignored;
    const Observed withoutConfig = launchWith('c', 1, 0, false, &ignored, &inst.withoutConfig);
    if (hasConfig) {
        ASSERT_EQ(rename(hidden.c_str(), inst.config.c_str()), 0);
    }
    if (HasFailure()) return;

    const std::vector<size_t> points = sweepPoints(count);
    if (points.size() < count) {
        std::cout << "allocation sweep " << inst.title << ": " << points.size() << " of " << count
                  << " points (the first and last 200, every 50th between), since a launch under the emulator "
                     "costs ten to twenty times its native time"
                  << std::endl;
    }
    for (const bool fromThereOn : {false, true}) {
        const char* mode = fromThereOn ? "from-N-on" : "once";
        const auto started = std::chrono::steady_clock::now();
        const char tag = fromThereOn ? 'f' : 'o';
        std::vector<support::Start> starts;
        for (const size_t failAt : points) starts.push_back(startWith(tag, failAt, failAt, fromThereOn));
        const std::vector<support::Outcome> outcomes = support::runPrograms(starts, pointTimeLimit);
        std::vector<PointResult> results(points.size());
        for (size_t i = 0; i < points.size(); ++i) {
            const Observed o = observed(outcomes[i], recordOf(tag, points[i]));
            results[i] = judge(o, takeFile(tallyOf(tag, points[i])), points[i], fromThereOn, clean, withoutConfig);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

        Endings endings;
        for (size_t i = 0; i < points.size(); ++i) {
            if (results[i].problem.empty()) endings.add(results[i].ending);
            else endings.unexpected.push_back("allocation " + std::to_string(points[i]) + ": " + results[i].problem);
        }
        const std::string name = "allocation sweep " + inst.title + ", " + mode;
        std::cout << name << ": " << endings.summary(points.size()) << " (" << seconds << " s)" << std::endl;
        endings.expectNoneUnexpected(name);
    }
}

INSTANTIATE_TEST_SUITE_P(Hardening, AllocationSweep, ::testing::ValuesIn(installationTitles), ByInstallation());

}  // namespace
}  // namespace sweep
