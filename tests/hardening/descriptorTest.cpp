// SPDX-License-Identifier: MIT
// The descriptors the companion library inherits: whatever the launcher's
// configuration reader opened and did not close is the companion's from then
// on (close-on-exec does not help within the process), and takes a number
// that the companion's own files would have had. After every kind of
// configuration path, in the default place and named with --launcher.ini,
// the companion finds exactly the descriptors it finds after a launch that
// has no configuration file at all: standard input, output and error, and
// what the start handed on.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "launcher.h"

namespace {

using namespace support;

const int rowTimeLimit = 10;  // seconds a launch may take

struct PathKind {
    const char* title;
    void (*make)(const std::string& path, const std::string& root);
};

const PathKind pathKinds[] = {
    {"missing", [](const std::string&, const std::string&) {}},
    {"regular_file", [](const std::string& path, const std::string&) { writeFile(path, "-Dfrom.config=1\n"); }},
    {"empty_file", [](const std::string& path, const std::string&) { writeFile(path, ""); }},
    {"link_to_a_file",
     [](const std::string& path, const std::string& root) {
         writeFile(root + "/real.ini", "-Dfrom.config=1\n");
         makeSymlink(root + "/real.ini", path);
     }},
    {"unreadable_file", [](const std::string& path, const std::string&) { makeFile(path, 0); }},
    {"folder", [](const std::string& path, const std::string&) { makeDir(path); }},
    {"link_to_a_folder", [](const std::string& path, const std::string&) { makeSymlink("/", path); }},
    {"fifo_without_writer", [](const std::string& path, const std::string&) { makeFifo(path); }},
    {"dev_null", [](const std::string& path, const std::string&) { makeSymlink("/dev/null", path); }},
    {"dev_zero", [](const std::string& path, const std::string&) { makeSymlink("/dev/zero", path); }},
    {"socket", [](const std::string& path, const std::string&) { makeSocket(path); }},
    {"dangling_link", [](const std::string& path, const std::string& root) { makeSymlink(root + "/nowhere", path); }},
    {"link_loop", [](const std::string& path, const std::string&) { makeSymlink(path, path); }},
};

struct PlaceCase {
    const char* title;
    bool named;  // given with --launcher.ini, else the default place beside the program
};

struct DescriptorRow {
    PathKind kind;
    PlaceCase place;
    std::string title;
};
void PrintTo(const DescriptorRow& r, std::ostream* out) { *out << r.title; }

std::vector<DescriptorRow> descriptorRows() {
    std::vector<DescriptorRow> rows;
    for (const PlaceCase place : {PlaceCase{"default", false}, PlaceCase{"option", true}}) {
        for (const PathKind& kind : pathKinds) rows.push_back({kind, place, std::string(place.title) + "_" + kind.title});
    }
    // A path through a regular file (ENOTDIR) can only be named.
    rows.push_back({{"through_a_file", [](const std::string&, const std::string&) {}}, {"option", true},
                    "option_through_a_file"});
    return rows;
}

class Descriptors : public Launcher, public ::testing::WithParamInterface<DescriptorRow> {
protected:
    void SetUp() override {
        Launcher::SetUp();
        if (HasFatalFailure()) return;
        installLibrary(DESCRIPTOR_LISTER);
    }

    // The companion's listing after a launch with this vector; the pipes of
    // its output streams are new at every launch, and lose their numbers.
    std::string listing(const Strings& argv) {
        const Outcome outcome = runProgram(start(argv), rowTimeLimit);
        EXPECT_FALSE(outcome.timedOut);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        std::string text = outcome.out;
        for (const char* stream : {"\nfd 1 pipe:[", "\nfd 2 pipe:["}) {
            const size_t at = text.find(stream);
            const size_t end = at == std::string::npos ? at : text.find(']', at);
            if (end != std::string::npos) text.replace(at, end + 1 - at, std::string(stream, strlen(stream) - 2));
        }
        return text;
    }
};

TEST_P(Descriptors, CompanionInheritsOnlyWhatTheStartHandedOn) {
    const DescriptorRow& row = GetParam();
    // The control: no configuration file, so the reader opens nothing.
    const std::string control = listing({program});
    ASSERT_EQ(control.rfind("fd 0 /dev/null\nfd 1 pipe\nfd 2 pipe\n", 0), 0u) << control;

    Strings argv{program};
    std::string path = program + ".ini";
    if (row.place.named) {
        path = row.title == "option_through_a_file" ? root + "/file/x.ini" : root + "/named.ini";
        argv.insert(argv.end(), {"--launcher.ini", path});
    }
    if (row.title == "option_through_a_file") writeFile(root + "/file", "");
    row.kind.make(path, root);
    if (HasFailure()) return;
    EXPECT_EQ(listing(argv), control) << "configuration path " << path;
}

INSTANTIATE_TEST_SUITE_P(Hardening, Descriptors, ::testing::ValuesIn(descriptorRows()), ByTitle());

}  // namespace
