// SPDX-License-Identifier: MIT
// The catalogue of findings against what uses it: every tag the doctor's
// sources give a finding is in the catalogue and the reverse, and every tag
// of the catalogue has an explanation and an entry in corvane-doctor(1).
#include <fstream>
#include <set>
#include <sstream>
#include <string>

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

// Every string literal of text that is a tag whose first word is letters only (not a package name
// such as "libx11-6").
std::vector<std::string> tagLiterals(const std::string& text) {
    std::vector<std::string> found;
    for (size_t open = text.find('"'); open != std::string::npos;) {
        const size_t close = text.find('"', open + 1);
        if (close == std::string::npos) break;
        const std::string literal = text.substr(open + 1, close - open - 1);
        const size_t dash = literal.find('-');
        const bool letters = dash != std::string::npos &&
                             literal.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == dash;
        if (isTag(literal) && letters) found.push_back(literal);
        open = text.find('"', close + 1);
    }
    return found;
}

// How roff writes a tag: each '-' as "\-".
std::string roff(const std::string& tag) {
    std::string out;
    for (char c : tag) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

TEST(Findings, EveryTagGivenIsCataloguedExplainedAndInTheManual) {
    std::set<std::string> catalogued;
    for (const FindingTag& t : findingTags()) {
        EXPECT_TRUE(catalogued.insert(t.tag).second) << "twice in the catalogue: " << t.tag;
        EXPECT_GT(std::string(t.explanation).size(), 40u) << t.tag;
        EXPECT_TRUE(isTag(t.tag)) << t.tag;
        EXPECT_EQ(findingTag(t.tag), &t);
    }
    EXPECT_EQ(findingTag("no-such-tag"), nullptr);

    // The manual lists each tag as the label of an entry of its FINDINGS section.
    const std::string manual = contents(DOCTOR_MANUAL);
    const size_t section = manual.find(".SH FINDINGS");
    ASSERT_NE(section, std::string::npos);
    const std::string findings = manual.substr(section, manual.find("\n.SH ", section + 1) - section);
    for (const std::string& tag : catalogued) {
        EXPECT_NE(findings.find("\n.B " + roff(tag) + "\n"), std::string::npos)
            << "not in corvane-doctor(1): " << tag;
    }

    // A tag is a kebab-case literal of the sources, the only other one being the doctor's own name.
    std::set<std::string> given;
    for (const char* source : {"explain.cpp", "librarySearch.cpp", "elfCheck.cpp", "verdict.cpp", "lint.cpp",
                               "load.cpp", "observer.cpp", "textReport.cpp", "jsonReport.cpp",
                               "installation.cpp"}) {
        const std::string text = contents(std::string(DOCTOR_SOURCES) + "/" + source);
        for (const std::string& tag : tagLiterals(text)) {
            if (tag == "corvane-doctor") continue;
            EXPECT_EQ(catalogued.count(tag), 1u) << source << " gives " << tag;
            given.insert(tag);
        }
    }
    // And the catalogue holds no tag that nothing gives.
    for (const std::string& tag : catalogued) EXPECT_EQ(given.count(tag), 1u) << "no source gives " << tag;
}

}  // namespace
}  // namespace doctor
