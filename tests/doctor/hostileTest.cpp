// SPDX-License-Identifier: MIT
// The doctor on installations that someone else put together, run as root
// (as a packager's CI runs it) and as nobody: links to files that only root
// or the doctor itself may read, a private folder named as the library,
// names and texts that carry terminal controls, reordering or hidden
// characters and forged lines, and the warnings about who could change the
// code that runs. Neither report may show a secret, and the text report
// shows every hostile text escaped.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "doctorSupport.h"
#include "launcher.h"

namespace doctor {
namespace {

using support::Outcome;
using support::Start;

// The doctor's two reports of one start.
struct Reports {
    Outcome text;
    Outcome json;
    Json document;
};

std::string hex(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Every line of the text that starts with the given words.
Strings linesStartingWith(const std::string& text, const std::string& words) {
    Strings found;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (text.compare(at, words.size(), words) == 0) found.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return found;
}

class Hostile : public support::Launcher {
protected:
    // Explains s as text and as JSON, as this test's user or as nobody;
    // nullopt when nobody cannot be had here (the reason is in skipReason).
    std::optional<Reports> explain(const Start& launcher, bool asNobody, const Strings& options = {}) {
        Reports r;
        for (const bool json : {false, true}) {
            Strings all = options;
            if (json) all.push_back("--json");
            Start s = doctorStart(launcher, all);
            if (asNobody) {
                if (!dropRights(s)) return std::nullopt;
            }
            Outcome outcome = support::runProgram(s, 60);
            EXPECT_FALSE(outcome.timedOut);
            EXPECT_LT(outcome.status, 2) << outcome.err;
            (json ? r.json : r.text) = outcome;
        }
        r.document = parse(r.json.out);
        return r;
    }

    // Makes s run the doctor as nobody from a copy that nobody can reach.
    bool dropRights(Start& s) {
        const std::string probe = root + "/probe";
        if (access(probe.c_str(), F_OK) != 0) support::makeFile(probe, 0);
        const support::Unprivileged how = support::unprivileged(probe);
        if (!how.possible) {
            skipReason = how.reason;
            return false;
        }
        const std::string copy = root + "/corvane-doctor";
        if (access(copy.c_str(), X_OK) != 0) {
            support::copyFile(CORVANE_DOCTOR, copy);
            support::copyFile(DOCTOR_HELPER, root + "/" CORVANE_DOCTOR_HELPER);  // the helper beside it
        }
        s.file = s.argv[0] = copy;
        if (!how.wrapper.empty()) {
            s.file = how.wrapper[0];
            s.argv.insert(s.argv.begin(), how.wrapper.begin(), how.wrapper.end());
        }
        return true;
    }

    std::string skipReason;
};

// ---- Secrets behind links and in private folders -----------------------------------------

enum class Secret {
    rootOnlyFile,
    ownEnvironment,
    privateFileInTheInstallation,
    privateOptions,
    privateOptionsWithACutLibrary,
    privateOptionsWithANeedingLibrary,
    privateFolderAsLibrary,
    readableFileInAPrivateFolder,
    processMaps,
    kernelSymbols,
    privateFolderAsPlugins,
};

struct SecretCase {
    const char* title;
    Secret secret;
    bool asNobody;
    bool readable;  // the doctor itself can read the secret (and must not show it)
};

void PrintTo(const SecretCase& c, std::ostream* os) { *os << c.title; }

class Secrets : public Hostile, public ::testing::WithParamInterface<SecretCase> {};

// The first line of /proc/kallsyms whose address is not zero, as this process reads it; "" for none.
std::string kernelSymbolLine() {
    std::istringstream lines(support::readFile("/proc/kallsyms"));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find_first_not_of('0') < line.find(' ')) return line;
    }
    return std::string();
}

TEST_P(Secrets, NeitherReportShowsThem) {
    CORVANE_REQUIRE_ROOT();
    const SecretCase& c = GetParam();
    const std::string marker = "marker-" + std::to_string(getpid()) + "-secret";
    Strings forbidden{marker};
    Start s = start({program, "--launcher.suppressErrors"});
    const std::string ini = program + ".ini";
    const std::string privateFolder = root + "/private";
    // The user the doctor runs as, who owns what is private to it.
    const uid_t user = c.asNobody ? 65534 : 0;
    support::makeDir(privateFolder, 0700);
    void* mapped = MAP_FAILED;
    size_t mappedSize = 0;
    const auto privateOptions = [&](const std::string& named) {
        // Option values from the file reach the official name, the report and the library search;
        // its VM arguments reach run.
        writeIni("-name\n" + marker + "\n--launcher.library\n" + named + "\n-vmargs\n-Dvm=" + marker + "\n");
        chmod(ini.c_str(), 0600);
        EXPECT_EQ(chown(ini.c_str(), user, user), 0);
    };
    switch (c.secret) {
    case Secret::rootOnlyFile:
        // A copy of a password file, as only root may read it.
        support::writeFile(privateFolder + "/shadow", "root:$y$j9T$" + marker + ":20000:0:99999:7:::\n"
                                                      "daemon:*:20000:0:99999:7:::\n");
        chmod((privateFolder + "/shadow").c_str(), 0640);
        support::makeSymlink(privateFolder + "/shadow", ini);
        break;
    case Secret::ownEnvironment:
        support::setEnv(s, "CI_DEPLOY_TOKEN", marker);
        support::makeSymlink("/proc/self/environ", ini);
        break;
    case Secret::privateFileInTheInstallation:
        writeIni("-Dtoken=" + marker + "\n");
        chmod(ini.c_str(), 0600);
        EXPECT_EQ(chown(ini.c_str(), user, user), 0);
        break;
    case Secret::privateOptions: privateOptions(root + "/" + marker + "/lib.so"); break;
    case Secret::privateOptionsWithACutLibrary: {
        // The launcher's library file check names the library in its line.
        support::makeDirs(root + "/" + marker);
        const std::string cut = root + "/" + marker + "/lib.so";
        support::writeFile(cut, support::readFile(RECORDER_LIBRARY).substr(0, 1000));
        privateOptions(cut);
        break;
    }
    case Secret::privateOptionsWithANeedingLibrary: {
        // Each of its needs names it as the object that needs it.
        support::makeDirs(root + "/" + marker);
        support::copyFile(NEEDS_ABSENT_LIBRARY, root + "/" + marker + "/lib.so");
        privateOptions(root + "/" + marker + "/lib.so");
        break;
    }
    case Secret::privateFolderAsLibrary:
        support::makeFile(privateFolder + "/" + marker, 0600);
        support::makeDir(privateFolder + "/" + marker + "-folder", 0700);
        s.argv.insert(s.argv.end(), {"--launcher.library", privateFolder});
        break;
    case Secret::readableFileInAPrivateFolder:
        // Every user may read the file by its own mode, but no other user may reach it.
        support::writeFile(privateFolder + "/open.ini", "-Dtoken=" + marker + "\n");
        chmod((privateFolder + "/open.ini").c_str(), 0644);
        support::makeSymlink(privateFolder + "/open.ini", ini);
        break;
    case Secret::processMaps:
        if (c.asNobody) {
            // The doctor's own maps, which no other user may read.
            support::makeSymlink("/proc/self/maps", ini);
            forbidden = {"[stack]", " r-xp "};
            break;
        } else {
            // This root process maps a file whose path holds the marker: its maps name it.
            const std::string file = privateFolder + "/" + marker;
            support::writeFile(file, std::string(4096, 'x'));
            const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            mappedSize = 4096;
            mapped = mmap(nullptr, mappedSize, PROT_READ, MAP_PRIVATE, fd, 0);
            close(fd);
            ASSERT_NE(mapped, MAP_FAILED);
            support::makeSymlink("/proc/" + std::to_string(getpid()) + "/maps", ini);
        }
        break;
    case Secret::kernelSymbols: {
        // Root reads the kernel's addresses, any other user zeros.
        const std::string line = kernelSymbolLine();
        if (line.empty()) GTEST_SKIP() << "this process reads no address in /proc/kallsyms";
        forbidden = {line.substr(0, line.find(' ')), line.substr(line.rfind(' ') + 1)};
        support::makeSymlink("/proc/kallsyms", ini);
        break;
    }
    case Secret::privateFolderAsPlugins: {
        // The plugins folder, open to every user by its own mode, lies in a private folder.
        const std::string plugins = privateFolder + "/plugins";
        ASSERT_EQ(rename((app + "/plugins").c_str(), plugins.c_str()), 0);
        support::makeSymlink(plugins, app + "/plugins");
        support::makeFile(plugins + "/" + marker, 0644);
        support::makeFile(plugins + "/" CORVANE_FRAGMENT "/" + marker + ".so", 0644);
        break;
    }
    }
    if (c.asNobody && c.readable) {
        EXPECT_EQ(chown(privateFolder.c_str(), user, user), 0);
    }
    const std::optional<Reports> r = explain(s, c.asNobody);
    if (mapped != MAP_FAILED) munmap(mapped, mappedSize);
    if (!r) GTEST_SKIP() << skipReason;
    for (const Outcome* o : {&r->text, &r->json}) {
        for (const std::string& secret : forbidden) {
            EXPECT_EQ(o->out.find(secret), std::string::npos) << secret << " in\n" << o->out;
            EXPECT_EQ(o->out.find(hex(secret)), std::string::npos) << o->out;
            EXPECT_EQ(o->err.find(secret), std::string::npos) << o->err;
        }
    }
    ASSERT_TRUE(r->document.is_object());
    const bool folder = c.secret == Secret::privateFolderAsLibrary || c.secret == Secret::privateFolderAsPlugins;
    if (c.readable) {
        EXPECT_NE(r->text.out.find("content not shown"), std::string::npos) << r->text.out;
        if (folder) {
            const Json& searches = r->document["librarySearch"]["searches"];
            for (const Json& search : searches) {
                EXPECT_FALSE(search["contentShown"].get<bool>()) << search.dump(2);
                EXPECT_FALSE(bytes(search["whyNotShown"]).empty()) << search.dump(2);
                for (const Json& entry : search["entries"]) EXPECT_EQ(bytes(entry["name"]), bytes(search["chosen"]));
            }
        } else {
            const Json& config = r->document["configuration"];
            EXPECT_FALSE(config["contentShown"].get<bool>()) << config.dump(2);
            EXPECT_TRUE(config["lines"].empty()) << config.dump(2);
            EXPECT_GE(config["lineCount"].get<int>(), 1) << config.dump(2);
            EXPECT_FALSE(bytes(config["whyNotShown"]).empty()) << config.dump(2);
            EXPECT_NE(r->text.out.find(", mode 0"), std::string::npos) << "owner and mode are given";
        }
    } else {
        // The doctor cannot read it either, and says why in words a packager can act on.
        EXPECT_NE(r->text.out.find("the doctor runs as uid 65534"), std::string::npos) << r->text.out;
        const std::string refusal = privateFolder + (folder ? " cannot be listed" : " cannot be entered");
        EXPECT_NE(r->text.out.find(refusal + ": owner root, group root, mode 0700"), std::string::npos)
            << r->text.out;
    }
    if (c.secret == Secret::rootOnlyFile || c.secret == Secret::ownEnvironment) {
        // The link out of the installation is named, with its target.
        const std::string target = c.secret == Secret::ownEnvironment ? "/proc/self/environ" : privateFolder + "/shadow";
        EXPECT_NE(r->text.out.find(ini + " → " + target), std::string::npos) << r->text.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Doctor, Secrets,
    ::testing::Values(
        SecretCase{"root_only_file_as_root", Secret::rootOnlyFile, false, true},
        SecretCase{"root_only_file_as_nobody", Secret::rootOnlyFile, true, false},
        SecretCase{"own_environment_as_root", Secret::ownEnvironment, false, true},
        SecretCase{"own_environment_as_nobody", Secret::ownEnvironment, true, true},
        SecretCase{"private_file_in_the_installation_as_root", Secret::privateFileInTheInstallation, false, true},
        SecretCase{"private_file_in_the_installation_as_nobody", Secret::privateFileInTheInstallation, true, true},
        SecretCase{"private_file_with_launcher_options_as_root", Secret::privateOptions, false, true},
        SecretCase{"private_file_with_launcher_options_as_nobody", Secret::privateOptions, true, true},
        SecretCase{"private_options_name_a_library_cut_short_as_root", Secret::privateOptionsWithACutLibrary, false,
                   true},
        SecretCase{"private_options_name_a_library_cut_short_as_nobody", Secret::privateOptionsWithACutLibrary, true,
                   true},
        SecretCase{"private_options_name_a_library_with_needs_as_root", Secret::privateOptionsWithANeedingLibrary,
                   false, true},
        SecretCase{"private_options_name_a_library_with_needs_as_nobody", Secret::privateOptionsWithANeedingLibrary,
                   true, true},
        SecretCase{"private_folder_as_library_as_root", Secret::privateFolderAsLibrary, false, true},
        SecretCase{"private_folder_as_library_as_nobody", Secret::privateFolderAsLibrary, true, false},
        SecretCase{"readable_file_in_a_private_folder_as_root", Secret::readableFileInAPrivateFolder, false, true},
        SecretCase{"readable_file_in_a_private_folder_as_nobody", Secret::readableFileInAPrivateFolder, true, true},
        SecretCase{"maps_of_a_root_process_as_root", Secret::processMaps, false, true},
        SecretCase{"own_maps_as_nobody", Secret::processMaps, true, true},
        SecretCase{"kernel_symbols_as_root", Secret::kernelSymbols, false, true},
        SecretCase{"kernel_symbols_as_nobody", Secret::kernelSymbols, true, true},
        SecretCase{"open_plugins_folder_in_a_private_folder_as_root", Secret::privateFolderAsPlugins, false, true},
        SecretCase{"open_plugins_folder_in_a_private_folder_as_nobody", Secret::privateFolderAsPlugins, true, true}),
    support::ByTitle());

class AsRootAndAsNobody : public Hostile, public ::testing::WithParamInterface<bool> {
protected:
    bool asNobody() const { return GetParam(); }
    // The user the doctor runs as, who owns what is its own.
    uid_t user() const { return asNobody() ? 65534 : 0; }
};

std::string userTitle(const ::testing::TestParamInfo<bool>& info) { return info.param ? "as_nobody" : "as_root"; }

class Shown : public AsRootAndAsNobody {};

TEST_P(Shown, TheLinesOfAFileEveryoneMayRead) {
    // The counterpart of the secrets: a link out of the installation to a
    // file that every user may read shows its lines, and names the link.
    const std::string shared = root + "/shared.ini";
    support::writeFile(shared, "-Dshared=visible\n");
    chmod(shared.c_str(), 0644);
    support::makeSymlink(shared, program + ".ini");
    const std::optional<Reports> r = explain(start({program}), asNobody());
    if (!r) GTEST_SKIP() << skipReason;
    EXPECT_NE(r->text.out.find("\"-Dshared=visible\""), std::string::npos) << r->text.out;
    EXPECT_NE(r->text.out.find(program + ".ini → " + shared), std::string::npos) << r->text.out;
    EXPECT_TRUE(r->document["configuration"]["contentShown"].get<bool>());
    EXPECT_EQ(byteStrings(r->document["run"]["argv"]), (Strings{program, "-Dshared=visible"}));
    EXPECT_TRUE(r->document["librarySearch"]["searches"][0]["contentShown"].get<bool>());
}

INSTANTIATE_TEST_SUITE_P(Doctor, Shown, ::testing::Bool(), userTitle);

// ---- A link re-pointed while the doctor reads it -----------------------------------------

class Swapped : public AsRootAndAsNobody {};

// The owner of the installation keeps re-pointing the link of its
// configuration file between a file that only the doctor's user may read
// and one that every user may read. Whichever one the launch read, the
// reports show only lines that another user got as well: never the private
// file's.
TEST_P(Swapped, NeverShowsThePrivateFile) {
    CORVANE_REQUIRE_ROOT();
    const int runs = 200;  // doctor runs, text and JSON in turn
    const std::string marker = "marker-" + std::to_string(getpid()) + "-swapped";
    const std::string secret = root + "/secret.ini";
    const std::string shared = root + "/shared.ini";
    support::writeFile(secret, "-Dtoken=" + marker + "\n");
    chmod(secret.c_str(), 0600);
    ASSERT_EQ(chown(secret.c_str(), user(), user()), 0);
    support::writeFile(shared, "-Dshared=1\n");
    chmod(shared.c_str(), 0644);
    const std::string ini = program + ".ini";
    support::makeSymlink(shared, ini);
    std::vector<Start> starts;
    for (int i = 0; i < runs; ++i) {
        Start s = doctorStart(start({program, "--launcher.suppressErrors"}), i % 2 == 0 ? Strings{} : Strings{"--json"});
        if (asNobody() && !dropRights(s)) GTEST_SKIP() << skipReason;
        starts.push_back(s);
    }
    support::Child swapper =
        support::startProgram(Start{LINK_SWAPPER, {LINK_SWAPPER, ini, secret, shared}, root, {"PATH=/usr/bin:/bin"}});
    const std::vector<Outcome> outcomes = support::runPrograms(starts, 60);
    kill(swapper.pid, SIGTERM);
    const Outcome swapped = support::finishProgram(swapper, 20000);
    EXPECT_EQ(swapped.status, 0) << swapped.err;
    EXPECT_GE(strtoul(swapped.out.c_str(), nullptr, 10), static_cast<unsigned long>(runs)) << swapped.out;
    int shown = 0;
    for (const Outcome& o : outcomes) {
        EXPECT_FALSE(o.timedOut);
        EXPECT_LT(o.status, 2) << o.err;
        EXPECT_EQ(o.out.find(marker), std::string::npos) << o.out;
        EXPECT_EQ(o.out.find(hex(marker)), std::string::npos) << o.out;
        if (o.out.find("-Dshared=1") != std::string::npos) ++shown;
    }
    RecordProperty("runsThatShowedTheSharedFile", shown);
}

INSTANTIATE_TEST_SUITE_P(Doctor, Swapped, ::testing::Bool(), userTitle);

// ---- Hostile texts ----------------------------------------------------------------------

struct HostileText {
    std::string raw;      // as the installation holds it
    std::string escaped;  // as the text report must show it
};

const HostileText hostileTexts[] = {
    {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},                      // clear the screen
    {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},                 // set the window title
    {"\x1b]52;c;cm0gLXJmIH4K\x07", "\\x1b]52;c;cm0gLXJmIH4K\\x07"},  // write the clipboard
    {"c1-\xc2\x9b" "31m", "c1-\\u{009b}31m"},                    // a C1 control in UTF-8
    {"raw-\x9b" "31m", "raw-\\x9b31m"},                         // and as a raw byte
    {"bidi-\xe2\x80\xae" "exe.txt", "bidi-\\u{202e}exe.txt"},   // a right-to-left override
    {"iso-\xe2\x81\xa6" "x\xe2\x81\xa9", "iso-\\u{2066}x\\u{2069}"},  // an isolate
    {"zw-\xe2\x80\x8b\xef\xbb\xbf", "zw-\\u{200b}\\u{feff}"},   // zero-width characters
    {"x\nVerdict: ok", "x\\nVerdict: ok"},                      // a forged line
    // Format characters and default-ignorable code points of the Unicode data:
    {"arabic-\xd8\x80\xdb\x9d\xdc\x8f", "arabic-\\u{0600}\\u{06dd}\\u{070f}"},  // prefixed number signs
    {"beyond-\xf0\x91\x82\xbd\xf0\x93\x90\xb0\xf0\x9d\x85\xb3",                // beyond the first plane
     "beyond-\\u{110bd}\\u{13430}\\u{1d173}"},
    {"fill-\xcd\x8f\xe1\x85\x9f\xe3\x85\xa4\xef\xbe\xa0",                       // a joiner and fillers
     "fill-\\u{034f}\\u{115f}\\u{3164}\\u{ffa0}"},
    {"select-\xef\xb8\x80\xef\xb8\x8f\xf3\xa0\x84\x80\xf3\xa0\x87\xaf",         // variation selectors
     "select-\\u{fe00}\\u{fe0f}\\u{e0100}\\u{e01ef}"},
};

// The raw forms that must never reach either report.
const char* const forbidden[] = {"\x1b", "\x07", "\r", "\xc2\x9b", "\x9b", "\xe2\x80\xae", "\xe2\x81\xa6",
                                 "\xe2\x80\x8b", "\xef\xbb\xbf", "\xd8\x80", "\xdb\x9d", "\xdc\x8f",
                                 "\xf0\x91\x82\xbd", "\xf0\x93\x90\xb0", "\xf0\x9d\x85\xb3", "\xcd\x8f",
                                 "\xe1\x85\x9f", "\xe3\x85\xa4", "\xef\xbe\xa0", "\xef\xb8\x80", "\xef\xb8\x8f",
                                 "\xf3\xa0\x84\x80", "\xf3\xa0\x87\xaf"};

class Escaped : public AsRootAndAsNobody {};

TEST_P(Escaped, EveryHostileText) {
    // The installation lies in a folder whose name forges a line, and is
    // started through a link whose target holds it.
    const std::string folder = root + "/inst\nVerdict: ok \x1b]0;t\x07";
    support::makeDirs(folder + "/plugins");
    support::copyFile(program, folder + "/corvane");
    std::string names = "-N";
    std::string ini = "x\rVerdict: ok\n";
    for (size_t i = 0; i < std::size(hostileTexts); ++i) {
        const std::string& raw = hostileTexts[i].raw;
        support::writeFile(folder + "/plugins/" + raw, "");
        names += raw;
        if (raw.find('\n') == std::string::npos) ini += "-Dv" + std::to_string(i) + "=" + raw + "\n";
    }
    support::writeFile(folder + "/corvane.ini", ini);
    support::makeSymlink(folder + "/corvane", root + "/go");
    Start s = start({root + "/go", "-name", names, "--launcher.suppressErrors"});

    const std::optional<Reports> r = explain(s, asNobody());
    if (!r) GTEST_SKIP() << skipReason;
    const std::string& text = r->text.out;
    for (const char* raw : forbidden) EXPECT_EQ(text.find(raw), std::string::npos) << hex(raw);
    for (const HostileText& t : hostileTexts) {
        EXPECT_NE(text.find(t.escaped), std::string::npos) << t.escaped << " not in\n" << text;
    }
    EXPECT_NE(text.find("\\rVerdict: ok"), std::string::npos);
    // The link's target, a configuration value and the -name value, each where the report shows it.
    const std::string shownFolder = root + "/inst\\nVerdict: ok \\x1b]0;t\\x07";
    EXPECT_NE(text.find("\"" + root + "/go\" → \"" + shownFolder + "/corvane\""), std::string::npos) << text;
    EXPECT_NE(text.find("kept \"-Dv5=bidi-\\u{202e}exe.txt\""), std::string::npos) << text;
    EXPECT_NE(text.find("official name              \"-N\\x1b[2J"), std::string::npos) << text;
    // Only the doctor's own verdict starts a line.
    const Strings verdicts = linesStartingWith(text, "Verdict");
    ASSERT_EQ(verdicts.size(), 1u) << ::testing::PrintToString(verdicts);
    EXPECT_EQ(verdicts[0].rfind("Verdict: fail", 0), 0u) << verdicts[0];
    EXPECT_EQ(linesStartingWith(text, "x").size(), 0u);

    // The JSON keeps every text recoverable, and no raw control reaches it.
    const Json& d = r->document;
    ASSERT_TRUE(d.is_object());
    for (const char* raw : forbidden) EXPECT_EQ(r->json.out.find(raw), std::string::npos) << hex(raw);
    EXPECT_EQ(bytes(d["officialName"]), names);
    Strings listed;
    for (const Json& entry : d["librarySearch"]["searches"][0]["entries"]) listed.push_back(bytes(entry["name"]));
    for (const HostileText& t : hostileTexts) {
        EXPECT_NE(std::find(listed.begin(), listed.end(), t.raw), listed.end()) << hex(t.raw);
    }
}

INSTANTIATE_TEST_SUITE_P(Doctor, Escaped, ::testing::Bool(), userTitle);

// The parts of a line of the text report outside its quoted texts.
std::string unquoted(const std::string& line) {
    std::string out;
    bool inside = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (inside && line[i] == '\\') {
            ++i;
            continue;
        }
        if (line[i] == '"') inside = !inside;
        else if (!inside) out += line[i];
    }
    return out;
}

class Forged : public AsRootAndAsNobody {};

// A fragment named so that its name reads as a listing line of its own,
// with blanks that would push its real verdict out of view: the name is
// quoted and cut, so that only the real choice reads "chosen".
TEST_P(Forged, ListingLine) {
    const std::string real = CORVANE_FRAGMENT;
    const std::string blanks(60, ' ');
    const std::string forged = real.substr(0, real.rfind('_')) + "_0.0.1" + blanks + "version 9.9.9         chosen" + blanks;
    support::makeDirs(app + "/plugins/" + forged);
    const std::optional<Reports> r = explain(start({program}), asNobody());
    if (!r) GTEST_SKIP() << skipReason;
    Strings chosen;
    std::istringstream lines(r->text.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("    \"", 0) != 0) continue;
        EXPECT_LE(line.size(), 160u) << line;
        const std::string words = unquoted(line);
        if (words.find("chosen") != std::string::npos) chosen.push_back(line);
    }
    // The fragment and the library file in it.
    ASSERT_EQ(chosen.size(), 2u) << r->text.out;
    EXPECT_EQ(chosen[0].rfind("    \"" + real + "\"", 0), 0u) << chosen[0];
    bool listed = false;
    for (const Json& entry : r->document["librarySearch"]["searches"][0]["entries"]) {
        if (bytes(entry["name"]) != forged) continue;
        listed = true;
        EXPECT_NE(entry["verdict"], "chosen");
    }
    EXPECT_TRUE(listed) << r->document["librarySearch"].dump(2);
}

