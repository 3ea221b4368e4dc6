// Outcome checks and file-system set-ups of the hardening tests. Trees deeper
// than the path limit are built, entered and removed one component at a time
// through directory descriptors, since no call takes such a path whole.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "hardeningSupport.h"

namespace hardening {

namespace {

// A text short enough for a failure message: its start, and its size when it was cut.
std::string describe(const std::string& text) {
    const size_t shown = 300;
    std::ostringstream out;
    out << ::testing::PrintToString(text.substr(0, shown));
    // Exactly 300 bytes are shown whole. At 301 the first 300 are followed by "... [301 bytes]",
    // so two long texts that differ only past the cut can still be told apart when their sizes
    // differ.
    if (text.size() > shown) out << "... [" << text.size() << " bytes]";
    return out.str();
}

// The sanitizers' run-time reads the program's own name through /proc at
// start, which fails in a working directory beyond the path limit; the
// warning it prints about that is not the launcher's output.
std::string withoutRuntimeWarning(const std::string& err) {
    const std::string marker = "==WARNING: reading executable name failed";
    const size_t at = err.find(marker);
    // Only a warning on the very first line is dropped: the text must begin with "==" and have no
    // newline before the marker. Anything else comes back unchanged, so a launcher message printed
    // ahead of the warning still reaches the comparison.
    if (at == std::string::npos || err.compare(0, 2, "==") != 0 || err.find('\n') < at) return err;
    const size_t end = err.find('\n', at);
    return end == std::string::npos ? std::string() : err.substr(end + 1);
}

// Reports a difference in size and then the first differing entry alone, since one inserted entry
// would shift all that follow. These failures do not end the test, so the caller goes on to its
// other checks.
void expectSameStrings(const Strings& actual, const Strings& expected, const std::string& what) {
    if (actual == expected) return;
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

// Removes name below the open directory parentFd, and everything in it.
void removeAt(int parentFd, const std::string& name) {
    // A file that stat cannot describe, such as one over 2 GiB in a build
    // without large-file support, is still removed as a file.
    struct stat info;
    // Links are not followed, so a link to a directory is itself unlinked and its target keeps its
    // contents.
    if (fstatat(parentFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) {
        // A test may have taken away the directory's permissions; without them its owner could
        // neither list it nor remove its entries.
        fchmodat(parentFd, name.c_str(), 0700, 0);
        int fd = openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (fd >= 0) {
            // The names are gathered before anything is removed, so that readdir does not walk a
            // directory that is changing under it.
            Strings names;
            if (DIR* dir = fdopendir(fd)) {
                while (const struct dirent* entry = readdir(dir)) {
                    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
                }
                // Each level passes one component relative to its own descriptor, so the path's
                // total length never matters. The descriptor stays open until the children are
                // gone, so a tree uses one per level of depth.
                for (const std::string& child : names) removeAt(dirfd(dir), child);
                closedir(dir);
            } else {
                // A successful fdopendir hands the descriptor to the stream, and closedir closes
                // it; only after a failure is it still ours to close.
                close(fd);
            }
        }
        unlinkat(parentFd, name.c_str(), AT_REMOVEDIR);
    } else {
        unlinkat(parentFd, name.c_str(), 0);
    }
}

}  // namespace

// Expects both entry points, in this order. A vmArgs without a value means that run must receive
// null, which is not the same as an empty list.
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
    expected.status = 1;
    expected.err = launch::libraryReport(officialName);
    return expected;
}

Expected notOpened(const std::string& officialName) {
    Expected expected = notLocated(officialName);
    // With this set, expectOutcome asks only that standard output be one line and does not compare
    // its text.
    expected.loaderLine = true;
    return expected;
}

void expectOutcome(const launch::Outcome& outcome, const launch::Record& record, const Expected& expected) {
    EXPECT_FALSE(outcome.timedOut) << "the launcher ran past the time limit";
    EXPECT_EQ(outcome.status, expected.status) << "standard error: " << describe(outcome.err);
    if (expected.loaderLine) {
        EXPECT_TRUE(launch::isOneLine(outcome.out)) << "standard output: " << describe(outcome.out);
    } else {
        // Compared inside EXPECT_TRUE so that a mismatch prints through describe, which cuts long
        // texts.
        EXPECT_TRUE(outcome.out == expected.out)
            << "standard output: " << describe(outcome.out) << "\nexpected: " << describe(expected.out);
    }
    const std::string err = withoutRuntimeWarning(outcome.err);
    EXPECT_TRUE(err == expected.err) << "standard error: " << describe(err) << "\nexpected: " << describe(expected.err);

    // A mismatch returns from this function here, so the loop below sees only the calls that were
    // expected, in their order.
    ASSERT_EQ(record.entries(), expected.calls);
    for (const launch::Call& call : record.calls) {
        const bool initial = call.entry == "setInitialArgs";
        const Strings& args = initial ? expected.initialArgs : expected.runArgs;
        EXPECT_EQ(call.argc, static_cast<int>(args.size())) << call.entry;
        EXPECT_TRUE(call.terminated) << call.entry << " received no null entry at its count";
        expectSameStrings(call.args, args, call.entry + "'s vector");
        if (initial) {
            // A null library never equals the expected text, not even an empty one.
            EXPECT_TRUE(call.library == expected.library)
                << "library " << (call.library ? describe(*call.library) : "null") << ", expected "
                << describe(expected.library);
        } else if (call.vmArgs.has_value() != expected.vmArgs.has_value()) {
            ADD_FAILURE() << "run's VM arguments are " << (call.vmArgs ? "present" : "null") << ", expected "
                          << (expected.vmArgs ? "present" : "null");
        } else if (call.vmArgs) {
            expectSameStrings(*call.vmArgs, *expected.vmArgs, "run's VM arguments");
        }
    }
}

void makeSparseFile(const std::string& path, long long size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        ADD_FAILURE() << "cannot create " << path << ": " << strerror(errno);
        return;
    }
    close(fd);
    // The 64-bit call takes sizes over 2 GiB in a 32-bit build too. The file was emptied on
    // opening, so all of it reads as zeros.
    if (truncate64(path.c_str(), size) != 0) ADD_FAILURE() << "truncate " << path << ": " << strerror(errno);
}

std::string makeDeepTree(const std::string& base, size_t minLength, const std::string& component) {
    int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        ADD_FAILURE() << "cannot open " << base << ": " << strerror(errno);
        return std::string();
    }
    std::string relative;
    // The sum is the full path's length, and the loop ends once it exceeds minLength. With a base
    // of 10 characters, a component of 4 and a minimum of 20, it runs at 11, 15 and 20 and stops
    // at 25, after three components.
    while (base.size() + 1 + relative.size() <= minLength) {
        if (mkdirat(fd, component.c_str(), 0755) != 0 && errno != EEXIST) {
            ADD_FAILURE() << "mkdirat at depth " << relative.size() << ": " << strerror(errno);
            break;
        }
        // The child is opened through its parent before the parent is closed, so the walk holds a
        // single descriptor between steps, whatever the depth.
        int next = openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
        if (fd < 0) {
            ADD_FAILURE() << "openat at depth " << relative.size() << ": " << strerror(errno);
            return relative;
        }
        // No slash leads the result, as enterDeep would read one as an empty component and fail.
        relative += relative.empty() ? component : "/" + component;
    }
    if (fd >= 0) close(fd);
    return relative;
}

