// SPDX-License-Identifier: MIT
// Shared by the doctor's tests: starting corvane-doctor on the very start
// (vector, environment, working directory) that a test gives the launcher,
// reading its JSON document, whose texts may be byte strings that are not
// UTF-8, and the list of tags in its manual.
#ifndef CORVANE_DOCTOR_SUPPORT_H
#define CORVANE_DOCTOR_SUPPORT_H

#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "launcher.h"

namespace doctor {

using support::Strings;
using Json = nlohmann::json;

// corvane-doctor with these options explaining the launcher's start: the
// same environment and working directory, the launcher's vector after "--".
support::Start doctorStart(const support::Start& launcher, const Strings& options);

// Skips the current test unless it runs as root: a row that makes files of
// other users, or compares the doctor as root with the doctor as nobody,
// means nothing as another user.
#define CORVANE_REQUIRE_ROOT()                                                                   \
    do {                                                                                         \
        if (geteuid() != 0) GTEST_SKIP() << "this row makes files of other users and runs the " \
                                            "doctor as root and as nobody, which needs root";  \
    } while (false)

// Parses a document; fails the current test and gives null when it is not JSON,
// and fails it when a finding's severity is not the one corvane-doctor(1) gives its tag.
Json parse(const std::string& text);

// One entry of corvane-doctor(1)'s FINDINGS section: ".B tag" and a line that starts with "(severity)".
struct ManualFinding {
    std::string tag;
    std::string severity;
};
// Every entry of the section, in its order.
std::vector<ManualFinding> manualFindings();

// The bytes of a text of the document: a string, or the {"text", "hex"}
// object that stands for bytes that are not UTF-8.
std::string bytes(const Json& value);
std::optional<std::string> optionalBytes(const Json& value);
Strings byteStrings(const Json& array);

// Every finding about a line of the configuration file, as
// "SEVERITY TAG line N: message".
Strings lintFindings(const Json& document);
// The tags of every finding of this severity ("error", "warning", "info"; "" for all), in order.
Strings findingTags(const Json& document, const std::string& severity = "");
// The first finding with tag, or null.
const Json* findingOf(const Json& document, const std::string& tag);

}  // namespace doctor

#endif
