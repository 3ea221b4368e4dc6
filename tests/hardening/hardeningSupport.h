// Shared by the hostile-input launches and the memory-checked launches: the
// outcome a launch must have, checked in full against what the launcher did
// and what the recording companion library received, and the file-system
// set-ups that ordinary test helpers cannot make (trees deeper than the path
// limit, sparse files, runs without the superuser's rights).
#ifndef CORVANE_HARDENING_SUPPORT_H
#define CORVANE_HARDENING_SUPPORT_H

#include <optional>
#include <string>
#include <vector>

#include "launchHarness.h"

namespace hardening {

using Strings = std::vector<std::string>;

// The defined outcome of one launch.
struct Expected {
    int status = 0;
    std::string out;                       // standard output, exactly
    bool loaderLine = false;               // standard output is instead one line of the loader's own text
    std::string err;                       // standard error, exactly
    Strings calls;                         // entry points called, in order
    Strings initialArgs;                   // setInitialArgs' vector, when it was called
    std::string library;                   // setInitialArgs' library path
    Strings runArgs;                       // run's vector, when it was called
    std::optional<Strings> vmArgs;         // run's VM arguments; nullopt for null
};

// A launch that reaches run: both entry points called with these values, status 0, nothing printed.
Expected launched(Strings initialArgs, std::string library, Strings runArgs,
                  std::optional<Strings> vmArgs = std::nullopt);
// A launch whose companion library is not located, reported on standard error (--launcher.suppressErrors).
Expected notLocated(const std::string& officialName);
// A located library that fails to open: the loader's line, then the report.
Expected notOpened(const std::string& officialName);

// Checks status, both streams and the record against expected; vectors of any
// size are compared without printing them whole.
void expectOutcome(const launch::Outcome& outcome, const launch::Record& record, const Expected& expected);

// A file of the given size that holds no data blocks; made with the 64-bit
// call whatever this program's own file offsets are.
void makeSparseFile(const std::string& path, long long size);

// Builds directories below base, one component at a time, until the path
// from base is longer than minLength bytes; returns that relative path.
std::string makeDeepTree(const std::string& base, size_t minLength, const std::string& component);
// Changes the working directory to base/relative one component at a time, so
// a path beyond the platform's limit can be entered. False on failure.
bool enterDeep(const std::string& base, const std::string& relative);
// Removes a tree of any depth, also below folders without permissions.
void removeDeep(const std::string& path);

// How a test that needs an unprivileged launcher runs it.
struct Unprivileged {
    bool possible = false;         // such a run can be made here
    std::string reason;            // why not, when it cannot
    std::vector<std::string> wrapper;  // prefix of the vector that drops the rights; empty when already unprivileged
};
// Decides how to run the launcher without the rights to read a mode-000 file
// (probe): directly when the tests are not the superuser, else as nobody.
Unprivileged unprivileged(const std::string& probe);

}  // namespace hardening

#endif
