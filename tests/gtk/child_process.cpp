// Child processes and a private Xvfb server for the toolkit tests. Every wait
// has a time limit, and a child that outlives it is killed, so a hung dialog or
// server fails its test instead of stalling the whole run.
#include "child_process.h"

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

extern char** environ;

namespace {

long long nowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

void sleepMs(int ms) {
    timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

Environment currentEnvironment() {
    Environment env;
    for (char** entry = environ; *entry != nullptr; entry++) {
        std::string text = *entry;
        size_t eq = text.find('=');
        if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
    }
    return env;
}

Child startChild(const std::vector<std::string>& argv, const Environment& env, const std::string& dir,
                 const std::string& tag) {
    Child child;
    child.outPath = dir + "/" + tag + ".out";
    child.errPath = dir + "/" + tag + ".err";

    // Everything the child needs is built before the fork.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envText;
    for (const auto& [key, value] : env) envText.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out = open(child.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err = open(child.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || err < 0) {
        if (out >= 0) close(out);
        if (err >= 0) close(err);
        return child;
    }
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    close(out);
    close(err);
    child.pid = pid;
    return child;
}

bool isRunning(Child& child) {
    if (child.pid <= 0) return false;
    int status;
    pid_t done = waitpid(child.pid, &status, WNOHANG);
    if (done == 0) return true;
    if (done == child.pid) child.status = status;
    child.pid = -1;
    return false;
}

bool waitChild(Child& child, int timeoutMs) {
    long long deadline = nowMs() + timeoutMs;
    while (isRunning(child)) {
        if (nowMs() >= deadline) return false;
        sleepMs(10);
    }
    return true;
}

void killChild(Child& child) {
    if (child.pid <= 0) return;
    kill(child.pid, SIGKILL);
    int status;
    if (waitpid(child.pid, &status, 0) == child.pid) child.status = status;
    child.pid = -1;
}

RunResult runChild(const std::vector<std::string>& argv, const Environment& env, const std::string& dir,
                   const std::string& tag, int timeoutMs) {
    RunResult result;
    Child child = startChild(argv, env, dir, tag);
    if (child.pid <= 0) return result;
    result.finished = waitChild(child, timeoutMs);
    if (!result.finished) killChild(child);
    if (result.finished && WIFEXITED(child.status)) result.exitCode = WEXITSTATUS(child.status);
    result.out = readFile(child.outPath);
    result.err = readFile(child.errPath);
    return result;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string makeTempDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/corvane-gtk-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return "";
    return pattern;
}

void removeTree(const std::string& path) {
    if (path.empty()) return;
    nftw(
        path.c_str(), [](const char* entry, const struct stat*, int, FTW*) { return remove(entry); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

namespace {

// The process id that the lock file of display n names, or -1.
pid_t lockOwner(int n) {
    std::string text = readFile("/tmp/.X" + std::to_string(n) + "-lock");
    char* end = nullptr;
    long pid = strtol(text.c_str(), &end, 10);
    return end != text.c_str() ? static_cast<pid_t>(pid) : -1;
}

// True when the socket at path takes connections: a server that has bound its
// socket but not yet listened on it refuses them.
bool acceptsConnections(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

}  // namespace

bool startXServer(XServer& server, const std::string& dir) {
    // Numbers derived from the pid keep parallel tests apart; a server that
    // loses a race for its number exits, and the next number is tried.
    int first = 100 + static_cast<int>(getpid() % 4000) * 5;
    for (int n = first; n < first + 60; n++) {
        std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        if (exists(lock) || exists(socket)) continue;

        // Without -noreset the server resets whenever its last client leaves,
        // and drops the connections that arrive meanwhile: an xdotool search
        // that ends just as the launcher connects would lose it its display.
        Child xvfb = startChild(
            {"Xvfb", ":" + std::to_string(n), "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"},
            currentEnvironment(), dir, "xvfb" + std::to_string(n));
        if (xvfb.pid <= 0) return false;
        long long deadline = nowMs() + 10000;
        while (isRunning(xvfb)) {
            if (exists(socket) && lockOwner(n) == xvfb.pid && acceptsConnections(socket)) {
                server.display = n;
                server.process = xvfb;
                return true;
            }
            if (nowMs() >= deadline) {
                killChild(xvfb);
                return false;
            }
            sleepMs(10);
        }
    }
    return false;
}

void stopXServer(XServer& server) {
    Child& xvfb = server.process;
    if (xvfb.pid <= 0) return;
    kill(xvfb.pid, SIGTERM);
    if (!waitChild(xvfb, 5000)) killChild(xvfb);
    server.display = -1;
}
