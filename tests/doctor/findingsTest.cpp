// SPDX-License-Identifier: MIT
// The catalogue of findings against what uses it: every tag the doctor's
// sources give a finding is in the catalogue and the reverse, and every tag
// of the catalogue has an explanation and an entry in corvane-doctor(1).
#include <fstream>
#include <regex>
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

TEST(Findings, EveryTagGivenIsCataloguedExplainedAndInTheManual) {
    std::set<std::string> catalogued;
    for (const FindingTag& t : findingTags()) {
        EXPECT_TRUE(catalogued.insert(t.tag).second) << "twice in the catalogue: " << t.tag;
        EXPECT_GT(std::string(t.explanation).size(), 40u) << t.tag;
        EXPECT_TRUE(std::regex_match(t.tag, std::regex("[a-z0-9]+(-[a-z0-9]+)*"))) << t.tag;
        EXPECT_EQ(findingTag(t.tag), &t);
    }
    EXPECT_EQ(findingTag("no-such-tag"), nullptr);

    // The manual lists each tag as the label of an entry of its FINDINGS section.
    const std::string manual = contents(DOCTOR_MANUAL);
    const size_t section = manual.find(".SH FINDINGS");
    ASSERT_NE(section, std::string::npos);
    const std::string findings = manual.substr(section, manual.find("\n.SH ", section + 1) - section);
    for (const std::string& tag : catalogued) {
        EXPECT_NE(findings.find("\n.B " + std::regex_replace(tag, std::regex("-"), "\\-") + "\n"), std::string::npos)
            << "not in corvane-doctor(1): " << tag;
    }

    // A tag is a kebab-case literal of the sources, the only other one being the doctor's own name.
    const std::regex literal("\"([a-z]+(?:-[a-z0-9]+)+)\"");
    std::set<std::string> given;
    for (const char* source : {"explain.cpp", "librarySearch.cpp", "elfCheck.cpp", "verdict.cpp", "lint.cpp",
                               "load.cpp", "observer.cpp", "textReport.cpp", "jsonReport.cpp",
                               "installation.cpp"}) {
        const std::string text = contents(std::string(DOCTOR_SOURCES) + "/" + source);
        for (std::sregex_iterator m(text.begin(), text.end(), literal), end; m != end; ++m) {
            const std::string tag = (*m)[1];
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
