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

// The doctor shows a file's lines, or a folder's entries, only when a user
// with no rights of their own to it could read them too, and only the very
// bytes that such a user got: a stranger. Run as root, the doctor asks the
// kernel: a child process drops to nobody and reads or lists the path
// itself, so that the folders' search bits, the rules of /proc (a root
// process's maps, kallsyms that read as zeros) and any other rule the kernel
// has all count. Run as another user, who cannot become a stranger, the
// doctor reads the path itself and keeps what it read only when the file it
// got (its own descriptor, not the path once more) may be read by others,
// every folder of the file's real path may be searched by others, and it
// is no file of the kernel's (procfs, sysfs).

// What a stranger got of a file or a folder.
struct StrangersView {
    bool got = false;                // the stranger read the file, or listed the folder
    std::string why;                 // why not, when not: "nobody cannot read it: Permission denied" and the like
    std::string bytes;               // the file's bytes, at most the limit asked for
    std::vector<std::string> names;  // the folder's entries, "." and ".." aside, in the order listed
};

// The stranger's view of the file at path, at most limit bytes of it; a
// relative path starts at the working directory. As root through
// readAsNobody, else through readByModes. Reads the file system.
StrangersView readAsStranger(const std::string& path, size_t limit);
// The same for the entries of the folder at path.
StrangersView listAsStranger(const std::string& path);

// As root: what a child that has dropped to nobody (no groups, no_new_privs,
// not dumpable, no descriptor of the doctor's) reads or lists. It keeps the
// doctor's working directory only when nobody could reach it from the top,
// opens only a regular file, or a folder, and refuses a file of /proc about
// its own process, which would be the doctor's, and a file whose real path
// does not name it (one that an emulator makes up for /proc/self). Not got
// when the child cannot be made.
StrangersView readAsNobody(const std::string& path, size_t limit);
StrangersView listAsNobody(const std::string& path);
// As any user: what the doctor reads or lists itself, kept only when the
// descriptor it read has a real path that still names its file (a removed
// file, or one made in memory, has none) and strangerRefusal finds nothing
// against it.
StrangersView readByModes(const std::string& path, size_t limit);
StrangersView listByModes(const std::string& path);

// Why a stranger could not read the file, or list the folder, that item
// describes (the facts of the descriptor read), given the folders of its
// real path from the top down and whether it lies on procfs or sysfs:
// read permission for others, for a folder search permission too, and
// search permission for others on every folder above. Empty when a stranger
// could.
std::string strangerRefusal(const FileFacts& item, const std::vector<FileFacts>& folders, bool kernelFiles);

// The lines of a text as the configuration reader splits it: at each
// newline, the last line without one, and no line after a final newline.
std::vector<std::string> textLines(const std::string& text);

// The words that stand for content the doctor does not show.
extern const char* const contentNotShownText;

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

// ---- Links on the way ---------------------------------------------------------------

struct LinkStep {
    std::string link;    // a path that is a symbolic link: the real path of its folder and its name
    std::string target;  // what the link holds
};

// The symbolic links met on the way from path (relative to cwd when it is
// not absolute) to its canonical form, as the system resolves them component
// by component; at most 40, as the system allows. Reads the file system.
std::vector<LinkStep> linksOnTheWay(const std::string& path, const std::string& cwd);

// ---- Who can write ------------------------------------------------------------------

// One step from an item up through the folders above it.
struct Step {
    std::string path;
    uid_t owner = 0;
    mode_t mode = 0;  // with the type: a symbolic link is one (lstat's answer), anything else what it leads to
};

// Why a user other than the item's owner and root could replace or change
// it: which step, and how.
struct WriteRisk {
    enum class Why { otherOwner, everyone, group, linkOwner };
    size_t step = 0;  // index in the steps: 0 for the item itself
    Why why = Why::everyone;
};

// The first risk, given the item and the folders above it, nearest first:
// a step that is group- or other-writable, or owned by someone other than
// owner and root. A sticky folder above the item counts as safe, since only
// an entry's owner (or the folder's, or root) may remove or rename it there.
// A symbolic link cannot be written, only replaced in its folder: its mode
// counts for nothing, and its owner only in a sticky folder that others may
// write, where that owner may re-point it (linkOwner). Empty when nobody
// else can write.
std::optional<WriteRisk> writableByOthers(const std::vector<Step>& steps, uid_t owner);
// "the folder /srv/app is writable by its group (mode 0775)" and the like.
std::string writeRiskText(const std::vector<Step>& steps, const WriteRisk& risk);

// The item's real path and the folders above it up to root when the item
// lies below root, else up to '/'. Empty when path does not resolve. Reads
// the file system.
std::vector<Step> stepsUpTo(const std::string& path, const std::string& root);

// The link itself (lstat's owner and mode), then the real path of its
// folder and the folders above it, as stepsUpTo gives them. Empty when it
// cannot be examined. Reads the file system.
std::vector<Step> stepsOfLink(const std::string& link, const std::string& root);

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