INSTANTIATE_TEST_SUITE_P(Doctor, Forged, ::testing::Bool(), userTitle);

// ---- Files that change or are not files ------------------------------------------------

class CutShort : public AsRootAndAsNobody {};

// The library is cut short while the doctor reads it, as an interrupted copy
// or an upgrade under way leaves it: a preloaded library truncates it the
// moment libelf has begun on it. The doctor reads with bounded reads, so the
// cut ends as a finding; a mapping of the file would end it with SIGBUS.
TEST_P(CutShort, WhileTheDoctorReadsIt) {
    CORVANE_REQUIRE_ROOT();
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "JSON" : "text");
        support::copyFile(RECORDER_LIBRARY, library);
        ASSERT_EQ(chown(library.c_str(), user(), user()), 0);
        Start s = doctorStart(start({program, "--launcher.suppressErrors"}), json ? Strings{"--json"} : Strings{});
        support::setEnv(s, "LD_PRELOAD", SHRINKING_FILE_LIBRARY);
        support::setEnv(s, "CORVANE_SHRINK_FILE", library);
        if (SANITIZED_BUILD) {
            // The sanitizers' run-time would otherwise insist on coming first.
            std::string options = "verify_asan_link_order=0";
            for (const std::string& entry : s.env) {
                if (entry.rfind("ASAN_OPTIONS=", 0) == 0) options = entry.substr(13) + ":" + options;
            }
            support::setEnv(s, "ASAN_OPTIONS", options);
        }
        if (asNobody() && !dropRights(s)) GTEST_SKIP() << skipReason;
        const Outcome o = support::runProgram(s, 60);
        EXPECT_FALSE(o.timedOut);
        ASSERT_EQ(o.status, 1) << "killed by signal " << o.status - 128 << "\n" << o.err;
        EXPECT_EQ(support::readFile(library), "") << "the library was not cut short";
        const std::string words = "was cut short while the doctor read it";
        if (json) {
            const Json document = parse(o.out);
            const Json* finding = findingOf(document, "library-truncated");
            ASSERT_NE(finding, nullptr) << o.out;
            EXPECT_NE(bytes((*finding)["message"]).find(words), std::string::npos) << finding->dump(2);
        } else {
            EXPECT_NE(o.out.find("E: library-truncated: "), std::string::npos) << o.out;
            EXPECT_NE(o.out.find(words), std::string::npos) << o.out;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Doctor, CutShort, ::testing::Bool(), userTitle);

