// SPDX-License-Identifier: MIT
// The words about a dialog that would not reach the user, from what the
// toolkit binding reported: "not installed" apart from "present but cannot
// be loaded" (with the loader's reason), each with the Debian package that
// provides the library for this platform. A test machine has the toolkit
// installed, so the binding's reports are given here as records.
#include <string>

#include <gtest/gtest.h>

#include "doctor.h"

namespace doctor {
namespace {

const std::string arch = CORVANE_DEB_ARCH;

struct ToolkitCase {
    const char* title;
    std::vector<ToolkitLibrary> libraries;  // what the binding opened, in order
    std::optional<std::string> missingName;
    bool windowSystem;
    std::optional<std::string> display;
    const char* tag;      // the finding, or "" for none
    std::string message;  // a part of its message
    std::string fix;      // a part of its fix
};

void PrintTo(const ToolkitCase& c, std::ostream* os) { *os << c.title; }

class ToolkitWords : public ::testing::TestWithParam<ToolkitCase> {};

const std::string notFound = ": cannot open shared object file: No such file or directory";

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
    bool allOpened = true;
    for (const ToolkitLibrary& l : c.libraries) allOpened = allOpened && !l.failure;
    r.toolkitBound = c.windowSystem || (allOpened && !c.missingName);
    toolkitFindings(e);
    if (*c.tag == '\0') {
        EXPECT_TRUE(e.findings.empty()) << e.findings.front().tag;
        return;
    }
    ASSERT_EQ(e.findings.size(), 1u);
    const Finding& f = e.findings.front();
    EXPECT_EQ(f.tag, c.tag);
    EXPECT_EQ(f.severity, Severity::warning);
    EXPECT_NE(f.message.find(c.message), std::string::npos) << f.message;
    EXPECT_NE(f.fix.find(c.fix), std::string::npos) << f.fix;
}

INSTANTIATE_TEST_SUITE_P(
    Doctor, ToolkitWords,
    ::testing::Values(
        ToolkitCase{"gtk_not_installed",
                    {{"libgtk-x11-2.0.so.0", "libgtk-x11-2.0.so.0" + notFound}},
                    std::nullopt, false, std::nullopt, "toolkit-not-installed", "libgtk-x11-2.0.so.0 is not installed",
                    "install libgtk2.0-0:" + arch},
        ToolkitCase{"xlib_not_installed",
                    {{"libgtk-x11-2.0.so.0", std::nullopt}, {"libX11.so.6", "libX11.so.6" + notFound}},
                    std::nullopt, false, std::nullopt, "toolkit-not-installed", "libX11.so.6 is not installed",
                    "install libx11-6:" + arch},
        ToolkitCase{"gobject_not_installed",
                    {{"libgobject-2.0.so.0", "libgobject-2.0.so.0" + notFound}},
                    std::nullopt, false, std::nullopt, "toolkit-not-installed", "is not installed",
                    "install libglib2.0-0:" + arch},
        ToolkitCase{"gtk_present_but_its_dependency_missing",
                    {{"libgtk-x11-2.0.so.0", "libpango-1.0.so.0" + notFound}},
                    std::nullopt, false, std::nullopt, "toolkit-unloadable",
                    "libgtk-x11-2.0.so.0 is present but cannot be loaded: libpango-1.0.so.0" + notFound,
                    "repair libgtk2.0-0:" + arch},
        ToolkitCase{"gtk_present_but_not_elf",
                    {{"libgtk-x11-2.0.so.0", "/opt/lib/libgtk-x11-2.0.so.0: invalid ELF header"}},
                    std::nullopt, false, std::nullopt, "toolkit-unloadable", "invalid ELF header",
                    "repair libgtk2.0-0:" + arch},
        ToolkitCase{"xlib_lacks_a_name",
                    {{"libX11.so.6", std::nullopt}}, "XGetSelectionOwner", false, std::nullopt,
                    "toolkit-incomplete", "libX11.so.6 lacks XGetSelectionOwner", "libx11-6:" + arch},
        ToolkitCase{"bound_without_display", {{"libX11.so.6", std::nullopt}}, std::nullopt, false, std::nullopt,
                    "no-display", "DISPLAY is not set", "--launcher.suppressErrors"},
        ToolkitCase{"bound_with_a_silent_display", {{"libX11.so.6", std::nullopt}}, std::nullopt, false,
                    std::string(":9"), "display-not-answering", "the display :9 does not answer",
                    "--launcher.suppressErrors"},
        ToolkitCase{"dialog_shown", {{"libX11.so.6", std::nullopt}}, std::nullopt, true, std::string(":0"), "", "",
                    ""}),
    [](const ::testing::TestParamInfo<ToolkitCase>& testInfo) { return std::string(testInfo.param.title); });

}  // namespace
}  // namespace doctor
