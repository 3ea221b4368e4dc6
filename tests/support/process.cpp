// SPDX-License-Identifier: MIT
// The tests' program runner. Programs are started with posix_spawn rather
// than fork: the sweeps start them from many threads at once, and copying the
// test process's address space for each start would cost more than the
// program's own run. Pipes are close-on-exec, so that a program started at the
// same time by another thread does not keep this one's pipes open.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "process.h"

extern char** environ;

namespace support {

namespace {

long long nowMillis() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// The processors this process may run on. That is what a start can use: a
// machine's whole count overstates it under taskset or a container's CPU set.
size_t usableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return static_cast<size_t>(std::max(1, CPU_COUNT(&set)));
}

void sleepMicros(long micros) {
    timespec ts = {micros / 1000000, (micros % 1000000) * 1000};
    nanosleep(&ts, nullptr);
}

// A null-terminated array of pointers into the given strings, for posix_spawn.
std::vector<char*> pointers(const Strings& strings) {
    std::vector<char*> result;
    for (const std::string& s : strings) result.push_back(const_cast<char*>(s.c_str()));
    result.push_back(nullptr);
    return result;
}

void closeStream(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

void takeStatus(Child& child, int waitStatus) {
    child.waitStatus = waitStatus;
    child.pid = -1;
}

// The outcome's status for a wait status; -1 for none.
int statusOf(int waitStatus) {
    if (waitStatus == -1) return -1;
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return -1;
}

// Reads what is there from a stream into sink; closes it at its end.
void drain(int& fd, std::string& sink) {
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) sink.append(buffer, static_cast<size_t>(n));
    else if (n == 0 || errno != EINTR) closeStream(fd);
}

}  // namespace

void setEnv(Strings& env, const std::string& name, const std::string& value) {
    unsetEnv(env, name);
    env.push_back(name + "=" + value);
}

void unsetEnv(Strings& env, const std::string& name) {
    const std::string prefix = name + "=";
    std::erase_if(env, [&](const std::string& entry) { return entry.compare(0, prefix.size(), prefix) == 0; });
}

Strings programEnvironment(const Start& start) {
    Strings env = start.env;
    const char* runtimePrefix = getenv("QEMU_LD_PREFIX");
    const bool given = std::any_of(env.begin(), env.end(),
                                   [](const std::string& entry) { return entry.rfind("QEMU_LD_PREFIX=", 0) == 0; });
    if (runtimePrefix != nullptr && !given) env.push_back(std::string("QEMU_LD_PREFIX=") + runtimePrefix);
    return env;
}

Strings testEnvironment() {
    Strings env;
    for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
    return env;
}