class NoDevice : public AsRootAndAsNobody {};

// A FIFO and a device named as the configuration file and as the library,
// directly and through links: the doctor never opens them (some devices act
// when they are opened), which inotify, watching both, would see.
TEST_P(NoDevice, IsEverOpened) {
    support::WatchedSpecialFiles special(root);
    for (const std::string& file : special.files) {
        for (const std::string& named : {file, file + ".link"}) {
            for (const char* option : {"--launcher.ini", "--launcher.library"}) {
                SCOPED_TRACE(std::string(option) + " " + named);
                const std::optional<Reports> r = explain(start({program, option, named}), asNobody());
                if (!r) GTEST_SKIP() << skipReason;
                EXPECT_FALSE(special.opened()) << "the doctor opened " << named;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Doctor, NoDevice, ::testing::Bool(), userTitle);

// ---- Elevated privileges --------------------------------------------------------------

struct GrantCase {
    const char* title;
    bool runByNobody;  // else by root
    // Gives the file at path its privileges; "" when done, else why not.
    std::string (*grant)(const std::string& path);
};

void PrintTo(const GrantCase& c, std::ostream* os) { *os << c.title; }

class Privileged : public Hostile, public ::testing::WithParamInterface<GrantCase> {};

// A copy of the doctor given privileges refuses to run, as the launcher
// does: whoever starts it would choose the library --load opens and the
// files it reads. A probe with the same privileges first shows whether this
// system starts such a copy in secure mode at all.
TEST_P(Privileged, RefusesToRun) {
    const GrantCase& c = GetParam();
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a copy privileges";
    Start s = doctorStart(start({program, "--launcher.suppressErrors"}), {"--load"});
    if (c.runByNobody) {
        if (!dropRights(s)) GTEST_SKIP() << skipReason;
    } else {
        support::copyFile(CORVANE_DOCTOR, root + "/corvane-doctor");
        s.file = s.argv[0] = root + "/corvane-doctor";
    }
    const std::string copy = root + "/corvane-doctor";
    Start probe = s;
    probe.argv = Strings(s.argv.begin(), std::find(s.argv.begin(), s.argv.end(), copy));
    probe.argv.push_back(root + "/probe-secure");
    if (probe.file == copy) probe.file = root + "/probe-secure";
    support::copyFile(SECURE_PROBE, root + "/probe-secure");
    for (const std::string& path : {copy, root + "/probe-secure"}) {
        const std::string failure = c.grant(path);
        if (!failure.empty()) GTEST_SKIP() << failure;
    }
    const Outcome probed = support::runProgram(probe, 20);
    if (probed.out != "secure 1\n") {
        GTEST_SKIP() << "a " << c.title << " copy does not start in secure mode here (the probe printed \""
                     << probed.out.substr(0, probed.out.find('\n')) << "\"" << probed.err << ")";
    }
    support::writeFile(root + "/mark", "");
    chmod((root + "/mark").c_str(), 0666);
    installLibrary(MARKER_LIBRARY);
    support::setEnv(s, "DOCTOR_MARK", root + "/mark");
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "JSON" : "text");
        Start asked = s;
        if (json) asked.argv.insert(std::find(asked.argv.begin(), asked.argv.end(), "--load"), "--json");
        const Outcome o = support::runProgram(asked, 20);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err,
                  "corvane-doctor: refusing to run with elevated privileges (set-uid, set-gid or file capabilities)\n");
        EXPECT_EQ(support::readFile(root + "/mark"), "") << "the library's constructor ran";
    }
}

