// SPDX-License-Identifier: MIT
// Starts corvane-doctor like the launcher under test and reads its JSON.
#include <stdlib.h>

#include <gtest/gtest.h>

#include "doctorSupport.h"

namespace doctor {

// Copying the launcher's start carries over environment and working directory; only the file and
// the vector are replaced. The "--" keeps a launcher entry such as "-x" from being read as one of
// the doctor's options.
support::Start doctorStart(const support::Start& launcher, const Strings& options) {
    support::Start start = launcher;
    start.file = CORVANE_DOCTOR;
    start.argv = {CORVANE_DOCTOR};
    start.argv.insert(start.argv.end(), options.begin(), options.end());
    start.argv.push_back("--");
    start.argv.insert(start.argv.end(), launcher.argv.begin(), launcher.argv.end());
    return start;
}

// The exception ends here as a test failure, so callers that index into the result must check for
// null first.
Json parse(const std::string& text) {
    try {
        return Json::parse(text);
    } catch (const Json::exception& error) {
        ADD_FAILURE() << "not a JSON document: " << error.what() << "\n" << text.substr(0, 2000);
        return Json();
    }
}

std::string bytes(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (!value.is_object() || !value.contains("hex") || !value.contains("text")) {
        ADD_FAILURE() << "not a text: " << value.dump();
        return std::string();
    }
    // Only hex is read, since text cannot hold the original bytes: "4ee9" becomes the two bytes 4e
    // and e9.
    const std::string hex = value["hex"].get<std::string>();
    std::string result;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        result += static_cast<char>(strtol(hex.substr(i, 2).c_str(), nullptr, 16));
    }
    return result;
}

std::optional<std::string> optionalBytes(const Json& value) {
    if (value.is_null()) return std::nullopt;
    return bytes(value);
}

Strings byteStrings(const Json& array) {
    Strings result;
    if (!array.is_array()) {
        ADD_FAILURE() << "not an array: " << array.dump();
        return result;
    }
    for (const Json& value : array) result.push_back(bytes(value));
    return result;
}

Strings lintFindings(const Json& document) {
    Strings result;
    const std::string file = bytes(document["configuration"]["file"]) + ":";
    for (const Json& finding : document["findings"]) {
        const std::optional<std::string> where = optionalBytes(finding["where"]);
        if (!where || where->rfind(file, 0) != 0) continue;
        result.push_back(finding["severity"].get<std::string>() + " " + finding["tag"].get<std::string>() + " line " +
                         where->substr(file.size()) + ": " + bytes(finding["message"]));
    }
    return result;
}

Strings findingTags(const Json& document, const std::string& severity) {
    Strings result;
    for (const Json& finding : document["findings"]) {
        if (severity.empty() || finding["severity"] == severity) result.push_back(finding["tag"].get<std::string>());
    }
    return result;
}

// The result points into document, so it is valid only as long as the document lives unchanged; do
// not pass a temporary.
const Json* findingOf(const Json& document, const std::string& tag) {
    for (const Json& finding : document["findings"]) {
        if (finding["tag"] == tag) return &finding;
    }
    return nullptr;
}

}  // namespace doctor
