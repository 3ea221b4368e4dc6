// SPDX-License-Identifier: MIT
// The launcher given privileges: a set-uid copy and a copy with file
// capabilities, each run by an unprivileged user (nobody), refuse to run
// with one line on standard error and status 1, and load nothing. A probe
// program with the same privileges first shows whether this system starts
// such a copy in secure mode at all; where it does not (a file system
// mounted nosuid, an emulator started through binfmt_misc, which takes the
// credentials from itself), the row skips with the reason. An emulated build
// also runs through a privileged copy of its emulator, which hands secure
// mode on to the program it runs.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher.h"

namespace {

using namespace support;

const int rowTimeLimit = 10;  // seconds a launch may take
const char* const refusal = "refusing to run with elevated privileges (set-uid, set-gid or file capabilities)\n";

struct PrivilegeCase {
    const char* title;
    // Gives the file at path its privileges; "" when done, else why not.
    std::string (*grant)(const std::string& path);
};

std::string setCapabilities(const std::string& path) { return grantFileCapabilities(path, "cap_net_bind_service+ep"); }

// The rows: the launcher itself made privileged, and for an emulated build
// also the emulator, with the launcher as the program it runs.
struct PrivilegeRow {
    PrivilegeCase grant;
    bool throughEmulator;
    std::string title;
};
void PrintTo(const PrivilegeRow& r, std::ostream* out) { *out << r.title; }

std::vector<PrivilegeRow> privilegeRows() {
    const PrivilegeCase cases[] = {{"set_uid", makeSetUidRoot}, {"file_capabilities", setCapabilities}};
    std::vector<PrivilegeRow> rows;
    for (const PrivilegeCase& c : cases) {
        rows.push_back({c, false, c.title});
        if (!std::string(EMULATOR).empty()) rows.push_back({c, true, c.title + std::string("_emulator")});
    }
    return rows;
}

// Why an emulated build's copy may run without secure mode: binfmt_misc
// takes the credentials from the binary only with its C flag.
std::string emulationReason() {
    if (std::string(EMULATOR).empty()) return "";
    std::string flags = "unknown";
    const std::string entry = readFile("/proc/sys/fs/binfmt_misc/qemu-" CORVANE_PROCESSOR);
    const size_t at = entry.find("flags: ");
    if (at != std::string::npos) flags = entry.substr(at + 7, entry.find('\n', at) - at - 7);
    return "; the launcher runs under the emulator through binfmt_misc (entry qemu-" CORVANE_PROCESSOR ", flags " +
           flags + "), and without the C flag the kernel takes the credentials from the emulator, not the launcher";
}

class Privileges : public Launcher {
protected:
    // Opens the installation to nobody, who must reach the copies and the
    // record the companion would write; how to run as nobody.
    Unprivileged openToNobody() {
        writeFile(recordPath, "");
        chmod(recordPath.c_str(), 0666);
        const std::string unreadable = root + "/unreadable";
        makeFile(unreadable, 0);
        return unprivileged(unreadable);
    }

    // The start s as nobody.
    static Start asNobody(Start s, const Unprivileged& how) {
        if (!how.wrapper.empty()) {
            s.argv.insert(s.argv.begin(), how.wrapper.begin(), how.wrapper.end());
            s.file = how.wrapper[0];
        }
        return s;
    }
};

class Privileged : public Privileges, public ::testing::WithParamInterface<PrivilegeRow> {};

TEST_P(Privileged, RefusesToRun) {
    const PrivilegeRow& row = GetParam();
    if (geteuid() != 0) GTEST_SKIP() << "only root can make a copy that gives nobody elevated privileges";
    const Unprivileged how = openToNobody();
    if (!how.possible) GTEST_SKIP() << how.reason;

    // The file given the privileges, and how a program is started through it.
    const std::string probe = root + "/probe";
    copyFile(SECURE_PROBE, probe);
    Strings through;
    std::vector<std::string> granted{probe, program};
    if (row.throughEmulator) {
        const std::string emulator = root + "/emulator";
        copyFile(EMULATOR, emulator);
        through = {emulator};
        granted = {emulator};
    }
    for (const std::string& path : granted) {
        const std::string failure = row.grant.grant(path);
        if (!failure.empty()) GTEST_SKIP() << failure;
    }
    const auto privileged = [&](Start s) {
        if (!through.empty()) {
            s.argv.insert(s.argv.begin(), through.begin(), through.end());
            s.file = through[0];
        }
        return asNobody(s, how);
    };

    const Outcome probed = runProgram(privileged(Start{probe, {probe}, root, {"PATH=/usr/bin:/bin"}}), rowTimeLimit);
    ASSERT_EQ(probed.status, 0) << probed.err;
    if (probed.out != "secure 1\n") {
        GTEST_SKIP() << "a " << row.grant.title << " copy run by nobody does not start in secure mode here (the probe "
                     << "printed \"" << probed.out.substr(0, probed.out.find('\n')) << "\")"
                     << (row.throughEmulator ? "" : emulationReason());
    }

    writeIni("-Dfrom.config=1\n");
    Expected expected;
    expected.status = 1;
    expected.err = std::string("corvane: ") + refusal;
    // The dialog is never shown: without --launcher.suppressErrors the line is the same.
    for (const Strings& argv : {Strings{program, "--launcher.suppressErrors"}, Strings{program}}) {
        SCOPED_TRACE(argv.size() == 1 ? "without options" : "--launcher.suppressErrors");
        const Outcome outcome = runProgram(privileged(start(argv)), rowTimeLimit);
        expectOutcome(outcome, record(), expected);
    }
}

// The same launcher without privileges runs for nobody as any launcher does.
TEST_F(Privileges, UnprivilegedCopyRuns) {
    const Unprivileged how = openToNobody();
    if (!how.possible) GTEST_SKIP() << how.reason;
    writeIni("-Dfrom.config=1\n");
    const Strings argv{program};
    const Outcome outcome = runProgram(asNobody(start(argv), how), rowTimeLimit);
    expectOutcome(outcome, record(), launched(argv, library, {program, "-Dfrom.config=1"}));
}

INSTANTIATE_TEST_SUITE_P(Hardening, Privileged, ::testing::ValuesIn(privilegeRows()), ByTitle());

}  // namespace
