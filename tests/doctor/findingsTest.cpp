// SPDX-License-Identifier: MIT
// The catalogue of findings against what shows it: every row has a stable
// tag and an explanation, --explain and corvane-doctor(1) give each tag the
// catalogue's severity, and the manual lists exactly the catalogue's tags,
// in its order. A finding takes its severity from the catalogue.
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doctor.h"

namespace doctor {
namespace {

std::string contents(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Lower-case words of letters and digits joined by single '-': "library-truncated".
bool isTag(const std::string& s) {
    if (s.empty() || s.front() == '-' || s.back() == '-' || s.find("--") != std::string::npos) return false;
    for (char c : s) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    return true;
}

// One entry of the manual's FINDINGS section: ".B tag" and a line that starts with "(severity)".
struct ManualEntry {
    std::string tag;
    std::string severity;
};

std::vector<ManualEntry> manualFindings() {
    const std::string manual = contents(DOCTOR_MANUAL);
    const size_t section = manual.find(".SH FINDINGS");
    EXPECT_NE(section, std::string::npos);
    if (section == std::string::npos) return {};
    std::istringstream lines(manual.substr(section, manual.find("\n.SH ", section + 1) - section));
    std::vector<ManualEntry> entries;
    std::string line, previous;
    while (std::getline(lines, line)) {
        if (previous.rfind(".B ", 0) == 0 && line.rfind("(", 0) == 0) {
            std::string tag;
            // roff writes each '-' as "\-".
            for (size_t i = 3; i < previous.size(); ++i) {
                if (previous.compare(i, 2, "\\-") == 0) ++i;
                tag += previous[i];
            }
            entries.push_back({tag, line.substr(1, line.find(')') - 1)});
        }
        previous = line;
    }
    return entries;
}

TEST(Findings, EveryTagHasOneRowAndOneSeverity) {
    std::set<std::string> names;
    for (const FindingKind& kind : findingKinds()) {
        SCOPED_TRACE(kind.name);
        EXPECT_TRUE(names.insert(kind.name).second) << "twice in the catalogue";
        EXPECT_TRUE(isTag(kind.name));
        EXPECT_GT(std::string(kind.explanation).size(), 40u);
        EXPECT_EQ(&kindOf(kind.tag), &kind);
        EXPECT_EQ(kindNamed(kind.name), &kind);
        // --explain names the tag with the catalogue's severity.
        const std::string heading = std::string(kind.name) + " (" + severityName(kind.severity) + ")\n\n";
        EXPECT_EQ(explainText(kind).rfind(heading, 0), 0u);
        // A finding of the tag has it too, and the catalogue's fix unless it names another.
        Explanation e;
        const Finding& f = addFinding(e, kind.tag, "message");
        EXPECT_EQ(f.severity(), kind.severity);
        EXPECT_STREQ(f.name(), kind.name);
        EXPECT_EQ(f.fix, kind.fix);
    }
    EXPECT_EQ(kindNamed("no-such-tag"), nullptr);
}

TEST(Findings, TheManualListsTheCatalogueWithItsSeverities) {
    const std::vector<ManualEntry> manual = manualFindings();
    const std::span<const FindingKind> kinds = findingKinds();
    ASSERT_EQ(manual.size(), kinds.size()) << "corvane-doctor(1) lists another number of tags";
    for (size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(manual[i].tag, kinds[i].name) << "entry " << i << " of corvane-doctor(1)";
        EXPECT_EQ(manual[i].severity, severityName(kinds[i].severity)) << kinds[i].name;
    }
}

}  // namespace
}  // namespace doctor
