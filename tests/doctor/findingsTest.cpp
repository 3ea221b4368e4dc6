// SPDX-License-Identifier: MIT
// The catalogue of findings against what shows it: every row has a stable
// tag and an explanation, --explain and corvane-doctor(1) give each tag the
// catalogue's severity, and the manual lists exactly the catalogue's tags,
// in its order. A finding takes its severity from the catalogue; the
// documents of the black-box tests are held to the manual's (doctorSupport).
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doctor.h"
#include "doctorSupport.h"

namespace doctor {
namespace {

// Lower-case words of letters and digits joined by single '-': "library-truncated".
bool isTag(const std::string& s) {
    if (s.empty() || s.front() == '-' || s.back() == '-' || s.find("--") != std::string::npos) return false;
    for (char c : s) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    return true;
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
    const std::vector<ManualFinding> manual = manualFindings();
    const std::span<const FindingKind> kinds = findingKinds();
    ASSERT_EQ(manual.size(), kinds.size()) << "corvane-doctor(1) lists another number of tags";
    for (size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(manual[i].tag, kinds[i].name) << "entry " << i << " of corvane-doctor(1)";
        EXPECT_EQ(manual[i].severity, severityName(kinds[i].severity)) << kinds[i].name;
    }
}

}  // namespace
}  // namespace doctor