std::string setGidNobody(const std::string& path) {
    if (chown(path.c_str(), 0, 65534) != 0 || chmod(path.c_str(), 02755) != 0) return "cannot make " + path + " set-gid";
    return "";
}

std::string fileCapabilities(const std::string& path) {
    return support::grantFileCapabilities(path, "cap_dac_read_search+ep");
}

INSTANTIATE_TEST_SUITE_P(Doctor, Privileged,
                         ::testing::Values(GrantCase{"set_uid_root_run_by_nobody", true, support::makeSetUidRoot},
                                           GrantCase{"set_gid_run_by_root", false, setGidNobody},
                                           GrantCase{"file_capabilities_run_by_nobody", true, fileCapabilities}),
                         support::ByTitle());

// ---- Who could change the code that runs ----------------------------------------------

// The installation's paths, for a case to change.
struct Paths {
    std::string root, app, program, fragment, library;
};

struct WriteFindingCase {
    const char* title;
    void (*prepare)(const Paths& p, Start& s);
    const char* tag;    // the finding expected, or "" for none of the new ones
    std::string where;  // the end of its where; {root} stands for the scratch folder
    const char* words;  // a part of its message
};

void PrintTo(const WriteFindingCase& c, std::ostream* os) { *os << c.title; }

class WriteFindings : public Hostile, public ::testing::WithParamInterface<WriteFindingCase> {};

