// SPDX-License-Identifier: MIT
// Programs started by the tests: a chosen file, vector, environment and
// working directory, no input, both output streams caught, and every wait
// bounded in time, so that a hung program fails its test instead of stalling
// the run. A program may run in the background while the test does other
// things (a dialog test talks to the window system meanwhile), or be run to
// its end in one call; many threads may start programs at once.
#ifndef CORVANE_TEST_PROCESS_H
#define CORVANE_TEST_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace support {

using Strings = std::vector<std::string>;

// How to start a program.
struct Start {
    std::string file;         // the program; relative to workingDir when it holds a '/', else looked up in PATH
    Strings argv;             // the vector it receives, argv[0] included; may be empty
    std::string workingDir;   // its working directory; empty for the test's own
    Strings env;              // its whole environment, NAME=value entries
    bool oneStream = false;   // standard error goes to standard output's pipe, so out holds both in write order
    bool quiet = false;       // both streams go to /dev/null (a server that runs for the whole test)
    int passFd = -1;          // a descriptor of the test's that the program gets as its descriptor 3, or -1
};

// The seconds after which a program that has not ended counts as hung: far
// above what any run of the tests takes, also on a loaded two-core machine
// under the emulator, so that only a program that does not end runs into it.
const int hangSeconds = 120;

// What a finished program gave back.
struct Outcome {
    int status = -1;        // exit status, 128 + signal when it was killed, 127 when it could not be started
    bool timedOut = false;  // killed because it ran past its time limit
    std::string out;        // everything it wrote on standard output
    std::string err;        // everything it wrote on standard error
};

// A program started in the background; stopProgram or finishProgram ends it.
struct Child {
    pid_t pid = -1;         // -1 when the start failed or once it has been reaped
    int out = -1;           // read end of its standard output, or -1
    int err = -1;           // read end of its standard error, or -1
    int waitStatus = -1;    // the wait status once it has been reaped
};

// Sets NAME=value in an environment, replacing an earlier value.
void setEnv(Strings& env, const std::string& name, const std::string& value);
inline void setEnv(Start& start, const std::string& name, const std::string& value) { setEnv(start.env, name, value); }
// Removes NAME from an environment.
void unsetEnv(Strings& env, const std::string& name);
// The test process's own environment.
Strings testEnvironment();
// The environment a program is started with: the start's own, and the
// emulator's QEMU_LD_PREFIX when the tests run with one (a build on the cross
// tool chain's C library finds that library only through it).
Strings programEnvironment(const Start& start);

Child startProgram(const Start& start);
// True while the program runs; reaps it once it has ended.
bool isRunning(Child& child);
// Waits up to timeoutMs for the program to end, collecting what it writes, and
// kills it when it does not; the child is reaped afterwards.
Outcome finishProgram(Child& child, int timeoutMs);
// Kills a program that still runs and reaps it; nothing for one already reaped.
void stopProgram(Child& child);
// Starts a program and finishes it within timeoutSeconds.
Outcome runProgram(const Start& start, int timeoutSeconds = hangSeconds);
// Runs every start, each within timeoutSeconds, as many at a time as there
// are processors this process may run on (taskset narrows them), all from
// the calling thread; the outcomes in the starts' order. One thread
// starting programs is what an emulated test process can do safely: under
// qemu-user a start from one of several threads may hang the new process.
std::vector<Outcome> runPrograms(const std::vector<Start>& starts, int timeoutSeconds);

}  // namespace support

#endif
