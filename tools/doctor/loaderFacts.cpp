// SPDX-License-Identifier: MIT
// Asks the loader where it looks. A start of a program of this platform
// with LD_DEBUG=libs makes the loader print, for the program's C library,
// the whole list of places it is about to try: every LD_LIBRARY_PATH entry,
// each followed by its subfolders, on one "search path=" line. The first
// marker folder of the probe's LD_LIBRARY_PATH gives the subfolders; the
// second and the third, "$LIB" and "$PLATFORM" expanded, give the tokens.
// The loader drops an entry whose token it cannot expand.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "dependencies.h"
#include "loaderFacts.h"
#include "owners.h"

namespace doctor {

namespace {

const char markerRoot[] = "/nonexistent/corvane-doctor-probe";  // no such folder on any system
const size_t debugKept = 1 << 20;                               // bytes of the loader's output read
const int probeSeconds = 60;                                    // how long the probe may take

// The places of one entry: the entry with each subfolder, and the entry itself last.
struct Group {
    std::string entry;                 // as the loader expanded it
    std::vector<std::string> below{};  // the subfolders, in order
};

// The places of the search that lie below marker, in order.
std::optional<Group> groupOf(const std::vector<std::string>& places, const std::string& marker) {
    Group group;
    std::vector<std::string> ofMarker;
    for (const std::string& place : places) {
        if (place.compare(0, marker.size(), marker) != 0) continue;
        if (place.size() > marker.size() && place[marker.size()] != '/') continue;
        ofMarker.push_back(place);
    }
    if (ofMarker.empty()) return std::nullopt;
    // The entry itself comes last; every place before it is the entry, '/' and a subfolder.
    group.entry = ofMarker.back();
    for (size_t i = 0; i + 1 < ofMarker.size(); ++i) {
        const std::string& place = ofMarker[i];
        if (place.compare(0, group.entry.size() + 1, group.entry + "/") != 0) return std::nullopt;
        group.below.push_back(place.substr(group.entry.size() + 1));
    }
    return group;
}

long long nowMilliseconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

const char* const loaderProbePath =
    "/nonexistent/corvane-doctor-probe/a:/nonexistent/corvane-doctor-probe/lib/$LIB:"
    "/nonexistent/corvane-doctor-probe/platform/$PLATFORM";

LoaderFacts parseLoaderSearch(const std::string& debugOutput) {
    LoaderFacts facts;
    const std::string plain = std::string(markerRoot) + "/a";
    const std::string key = "search path=";
    for (size_t at = debugOutput.find(key); at != std::string::npos; at = debugOutput.find(key, at + 1)) {
        const size_t start = at + key.size();
        const size_t end = debugOutput.find_first_of("\t\n", start);
        const std::string list = debugOutput.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (list.compare(0, plain.size(), plain) != 0) continue;
        const std::vector<std::string> places = splitPath(list, ":");
        const std::optional<Group> first = groupOf(places, plain);
        if (!first || first->entry != plain) continue;
        facts.subfolders = first->below;
        facts.subfolders.push_back("");
        // Each token's entry has the same subfolders; what follows the marker is the token's value.
        for (auto [name, value] : {std::pair{"lib", &facts.lib}, std::pair{"platform", &facts.platform}}) {
            const std::string marker = std::string(markerRoot) + "/" + name;
            const std::optional<Group> group = groupOf(places, marker);
            if (group && group->below == first->below && group->entry.size() > marker.size() + 1)
                *value = group->entry.substr(marker.size() + 1);
        }
        return facts;
    }
    facts.error = "the loader's LD_DEBUG=libs output holds no search of LD_LIBRARY_PATH";
    return facts;
}

LoaderFacts askLoader(const std::string& program, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment) {
    LoaderFacts failed;
    std::vector<std::string> env;
    for (const std::string& entry : environment) {
        const std::string name = entry.substr(0, entry.find('='));
        if (name == "LD_PRELOAD" || name == "LD_AUDIT" || name == "LD_DEBUG" || name == "LD_DEBUG_OUTPUT" ||
            name == "LD_LIBRARY_PATH")
            continue;
        env.push_back(entry);
    }
    env.push_back("LD_DEBUG=libs");
    env.push_back(std::string("LD_LIBRARY_PATH=") + loaderProbePath);
    std::vector<char*> envp, argv;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        failed.error = std::string("no pipe: ") + strerror(errno);
        return failed;
    }
    Descriptor readEnd{fds[0]}, writeEnd{fds[1]};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    writeEnd.reset();
    if (spawned != 0) {
        failed.error = program + " cannot be started: " + strerror(spawned);
        return failed;
    }
    std::string output;
    const long long deadline = nowMilliseconds() + probeSeconds * 1000LL;
    bool late = false;
    while (readEnd.fd >= 0) {
        const long long left = deadline - nowMilliseconds();
        if (left <= 0) {
            late = true;
            break;
        }
        pollfd ready{readEnd.fd, POLLIN, 0};
        const int n = poll(&ready, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        char buffer[4096];
        const ssize_t got = read(readEnd.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (output.size() < debugKept) output.append(buffer, static_cast<size_t>(got));
    }
    if (late) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (late) {
        failed.error = program + " did not end within " + std::to_string(probeSeconds) + " seconds";
        return failed;
    }
    LoaderFacts facts = parseLoaderSearch(output);
    if (!facts.error.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        facts.error = program + " ended " +
                      (WIFSIGNALED(status) ? "by signal " + std::to_string(WTERMSIG(status))
                                           : "with status " + std::to_string(WEXITSTATUS(status))) +
                      " without the loader's account of its search";
    return facts;
}

}  // namespace doctor
