// SPDX-License-Identifier: MIT
// --load: the library is opened by corvane-doctor-load, a program of its own
// that is linked as the launcher is and opens it with the launcher's own
// loadLibrary and findSymbol (tools/doctor/loadHelper.cpp). It is started
// in the doctor's environment and working directory, which are the
// launcher's, from beside the doctor's own file. The doctor's libraries
// (libelf, its C++ run-time) are not in that process, so they can neither
// satisfy nor shadow what the library needs. Opening runs the loader and the
// library's constructors, and either may crash, hang or end the process; the
// helper's answer and what the library printed come back through pipes,
// within a time limit, and the doctor's report is complete whatever the
// helper did. Run as root, the helper becomes the owner of the library file
// (its user and group, no other groups, and no new privileges) before it is
// started, unless root owns the file: the installation's code never runs as
// root unless root's own file asks for it.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "corvaneCommon.h"
#include "doctor.h"
#include "exposure.h"
#include "owners.h"

extern char** environ;

namespace doctor {

namespace {

const size_t printedKept = 65536;  // bytes of the library's own output kept for the report

bool writeAll(int fd, const void* data, size_t length) {
    const char* at = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = write(fd, at, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

long long nowMilliseconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The launcher's LD_LIBRARY_PATH for a process that is not the launcher:
// $ORIGIN there stands for the launcher's folder, which the helper's own
// loader would take for its own. Without a program, such entries are left out.
std::string ldLibraryPathFor(const std::string& value, const Explanation& e) {
    std::string origin = e.program.directory.value_or("");
    while (origin.size() > 1 && origin.back() == '/') origin.pop_back();
    std::string out;
    bool first = true;
    for (const std::string& entry : splitPath(value, ":;")) {
        // Only $ORIGIN is expanded here: $LIB and $PLATFORM stand for themselves, and the helper's loader
        // expands them as the launcher's would.
        const std::optional<std::string> expanded = expandTokens(
            entry, e.program.found ? &origin : nullptr, LoaderFacts{.lib = "$LIB", .platform = "$PLATFORM"});
        if (expanded) {
            out += (first ? "" : ":") + *expanded;
            first = false;
        }
    }
    return out;
}

// The environment of the launcher, for the helper.
std::vector<std::string> helperEnvironment(const Explanation& e) {
    std::vector<std::string> env;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (text.compare(0, 16, "LD_LIBRARY_PATH=") == 0 && text.find("ORIGIN") != std::string::npos)
            env.push_back("LD_LIBRARY_PATH=" + ldLibraryPathFor(text.substr(16), e));
        else
            env.push_back(text);
    }
    return env;
}

// The helper's answer, read from its lines.
struct Answer {
    bool loading = false;  // it was about to hand the library to the loader
    bool done = false;     // it answered in full
    bool opened = false;
    std::optional<std::string> loaderText;
    bool setInitialArgs = false;
    bool run = false;
};

Answer parseAnswer(const std::string& text) {
    Answer a;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos) break;
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line == "loading") a.loading = true;
        else if (line == "done") a.done = true;
        else if (line == "opened 1") a.opened = true;
        else if (line.compare(0, 8, "entries ") == 0 && line.size() >= 11) {
            a.setInitialArgs = line[8] == '1';
            a.run = line[10] == '1';
        } else if (line.compare(0, 5, "text ") == 0) {
            const size_t length = static_cast<size_t>(strtoull(line.c_str() + 5, nullptr, 10));
            if (length > text.size() - at) break;
            a.loaderText = text.substr(at, length);
            at += length + 1;
        }
    }
    return a;
}

// In the child between fork and exec: only calls that are safe there.
[[noreturn]] void startHelper(const char* helper, char* const* argv, char* const* envp, int answer, int printed,
                              int failure, bool drop, uid_t uid, gid_t gid) {
    int error = 0;
    if (dup2(printed, STDOUT_FILENO) < 0 || dup2(printed, STDERR_FILENO) < 0 || fcntl(answer, F_SETFD, 0) != 0) {
        error = errno;
    } else if (drop && (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0 ||
                        prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)) {
        error = errno;
    } else {
        execve(helper, argv, envp);
        error = errno;
    }
    const int words[2] = {drop ? 1 : 0, error};
    writeAll(failure, words, sizeof words);
    _exit(127);
}

}  // namespace

std::string helperPath() {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return CORVANE_DOCTOR_HELPER;
    self[length] = '\0';
    std::string folder(self);
    return folder.substr(0, folder.rfind('/') + 1) + CORVANE_DOCTOR_HELPER;
}

