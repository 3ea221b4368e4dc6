// SPDX-License-Identifier: MIT
// Installations, records, reports and outcome checks of the end-to-end tests.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "launcher.h"

namespace support {

// Builds the fixed points of an end-to-end launch test: an installation to run, the log its
// companion library leaves, and a comparison of the two against what was expected. A fixture lays
// out the folder and yields starts whose environment points the library at a record file. After a
// run, that file is parsed into calls, and the checker compares it, the exit status and both
// streams with an expected value made by one of the small builder functions. The parser and the
// checker share the convention that detail lines belong to the latest call. Separate helpers
// arrange runs with fewer or more rights.
const std::string nullEntry = "<null entry>";

namespace {

// Undoes the record's backslash escapes in one pass. An unlisted escape yields the character
// itself, so a doubled backslash becomes one, and a lone backslash at the very end is kept.
std::string unescape(const std::string& text) {
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            result += text[i];
            continue;
        }
        const char c = text[++i];
        switch (c) {
        case 'r': result += '\r'; break;
        case 'n': result += '\n'; break;
        case 't': result += '\t'; break;
        case 'x':
            // For \x41 the index stands on the x, so the two characters after it give 0x41, 'A'.
            // Adding 2 then leaves the index on the last digit, and the loop's own step moves past
            // it.
            result += static_cast<char>(strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
            break;
        default: result += c;
        }
    }
    return result;
}

// A text short enough for a failure message: its start, and its size when it was cut.
std::string describe(const std::string& text) {
    const size_t shown = 300;
    std::ostringstream out;
    // The cut is made on raw bytes before printing, so the escapes PrintToString adds can make the
    // shown text longer than the limit.
    out << ::testing::PrintToString(text.substr(0, shown));
    if (text.size() > shown) out << "... [" << text.size() << " bytes]";
    return out.str();
}

// The sanitizers' run-time reads the program's own name through /proc at
// start, which fails in a working directory beyond the path limit; the
// warning it prints about that is not the launcher's output.
std::string withoutRuntimeWarning(const std::string& err) {
    const std::string marker = "==WARNING: reading executable name failed";
    const size_t at = err.find(marker);
    // The warning counts only on the first line, and only if that line starts with "==". With no
    // newline at all, find gives npos, which is not below at, so the text still qualifies.
    if (at == std::string::npos || err.compare(0, 2, "==") != 0 || err.find('\n') < at) return err;
    const size_t end = err.find('\n', at);
    return end == std::string::npos ? std::string() : err.substr(end + 1);
}

}  // namespace

::testing::AssertionResult sameText(const char* actualExpression, const char* expectedExpression,
                                    const std::string& actual, const std::string& expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actualExpression << " is " << describe(actual) << "\n"
                                         << expectedExpression << " is " << describe(expected);
}

void expectSameStrings(const Strings& actual, const Strings& expected, const std::string& what) {
    if (actual == expected) return;
    // A size mismatch does not return: the loop still compares the common part, so one call can
    // report both the sizes and the first differing entry.
    if (actual.size() != expected.size()) {
        ADD_FAILURE() << what << ": " << actual.size() << " entries, expected " << expected.size();
    }
    for (size_t i = 0; i < actual.size() && i < expected.size(); ++i) {
        if (actual[i] != expected[i]) {
            ADD_FAILURE() << what << ": entry " << i << " is " << describe(actual[i]) << ", expected "
                          << describe(expected[i]);
            return;
        }
    }
}

Strings Record::entries() const {
    Strings result;
    for (const Call& call : calls) result.push_back(call.entry);
    return result;
}

const Call* Record::find(const std::string& entry) const {
    for (const Call& call : calls) {
        // The pointer leads into calls, so it is valid only while this record lives and its calls
        // are not changed; don't keep one taken from a temporary record.
        if (call.entry == entry) return &call;
    }
    return nullptr;
}

