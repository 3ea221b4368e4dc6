// SPDX-License-Identifier: MIT
// What the doctor may show, and who could write an installation: the rules
// as tables of file facts, then the functions that gather the facts, on
// small trees in a scratch folder (content behind a folder that others may
// not enter, links out of the installation, folders on the way that others
// may write).
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "exposure.h"
#include "files.h"
#include "launcher.h"
#include "scratch.h"

namespace doctor {
namespace {

using Why = WriteRisk::Why;

// The file type bits are dropped and the rest is padded to four octal digits: S_IFREG | 04755
// gives "4755", its first digit being set-user-ID, and mode 0 gives "0000", not "0".
TEST(Exposure, ModeTextHasFourDigitsAndTheSpecialBits) {
    EXPECT_EQ(modeText(S_IFREG | 0640), "0640");
    EXPECT_EQ(modeText(S_IFDIR | 01777), "1777");
    EXPECT_EQ(modeText(S_IFREG | 04755), "4755");
    EXPECT_EQ(modeText(0), "0000");
}

struct ReadCase {
    const char* title;
    mode_t mode;
    // An errno value, 0 when the file was examined. A non-zero value outranks the mode: the row
    // with EACCES expects false although its mode is 0644.
    int error;
    bool everyone;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ReadCase. Without it a failure would print the raw bytes of the case.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.title; }

class EveryoneMayRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(EveryoneMayRead, NeedsTheOthersBits) {
    const ReadCase& c = GetParam();
    // Path, owner and group are the same for each row, so the answer can vary with the error and
    // the mode alone.
    EXPECT_EQ(everyoneMayRead(FileFacts{"/x", c.error, 0, 0, c.mode}), c.everyone);
}

// A file needs the others' read bit: 0644 has it, while 0662 gives others just 2, which is write.
// A folder needs read and enter together: 0755 gives others 5 and passes, 0754 gives 4 (list) and
// 0711 gives 1 (enter), and both fail.
INSTANTIATE_TEST_SUITE_P(
    Doctor, EveryoneMayRead,
    ::testing::Values(ReadCase{"file_for_everyone", S_IFREG | 0644, 0, true},
                      ReadCase{"file_for_owner_and_group", S_IFREG | 0640, 0, false},
                      ReadCase{"file_for_its_owner", S_IFREG | 0400, 0, false},
                      ReadCase{"file_others_may_only_write", S_IFREG | 0662, 0, false},
                      ReadCase{"folder_for_everyone", S_IFDIR | 0755, 0, true},
                      ReadCase{"folder_others_may_list_but_not_enter", S_IFDIR | 0754, 0, false},
                      ReadCase{"folder_others_may_enter_but_not_list", S_IFDIR | 0711, 0, false},
                      ReadCase{"not_examined", S_IFREG | 0644, EACCES, false}),
    support::ByTitle());

struct InsideCase {
    const char* path;
    const char* root;
    bool inside;
};

TEST(Exposure, InsideMeansTheRootOrBelowIt) {
    // The comparison goes by whole path components: "/srv/application" begins with the text
    // "/srv/app" but is not below it. A slash at the end of the root changes nothing, and a
    // relative path is not inside even "/".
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
    // The user who may own the steps besides root: with 1000 here, steps of 1000 and of root pass
    // together, and a step of 1001 is a risk.
    uid_t owner;
    bool risk;
    size_t step;  // where the risk is, when there is one
    // Compared just when a risk is expected. Rows without one fill this field and step with 0 and
    // Why::everyone as placeholders.
    Why why;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.title; }

class WritableByOthers : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WritableByOthers, LooksAtTheItemAndEveryFolderAbove) {
    const WriteCase& c = GetParam();
    const std::optional<WriteRisk> risk = writableByOthers(c.steps, c.owner);
    // Has to be an ASSERT: if the two disagreed and the test went on, the lines below would read
    // an empty optional.
    ASSERT_EQ(risk.has_value(), c.risk);
    if (!risk) return;
    EXPECT_EQ(risk->step, c.step);
    EXPECT_EQ(risk->why, c.why);
    // The message has to name the step at fault, which may be a folder above and not the item
    // itself.
    EXPECT_NE(writeRiskText(c.steps, *risk).find(c.steps[c.step].path), std::string::npos);
}

// Three steps that raise no risk: root owns them and neither group nor others may write. Each row
// below replaces what it tests and keeps the rest, so a finding can come from the replaced step
// alone.
const Step library{"/srv/app/plugins/f/corvane_1.so", 0, S_IFREG | 0755};
const Step fragmentFolder{"/srv/app/plugins/f", 0, S_IFDIR | 0755};
const Step appFolder{"/srv/app", 0, S_IFDIR | 0755};

// Mode 0666 opens the item to its group and to others, and the wider reason, everyone, is the one
// expected. The sticky bit counts by position: in a folder above, such as /tmp with 01777, other
// users cannot rename or delete an entry they do not own, so the item stays in place; when the
// folder is itself the item, they can still add files to it, so the same mode is a risk at step 0.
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
        WriteCase{"sticky_item_is_not", {{"/srv/app/plugins", 0, S_IFDIR | 01777}, appFolder}, 0, true, 0, Why::everyone}),
    support::ByTitle());

TEST(Exposure, EffectiveUserIsNamedWithItsNumber) {
    EXPECT_EQ(effectiveUserText(65534, "nobody"), "uid 65534 (nobody)");
    // A name equal to the number adds nothing, so it is not repeated in brackets.
    EXPECT_EQ(effectiveUserText(4242, "4242"), "uid 4242");
}

// ---- On a real tree -------------------------------------------------------------------

class ExposureTree : public support::ScratchTest {};

