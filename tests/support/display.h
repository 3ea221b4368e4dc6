// SPDX-License-Identifier: MIT
// A private X server for the dialog tests and the window helpers that drive
// it: Xvfb on a display number it picked itself, stopped by its own process
// id, and xdotool to find, read and close a window. There is no window
// manager, so windows are found by title and clicked, never activated.
#ifndef CORVANE_TEST_DISPLAY_H
#define CORVANE_TEST_DISPLAY_H

#include <string>

#include "process.h"

namespace support {

struct XServer {
    int display = -1;  // its display number once ready
    Child process;     // the server itself
};

// Starts Xvfb, which picks a free display number and says it once it takes
// connections; true then. False when it ends first or hangs (hangSeconds).
bool startXServer(XServer& server);
void stopXServer(XServer& server);
// "DISPLAY=:<n>" for the server.
std::string displayEntry(const XServer& server);

// xdotool's standard output for these arguments on the server's display, or
// "" when it hung.
std::string xdotool(const XServer& server, const Strings& args);
// The visible window whose title matches the pattern, waited for while the
// owner runs; "" when the owner ends first or no window comes (hangSeconds).
std::string waitForWindow(const XServer& server, Child& owner, const std::string& pattern);
// The pattern that matches exactly text in xdotool's extended regular expressions.
std::string exactPattern(const std::string& text);

struct WindowSize {
    int width = 0;
    int height = 0;
};
WindowSize windowSize(const XServer& server, const std::string& window);

}  // namespace support

#endif
