// Child processes for the toolkit tests: programs started with a chosen
// environment and their output caught in files, waits that are always bounded
// in time, and a private Xvfb server on a display number no one else holds.
#ifndef CORVANE_TESTS_CHILD_PROCESS_H
#define CORVANE_TESTS_CHILD_PROCESS_H

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

using Environment = std::map<std::string, std::string>;

// The test process's own environment.
Environment currentEnvironment();

// A started program whose standard output and error go to files.
struct Child {
    pid_t pid = -1;       // -1 once reaped or when the start failed
    std::string outPath;  // its standard output
    std::string errPath;  // its standard error
    int status = -1;      // wait status once it has ended
};

// Starts argv[0] (a path) with exactly env; output goes to files in dir named after tag.
Child startChild(const std::vector<std::string>& argv, const Environment& env, const std::string& dir,
                 const std::string& tag);
// True while the child has not ended; reaps it when it has.
bool isRunning(Child& child);
// Waits up to timeoutMs for the child to end; true when it did, with child.status set.
bool waitChild(Child& child, int timeoutMs);
// Kills a child that still runs and reaps it; nothing for one already reaped.
void killChild(Child& child);

// The whole of a finished run.
struct RunResult {
    bool finished = false;  // false when it was killed at the time limit
    int exitCode = -1;      // exit status, or -1 when it did not exit normally
    std::string out;        // standard output
    std::string err;        // standard error
};

// Runs a program to its end, killing it after timeoutMs.
RunResult runChild(const std::vector<std::string>& argv, const Environment& env, const std::string& dir,
                   const std::string& tag, int timeoutMs);

std::string readFile(const std::string& path);

// A new empty folder below TMPDIR or /tmp; returns its path.
std::string makeTempDir();
// Removes a folder and all below it.
void removeTree(const std::string& path);

// A private Xvfb server, stopped by its own process id.
struct XServer {
    int display = -1;  // its display number once ready
    Child process;     // the server itself
};

// Starts Xvfb on a free display number, trying from one derived from the pid;
// true once its socket takes connections and its lock file names this very server.
bool startXServer(XServer& server, const std::string& dir);
void stopXServer(XServer& server);

#endif