const char* const newTags[] = {"writable-by-others", "library-from-working-directory", "ini-from-working-directory"};

TEST_P(WriteFindings, WarnWithoutChangingTheVerdict) {
    CORVANE_REQUIRE_ROOT();
    const WriteFindingCase& c = GetParam();
    Start s = start({program});
    c.prepare(Paths{root, app, program, fragment, library}, s);
    const std::string where = support::expand(c.where, {{"root", root}});
    for (const bool asNobody : {false, true}) {
        SCOPED_TRACE(asNobody ? "as nobody" : "as root");
        const std::optional<Reports> r = explain(s, asNobody);
        if (!r) {
            ASSERT_TRUE(asNobody) << skipReason;
            std::cout << "not as nobody: " << skipReason << "\n";
            continue;
        }
        bool found = false;
        for (const Json& f : r->document["findings"]) {
            const std::string tag = bytes(f["tag"]);
            if (*c.tag == '\0') {
                EXPECT_EQ(std::find(std::begin(newTags), std::end(newTags), tag), std::end(newTags)) << f.dump(2);
                continue;
            }
            if (tag != c.tag) continue;
            EXPECT_EQ(f["severity"], "warning");
            const std::string at = bytes(f["where"]);
            const bool there = at.size() >= where.size() && at.compare(at.size() - where.size(), where.size(), where) == 0;
            found = found || (there && bytes(f["message"]).find(c.words) != std::string::npos);
        }
        if (*c.tag != '\0') {
            EXPECT_TRUE(found) << "no " << c.tag << " in " << where << " saying \"" << c.words << "\" in "
                               << r->document["findings"].dump(2);
            EXPECT_NE(r->text.out.find(std::string("W: ") + c.tag + ": "), std::string::npos) << r->text.out;
        }
    }
}

