// SPDX-License-Identifier: MIT
// The private X server and xdotool for the dialog tests. The server is
// started with -displayfd: it picks a display number that no one holds and
// writes it on the descriptor once it accepts connections, so there is no
// number to race for and nothing to poll. Every wait is bounded, and only a
// server, a window or a client that never comes runs into the bound.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "display.h"

namespace support {

namespace {

// The display number that Xvfb writes on the read end of its -displayfd pipe
// ("N\n"), or -1 when it ends first or says nothing before the hang bound.
int readDisplayNumber(int fd, Child& xvfb) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(hangSeconds);
    while (text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return -1;
        pollfd ready = {fd, POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return -1;
        char buffer[16];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;  // the server ended without a display: its descriptor closed
        text.append(buffer, static_cast<size_t>(n));
    }
    char* end = nullptr;
    const long number = strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\n' || number < 0 || !isRunning(xvfb)) return -1;
    return static_cast<int>(number);
}

}  // namespace

bool startXServer(XServer& server) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return false;
    // The server gets the write end as its descriptor 3; a copy above the
    // standard three keeps that move clear of the pipe's own numbers.
    const int passed = fcntl(ready[1], F_DUPFD_CLOEXEC, 10);
    close(ready[1]);
    if (passed < 0) {
        close(ready[0]);
        return false;
    }
    // Without -noreset the server resets whenever its last client leaves,
    // and drops the connections that arrive meanwhile: an xdotool search
    // that ends just as the launcher connects would lose it its display.
    Start start{"Xvfb", {"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"},
                "", testEnvironment()};
    start.quiet = true;
    start.passFd = passed;
    Child xvfb = startProgram(start);
    close(passed);
    const int display = xvfb.pid > 0 ? readDisplayNumber(ready[0], xvfb) : -1;
    close(ready[0]);
    if (display < 0) {
        stopProgram(xvfb);
        return false;
    }
    server.display = display;
    server.process = xvfb;
    return true;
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
    const Outcome outcome = runProgram(start);
    return outcome.timedOut ? std::string() : outcome.out;
}

std::string waitForWindow(const XServer& server, Child& owner, const std::string& pattern) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(hangSeconds);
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