Child startProgram(const Start& start) {
    Child child;
    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    if (!start.quiet && (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
            if (fd >= 0) close(fd);
        }
        return child;
    }
    std::vector<char*> argv = pointers(start.argv);
    const Strings environment = programEnvironment(start);
    std::vector<char*> env = pointers(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (start.quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else {
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, start.oneStream ? outPipe[1] : errPipe[1], 2);
    }
    if (start.passFd >= 0) posix_spawn_file_actions_adddup2(&actions, start.passFd, 3);
    if (!start.workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, start.workingDir.c_str());
    pid_t pid = -1;
    const bool searched = start.file.find('/') == std::string::npos;
    const int spawnError = (searched ? posix_spawnp : posix_spawn)(&pid, start.file.c_str(), &actions, nullptr,
                                                                   argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (outPipe[1] >= 0) close(outPipe[1]);
    if (errPipe[1] >= 0) close(errPipe[1]);
    child.out = outPipe[0];
    child.err = errPipe[0];
    if (spawnError != 0) {
        // The working directory or the program is missing or refused: the
        // start fails as an exec that a shell reports with status 127.
        closeStream(child.out);
        closeStream(child.err);
        child.waitStatus = 127 << 8;
        return child;
    }
    child.pid = pid;
    return child;
}

bool isRunning(Child& child) {
    if (child.pid <= 0) return false;
    int status = 0;
    const pid_t done = waitpid(child.pid, &status, WNOHANG);
    if (done == 0) return true;
    if (done == child.pid) takeStatus(child, status);
    else child.pid = -1;
    return false;
}

Outcome finishProgram(Child& child, int timeoutMs) {
    Outcome outcome;
    const long long deadline = nowMillis() + timeoutMs;
    // First everything it writes, until both streams are closed.
    pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
    std::string* sinks[2] = {&outcome.out, &outcome.err};
    int openStreams = (child.out >= 0) + (child.err >= 0);
    while (openStreams > 0 && !outcome.timedOut) {
        const long long left = deadline - nowMillis();
        if (left <= 0) {
            outcome.timedOut = true;
            break;
        }
        const int ready = poll(fds, 2, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) break;
        int* streams[2] = {&child.out, &child.err};
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            drain(*streams[i], *sinks[i]);
            if (*streams[i] < 0) {
                fds[i].fd = -1;
                --openStreams;
            }
        }
    }
    closeStream(child.out);
    closeStream(child.err);
    // Then its end: a program that closed its streams is about to exit.
    for (long pause = 20; !outcome.timedOut && isRunning(child); pause = std::min(pause * 2, 5000L)) {
        if (nowMillis() >= deadline) outcome.timedOut = true;
        else sleepMicros(pause);
    }
    if (outcome.timedOut) stopProgram(child);
    outcome.status = statusOf(child.waitStatus);
    return outcome;
}

void stopProgram(Child& child) {
    closeStream(child.out);
    closeStream(child.err);
    if (child.pid <= 0) return;
    kill(child.pid, SIGKILL);
    int status = 0;
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    takeStatus(child, status);
}

Outcome runProgram(const Start& start, int timeoutSeconds) {
    Child child = startProgram(start);
    return finishProgram(child, timeoutSeconds * 1000);
}

std::vector<Outcome> runPrograms(const std::vector<Start>& starts, int timeoutSeconds) {
    const size_t limit = usableProcessors();
    std::vector<Outcome> outcomes(starts.size());
    struct Running {
        size_t index;          // of its start and outcome
        Child child;
        long long deadline;    // when it is killed
    };
    std::vector<Running> running;
    size_t next = 0;
    while (next < starts.size() || !running.empty()) {
        while (running.size() < limit && next < starts.size()) {
            running.push_back({next, startProgram(starts[next]), nowMillis() + timeoutSeconds * 1000LL});
            ++next;
        }
        // Wait for output from any of them, or for the nearest deadline; one
        // whose streams are closed is about to exit, and is looked at again soon.
        std::vector<pollfd> fds;
        std::vector<std::pair<size_t, int>> owners;  // running index, 0 for out and 1 for err
        long long wait = 1000;
        for (size_t r = 0; r < running.size(); ++r) {
            const Child& c = running[r].child;
            for (int stream = 0; stream < 2; ++stream) {
                const int fd = stream == 0 ? c.out : c.err;
                if (fd < 0) continue;
                fds.push_back({fd, POLLIN, 0});
                owners.push_back({r, stream});
            }
            if (c.out < 0 && c.err < 0) wait = 1;
            wait = std::min(wait, std::max(0LL, running[r].deadline - nowMillis()));
        }
        if (poll(fds.data(), fds.size(), static_cast<int>(wait)) < 0 && errno != EINTR) {
            ADD_FAILURE() << "poll: " << strerror(errno);
            break;
        }
        for (size_t f = 0; f < fds.size(); ++f) {
            if (fds[f].revents == 0) continue;
            Running& r = running[owners[f].first];
            Outcome& o = outcomes[r.index];
            if (owners[f].second == 0) drain(r.child.out, o.out);
            else drain(r.child.err, o.err);
        }
        // Collect the ones that ended, and end the ones past their deadline.
        for (size_t r = 0; r < running.size();) {
            Running& run = running[r];
            Outcome& o = outcomes[run.index];
            const bool streamsClosed = run.child.out < 0 && run.child.err < 0;
            if (nowMillis() >= run.deadline) {
                o.timedOut = true;
                stopProgram(run.child);
            } else if (!streamsClosed || isRunning(run.child)) {
                ++r;
                continue;
            }
            o.status = statusOf(run.child.waitStatus);
            running.erase(running.begin() + static_cast<long>(r));
        }
    }
    return outcomes;
}

}  // namespace support
