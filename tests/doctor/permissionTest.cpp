// SPDX-License-Identifier: MIT
// Which folder a permission failure names, as an unprivileged user sees it
// (root may enter and list any folder, so only nobody shows it): the first
// folder on the way that may not be entered, not one before it that may be
// entered but not listed. The configuration file and the library, each
// named by its option, lie below such a pair of folders; the doctor runs as
// nobody from a copy that nobody can reach, and its JSON findings are read.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "doctorSupport.h"
#include "launcher.h"

namespace doctor {
namespace {

struct PermissionCase {
    const char* title;
    const char* option;  // the option that names the file below the folders
    const char* file;    // its name there
    const char* tag;     // the finding that carries the permission text
};
void PrintTo(const PermissionCase& c, std::ostream* os) { *os << c.title; }

class Permission : public support::Launcher, public ::testing::WithParamInterface<PermissionCase> {};

TEST_P(Permission, NamesTheFirstFolderThatCannotBeEntered) {
    CORVANE_REQUIRE_ROOT();
    const PermissionCase& c = GetParam();
    const std::string probe = root + "/probe";
    support::makeFile(probe, 0);
    const support::Unprivileged how = support::unprivileged(probe);
    if (!how.possible) GTEST_SKIP() << how.reason;
    const std::string copy = root + "/corvane-doctor";
    support::copyFile(CORVANE_DOCTOR, copy);
    support::copyFile(DOCTOR_HELPER, root + "/" CORVANE_DOCTOR_HELPER);

    // outer may be entered by anyone but listed by its owner alone; inner may be entered by its owner alone.
    const std::string outer = root + "/outer";
    const std::string inner = outer + "/inner";
    support::makeDirs(inner);
    support::writeFile(inner + "/" + c.file, "");
    chmod(inner.c_str(), 0700);
    chmod(outer.c_str(), 0711);

    support::Start s = doctorStart(start({program, "--launcher.suppressErrors", c.option, inner + "/" + c.file}),
                                   {"--json"});
    s.file = s.argv[0] = copy;
    if (!how.wrapper.empty()) {
        s.file = how.wrapper[0];
        s.argv.insert(s.argv.begin(), how.wrapper.begin(), how.wrapper.end());
    }
    const support::Outcome outcome = support::runProgram(s);
    chmod(outer.c_str(), 0755);
    chmod(inner.c_str(), 0755);
    EXPECT_FALSE(outcome.timedOut);
    const Json d = parse(outcome.out);
    const Json* finding = findingOf(d, c.tag);
    ASSERT_NE(finding, nullptr) << d["findings"].dump(2);
    const std::string message = bytes((*finding)["message"]);
    EXPECT_NE(message.find(inner + " cannot be entered: owner "), std::string::npos) << message;
    EXPECT_EQ(message.find(outer + " cannot"), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(
    Doctor, Permission,
    ::testing::Values(PermissionCase{"configuration", "--launcher.ini", "named.ini", "ini-unreadable"},
                      PermissionCase{"library", "--launcher.library", "named.so", "library-unreadable"}),
    support::ByTitle());

}  // namespace
}  // namespace doctor
