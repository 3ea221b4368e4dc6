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
// later allocation fails too, with the out-of-memory line. The recording
// library makes no allocation, so a point that reached run keeps the clean
// record.
//
// Under emulation a launch costs many times a native one, so there the
// sweep of a large launch fails a fixed sample of its allocations (see
// sweptPoints) and leaves a note of them for the test command to print; the
// native builds fail every one.
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <random>
#include <set>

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

// The sample of a large sweep under emulation: the first and the last
// sampleEdge allocations, every k-th one, and sampleDrawn more drawn with a
// fixed seed, so that every run fails the same ones. A launch that reads a
// long configuration file or a full plugins folder makes thousands of
// allocations, nearly all of them the same step again for the next line or
// entry; its distinct steps lie at its ends (start-up, options, the first
// lines and entries; the search's end, the loading and the calls), which a
// plain launch's whole count fits in. A launch with at most sampleAbove
// allocations is swept in full everywhere.
const size_t sampleAbove = 1000;  // more than the two edges together
const size_t sampleEdge = 250;
const size_t sampleStrideShare = 300;  // about this many points fall on the stride
const size_t sampleDrawn = 100;
const unsigned sampleSeed = 20261218;

// Which allocations of a launch with count of them a sweep fails, in order.
struct SweptPoints {
    std::vector<size_t> points;  // from 1 to count
    std::string rule;            // "" for all of them, else how they were chosen and the drawn ones
};

SweptPoints sweptPoints(size_t count, bool sample) {
    SweptPoints swept;
    if (!sample || count <= sampleAbove) {
        for (size_t point = 1; point <= count; ++point) swept.points.push_back(point);
        return swept;
    }
    const size_t stride = (count + sampleStrideShare - 1) / sampleStrideShare;
    std::set<size_t> chosen;
    for (size_t point = 1; point <= sampleEdge; ++point) {
        chosen.insert(point);
        chosen.insert(count + 1 - point);
    }
    for (size_t point = stride; point <= count; point += stride) chosen.insert(point);
    // The generator's own output, which the standard fixes, not a
    // distribution, whose results differ between libraries.
    std::mt19937 draw(sampleSeed);
    std::set<size_t> drawn;
    for (size_t i = 0; i < sampleDrawn; ++i) drawn.insert(draw() % count + 1);
    chosen.insert(drawn.begin(), drawn.end());
    swept.points.assign(chosen.begin(), chosen.end());
    swept.rule = "1 to " + std::to_string(sampleEdge) + " and " + std::to_string(count + 1 - sampleEdge) + " to " +
                 std::to_string(count) + ", the multiples of " + std::to_string(stride) + ", and " +
                 std::to_string(drawn.size()) + " drawn with seed " + std::to_string(sampleSeed) + ":";
    for (const size_t point : drawn) swept.rule += " " + std::to_string(point);
    return swept;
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
        Observed o = observe(inst, startWith(tag, index, failAt, fromThereOn), recordOf(tag, index), check);
        *tally = takeFile(tallyOf(tag, index));
        return o;
    }

    // Leaves the test command a note of a sampled sweep: which points, and why.
    void noteSample(const SweptPoints& swept, size_t count) const {
        support::makeDirs(TEST_NOTES);
        support::writeFile(std::string(TEST_NOTES) + "/allocation-sweep-" + inst.title + ".txt",
                           "allocation sweep " + inst.title + ": " + std::to_string(swept.points.size()) + " of " +
                               std::to_string(count) + " allocations failed, each once and from there on (" +
                               swept.rule + "), since this build runs under an emulator, where a launch costs many "
                               "times a native one; the native builds fail every allocation\n");
    }
};