TEST_F(ExposureTree, ShowsOnlyWhatEveryUserMayRead) {
    // Closes the scratch folder to other users, so that shown.ini below proves that a closed
    // folder above the installation does not hide a file whose own mode is open.
    chmod(root.c_str(), 0700);
    const std::string app = root + "/app";
    support::makeDirs(app + "/plugins");
    support::makeDir(app + "/private", 0700);
    support::makeFile(app + "/shown.ini", 0644);
    support::makeFile(app + "/group.ini", 0640);
    support::makeFile(app + "/owner.ini", 0600);
    // On Linux a symbolic link's own mode is 0777, so a check of the link instead of its target
    // would let the 0600 file through.
    support::makeSymlink(app + "/owner.ini", app + "/linked.ini");
    // A process can read its own environment, though the file's mode gives others nothing. Merely
    // trying to open it would therefore give the wrong answer.
    support::makeSymlink("/proc/self/environ", app + "/environ.ini");
    EXPECT_TRUE(mayShow(app + "/shown.ini")) << "the folders above are the installation's own business";
    EXPECT_TRUE(mayShow(app + "/plugins"));
    EXPECT_TRUE(mayShow("/etc/passwd"));
    EXPECT_FALSE(mayShow(app + "/group.ini"));
    EXPECT_FALSE(mayShow(app + "/owner.ini"));
    EXPECT_FALSE(mayShow(app + "/linked.ini")) << "what the link leads to counts";
    EXPECT_FALSE(mayShow(app + "/environ.ini"));
    EXPECT_FALSE(mayShow(app + "/private"));
    EXPECT_FALSE(mayShow(app + "/missing"));
}

TEST_F(ExposureTree, NamesTheLinkThatLeavesTheInstallation) {
    const std::string app = root + "/app";
    support::makeDirs(app + "/plugins/inner");
    support::makeSymlink("/etc/passwd", app + "/app.ini");
    support::makeSymlink("plugins/inner", app + "/inside");
    // Relative targets count from the folder that holds the link: from app/plugins this one
    // reaches root/outside, out of the installation, and the next reaches app/elsewhere, still
    // inside. Neither place exists.
    support::makeSymlink("../../outside", app + "/plugins/away");
    support::makeSymlink("../elsewhere", app + "/plugins/near");
    support::makeSymlink("/nowhere/at/all", app + "/dangling");
    // From app/plugins this goes down to inner, up to plugins and up again to app, which is the
    // root itself.
    support::makeSymlink("inner/../..", app + "/plugins/up");

    const std::optional<Departure> toEtc = linkLeaving(app + "/app.ini", app);
    ASSERT_TRUE(toEtc.has_value());
    EXPECT_EQ(toEtc->link, app + "/app.ini");
    EXPECT_EQ(toEtc->target, "/etc/passwd");
    EXPECT_EQ(toEtc->leadsTo, "/etc/passwd");

    EXPECT_FALSE(linkLeaving(app + "/inside", app).has_value());
    // No such file exists behind the link, yet the link is still judged by where it points.
    EXPECT_FALSE(linkLeaving(app + "/inside/file", app).has_value());
    EXPECT_FALSE(linkLeaving(app + "/plugins/up", app + "/").has_value()) << "up to the root itself stays inside";

    const std::optional<Departure> dangling = linkLeaving(app + "/plugins/away/x", app);
    ASSERT_TRUE(dangling.has_value()) << "a dangling link out of the folder leaves it";
    // The link is a folder in the middle of the path asked about, so the result names that link
    // without the trailing "/x".
    EXPECT_EQ(dangling->link, app + "/plugins/away");
    EXPECT_EQ(dangling->target, "../../outside");
    // The target is the link's text as written, while leadsTo is the resolved place, empty here
    // because nothing exists there.
    EXPECT_EQ(dangling->leadsTo, "");
    EXPECT_FALSE(linkLeaving(app + "/plugins/near", app).has_value()) << "a dangling link to a place inside";
    ASSERT_TRUE(linkLeaving(app + "/dangling", app).has_value());
    EXPECT_FALSE(linkLeaving("/etc/passwd", app).has_value()) << "only paths below the root are followed";
}

TEST_F(ExposureTree, StepsGoUpToTheInstallationOrToTheTop) {
    const std::string app = root + "/app";
    support::makeDirs(app + "/plugins");
    support::makeFile(app + "/plugins/lib.so", 0644);
    support::makeSymlink(app + "/plugins/lib.so", root + "/elsewhere.so");

    const std::vector<Step> inside = stepsUpTo(app + "/plugins/lib.so", app + "/");
    // The file, plugins and app: the walk includes the installation's folder and stops there, even
    // when it is given with a slash at the end. The size is asserted first because the lines below
    // index the vector.
    ASSERT_EQ(inside.size(), 3u);
    EXPECT_EQ(inside[0].path, app + "/plugins/lib.so");
    EXPECT_EQ(inside[1].path, app + "/plugins");
    EXPECT_EQ(inside[2].path, app);
    EXPECT_TRUE(S_ISREG(inside[0].mode));

    const std::vector<Step> outside = stepsUpTo("/etc/passwd", app);
    // From a file outside the installation the walk meets no root to stop at and goes to the top:
    // /etc/passwd, /etc and "/".
    ASSERT_EQ(outside.size(), 3u);
    EXPECT_EQ(outside.back().path, "/");

    // A link is followed: the steps are those of the file it leads to.
    EXPECT_EQ(stepsUpTo(root + "/elsewhere.so", app).front().path, app + "/plugins/lib.so");
    // A path that leads to nothing gives no steps at all, so a caller has to check for that before
    // it uses front().
    EXPECT_TRUE(stepsUpTo(root + "/missing", app).empty());
}

}  // namespace
}  // namespace doctor