void loadInChild(Explanation& e, const std::string& ownerPath) {
    Load& l = e.load;
    l.tried = true;
    l.helper = helperPath();
    if (access(l.helper.c_str(), X_OK) != 0) {
        l.childError = "the helper that opens it as the launcher would, " + l.helper + ", cannot be run: " +
                       errorText(errno);
        return;
    }
    // Whose library it is decides as whom it is opened, when the doctor runs as root.
    struct stat owned {};
    const bool known = !ownerPath.empty() && stat(ownerPath.c_str(), &owned) == 0;
    if (known) {
        l.owner = owned.st_uid;
        l.ownerGroup = owned.st_gid;
    }
    const bool drop = geteuid() == 0 && known && owned.st_uid != 0;
    l.asUser = drop ? owned.st_uid : geteuid();
    l.dropped = drop;

    int answerPipe[2], printedPipe[2], failurePipe[2];
    if (pipe2(answerPipe, O_CLOEXEC) != 0 || pipe2(printedPipe, O_CLOEXEC) != 0 || pipe2(failurePipe, O_CLOEXEC) != 0) {
        l.childError = "no pipe to the helper: " + errorText(errno);
        return;
    }
    Descriptor answerRead{answerPipe[0]}, answerWrite{answerPipe[1]};
    Descriptor printedRead{printedPipe[0]}, printedWrite{printedPipe[1]};
    Descriptor failureRead{failurePipe[0]}, failureWrite{failurePipe[1]};
    std::vector<std::string> args{l.helper, std::to_string(answerWrite.fd), corvaneLibrary};
    std::vector<std::string> env = helperEnvironment(e);
    std::vector<char*> argv, envp;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) {
        l.childError = "no process for the helper: " + errorText(errno);
        return;
    }
    if (pid == 0) {
        startHelper(l.helper.c_str(), argv.data(), envp.data(), answerWrite.fd, printedWrite.fd, failureWrite.fd, drop,
                    owned.st_uid, owned.st_gid);
    }
    answerWrite.reset();
    printedWrite.reset();
    failureWrite.reset();
    // The failure pipe closes when the helper starts (close-on-exec), or brings why it did not.
    int words[2] = {0, 0};
    ssize_t got;
    while ((got = read(failureRead.fd, words, sizeof words)) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof words)) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        l.childError = std::string(words[0] != 0 ? "the helper could not become the library's owner, "
                                                 : "the helper could not be started, ") +
                       userName(l.asUser) + ": " + errorText(words[1]);
        return;
    }

    // Both pipes are read until the helper has closed them or the time is up;
    // a process the library started may keep the printed pipe open, so the
    // answer's end and the helper's exit are enough.
    std::string answer;
    const long long deadline = nowMilliseconds() + static_cast<long long>(e.loadSeconds) * 1000;
    while (answerRead.fd >= 0) {
        const long long left = deadline - nowMilliseconds();
        if (left <= 0) {
            l.hung = true;
            break;
        }
        pollfd fds[2] = {{answerRead.fd, POLLIN, 0}, {printedRead.fd, POLLIN, 0}};
        const int ready = poll(fds, printedRead.fd >= 0 ? 2 : 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        char buffer[4096];
        if (fds[0].revents != 0) {
            const ssize_t n = read(answerRead.fd, buffer, sizeof buffer);
            if (n > 0) answer.append(buffer, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR) answerRead.reset();
        }
        if (printedRead.fd >= 0 && fds[1].revents != 0) {
            const ssize_t n = read(printedRead.fd, buffer, sizeof buffer);
            if (n > 0 && l.printed.size() < printedKept) l.printed.append(buffer, static_cast<size_t>(n));
            else if (n == 0 || (n < 0 && errno != EINTR)) printedRead.reset();
        }
    }
    if (l.hung) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // What the library still printed before the helper ended, without waiting for it.
    if (printedRead.fd >= 0) {
        fcntl(printedRead.fd, F_SETFL, O_NONBLOCK);
        char buffer[4096];
        ssize_t n;
        while (l.printed.size() < printedKept && (n = read(printedRead.fd, buffer, sizeof buffer)) > 0) {
            l.printed.append(buffer, static_cast<size_t>(n));
        }
    }
    if (l.hung) return;
    const Answer a = parseAnswer(answer);
    if (!a.done) {
        // Ended before it answered: by a constructor, or the loader, once it was loading.
        const std::string how = WIFSIGNALED(status) ? "was killed by " + signalName(WTERMSIG(status))
                                                    : "ended with status " + std::to_string(WEXITSTATUS(status));
        if (!a.loading) {
            l.childError = "the helper " + how + " before it handed the library to the loader";
        } else if (WIFSIGNALED(status)) {
            l.signal = WTERMSIG(status);
        } else {
            l.exitStatus = WEXITSTATUS(status);
        }
        return;
    }
    l.opened = a.opened;
    l.setInitialArgs = a.setInitialArgs;
    l.run = a.run;
    l.loaderText = a.loaderText;
}

}  // namespace doctor
