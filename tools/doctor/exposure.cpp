// SPDX-License-Identifier: MIT
// The rules of what the doctor shows and who could write an installation,
// and the few file-system reads that gather their facts.
#include "exposure.h"

#include <errno.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

namespace doctor {

namespace {

std::string parentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// realpath's answer, or empty when the path does not resolve.
std::string realPath(const std::string& path) {
    const std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), free);
    return resolved ? std::string(resolved.get()) : std::string();
}

// What the symbolic link at path holds; nullopt when path is no link.
std::optional<std::string> linkTarget(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return std::nullopt;
    std::string target(PATH_MAX, '\0');
    const ssize_t length = readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return std::nullopt;
    target.resize(static_cast<size_t>(length));
    return target;
}

// Where the link at path with this target points, as written.
std::string linkedPath(const std::string& path, const std::string& target) {
    return !target.empty() && target[0] == '/' ? target : parentOf(path) + "/" + target;
}

std::string groupName(gid_t gid) {
    if (const group* entry = getgrgid(gid)) return entry->gr_name;
    return std::to_string(gid);
}

}  // namespace

const char* const contentNotShown = "content not shown";

std::string userName(uid_t uid) {
    if (const passwd* entry = getpwuid(uid)) return entry->pw_name;
    return std::to_string(uid);
}

FileFacts examine(const std::string& path) {
    FileFacts facts;
    facts.path = path;
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        facts.error = errno;
        return facts;
    }
    facts.owner = info.st_uid;
    facts.group = info.st_gid;
    facts.mode = info.st_mode;
    return facts;
}

std::string modeText(mode_t mode) {
    std::string digits;
    for (mode_t bits = mode & 07777; bits != 0 || digits.size() < 4; bits >>= 3) {
        digits.insert(digits.begin(), static_cast<char>('0' + (bits & 7)));
    }
    return digits;
}

std::string ownershipText(const FileFacts& facts) {
    return "owner " + userName(facts.owner) + ", group " + groupName(facts.group) + ", mode " + modeText(facts.mode);
}

// ---- Showing content ----------------------------------------------------------------

bool everyoneMayRead(const FileFacts& facts) {
    if (facts.error != 0 || (facts.mode & S_IROTH) == 0) return false;
    return !S_ISDIR(facts.mode) || (facts.mode & S_IXOTH) != 0;
}

bool mayShow(const std::string& path) { return everyoneMayRead(examine(path)); }

// ---- Links that leave the installation ------------------------------------------------

bool isInside(const std::string& path, const std::string& root) {
    const std::string base = withoutTrailingSlashes(root);
    if (base == "/") return !path.empty() && path[0] == '/';
    return path.compare(0, base.size(), base) == 0 && (path.size() == base.size() || path[base.size()] == '/');
}

std::optional<Departure> linkLeaving(const std::string& path, const std::string& root) {
    const std::string base = withoutTrailingSlashes(root);
    if (!isInside(path, base)) return std::nullopt;
    // The root itself may lie behind links (a /usr/lib that is one, say);
    // what counts is where the entries below it lead.
    const std::string realRoot = realPath(base);
    for (size_t at = base.size(); at < path.size();) {
        size_t next = path.find('/', at + 1);
        if (next == std::string::npos) next = path.size();
        const std::string step = path.substr(0, next);
        at = next;
        const std::optional<std::string> target = linkTarget(step);
        if (!target) continue;
        const std::string leadsTo = realPath(step);
        // A dangling link leaves when what it names, taken as written, does.
        const std::string named =
            withoutTrailingSlashes(std::filesystem::path(linkedPath(step, *target)).lexically_normal());
        const bool leaves = leadsTo.empty() ? !isInside(named, base) && !isInside(named, realRoot)
                                            : realRoot.empty() || !isInside(leadsTo, realRoot);
        if (leaves) return Departure{step, *target, leadsTo};
    }
    return std::nullopt;
}

// ---- Who can write ------------------------------------------------------------------

std::optional<WriteRisk> writableByOthers(const std::vector<Step>& steps, uid_t owner) {
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        if (step.owner != 0 && step.owner != owner) return WriteRisk{i, WriteRisk::Why::otherOwner};
        if (i > 0 && (step.mode & S_ISVTX) != 0) continue;
        if ((step.mode & S_IWOTH) != 0) return WriteRisk{i, WriteRisk::Why::everyone};
        if ((step.mode & S_IWGRP) != 0) return WriteRisk{i, WriteRisk::Why::group};
    }
    return std::nullopt;
}

std::string writeRiskText(const std::vector<Step>& steps, const WriteRisk& risk) {
    const Step& step = steps[risk.step];
    const std::string what = risk.step == 0 ? step.path : "the folder " + step.path;
    switch (risk.why) {
    case WriteRisk::Why::otherOwner: return what + " belongs to " + userName(step.owner) + ", who may change it";
    case WriteRisk::Why::everyone: return what + " is writable by every user (mode " + modeText(step.mode) + ")";
    case WriteRisk::Why::group: return what + " is writable by its group (mode " + modeText(step.mode) + ")";
    }
    return what;
}

std::vector<Step> stepsUpTo(const std::string& path, const std::string& root) {
    std::vector<Step> steps;
    const std::string real = realPath(path);
    if (real.empty()) return steps;
    const std::string realRoot = realPath(withoutTrailingSlashes(root));
    const bool below = !realRoot.empty() && isInside(real, realRoot);
    for (std::string at = real;; at = parentOf(at)) {
        const FileFacts facts = examine(at);
        if (facts.error != 0) break;
        steps.push_back({at, facts.owner, facts.mode});
        if (at == "/" || (below && at == realRoot)) break;
    }
    return steps;
}

// ---- Permission failures ------------------------------------------------------------

std::string effectiveUserText(uid_t uid, const std::string& name) {
    const std::string number = std::to_string(uid);
    return "uid " + number + (name != number ? " (" + name + ")" : "");
}

std::string permissionText(const std::string& path) {
    const uid_t uid = geteuid();
    const std::string user = "; the doctor runs as " + effectiveUserText(uid, userName(uid));
    // A link is followed as far as it can be read: what keeps the doctor out
    // lies on the way to its target.
    std::string at = path;
    for (int links = 0; links < 40; ++links) {
        const std::optional<std::string> target = linkTarget(at);
        if (!target) break;
        at = linkedPath(at, *target);
    }
    // The first folder on the way that may not be entered keeps the doctor
    // out; failing that, the file's own mode does.
    if (!at.empty() && at[0] == '/') {
        for (size_t slash = at.find('/', 1); slash != std::string::npos; slash = at.find('/', slash + 1)) {
            const std::string folder = at.substr(0, slash);
            const FileFacts facts = examine(folder);
            if (facts.error == 0 && S_ISDIR(facts.mode) && access(folder.c_str(), X_OK) != 0) {
                return folder + " cannot be entered: " + ownershipText(facts) + user;
            }
        }
    }
    const FileFacts facts = examine(at);
    if (facts.error != 0) return at + " cannot be examined" + user;
    return at + (S_ISDIR(facts.mode) ? " cannot be listed: " : " cannot be read: ") + ownershipText(facts) + user;
}

}  // namespace doctor