Record readRecord(const std::string& path) {
    Record record;
    std::ifstream in(path, std::ios::binary);
    // A missing file is no failure here. It gives exists false and no calls, which is what a
    // launch that never reaches the library should leave.
    if (!in) return record;
    record.exists = true;
    std::string line;
    while (std::getline(in, line)) {
        const std::string tag = line.substr(0, line.find(' '));
        // A tag without a space makes find return npos, so the tag is the whole line and rest is
        // empty; a bare "arg" thus records an empty argument.
        const std::string rest = line.size() > tag.size() ? line.substr(tag.size() + 1) : std::string();
        if (tag == "call") {
            Call call;
            std::istringstream words(rest);
            words >> call.entry >> call.argc;
            record.calls.push_back(call);
            continue;
        }
        if (record.calls.empty()) {
            ADD_FAILURE() << "record line before any call: " << line;
            continue;
        }
        Call& call = record.calls.back();
        // A vmarg line is accepted only after a vm line other than "vm null" has created the list;
        // otherwise it falls through to the unknown-line failure.
        if (tag == "arg") call.args.push_back(unescape(rest));
        else if (tag == "argnull") call.args.push_back(nullEntry);
        else if (tag == "end") call.terminated = rest == "null";
        else if (tag == "library") call.library = rest == "null" ? std::nullopt : std::optional(unescape(rest));
        else if (tag == "vm") call.vmArgs = rest == "null" ? std::nullopt : std::optional(Strings());
        else if (tag == "vmarg" && call.vmArgs) call.vmArgs->push_back(unescape(rest));
        else if (tag == "locale") call.locale = unescape(rest);
        else ADD_FAILURE() << "unknown record line: " << line;
    }
    return record;
}

// The empty check is needed: for an empty text size() - 1 wraps round to npos, the same value find
// returns for no newline.
bool isOneLine(const std::string& text) { return !text.empty() && text.find('\n') == text.size() - 1; }

std::string libraryReport(const std::string& officialName) {
    // The blank before the line break is part of the report, which is compared byte for byte.
    return officialName + ":\nThe " + officialName +
           " executable launcher was unable to locate its \ncompanion shared library.\n";
}

std::string entryReport(const std::string& officialName) {
    return officialName + ":\nThere was a problem loading the shared library and \nfinding the entry point.\n";
}

Expected launched(Strings initialArgs, std::string library, Strings runArgs, std::optional<Strings> vmArgs) {
    Expected expected;
    expected.calls = {"setInitialArgs", "run"};
    expected.initialArgs = std::move(initialArgs);
    expected.library = std::move(library);
    expected.runArgs = std::move(runArgs);
    expected.vmArgs = std::move(vmArgs);
    return expected;
}

Expected notLocated(const std::string& officialName) {
    Expected expected;
    // The calls stay empty, so expectOutcome also demands that no entry point was reached.
    expected.status = 1;
    expected.err = libraryReport(officialName);
    return expected;
}

Expected notOpened(const std::string& officialName) {
    Expected expected = notLocated(officialName);
    expected.loaderLine = true;
    return expected;
}

void expectOutcome(const Outcome& outcome, const Record& record, const Expected& expected) {
    EXPECT_FALSE(outcome.timedOut) << "the launcher ran past the time limit";
    EXPECT_EQ(outcome.status, expected.status) << "standard error: " << describe(outcome.err);
    if (expected.loaderLine) {
        EXPECT_TRUE(isOneLine(outcome.out)) << "standard output: " << describe(outcome.out);
    } else {
        EXPECT_PRED_FORMAT2(sameText, outcome.out, expected.out) << "standard output";
    }
    const std::string err = withoutRuntimeWarning(outcome.err);
    EXPECT_PRED_FORMAT2(sameText, err, expected.err) << "standard error";

    // ASSERT leaves this function on a mismatch, so the loop below sees only the expected entries
    // and can treat whatever is not setInitialArgs as run.
    ASSERT_EQ(record.entries(), expected.calls);
    for (const Call& call : record.calls) {
        const bool initial = call.entry == "setInitialArgs";
        const Strings& args = initial ? expected.initialArgs : expected.runArgs;
        EXPECT_EQ(call.argc, static_cast<int>(args.size())) << call.entry;
        EXPECT_TRUE(call.terminated) << call.entry << " received no null entry at its count";
        expectSameStrings(call.args, args, call.entry + "'s vector");
        if (initial) {
            if (!call.library) ADD_FAILURE() << "library null, expected " << describe(expected.library);
            else EXPECT_PRED_FORMAT2(sameText, *call.library, expected.library) << "library";
        } else if (call.vmArgs.has_value() != expected.vmArgs.has_value()) {
            ADD_FAILURE() << "run's VM arguments are " << (call.vmArgs ? "present" : "null") << ", expected "
                          << (expected.vmArgs ? "present" : "null");
        } else if (call.vmArgs) {
            // Both sides hold a list here, because the branch before took the case where just one
            // does; two nulls match and need no check.
            expectSameStrings(*call.vmArgs, *expected.vmArgs, "run's VM arguments");
        }
    }
}

