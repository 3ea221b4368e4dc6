// SPDX-License-Identifier: MIT
// --load: the library is opened with the launcher's own loadLibrary, and its
// entry points looked up with findSymbol, in a child process. Opening runs
// the loader and the library's constructors, and either may crash or hang;
// in a child that costs the doctor nothing, so its report is complete
// whatever the child did. The child sends what it saw through a pipe, and
// what the library printed through another; the doctor waits for both
// within a time limit.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "corvaneCommon.h"
#include "corvaneGtk.h"
#include "doctor.h"
#include "owners.h"

namespace doctor {

namespace {

const int loadSeconds = 60;        // how long opening a library may take before the child is stopped
const size_t printedKept = 65536;  // bytes of the library's own output kept for the report

// What the child found, as it goes through the pipe: this header, then the loader's text.
struct ChildAnswer {
    int opened;
    int setInitialArgs;
    int run;
    int hasLoaderText;
    unsigned loaderTextLength;
};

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

// The child: open, look up, answer, and end without running anything of the doctor's own exit.
[[noreturn]] void child(Explanation& e, Observation& o, int answer, int printed) {
    // The launcher handles no signal: a fault while loading ends the process
    // by the signal, whatever handler the doctor's own build may have set.
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) signal(fault, SIG_DFL);
    dup2(printed, STDOUT_FILENO);
    dup2(printed, STDERR_FILENO);
    close(printed);
    o.phase = Phase::load;
    void* handle = loadLibrary(corvaneLibrary);
    o.phase = Phase::none;
    ChildAnswer a{};
    a.opened = handle != nullptr;
    a.setInitialArgs = handle != nullptr && findSymbol(handle, "setInitialArgs") != nullptr;
    a.run = handle != nullptr && findSymbol(handle, "run") != nullptr;
    const std::string text = e.load.loaderText.value_or("");
    a.hasLoaderText = e.load.loaderText.has_value();
    a.loaderTextLength = static_cast<unsigned>(text.size());
    fflush(stdout);
    fflush(stderr);
    const bool sent = writeAll(answer, &a, sizeof a) && writeAll(answer, text.data(), text.size());
    _exit(sent ? 0 : 1);
}

long long nowMilliseconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

void loadInChild(Explanation& e, Observation& o) {
    Load& l = e.load;
    l.tried = true;
    int answerPipe[2], printedPipe[2];
    if (pipe2(answerPipe, O_CLOEXEC) != 0) {
        l.childError = "no pipe to the child: " + errorText(errno);
        return;
    }
    Descriptor answerRead{answerPipe[0]}, answerWrite{answerPipe[1]};
    if (pipe2(printedPipe, O_CLOEXEC) != 0) {
        l.childError = "no pipe to the child: " + errorText(errno);
        return;
    }
    Descriptor printedRead{printedPipe[0]}, printedWrite{printedPipe[1]};
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) {
        l.childError = "no child process: " + errorText(errno);
        return;
    }
    if (pid == 0) child(e, o, answerWrite.fd, printedWrite.fd);
    answerWrite.reset();
    printedWrite.reset();

    // Both pipes are read until the child has closed them or the time is up;
    // a process the library started may keep the printed pipe open, so the
    // answer's end and the child's exit are enough.
    std::string answer;
    const long long deadline = nowMilliseconds() + loadSeconds * 1000LL;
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
            else answerRead.reset();
        }
        if (printedRead.fd >= 0 && fds[1].revents != 0) {
            const ssize_t n = read(printedRead.fd, buffer, sizeof buffer);
            if (n > 0 && l.printed.size() < printedKept) l.printed.append(buffer, static_cast<size_t>(n));
            else if (n <= 0) printedRead.reset();
        }
    }
    // What the library still printed before the child ended, without waiting for it.
    if (printedRead.fd >= 0) {
        fcntl(printedRead.fd, F_SETFL, O_NONBLOCK);
        char buffer[4096];
        ssize_t n;
        while (l.printed.size() < printedKept && (n = read(printedRead.fd, buffer, sizeof buffer)) > 0) {
            l.printed.append(buffer, static_cast<size_t>(n));
        }
    }
    if (l.hung) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (l.hung) return;
    if (WIFSIGNALED(status)) {
        l.signal = WTERMSIG(status);
        return;
    }
    ChildAnswer a{};
    if (answer.size() < sizeof a) {
        l.childError = "the child that opened it ended with status " + std::to_string(WEXITSTATUS(status)) +
                       " before it answered";
        return;
    }
    memcpy(&a, answer.data(), sizeof a);
    l.opened = a.opened != 0;
    l.setInitialArgs = a.setInitialArgs != 0;
    l.run = a.run != 0;
    if (a.hasLoaderText) l.loaderText = answer.substr(sizeof a, a.loaderTextLength);
}

}  // namespace doctor
