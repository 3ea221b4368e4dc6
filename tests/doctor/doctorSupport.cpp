// SPDX-License-Identifier: MIT
// Starts corvane-doctor like the launcher under test and reads its JSON.
#include <stdlib.h>

#include <gtest/gtest.h>

#include "doctorSupport.h"

namespace doctor {

support::Start doctorStart(const support::Start& launcher, const Strings& options) {
    support::Start start = launcher;
    start.file = CORVANE_DOCTOR;
    start.argv = {CORVANE_DOCTOR};
    start.argv.insert(start.argv.end(), options.begin(), options.end());
    start.argv.push_back("--");
    start.argv.insert(start.argv.end(), launcher.argv.begin(), launcher.argv.end());
    return start;
}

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

Strings lintWarnings(const Json& document) {
    Strings result;
    for (const Json& line : document["configuration"]["lines"]) {
        for (const Json& warning : line["warnings"]) {
            result.push_back("line " + std::to_string(line["number"].get<int>()) + ": " + bytes(warning));
        }
    }
    return result;
}

}  // namespace doctor
