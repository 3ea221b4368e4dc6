// SPDX-License-Identifier: MIT
// What the doctor may show, and who could write an installation: the rules
// as tables of file facts, then the functions that gather the facts, on
// small trees in a scratch folder (content behind a folder that others may
// not enter, links out of the installation, folders on the way that others
// may write).
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exposure.h"
#include "regularFile.h"
#include "files.h"
#include "launcher.h"
#include "scratch.h"

namespace doctor {
namespace {

using Why = WriteRisk::Why;

// Only the permission and special bits are printed, the file type is dropped, and leading zeros
// fill the text up to four digits.
TEST(Exposure, ModeTextHasFourDigitsAndTheSpecialBits) {
    EXPECT_EQ(modeText(S_IFREG | 0640), "0640");
    EXPECT_EQ(modeText(S_IFDIR | 01777), "1777");
    EXPECT_EQ(modeText(S_IFREG | 04755), "4755");
    EXPECT_EQ(modeText(0), "0000");
}

// Describes an item and its folders by mode alone, so the rule is tested without touching the file
// system.
struct RefusalCase {
    const char* title;
    mode_t mode;                // the item's, from the descriptor read
    std::vector<mode_t> above;  // the folders of its real path, from the top down
    bool kernelFiles;           // it lies on procfs or sysfs
    const char* refusal;        // a part of the words, or "" when a stranger may read it
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.title; }

class StrangerRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Turns the list of modes into nested paths: three folders become /d0, /d0/d1 and /d0/d1/d2, and
// the item is /d0/d1/d2/x. That lets a case check which folder the refusal names.
TEST_P(StrangerRefusal, NeedsTheOthersBitsOfTheItemAndOfEveryFolderAbove) {
    const RefusalCase& c = GetParam();
    std::vector<FileFacts> folders;
    std::string path;
    for (const mode_t mode : c.above) {
        // The number is the count of folders so far, so this must run before the push_back that
        // adds the new one.
        path += "/d" + std::to_string(folders.size());
        folders.push_back(FileFacts{path, 0, 0, 0, S_IFDIR | mode});
    }
    const std::string refusal = strangerRefusal(FileFacts{path + "/x", 0, 0, 0, c.mode}, folders, c.kernelFiles);
    // The empty case needs its own comparison: searching for "" succeeds in any string, so the
    // find below would accept every refusal.
    if (*c.refusal == '\0') EXPECT_EQ(refusal, "");
    else EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
}

// Only the last octal digit decides. A file needs read (4); a folder on the way needs enter (1),
// so 0711 lets a stranger pass and 0754 does not; a folder to be listed needs both, so 0754 and
// 0711 are each refused. Files of the kernel are refused even where their modes are open, as with
// 0444 below 0555.
INSTANTIATE_TEST_SUITE_P(
    Doctor, StrangerRefusal,
    ::testing::Values(
        RefusalCase{"file_for_everyone", S_IFREG | 0644, {0755, 0755}, false, ""},
        RefusalCase{"file_for_owner_and_group", S_IFREG | 0640, {0755}, false, "may read the file by its mode, 0640"},
        RefusalCase{"file_for_its_owner", S_IFREG | 0400, {0755}, false, "mode, 0400"},
        RefusalCase{"file_others_may_only_write", S_IFREG | 0662, {0755}, false, "mode, 0662"},
        RefusalCase{"readable_file_in_a_private_folder", S_IFREG | 0644, {0755, 0700, 0755}, false,
                    "may enter the folder /d0/d1 on its way"},
        RefusalCase{"readable_file_below_a_folder_others_may_list_only", S_IFREG | 0644, {0754}, false,
                    "the folder /d0"},
        RefusalCase{"readable_file_below_a_folder_others_may_only_enter", S_IFREG | 0644, {0711}, false, ""},
        RefusalCase{"folder_for_everyone", S_IFDIR | 0755, {0755}, false, ""},
        RefusalCase{"folder_others_may_list_but_not_enter", S_IFDIR | 0754, {0755}, false, "may list the folder"},
        RefusalCase{"folder_others_may_enter_but_not_list", S_IFDIR | 0711, {0755}, false, "may list the folder"},
        RefusalCase{"open_folder_in_a_private_folder", S_IFDIR | 0755, {0700}, false, "enter the folder /d0"},
        RefusalCase{"file_of_the_kernel", S_IFREG | 0444, {0555}, true, "procfs or sysfs"}),
    support::ByTitle());

struct InsideCase {
    const char* path;
    const char* root;
    bool inside;
};

// Paths are compared by whole components: /srv/application starts with the letters of /srv/app but
// is not below it. A trailing slash on the root changes nothing, and a relative path is not inside
// even "/".
TEST(Exposure, InsideMeansTheRootOrBelowIt) {
    const InsideCase cases[] = {
        {"/srv/app", "/srv/app", true},        {"/srv/app/plugins", "/srv/app", true},
        {"/srv/app/plugins", "/srv/app/", true}, {"/srv/application", "/srv/app", false},
        {"/srv", "/srv/app", false},             {"/etc/shadow", "/", true},
        {"relative", "/", false},
    };
    for (const InsideCase& c : cases) EXPECT_EQ(isInside(c.path, c.root), c.inside) << c.path << " in " << c.root;
}

// ---- Who can write ------------------------------------------------------------------

struct WriteCase {
    const char* title;
    std::vector<Step> steps;  // the item, then the folders above it
    // The user whose ownership raises no alarm, besides root: a step owned by 1000 is fine with
    // owner 1000, while one of 1001 is a risk.
    uid_t owner;
    bool risk;
    // An index into steps, 0 being the item itself. Where risk is false, this and why are only
    // fillers that the test never reads.
    size_t step;  // where the risk is, when there is one
    Why why;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.title; }

class WritableByOthers : public ::testing::TestWithParam<WriteCase> {};

// Checks the verdict, then which step and reason it names, and last that the words for the reader
// contain the path of that very step.
TEST_P(WritableByOthers, LooksAtTheItemAndEveryFolderAbove) {
    const WriteCase& c = GetParam();
    const std::optional<WriteRisk> risk = writableByOthers(c.steps, c.owner);
    ASSERT_EQ(risk.has_value(), c.risk);
    // Needed before the dereferences below; the assertion above has only shown that an empty
    // result was expected.
    if (!risk) return;
    EXPECT_EQ(risk->step, c.step);
    EXPECT_EQ(risk->why, c.why);
    EXPECT_NE(writeRiskText(c.steps, *risk).find(c.steps[c.step].path), std::string::npos);
}

// These three steps are a closed installation of root. Most rows replace one of them, so that the
// changed step alone explains the result.
const Step library{"/srv/app/plugins/f/corvane_1.so", 0, S_IFREG | 0755};
const Step fragmentFolder{"/srv/app/plugins/f", 0, S_IFDIR | 0755};
const Step appFolder{"/srv/app", 0, S_IFDIR | 0755};

// In a sticky folder only root, the folder's owner or an entry's owner may remove or rename that
// entry, so 01777 above an item is no risk; as the item itself it is, since anyone may add files
// there. For the same reason a link in a sticky open folder is at the mercy of its own owner
// (linkOwner), while in a closed folder even its owner cannot replace it. In an open folder
// without the sticky bit, the risk is the folder, step 1.
INSTANTIATE_TEST_SUITE_P(
    Doctor, WritableByOthers,
    ::testing::Values(
        WriteCase{"all_root_and_closed", {library, fragmentFolder, appFolder}, 0, false, 0, Why::everyone},
        WriteCase{"owned_by_the_items_owner",
                  {{library.path, 1000, S_IFREG | 0644}, {fragmentFolder.path, 1000, S_IFDIR | 0755}, appFolder}, 1000,
                  false, 0, Why::everyone},
        WriteCase{"item_writable_by_every_user", {{library.path, 0, S_IFREG | 0666}, fragmentFolder, appFolder}, 0, true, 0,
                  Why::everyone},
        WriteCase{"item_writable_by_its_group", {{library.path, 0, S_IFREG | 0664}, fragmentFolder, appFolder}, 0, true, 0,
                  Why::group},
        WriteCase{"folder_above_writable_by_every_user", {library, {fragmentFolder.path, 0, S_IFDIR | 0777}, appFolder}, 0,
                  true, 1, Why::everyone},
        WriteCase{"folder_further_up_writable_by_its_group", {library, fragmentFolder, {appFolder.path, 0, S_IFDIR | 0775}},
                  0, true, 2, Why::group},
        WriteCase{"folder_above_of_another_user", {library, {fragmentFolder.path, 1001, S_IFDIR | 0755}, appFolder}, 0, true,
                  1, Why::otherOwner},
        WriteCase{"item_of_another_user", {{library.path, 1001, S_IFREG | 0644}, fragmentFolder, appFolder}, 1000, true, 0,
                  Why::otherOwner},
        WriteCase{"sticky_folder_above_is_safe", {library, fragmentFolder, {"/tmp", 0, S_IFDIR | 01777}}, 0, false, 0,
                  Why::everyone},
        WriteCase{"sticky_item_is_not", {{"/srv/app/plugins", 0, S_IFDIR | 01777}, appFolder}, 0, true, 0, Why::everyone},
        // A link is replaced in its folder, never written: its mode counts for nothing.
        WriteCase{"link_of_root_in_a_closed_folder", {{"/usr/bin/app", 0, S_IFLNK | 0777}, {"/usr/bin", 0, S_IFDIR | 0755}},
                  0, false, 0, Why::everyone},
        WriteCase{"link_of_another_user_in_a_closed_folder",
                  {{"/usr/bin/app", 1001, S_IFLNK | 0777}, {"/usr/bin", 0, S_IFDIR | 0755}}, 0, false, 0, Why::everyone},
        WriteCase{"link_of_another_user_in_a_sticky_open_folder",
                  {{"/tmp/app.so", 1001, S_IFLNK | 0777}, {"/tmp", 0, S_IFDIR | 01777}}, 0, true, 0, Why::linkOwner},
        WriteCase{"link_of_another_user_in_a_sticky_group_folder",
                  {{"/srv/drop/app.so", 1001, S_IFLNK | 0777}, {"/srv/drop", 0, S_IFDIR | 01775}}, 0, true, 0,
                  Why::linkOwner},
        WriteCase{"link_of_the_owner_in_a_sticky_open_folder",
                  {{"/tmp/app.so", 1000, S_IFLNK | 0777}, {"/tmp", 0, S_IFDIR | 01777}}, 1000, false, 0, Why::everyone},
        WriteCase{"link_of_root_in_a_sticky_open_folder", {{"/tmp/app.so", 0, S_IFLNK | 0777}, {"/tmp", 0, S_IFDIR | 01777}},
                  1000, false, 0, Why::everyone},
        WriteCase{"link_in_an_open_folder", {{"/srv/drop/app.so", 0, S_IFLNK | 0777}, {"/srv/drop", 0, S_IFDIR | 0777}}, 0,
                  true, 1, Why::everyone}),
    support::ByTitle());

TEST(Exposure, EffectiveUserIsNamedWithItsNumber) {
    EXPECT_EQ(effectiveUserText(65534, "nobody"), "uid 65534 (nobody)");
    // A name equal to the number adds nothing, so it is left out rather than printed twice.
    EXPECT_EQ(effectiveUserText(4242, "4242"), "uid 4242");
}

// ---- On a real tree -------------------------------------------------------------------

class ExposureTree : public support::ScratchTest {};

// What a stranger may read, on a tree of this test's user: by the modes of
// what was read, and as root also as nobody, whose answers the kernel gives;
// the two agree wherever the modes decide.
TEST_F(ExposureTree, AStrangerReadsOnlyWhatEveryUserMay) {
    // A stranger has to pass through this folder to reach anything below it; if it were closed to
    // others, every row of the tree would be refused for that reason alone.
    chmod(root.c_str(), 0755);
    const std::string app = root + "/app";
    support::makeDirs(app + "/plugins/inner");
    // The folder inside is open by its own mode, as is the file in it, so only this 0700 keeps
    // strangers out and shows that the whole way is examined.
    support::makeDir(app + "/private", 0700);
    support::makeDir(app + "/private/open", 0755);
    // Others may enter but not list: the file inside can be read by whoever knows its name, while
    // the folder itself is refused below.
    support::makeDir(app + "/passage", 0711);
    support::writeFile(app + "/shown.ini", "-Da=1\n");
    support::writeFile(app + "/passage/shown.ini", "-Dp=1\n");
    support::writeFile(app + "/private/open/hidden.ini", "-Dh=1\n");
    // Sets the modes explicitly, since chmod is not subject to the umask; otherwise the rows could
    // depend on the user's settings.
    for (const char* name : {"shown.ini", "passage/shown.ini", "private/open/hidden.ini"})
        chmod((app + "/" + name).c_str(), 0644);
    support::makeFile(app + "/group.ini", 0640);
    support::makeFile(app + "/owner.ini", 0600);
    support::makeSymlink(app + "/owner.ini", app + "/linked.ini");
    // The link lies in an open folder but its target is behind the private one, so the answer must
    // come from the real path.
    support::makeSymlink(app + "/private/open/hidden.ini", app + "/behind.ini");
    struct Row {
        std::string path;
        bool folder;
        bool got;
    };
    // /dev/null is there because every user may read it, yet it is not a regular file and must be
    // refused all the same.
    const Row rows[] = {
        {app + "/shown.ini", false, true},
        {app + "/passage/shown.ini", false, true},
        {"/etc/passwd", false, true},
        {app + "/plugins", true, true},
        {app + "/group.ini", false, false},
        {app + "/owner.ini", false, false},
        {app + "/linked.ini", false, false},
        {app + "/private/open/hidden.ini", false, false},
        {app + "/behind.ini", false, false},
        {app + "/private/open", true, false},
        {app + "/private", true, false},
        {app + "/passage", true, false},
        {app + "/missing", false, false},
        {"/dev/null", false, false},
    };
    // Only root can change to another user, so without it the kernel's answers are left out and
    // just the modes are tested.
    const bool asRoot = geteuid() == 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        const StrangersView modes = row.folder ? listByModes(row.path) : readByModes(row.path, 100);
        EXPECT_EQ(modes.got, row.got) << modes.why;
        // A reason is given exactly when nothing was got, so a caller may show it without further
        // checks.
        EXPECT_EQ(modes.why.empty(), row.got) << modes.why;
        if (!asRoot) continue;
        const StrangersView nobody = row.folder ? listAsNobody(row.path) : readAsNobody(row.path, 100);
        EXPECT_EQ(nobody.got, row.got) << nobody.why;
        // Compared for refused rows too, so neither way may hand out a part of the content along
        // with its refusal.
        EXPECT_EQ(nobody.bytes, modes.bytes);
        EXPECT_EQ(nobody.names, modes.names);
    }
    // From the working directory, a relative path and /proc/self/cwd: only when a stranger could reach it.
    const struct {
        const char* folder;
        const char* file;
        bool got;
    } fromHere[] = {{"", "shown.ini", true}, {"/private/open", "hidden.ini", false}};
    // A relative lookup starts at the working directory and does not walk the folders above it. A
    // process already standing in /private/open could thus read hidden.ini by the modes there,
    // although a stranger could never have arrived.
    for (const auto& here : fromHere) {
        enter(app + here.folder);
        SCOPED_TRACE(std::string("in ") + app + here.folder);
        EXPECT_EQ(readByModes(here.file, 100).got, here.got);
        if (!asRoot) continue;
        const StrangersView relative = readAsNobody(here.file, 100);
        EXPECT_EQ(relative.got, here.got) << relative.why;
        EXPECT_EQ(readAsNobody(std::string("/proc/self/cwd/") + here.file, 100).got, here.got);
        // The reason names the working directory, which nobody could not reach.
        if (!here.got) {
            EXPECT_NE(relative.why.find("working directory"), std::string::npos) << relative.why;
        }
    }
    if (asRoot) {
        // A descriptor of the doctor's would open its file again, past the folders that keep others out.
        const int held = open((app + "/private/open/hidden.ini").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        EXPECT_FALSE(readAsNobody("/proc/self/fd/" + std::to_string(held), 100).got);
        close(held);
    }
    EXPECT_EQ(readByModes(app + "/shown.ini", 100).bytes, "-Da=1\n");
    // A file longer than the limit is cut, not refused: three of its six bytes come back.
    EXPECT_EQ(readByModes(app + "/shown.ini", 3).bytes, "-Da") << "at most the limit";
    EXPECT_EQ(listByModes(app + "/plugins").names, std::vector<std::string>{"inner"});
}

// Files of the kernel: by the modes never; as nobody what the kernel lets
// nobody read, and nothing about the process that reads them.
TEST_F(ExposureTree, FilesOfTheKernel) {
    for (const char* path : {"/proc/self/environ", "/proc/self/maps", "/proc/version", "/sys/kernel/uevent_seqnum"}) {
        const StrangersView modes = readByModes(path, 1 << 20);
        // Holds even for /proc/version, which every user may read: on these file systems the mode
        // does not tell the whole story. /proc/self/maps, for one, has an open mode while the
        // kernel makes further checks of its own.
        EXPECT_FALSE(modes.got) << path;
        // An emulator makes up some files of /proc/self as files of its own, without a name.
        const bool madeUp = std::string(path).rfind("/proc/self/", 0) == 0 && modes.why.find("no name") != std::string::npos;
        // Both signs are required, the path below /proc/self/ and the words about a missing name,
        // so that for the other two paths the reason must still be the file system.
        if (!madeUp) {
            EXPECT_NE(modes.why.find("procfs or sysfs"), std::string::npos) << path << ": " << modes.why;
        }
    }
    // A file with no name, made in memory (as an emulator makes the /proc files it fakes) or removed.
    chmod(root.c_str(), 0755);
    support::writeFile(root + "/removed", "-Dr=1\n");
    chmod((root + "/removed").c_str(), 0644);
    // Opened before the unlink, because the descriptor is what keeps the removed file alive and
    // reachable through /proc/self/fd.
    const int removed = open((root + "/removed").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(unlink((root + "/removed").c_str()), 0);
    const int memory = memfd_create("corvane-test", MFD_CLOEXEC);
    ASSERT_EQ(write(memory, "-Dm=1\n", 6), 6);
    for (const int fd : {removed, memory}) {
        const StrangersView modes = readByModes("/proc/self/fd/" + std::to_string(fd), 100);
        // The removed file had mode 0644, but without a name there is no chain of folders to
        // judge, so an open mode is not enough.
        EXPECT_FALSE(modes.got) << fd;
        EXPECT_NE(modes.why.find("no name"), std::string::npos) << modes.why;
        close(fd);
    }
    // Placed after the checks by modes, so that these run for every user and only the rest is
    // skipped.
    if (geteuid() != 0) GTEST_SKIP() << "only root can ask as nobody";
    // The same path was refused by the modes above; here the kernel itself answers for nobody, and
    // its answer counts.
    EXPECT_TRUE(readAsNobody("/proc/version", 1 << 20).got) << "every user may read it";
    for (const char* path : {"/proc/self/environ", "/proc/self/maps", "/proc/thread-self/maps", "/proc/1/maps",
                             "/proc/1/environ"}) {
        const StrangersView nobody = readAsNobody(path, 1 << 20);
        EXPECT_FALSE(nobody.got) << path;
        EXPECT_FALSE(nobody.why.empty()) << path;
    }
}

// Only a regular file is ever opened, by openRegularFile and by the
// stranger's reads and listings: inotify, watching a FIFO and a device,
// sees no open of either (opening a FIFO could block, and some devices act
// when they are opened).
TEST_F(ExposureTree, OpensNothingButARegularFile) {
    // Lets nobody through to the special files. Otherwise its reads could fail at this folder, and
    // the test would pass without having tried them.
    chmod(root.c_str(), 0755);
    // Has to exist before the first attempt, since inotify reports only what happens after a watch
    // is set.
    support::WatchedSpecialFiles special(root);
    for (const std::string& file : special.files) {
        // Each file is tried directly and through a symbolic link, because a check of the link
        // alone would say nothing about what an open would reach.
        for (const std::string& path : {file, file + ".link"}) {
            SCOPED_TRACE(path);
            struct stat info;
            // Cleared on each round, so an ENXIO left over from the round before cannot satisfy
            // the check.
            errno = 0;
            EXPECT_EQ(openRegularFile(path.c_str(), &info), -1);
            EXPECT_EQ(errno, ENXIO);
            // Reads info after a failed call, so openRegularFile has to fill it in even when it
            // refuses the file.
            EXPECT_FALSE(S_ISREG(info.st_mode));
            EXPECT_FALSE(readByModes(path, 100).got);
            EXPECT_FALSE(listByModes(path).got);
            if (geteuid() == 0) {
                EXPECT_FALSE(readAsNobody(path, 100).got);
                EXPECT_FALSE(listAsNobody(path).got);
            }
            // Asked after all the attempts on one path and before the next, so the message names
            // the path that caused the open.
            EXPECT_FALSE(special.opened()) << path << " was opened";
        }
    }
    struct stat info;
    errno = 0;
    EXPECT_EQ(openRegularFile(root.c_str(), &info), -1);
    // A folder gets an error of its own, apart from the ENXIO of FIFOs and devices, so callers can
    // tell the two refusals apart.
    EXPECT_EQ(errno, EISDIR);
    support::writeFile(root + "/file", "x");
    const int fd = openRegularFile((root + "/file").c_str(), &info);
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_size, 1);
    if (fd >= 0) close(fd);
}

// Relative targets count from the folder of the link. From app/plugins, "../../outside" climbs to
// the parent of app and leaves, "../elsewhere" ends in app and stays, and "inner/../.." comes to
// app itself, which still counts as inside.
TEST_F(ExposureTree, NamesTheLinkThatLeavesTheInstallation) {
    const std::string app = root + "/app";
    support::makeDirs(app + "/plugins/inner");
    support::makeSymlink("/etc/passwd", app + "/app.ini");
    support::makeSymlink("plugins/inner", app + "/inside");
    support::makeSymlink("../../outside", app + "/plugins/away");
    support::makeSymlink("../elsewhere", app + "/plugins/near");
    support::makeSymlink("/nowhere/at/all", app + "/dangling");
    support::makeSymlink("inner/../..", app + "/plugins/up");

    const std::optional<Departure> toEtc = linkLeaving(app + "/app.ini", app);
    ASSERT_TRUE(toEtc.has_value());
    EXPECT_EQ(toEtc->link, app + "/app.ini");
    EXPECT_EQ(toEtc->target, "/etc/passwd");
    EXPECT_EQ(toEtc->leadsTo, "/etc/passwd");

    EXPECT_FALSE(linkLeaving(app + "/inside", app).has_value());
    // Nothing named file exists there; the part after a link that stays inside does not make it a
    // departure.
    EXPECT_FALSE(linkLeaving(app + "/inside/file", app).has_value());
    EXPECT_FALSE(linkLeaving(app + "/plugins/up", app + "/").has_value()) << "up to the root itself stays inside";

    const std::optional<Departure> dangling = linkLeaving(app + "/plugins/away/x", app);
    ASSERT_TRUE(dangling.has_value()) << "a dangling link out of the folder leaves it";
    // The path asked about goes on to /x, but the result names the link where it left, which is
    // the one to look at.
    EXPECT_EQ(dangling->link, app + "/plugins/away");
    EXPECT_EQ(dangling->target, "../../outside");
    // Empty because the target does not exist and so has no real path; the text of the link is
    // still reported as target.
    EXPECT_EQ(dangling->leadsTo, "");
    EXPECT_FALSE(linkLeaving(app + "/plugins/near", app).has_value()) << "a dangling link to a place inside";
    ASSERT_TRUE(linkLeaving(app + "/dangling", app).has_value());
    // This path starts outside the root, so no link of the installation led there and there is
    // none to name.
    EXPECT_FALSE(linkLeaving("/etc/passwd", app).has_value()) << "only paths below the root are followed";
}

// Steps run from the item upwards and include the folder where they stop, in the order that
// writableByOthers takes them.
TEST_F(ExposureTree, StepsGoUpToTheInstallationOrToTheTop) {
    const std::string app = root + "/app";
    support::makeDirs(app + "/plugins");
    support::makeFile(app + "/plugins/lib.so", 0644);
    support::makeSymlink(app + "/plugins/lib.so", root + "/elsewhere.so");

    // The root is given with a trailing slash, yet its step must come out without one and the
    // climb must still stop there.
    const std::vector<Step> inside = stepsUpTo(app + "/plugins/lib.so", app + "/");
    ASSERT_EQ(inside.size(), 3u);
    EXPECT_EQ(inside[0].path, app + "/plugins/lib.so");
    EXPECT_EQ(inside[1].path, app + "/plugins");
    EXPECT_EQ(inside[2].path, app);
    EXPECT_TRUE(S_ISREG(inside[0].mode));

    const std::vector<Step> outside = stepsUpTo("/etc/passwd", app);
    // The file is not below app, so the climb goes to the top: /etc/passwd, /etc and /.
    ASSERT_EQ(outside.size(), 3u);
    EXPECT_EQ(outside.back().path, "/");

    // A link is followed: the steps are those of the file it leads to.
    EXPECT_EQ(stepsUpTo(root + "/elsewhere.so", app).front().path, app + "/plugins/lib.so");
    // A path that does not exist yields no steps at all, not even those of the folders above it
    // that do exist.
    EXPECT_TRUE(stepsUpTo(root + "/missing", app).empty());
}

}  // namespace
}  // namespace doctor