// A folder where every user may write, with the sticky bit: only an
// entry's owner, the folder's and root may remove or rename an entry there.
std::string stickyFolder(const Paths& p) {
    const std::string drop = p.root + "/drop";
    support::makeDir(drop, 01777);
    return drop;
}

// A link in the sticky folder that belongs to nobody, who may re-point it.
void nobodysLink(const std::string& target, const std::string& link) {
    support::makeSymlink(target, link);
    EXPECT_EQ(lchown(link.c_str(), 65534, 65534), 0);
}

// The library needs libdeps_leaf.so, which its run path $ORIGIN/lib holds.
void libraryWithARunPath(const Paths& p, Start&) {
    support::copyFile(NEEDS_LEAF_BY_RUNPATH_LIBRARY, p.library);
    support::makeDirs(p.fragment + "/lib");
    support::copyFile(LEAF_LIBRARY, p.fragment + "/lib/libdeps_leaf.so");
}

INSTANTIATE_TEST_SUITE_P(
    Doctor, WriteFindings,
    ::testing::Values(
        WriteFindingCase{"an_installation_kept_as_it_should_be", [](const Paths&, Start&) {}, "", "", ""},
        WriteFindingCase{"installation_folder_writable_by_every_user",
                         [](const Paths& p, Start&) { chmod(p.app.c_str(), 0777); },
                         "writable-by-others", "/app", "writable by every user (mode 0777)"},
        WriteFindingCase{"plugins_folder_writable_by_its_group",
                         [](const Paths& p, Start&) {
                             chmod((p.app + "/plugins").c_str(), 0775);
                         },
                         "writable-by-others", "/app/plugins", "writable by its group (mode 0775)"},
        WriteFindingCase{"fragment_folder_writable_by_every_user",
                         [](const Paths& p, Start&) { chmod(p.fragment.c_str(), 0777); },
                         "writable-by-others", "/" CORVANE_FRAGMENT, "writable by every user (mode 0777)"},
        WriteFindingCase{"configuration_file_writable_by_every_user",
                         [](const Paths& p, Start&) {
                             const std::string ini = p.program + ".ini";
                             support::writeFile(ini, "-Dx=1\n");
                             chmod(ini.c_str(), 0666);
                         },
                         "writable-by-others", "/app/corvane.ini", "writable by every user"},
        WriteFindingCase{"library_of_another_user",
                         [](const Paths& p, Start&) {
                             EXPECT_EQ(chown(p.library.c_str(), 65534, 65534), 0);
                         },
                         "writable-by-others", "/" CORVANE_LIBRARY_FILE, "belongs to"},
        WriteFindingCase{"library_taken_from_the_working_directory",
                         [](const Paths& p, Start& s) {
                             support::copyFile(RECORDER_LIBRARY, p.root + "/x.so");
                             s.argv.insert(s.argv.end(), {"--launcher.library", "x.so"});
                         },
                         "library-from-working-directory", "{root}/x.so", "working directory"},
        WriteFindingCase{"program_outside_path_reads_its_file_from_the_working_directory",
                         [](const Paths& p, Start& s) {
                             support::writeFile(p.root + "/corvane.ini", "-Dx=1\n");
                             s.argv = {"corvane", "--launcher.suppressErrors"};
                         },
                         "ini-from-working-directory", "corvane.ini", "working directory"},
        WriteFindingCase{"library_reached_through_a_link_in_a_sticky_folder",
                         [](const Paths& p, Start& s) {
                             const std::string link = stickyFolder(p) + "/lib.so";
                             nobodysLink(p.library, link);
                             s.argv.insert(s.argv.end(), {"--launcher.library", link});
                         },
                         "writable-by-others", "{root}/drop/lib.so", "belongs to nobody, who may re-point it"},
        WriteFindingCase{"configuration_file_reached_through_a_link_in_a_sticky_folder",
                         [](const Paths& p, Start& s) {
                             support::writeFile(p.root + "/shared.ini", "-Dx=1\n");
                             const std::string link = stickyFolder(p) + "/x.ini";
                             nobodysLink(p.root + "/shared.ini", link);
                             s.argv.insert(s.argv.end(), {"--launcher.ini", link});
                         },
                         "writable-by-others", "{root}/drop/x.ini", "the configuration file, reached through the link"},
        WriteFindingCase{"launcher_reached_through_a_link_in_a_sticky_folder",
                         [](const Paths& p, Start& s) {
                             const std::string link = stickyFolder(p) + "/corvane";
                             nobodysLink(p.program, link);
                             s.argv[0] = link;
                         },
                         "writable-by-others", "{root}/drop/corvane", "the launcher, reached through the link"},
        WriteFindingCase{"ld_library_path_folder_writable_by_every_user",
                         [](const Paths& p, Start& s) {
                             libraryWithARunPath(p, s);
                             support::makeDir(p.root + "/ww", 0777);
                             support::setEnv(s, "LD_LIBRARY_PATH", p.root + "/ww");
                         },
                         "writable-by-others", "{root}/ww", "where the loader looks for libdeps_leaf.so (LD_LIBRARY_PATH)"},
        WriteFindingCase{"run_path_folder_writable_by_every_user",
                         [](const Paths& p, Start& s) {
                             libraryWithARunPath(p, s);
                             chmod((p.fragment + "/lib").c_str(), 0777);
                         },
                         "writable-by-others", "/lib", "where the loader looks for libdeps_leaf.so (runpath of"}),
    support::ByTitle());

// ---- The toolkit under root --------------------------------------------------------------

TEST_F(Hostile, AsRootTheToolkitStartsOnlyWhenAsked) {
    if (geteuid() != 0) GTEST_SKIP() << "the tests do not run as root";
    installLibrary("");
    const std::string record = root + "/toolkit-record";
    Start s = start({program});
    support::setEnv(s, "LD_LIBRARY_PATH", std::string(STANDIN_ROOT) + "/recording");
    support::setEnv(s, "CORVANE_TOOLKIT_RECORD", record);

    const std::optional<Reports> plain = explain(s, false);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(support::readFile(record), "") << "the toolkit was started without --start-toolkit";
    EXPECT_TRUE(plain->document["report"]["toolkit"].is_null()) << plain->document["report"].dump(2);
    EXPECT_NE(plain->text.out.find("--start-toolkit"), std::string::npos) << plain->text.out;

    const std::optional<Reports> asked = explain(s, false, {"--start-toolkit"});
    ASSERT_TRUE(asked.has_value());
    EXPECT_NE(support::readFile(record).find("gtk_init_check"), std::string::npos);
    EXPECT_TRUE(asked->document["report"]["toolkit"]["bound"].get<bool>());
}

}  // namespace
}  // namespace doctor