TEST_P(AllocationSweep, EveryFailedAllocationEndsAsDefined) {
    const Observed clean = observeClean(inst, startWith('c', 0, 0, false), recordOf('c', 0), &inst.expected);
    const std::string tally = takeFile(tallyOf('c', 0));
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

    const SweptPoints swept = sweptPoints(count, !std::string(EMULATED_REASON).empty());
    if (!swept.rule.empty()) noteSample(swept, count);
    const size_t points = swept.points.size();
    for (const bool fromThereOn : {false, true}) {
        const char* mode = fromThereOn ? "from-N-on" : "once";
        const auto started = std::chrono::steady_clock::now();
        const char tag = fromThereOn ? 'f' : 'o';
        std::vector<support::Start> starts;
        for (const size_t failAt : swept.points) starts.push_back(startWith(tag, failAt, failAt, fromThereOn));
        const std::vector<support::Outcome> outcomes = support::runPrograms(starts, inst.pointLimit);
        std::vector<PointResult> results(points);
        for (size_t i = 0; i < points; ++i) {
            const size_t failAt = swept.points[i];
            const Observed o = observed(outcomes[i], recordOf(tag, failAt), inst.pointLimit);
            results[i] = judge(o, takeFile(tallyOf(tag, failAt)), failAt, fromThereOn, clean, withoutConfig);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

        Endings endings;
        for (size_t i = 0; i < points; ++i) {
            if (results[i].problem.empty()) endings.add(results[i].ending);
            else endings.unexpected.push_back("allocation " + std::to_string(swept.points[i]) + ": " + results[i].problem);
        }
        const std::string name = "allocation sweep " + inst.title + ", " + mode;
        std::cout << name << ": " << endings.summary(points) << " ("
                  << (points < count ? "sampled from " + std::to_string(count) + " allocations, " : "") << seconds
                  << " s, each launch bounded at " << inst.pointLimit << " s)" << std::endl;
        endings.expectNoneUnexpected(name);
    }
}

INSTANTIATE_TEST_SUITE_P(Hardening, AllocationSweep, ::testing::ValuesIn(installationTitles), ByInstallation());

// A point's bound is ten times the clean launch, rounded up to whole
// seconds, and never below the floor.
TEST(SweepBound, GrowsWithTheCleanLaunchAboveTheFloor) {
    const struct {
        double cleanSeconds;
        int limit;
    } cases[] = {{0.0, pointFloorSeconds},
                 {0.003, pointFloorSeconds},
                 {pointFloorSeconds / 10.0, pointFloorSeconds},
                 {pointFloorSeconds / 10.0 + 0.01, pointFloorSeconds + 1},
                 {pointFloorSeconds / 5.0, pointFloorSeconds * 2},
                 {31.05, 311}};
    for (const auto& c : cases) EXPECT_EQ(pointTimeLimit(c.cleanSeconds), c.limit) << c.cleanSeconds << " s";
}

// The sample keeps both ends and the stride, stays within the launch's
// allocations and in order, and is the same in every run; without sampling,
// or for a small launch, every allocation is failed.
TEST(SweepSample, ChoosesTheSamePointsWithinTheLaunch) {
    struct Case {
        size_t count;
        bool sample;
        bool sampled;  // fewer points than allocations
    };
    const Case cases[] = {
        {.count = 8123, .sample = false, .sampled = false},
        {.count = sampleAbove, .sample = true, .sampled = false},
        {.count = sampleAbove + 1, .sample = true, .sampled = true},
        {.count = 1187, .sample = true, .sampled = true},
        {.count = 8123, .sample = true, .sampled = true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + (c.sample ? " sampled" : " in full"));
        const SweptPoints swept = sweptPoints(c.count, c.sample);
        EXPECT_EQ(swept.points, sweptPoints(c.count, c.sample).points);
        ASSERT_FALSE(swept.points.empty());
        EXPECT_EQ(swept.points.front(), 1u);
        EXPECT_EQ(swept.points.back(), c.count);
        const auto notIncreasing = [](size_t a, size_t b) { return a >= b; };
        EXPECT_EQ(std::adjacent_find(swept.points.begin(), swept.points.end(), notIncreasing), swept.points.end())
            << "points not strictly increasing";
        if (!c.sampled) {
            EXPECT_EQ(swept.points.size(), c.count);
            EXPECT_EQ(swept.rule, "");
            continue;
        }
        const size_t stride = (c.count + sampleStrideShare - 1) / sampleStrideShare;
        const std::set<size_t> chosen(swept.points.begin(), swept.points.end());
        std::set<size_t> fixed;  // the edges and the stride, without the drawn points
        for (size_t point = 1; point <= sampleEdge; ++point) fixed.insert({point, c.count + 1 - point});
        for (size_t point = stride; point <= c.count; point += stride) fixed.insert(point);
        for (const size_t point : fixed) EXPECT_EQ(chosen.count(point), 1u) << point;
        EXPECT_GT(swept.points.size(), fixed.size()) << "no drawn points";
        EXPECT_LE(swept.points.size(), fixed.size() + sampleDrawn);
        EXPECT_LT(swept.points.size(), c.count);
        EXPECT_NE(swept.rule.find("seed " + std::to_string(sampleSeed)), std::string::npos) << swept.rule;
    }
}

}  // namespace
}  // namespace sweep