Unprivileged unprivileged(const std::string& probe) {
    Unprivileged result;
    if (geteuid() != 0) {
        // The probe must exist with mode 000, since access fails for a missing file too and would
        // make the run look possible.
        result.possible = access(probe.c_str(), R_OK) != 0;
        if (!result.possible) result.reason = "this user can read a file of mode 000";
        return result;
    }
    const std::string setpriv = "/usr/bin/setpriv";
    if (access(setpriv.c_str(), X_OK) != 0) {
        result.reason = "running as root, and there is no " + setpriv + " to drop to nobody";
        return result;
    }
    // The wrapper stays filled even if the trial below fails, so callers must look at possible
    // first.
    result.wrapper = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    Start check{setpriv, result.wrapper, "/", {"PATH=/usr/bin:/bin"}};
    check.argv.insert(check.argv.end(), {"/usr/bin/test", "-r", probe});
    const Outcome outcome = runProgram(check);
    // test -r exits with 1 for an unreadable file and 0 for a readable one; another status, such
    // as 127 for a failed start, means the trial itself did not work.
    if (outcome.status == 1) {
        result.possible = true;
    } else if (outcome.status == 0) {
        result.reason = "running as root, and nobody can still read a file of mode 000";
    } else {
        result.reason = "running as root, and " + setpriv + " cannot drop to nobody: " + outcome.err;
    }
    return result;
}

std::string makeSetUidRoot(const std::string& path) {
    // The owner is changed first because chown clears the set-uid bit of an executable on Linux.
    if (chown(path.c_str(), 0, 0) != 0 || chmod(path.c_str(), 04755) != 0) return "cannot make " + path + " set-uid root";
    return "";
}

std::string grantFileCapabilities(const std::string& path, const std::string& capabilities) {
    const char* const setcap = "/usr/sbin/setcap";
    if (access(setcap, X_OK) != 0) return std::string(setcap) + " is missing (tools/setup.sh installs libcap2-bin)";
    const Outcome o = runProgram(Start{setcap, {setcap, capabilities, path}, "", {}});
    return o.status == 0 ? "" : "setcap failed: " + o.out + o.err;
}

void Launcher::SetUp() {
    ScratchTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it must be asked for
    // here before root is used.
    if (HasFatalFailure()) return;
    // As an installed application is, the installation may be reached by
    // every user: the doctor shows only what another user could read.
    chmod(root.c_str(), 0755);
    app = root + "/app";
    program = app + "/corvane";
    fragment = app + "/plugins/" CORVANE_FRAGMENT;
    library = fragment + "/" CORVANE_LIBRARY_FILE;
    recordPath = root + "/record";
    verdictPath = root + "/verdict";
    makeDirs(fragment);
    copyFile(CORVANE_LAUNCHER, program);
    copyFile(RECORDER_LIBRARY, library);
}

void Launcher::installLibrary(const std::string& file) {
    if (file.empty()) {
        removeTree(app + "/plugins");
        return;
    }
    copyFile(file, library);
}

void Launcher::writeIni(const std::string& text) { writeFile(program + ".ini", text); }

Start Launcher::start(const Strings& argv) const {
    // The environment is built from nothing rather than inherited, so the test user's own settings
    // don't reach the launcher.
    Start s{program, argv, root,
            {"PATH=/usr/bin:/bin", "CORVANE_RECORD=" + recordPath, "CORVANE_VERDICT=" + verdictPath}};
    // In the sanitizer build the launcher is checked from inside; its options
    // give a fault its own exit status, apart from the launcher's 1.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = getenv(name)) setEnv(s, name, value);
    }
    return s;
}

Outcome Launcher::launch(const Start& s) {
    Outcome outcome = runProgram(s);
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
    // the caller still gets the outcome.
    EXPECT_FALSE(outcome.timedOut) << "the launcher ran past the time limit";
    return outcome;
}

}  // namespace support
