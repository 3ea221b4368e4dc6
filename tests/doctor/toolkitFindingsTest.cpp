// SPDX-License-Identifier: MIT
// The words about a dialog that would not reach the user, from what the
// toolkit binding reported: "not installed" apart from "present but cannot
// be loaded" (with the loader's reason), each with the Debian package that
// provides the library for this platform. A test machine has the toolkit
// installed, so the binding's reports, and whether the loader's search finds
// each library that did not open, are given here as records.
#include <string>

#include <gtest/gtest.h>

#include "corvanePlatform.h"
#include "doctor.h"

namespace doctor {
namespace {

const std::string arch = CORVANE_DEB_ARCH;

struct ToolkitCase {
    const char* title;
    std::vector<ToolkitLibrary> libraries;  // what the binding opened, in order, and whether each is installed
    std::optional<std::string> missingName;
    bool bound;                             // the binding's answer: every library opened and every name found
    bool windowSystem;
    std::optional<std::string> display;
    std::optional<Tag> tag;                 // the finding, or none
    std::string message;                    // a part of its message
    std::string fix;                        // a part of its fix
};

void PrintTo(const ToolkitCase& c, std::ostream* os) { *os << c.title; }

class ToolkitWords : public ::testing::TestWithParam<ToolkitCase> {};

const std::string notFound = ": cannot open shared object file: No such file or directory";

// A library that did not open: installed (present) or not.
ToolkitLibrary failed(const std::string& file, const std::string& failure, bool present) {
    return {file, failure, present};
}

ToolkitLibrary opened(const std::string& file) { return {file, std::nullopt, true}; }

TEST_P(ToolkitWords, TellNotInstalledFromPresentButUnloadable) {
    const ToolkitCase& c = GetParam();
    Explanation e;
    Report& r = e.report;
    r.toolkitTried = true;
    r.toolkitLibraries = c.libraries;
    r.missingName = c.missingName;
    r.missingNameFile = "libX11.so.6";
    r.windowSystem = c.windowSystem;
    r.display = c.display;
    r.toolkitBound = c.bound;
    toolkitFindings(e);
    if (!c.tag) {
        EXPECT_TRUE(e.findings.empty()) << e.findings.front().name();
        return;
    }
    ASSERT_EQ(e.findings.size(), 1u);
    const Finding& f = e.findings.front();
    EXPECT_EQ(f.tag, *c.tag) << f.name();
    EXPECT_EQ(f.severity(), Severity::warning);
    EXPECT_NE(f.message.find(c.message), std::string::npos) << f.message;
    EXPECT_NE(f.fix.find(c.fix), std::string::npos) << f.fix;
}

INSTANTIATE_TEST_SUITE_P(
    Doctor, ToolkitWords,
    ::testing::Values(
        ToolkitCase{"gtk_not_installed", {failed("libgtk-x11-2.0.so.0", "libgtk-x11-2.0.so.0" + notFound, false)},
                    std::nullopt, false, false, std::nullopt, Tag::toolkitNotInstalled,
                    "libgtk-x11-2.0.so.0 is not installed", "install libgtk2.0-0:" + arch},
        ToolkitCase{"xlib_not_installed",
                    {opened("libgtk-x11-2.0.so.0"), failed("libX11.so.6", "libX11.so.6" + notFound, false)},
                    std::nullopt, false, false, std::nullopt, Tag::toolkitNotInstalled, "libX11.so.6 is not installed",
                    "install libx11-6:" + arch},
        ToolkitCase{"gobject_not_installed", {failed("libgobject-2.0.so.0", "libgobject-2.0.so.0" + notFound, false)},
                    std::nullopt, false, false, std::nullopt, Tag::toolkitNotInstalled, "is not installed",
                    "install libglib2.0-0:" + arch},
        ToolkitCase{"gtk_present_but_its_dependency_missing",
                    {failed("libgtk-x11-2.0.so.0", "libpango-1.0.so.0" + notFound, true)}, std::nullopt, false, false,
                    std::nullopt, Tag::toolkitUnloadable,
                    "libgtk-x11-2.0.so.0 is present but cannot be loaded: libpango-1.0.so.0" + notFound,
                    "repair libgtk2.0-0:" + arch},
        ToolkitCase{"gtk_present_but_not_elf",
                    {failed("libgtk-x11-2.0.so.0", "/opt/lib/libgtk-x11-2.0.so.0: invalid ELF header", true)},
                    std::nullopt, false, false, std::nullopt, Tag::toolkitUnloadable, "invalid ELF header",
                    "repair libgtk2.0-0:" + arch},
        ToolkitCase{"xlib_lacks_a_name", {opened("libX11.so.6")}, "XGetSelectionOwner", false, false, std::nullopt,
                    Tag::toolkitIncomplete, "libX11.so.6 lacks XGetSelectionOwner", "libx11-6:" + arch},
        ToolkitCase{"bound_without_display", {opened("libX11.so.6")}, std::nullopt, true, false, std::nullopt,
                    Tag::noDisplay, "DISPLAY is not set", "--launcher.suppressErrors"},
        ToolkitCase{"bound_with_a_silent_display", {opened("libX11.so.6")}, std::nullopt, true, false,
                    std::string(":9"), Tag::displayNotAnswering, "the display :9 does not answer",
                    "--launcher.suppressErrors"},
        ToolkitCase{"dialog_shown", {opened("libX11.so.6")}, std::nullopt, true, true, std::string(":0"), std::nullopt,
                    "", ""}),
    [](const ::testing::TestParamInfo<ToolkitCase>& testInfo) { return std::string(testInfo.param.title); });

}  // namespace
}  // namespace doctor
