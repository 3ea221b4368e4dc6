// SPDX-License-Identifier: MIT
// What the doctor may show of an installation, and who could change it.
// The doctor often runs with more rights than the users a launcher is for
// (as root in a packager's CI, whose logs are public), on an installation
// that someone else put together. So it shows a file's lines or a folder's
// entries only when every user could read them anyway; it names a symbolic
// link that leads out of the installation; and it says when a user other
// than an item's owner and root could write the item or a folder on its way,
// since whoever can write there chooses the code that runs. The rules are
// pure functions of the file facts; the functions that gather the facts say
// so.
#ifndef CORVANE_DOCTOR_EXPOSURE_H
#define CORVANE_DOCTOR_EXPOSURE_H

#include <stddef.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace doctor {

// What stat says about a path, links followed.
struct FileFacts {
    std::string path;
    int error = 0;  // stat's errno; 0 when it was examined
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
};

// Gathers the facts of path (stat, links followed).
FileFacts examine(const std::string& path);

// The user's name, or its number when it has none.
std::string userName(uid_t uid);
// "0640" and the like: the permission bits, with set-id and sticky bits.
std::string modeText(mode_t mode);
// "owner root, group shadow, mode 0640", with numbers for unknown ids.
std::string ownershipText(const FileFacts& facts);

// ---- Showing content ----------------------------------------------------------------

// Whether every user may read the file, or list the folder, that the facts
// describe, by its own mode: read permission for others, and for a folder
// search permission too.
bool everyoneMayRead(const FileFacts& facts);

// Whether the doctor may show the lines of the file, or the entries of the
// folder, at path: everyoneMayRead says so of what it leads to. A file that
// only its owner or group may read is not an application's configuration,
// and a folder that not everyone may list is not an application's plugins.
// Reads the file system.
bool mayShow(const std::string& path);

// The words that stand for content the doctor does not show.
extern const char* const contentNotShown;

// ---- Links that leave the installation ------------------------------------------------

// Whether path is root or below it; both are compared as written, and a
// trailing '/' of root does not count.
bool isInside(const std::string& path, const std::string& root);

struct Departure {
    std::string link;    // the symbolic link
    std::string target;  // what it holds
    std::string leadsTo; // where it leads, resolved; empty when it leads nowhere
};

// The first symbolic link on the way from root down to path (a path below
// root) that leads outside root, with its target. Reads the file system.
std::optional<Departure> linkLeaving(const std::string& path, const std::string& root);

// ---- Who can write ------------------------------------------------------------------

// One step from an item up through the folders above it.
struct Step {
    std::string path;
    uid_t owner = 0;
    mode_t mode = 0;
};

// Why a user other than the item's owner and root could replace or change
// it: which step, and how.
struct WriteRisk {
    enum class Why { otherOwner, everyone, group };
    size_t step = 0;  // index in the steps: 0 for the item itself
    Why why = Why::everyone;
};

// The first risk, given the item and the folders above it, nearest first:
// a step that is group- or other-writable, or owned by someone other than
// owner and root. A sticky folder above the item counts as safe, since only
// an entry's owner may remove or rename it there. Empty when nobody else can
// write.
std::optional<WriteRisk> writableByOthers(const std::vector<Step>& steps, uid_t owner);
// "the folder /srv/app is writable by its group (mode 0775)" and the like.
std::string writeRiskText(const std::vector<Step>& steps, const WriteRisk& risk);

// The item's real path and the folders above it up to root when the item
// lies below root, else up to '/'. Empty when path does not resolve. Reads
// the file system.
std::vector<Step> stepsUpTo(const std::string& path, const std::string& root);

// ---- Permission failures ------------------------------------------------------------

// "uid 65534 (nobody)": the user whose rights the doctor has.
std::string effectiveUserText(uid_t uid, const std::string& name);

// The words for a permission failure on path: which folder on the way or
// the file itself keeps the doctor out, with its owner and mode, and the
// effective user, such as "/srv/app/plugins cannot be entered: owner alice,
// group alice, mode 0700; the doctor runs as uid 65534 (nobody)". Reads the
// file system.
std::string permissionText(const std::string& path);

}  // namespace doctor

#endif
