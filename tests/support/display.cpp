// SPDX-License-Identifier: MIT
// The private X server and xdotool for the dialog tests. Every wait has a
// time limit, and a server that loses the race for its display number is
// stopped and the next number tried.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "display.h"
#include "files.h"

namespace support {

namespace {

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The process id that the lock file of display n names, or -1.
pid_t lockOwner(int n) {
    const std::string text = readFile("/tmp/.X" + std::to_string(n) + "-lock");
    char* end = nullptr;
    const long pid = strtol(text.c_str(), &end, 10);
    return end != text.c_str() ? static_cast<pid_t>(pid) : -1;
}

// True when the socket at path takes connections: a server that has bound its
// socket but not yet listened on it refuses them.
bool acceptsConnections(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

}  // namespace

bool startXServer(XServer& server) {
    // Numbers derived from the pid keep parallel tests apart; a server that
    // loses a race for its number exits, and the next number is tried.
    const int first = 100 + static_cast<int>(getpid() % 4000) * 5;
    for (int n = first; n < first + 60; n++) {
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        if (exists(lock) || exists(socket)) continue;

        // Without -noreset the server resets whenever its last client leaves,
        // and drops the connections that arrive meanwhile: an xdotool search
        // that ends just as the launcher connects would lose it its display.
        Start start{"Xvfb", {"Xvfb", ":" + std::to_string(n), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                             "-noreset"}, "", testEnvironment()};
        start.quiet = true;
        Child xvfb = startProgram(start);
        if (xvfb.pid <= 0) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (isRunning(xvfb)) {
            if (exists(socket) && lockOwner(n) == xvfb.pid && acceptsConnections(socket)) {
                server.display = n;
                server.process = xvfb;
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                stopProgram(xvfb);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return false;
}

void stopXServer(XServer& server) {
    Child& xvfb = server.process;
    if (xvfb.pid > 0) {
        kill(xvfb.pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (isRunning(xvfb) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stopProgram(xvfb);
    }
    server.display = -1;
}

std::string displayEntry(const XServer& server) { return "DISPLAY=:" + std::to_string(server.display); }

std::string xdotool(const XServer& server, const Strings& args) {
    Start start{"xdotool", {"xdotool"}, "", testEnvironment()};
    start.argv.insert(start.argv.end(), args.begin(), args.end());
    setEnv(start, "DISPLAY", ":" + std::to_string(server.display));
    const Outcome outcome = runProgram(start, 10);
    return outcome.timedOut ? std::string() : outcome.out;
}

std::string waitForWindow(const XServer& server, Child& owner, const std::string& pattern, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline && isRunning(owner)) {
        std::istringstream found(xdotool(server, {"search", "--onlyvisible", "--name", pattern}));
        std::string window;
        if (std::getline(found, window) && !window.empty()) return window;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "";
}

std::string exactPattern(const std::string& text) {
    std::string pattern = "^";
    for (const char c : text) {
        if (std::string(".[]()*+?{}|^$\\").find(c) != std::string::npos) pattern += '\\';
        pattern += c;
    }
    return pattern + "$";
}

WindowSize windowSize(const XServer& server, const std::string& window) {
    WindowSize size;
    std::istringstream geometry(xdotool(server, {"getwindowgeometry", "--shell", window}));
    for (std::string line; std::getline(geometry, line);) {
        if (line.rfind("WIDTH=", 0) == 0) size.width = std::stoi(line.substr(6));
        if (line.rfind("HEIGHT=", 0) == 0) size.height = std::stoi(line.substr(7));
    }
    return size;
}

}  // namespace support