// Moves the whole process, one component per chdir to stay within the path limit. On failure the
// working directory stays at the level reached; the caller has to restore it.
bool enterDeep(const std::string& base, const std::string& relative) {
    if (chdir(base.c_str()) != 0) return false;
    std::istringstream components(relative);
    std::string component;
    while (std::getline(components, component, '/')) {
        if (chdir(component.c_str()) != 0) return false;
    }
    return true;
}

void removeDeep(const std::string& path) { removeAt(AT_FDCWD, path); }

Unprivileged unprivileged(const std::string& probe) {
    Unprivileged result;
    if (geteuid() != 0) {
        // The probe must already exist with mode 000: access fails for a missing file too, which
        // would pass for an unreadable one.
        result.possible = access(probe.c_str(), R_OK) != 0;
        if (!result.possible) result.reason = "this user can read a file of mode 000";
        return result;
    }
    const std::string setpriv = "/usr/bin/setpriv";
    if (access(setpriv.c_str(), X_OK) != 0) {
        result.reason = "running as root, and there is no " + setpriv + " to drop to nobody";
        return result;
    }
    // The closing "--" ends setpriv's options, so a command can be appended directly, as the check
    // below does.
    result.wrapper = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    launch::Start check{setpriv, result.wrapper, "/", {"PATH=/usr/bin:/bin"}};
    check.argv.insert(check.argv.end(), {"/usr/bin/test", "-r", probe});
    const launch::Outcome outcome = launch::runProgram(check);
    // The test command exits with 1 when the file cannot be read and 0 when it can. Another status
    // says nothing about the file, so the reason then carries the standard error.
    if (outcome.status == 1) {
        result.possible = true;
    } else if (outcome.status == 0) {
        result.reason = "running as root, and nobody can still read a file of mode 000";
    } else {
        result.reason = "running as root, and " + setpriv + " cannot drop to nobody: " + outcome.err;
    }
    return result;
}

}  // namespace hardening
