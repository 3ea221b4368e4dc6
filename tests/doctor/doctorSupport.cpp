// SPDX-License-Identifier: MIT
// Starts corvane-doctor like the launcher under test and reads its JSON.
#include <stdlib.h>

#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "doctorSupport.h"

namespace doctor {

// Builds the doctor's command line from a launcher start and turns the JSON it prints into values
// that tests can compare. Text goes through parse first, which also checks each finding's severity
// against the manual's list; the other readers then take the parsed document. Texts are decoded by
// bytes, directly or through its optional and array forms. Bad input is recorded as a test failure
// and yields an empty or null value, so the calling test keeps running.
support::Start doctorStart(const support::Start& launcher, const Strings& options) {
    support::Start start = launcher;
    start.file = CORVANE_DOCTOR;
    start.argv = {CORVANE_DOCTOR};
    start.argv.insert(start.argv.end(), options.begin(), options.end());
    // Ends the doctor's own options, so a launcher whose name starts with '-' is still read as the
    // launcher.
    start.argv.push_back("--");
    start.argv.insert(start.argv.end(), launcher.argv.begin(), launcher.argv.end());
    return start;
}

std::vector<ManualFinding> manualFindings() {
    const std::string manual = support::readFile(DOCTOR_MANUAL);
    const size_t section = manual.find(".SH FINDINGS");
    EXPECT_NE(section, std::string::npos) << DOCTOR_MANUAL;
    // EXPECT_NE does not leave the function, and substr would throw on npos.
    if (section == std::string::npos) return {};
    // When no later section follows, the length is huge and substr stops at the end of the manual.
    std::istringstream lines(manual.substr(section, manual.find("\n.SH ", section + 1) - section));
    std::vector<ManualFinding> entries;
    std::string line, previous;
    while (std::getline(lines, line)) {
        // Only a "(" line directly below a ".B " line makes an entry; other bold lines are passed
        // over.
        if (previous.rfind(".B ", 0) == 0 && line.rfind("(", 0) == 0) {
            std::string tag;
            // roff writes each '-' as "\-".
            for (size_t i = 3; i < previous.size(); ++i) {
                if (previous.compare(i, 2, "\\-") == 0) ++i;
                tag += previous[i];
            }
            // For "(error)" the ')' is at 6, so 5 characters from index 1 give "error".
            entries.push_back({tag, line.substr(1, line.find(')') - 1)});
        }
        previous = line;
    }
    return entries;
}

Json parse(const std::string& text) {
    Json document;
    try {
        document = Json::parse(text);
    } catch (const Json::exception& error) {
        ADD_FAILURE() << "not a JSON document: " << error.what() << "\n" << text.substr(0, 2000);
        return Json();
    }
    // Built once, on the first text that parses; later calls reuse it without reading the manual
    // again.
    static const std::map<std::string, std::string> severities = [] {
        std::map<std::string, std::string> byTag;
        for (const ManualFinding& entry : manualFindings()) byTag[entry.tag] = entry.severity;
        return byTag;
    }();
    if (document.is_object() && document.contains("findings")) {
        for (const Json& finding : document["findings"]) {
            const auto listed = severities.find(finding["tag"].get<std::string>());
            if (listed == severities.end()) ADD_FAILURE() << "not in corvane-doctor(1): " << finding.dump();
            else EXPECT_EQ(finding["severity"], listed->second) << finding.dump();
        }
    }
    return document;
}

std::string bytes(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (!value.is_object() || !value.contains("hex") || !value.contains("text")) {
        ADD_FAILURE() << "not a text: " << value.dump();
        return std::string();
    }
    const std::string hex = value["hex"].get<std::string>();
    std::string result;
    // Two digits make one byte: "c328" gives 0xc3 and 0x28. An odd last digit is ignored.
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
    // The colon keeps a longer path with the same beginning from matching, and leaves just the
    // line number after the prefix.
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

// The pointer refers into document, so it must not outlive it; don't pass a temporary.
const Json* findingOf(const Json& document, const std::string& tag) {
    for (const Json& finding : document["findings"]) {
        if (finding["tag"] == tag) return &finding;
    }
    return nullptr;
}

}  // namespace doctor
