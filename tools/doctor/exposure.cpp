// SPDX-License-Identifier: MIT
// The rules of what the doctor shows and who could write an installation,
// and the few file-system reads that gather their facts.
#include "exposure.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <linux/magic.h>
#include <pwd.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <memory>

#include "regularFile.h"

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

bool startsWithText(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

std::string groupName(gid_t gid) {
    if (const group* entry = getgrgid(gid)) return entry->gr_name;
    return std::to_string(gid);
}

}  // namespace

const char* const contentNotShownText = "content not shown";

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

namespace {

// The word for a file or a folder, as the refusals name it.
const char* itemWord(mode_t mode) { return S_ISDIR(mode) ? "folder" : "file"; }

// The real path of an open descriptor, as the kernel keeps it; empty when it does not say.
std::string descriptorPath(int fd) {
    char link[32];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::string target(PATH_MAX, '\0');
    const ssize_t length = readlink(link, target.data(), target.size());
    if (length <= 0 || target[0] != '/') return std::string();
    target.resize(static_cast<size_t>(length));
    return target;
}

// Whether real, a descriptor's real path, still names the descriptor's own
// file. A file with no name (removed, or made in memory, as an emulator
// makes the /proc files it fakes) cannot be opened by another user.
bool namesTheFile(const std::string& real, int fd) {
    struct stat named;
    struct stat opened;
    return stat(real.c_str(), &named) == 0 && fstat(fd, &opened) == 0 && named.st_dev == opened.st_dev &&
           named.st_ino == opened.st_ino;
}

// Whether the descriptor's file lies on a file system of the kernel's own files.
bool onKernelFiles(int fd) {
    struct statfs info;
    if (fstatfs(fd, &info) != 0) return true;
    return info.f_type == PROC_SUPER_MAGIC || info.f_type == SYSFS_MAGIC;
}

// Opens path as a folder: O_DIRECTORY refuses anything else before it is opened.
int openFolder(const std::string& path, struct stat* info) {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && fstat(fd, info) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Reads at most limit bytes of fd into bytes; 0, or the errno of the read that failed.
int readUpTo(int fd, size_t limit, std::string& bytes) {
    char buffer[65536];
    while (bytes.size() < limit) {
        const ssize_t n = read(fd, buffer, std::min(sizeof buffer, limit - bytes.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return 0;
}

// The entries of the open folder fd, "." and ".." aside; the descriptor is taken over.
int listFolder(int fd, std::vector<std::string>& names) {
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        const int error = errno;
        close(fd);
        return error;
    }
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
        errno = 0;
    }
    const int error = errno;
    closedir(dir);
    return error;
}

// ---- Run as root: a child that is nobody ---------------------------------------

// What the child tells its parent before the bytes or the names: how it ended.
struct ChildAnswer {
    int32_t error;  // the errno that stopped it; 0 when it read or listed
    int32_t step;   // the step that failed (ChildStep)
};

enum ChildStep : int32_t { childReady, childDrop, childWorkingDirectory, childOpen, childRead, childOwnProcess };

// In the child: becomes nobody for good, with no groups and no way back to
// more rights; 0 or the errno of the step that failed.
int becomeNobody(uid_t uid, gid_t gid) {
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0 ||
        prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        return errno;
    // Not root in any way: a way back would leave the answers root's.
    if (setresuid(0, 0, 0) == 0 || geteuid() != uid || getegid() != gid) return EPERM;
    return 0;
}

// In the child, as nobody: whether nobody could walk from the root folder
// down to the working directory. Each step up through ".." needs the right
// to search the folder it starts from, so the walk up from the working
// directory checks every folder between it and the top, the top included.
// The top is where ".." leads back to the folder itself, as the kernel
// keeps it: an emulator may show another folder as "/" to the programs it
// runs, but not to the kernel's own walk.
bool workingDirectoryReachable() {
    int at = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int depth = 0; at >= 0 && depth < 100000; ++depth) {
        const int up = openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat here;
        struct stat above;
        const bool atTop = up >= 0 && fstat(at, &here) == 0 && fstat(up, &above) == 0 &&
                           here.st_dev == above.st_dev && here.st_ino == above.st_ino;
        close(at);
        if (atTop) {
            close(up);
            return true;
        }
        at = up;
    }
    if (at >= 0) close(at);
    return false;
}

// In the child: the answer for one path, written to out.
void answerAsNobody(int out, uid_t uid, gid_t gid, const std::string& path, bool folder, size_t limit) {
    ChildAnswer answer{0, childReady};
    std::string payload;
    struct stat info;
    const int dropError = becomeNobody(uid, gid);
    // A relative path starts at the doctor's working directory, and so does
    // /proc/self/cwd: both only when nobody could reach it.
    const bool reachable = dropError == 0 && workingDirectoryReachable();
    const bool relative = path.empty() || path[0] != '/';
    const bool refused = dropError != 0 || (!reachable && (chdir("/") != 0 || relative));
    const int fd = refused ? -1 : folder ? openFolder(path, &info) : openRegularFile(path.c_str(), &info);
    if (dropError != 0) {
        answer = {dropError, childDrop};
    } else if (refused) {
        answer = {EACCES, childWorkingDirectory};
    } else if (fd < 0) {
        answer = {errno, childOpen};
    } else if (const std::string real = descriptorPath(fd);
               (onKernelFiles(fd) && startsWithText(real, "/proc/" + std::to_string(getpid()) + "/")) ||
               (!real.empty() && !namesTheFile(real, fd))) {
        // A file of /proc about this process describes the doctor, which
        // forked it; so does one that an emulator makes up in its place.
        close(fd);
        answer = {0, childOwnProcess};
    } else if (folder) {
        std::vector<std::string> names;
        if (const int error = listFolder(fd, names)) answer = {error, childRead};
        for (const std::string& name : names) payload += name + '\0';
    } else {
        if (const int error = readUpTo(fd, limit, payload)) answer = {error, childRead};
        close(fd);
    }
    std::string message(reinterpret_cast<const char*>(&answer), sizeof answer);
    message += payload;
    for (size_t at = 0; at < message.size();) {
        const ssize_t n = write(out, message.data() + at, message.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
}

// Runs answerAsNobody in a child and reads its answer.
StrangersView askNobody(const std::string& path, bool folder, size_t limit) {
    StrangersView view;
    const passwd* nobody = getpwnam("nobody");
    const uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
    const gid_t gid = nobody != nullptr ? nobody->pw_gid : 65534;
    const std::string as = "nobody (uid " + std::to_string(uid) + ")";
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        view.why = "the doctor could not ask as another user: " + std::string(strerror(errno));
        return view;
    }
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // Nothing of the doctor's stays open in the child: through /proc/self/fd
        // a descriptor opens again past the folders that keep others out.
        if (ends[1] != 3 && dup2(ends[1], 3) != 3) _exit(1);
        for (int fd = 0; fd < 3; ++fd) close(fd);
        if (syscall(SYS_close_range, 4U, ~0U, 0U) != 0) {
            for (int fd = 4; fd < 65536; ++fd) close(fd);
        }
        answerAsNobody(3, uid, gid, path, folder, limit);
        _exit(0);
    }
    close(ends[1]);
    std::string message;
    if (child > 0) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = read(ends[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            message.append(buffer, static_cast<size_t>(n));
        }
    }
    close(ends[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        message.size() < sizeof(ChildAnswer)) {
        view.why = "the doctor could not ask as " + as;
        return view;
    }
    ChildAnswer answer;
    memcpy(&answer, message.data(), sizeof answer);
    const std::string payload = message.substr(sizeof answer);
    const char* doing = folder ? "list" : "read";
    switch (answer.step) {
    case childDrop:
        view.why = "the doctor could not become " + as + ": " + strerror(answer.error);
        return view;
    case childWorkingDirectory:
        view.why = as + " cannot reach the working directory, from which the path starts";
        return view;
    case childOpen:
    case childRead:
        view.why = as + " cannot " + doing + " it: " + strerror(answer.error);
        return view;
    case childOwnProcess:
        view.why = "it is a file of /proc about the process that reads it, or one made up in its place";
        return view;
    default: break;
    }
    view.got = true;
    if (!folder) {
        view.bytes = payload;
        return view;
    }
    for (size_t at = 0; at < payload.size();) {
        const size_t end = payload.find('\0', at);
        view.names.push_back(payload.substr(at, end - at));
        at = end + 1;
    }
    return view;
}

// ---- Run as another user: the modes of what was read ---------------------------

// The folders of a real path from the top down, each examined.
std::vector<FileFacts> foldersOf(const std::string& real) {
    std::vector<FileFacts> folders;
    folders.push_back(examine("/"));
    for (size_t slash = real.find('/', 1); slash != std::string::npos; slash = real.find('/', slash + 1)) {
        folders.push_back(examine(real.substr(0, slash)));
    }
    return folders;
}

StrangersView byModes(const std::string& path, bool folder, size_t limit) {
    StrangersView view;
    struct stat info;
    const int fd = folder ? openFolder(path, &info) : openRegularFile(path.c_str(), &info);
    if (fd < 0) {
        view.why = std::string("the doctor cannot ") + (folder ? "list" : "read") + " it: " + strerror(errno);
        return view;
    }
    const std::string real = descriptorPath(fd);
    const FileFacts item{real, 0, info.st_uid, info.st_gid, info.st_mode};
    view.why = real.empty()                ? "the system does not say where it lies"
               : !namesTheFile(real, fd) ? "it has no name by which another user could open it"
                                         : strangerRefusal(item, foldersOf(real), onKernelFiles(fd));
    if (!view.why.empty()) {
        close(fd);
        return view;
    }
    const int error = folder ? listFolder(fd, view.names) : readUpTo(fd, limit, view.bytes);
    if (!folder) close(fd);
    if (error != 0) {
        view.why = std::string("the doctor cannot ") + (folder ? "list" : "read") + " it: " + strerror(error);
        view.bytes.clear();
        view.names.clear();
        return view;
    }
    view.got = true;
    return view;
}

}  // namespace

std::string strangerRefusal(const FileFacts& item, const std::vector<FileFacts>& folders, bool kernelFiles) {
    if (kernelFiles) return "it is a file of the kernel's (procfs or sysfs), which the doctor never shows";
    if (item.error != 0) return std::string("it cannot be examined: ") + strerror(item.error);
    const mode_t needed = S_ISDIR(item.mode) ? S_IROTH | S_IXOTH : S_IROTH;
    if ((item.mode & needed) != needed) {
        return std::string("not every user may ") + (S_ISDIR(item.mode) ? "list" : "read") + " the " +
               itemWord(item.mode) + " by its mode, " + modeText(item.mode);
    }
    for (const FileFacts& folder : folders) {
        if (folder.error != 0) return "the folder " + folder.path + " cannot be examined: " + strerror(folder.error);
        if ((folder.mode & S_IXOTH) == 0) {
            return "not every user may enter the folder " + folder.path + " on its way (" + ownershipText(folder) +
                   ")";
        }
    }
    return std::string();
}

StrangersView readAsNobody(const std::string& path, size_t limit) { return askNobody(path, false, limit); }

StrangersView listAsNobody(const std::string& path) { return askNobody(path, true, 0); }

StrangersView readByModes(const std::string& path, size_t limit) { return byModes(path, false, limit); }

StrangersView listByModes(const std::string& path) { return byModes(path, true, 0); }

StrangersView readAsStranger(const std::string& path, size_t limit) {
    return geteuid() == 0 ? readAsNobody(path, limit) : readByModes(path, limit);
}

StrangersView listAsStranger(const std::string& path) {
    return geteuid() == 0 ? listAsNobody(path) : listByModes(path);
}

std::vector<std::string> textLines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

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

// ---- Links on the way ---------------------------------------------------------------

std::vector<LinkStep> linksOnTheWay(const std::string& path, const std::string& cwd) {
    std::vector<LinkStep> steps;
    std::string start = path;
    if (start.empty()) return steps;
    if (start[0] != '/') {
        if (cwd.empty()) return steps;
        start = cwd + "/" + start;
    }
    std::deque<std::string> rest;
    auto split = [](const std::string& text, std::deque<std::string>& into, bool front) {
        std::deque<std::string> parts;
        size_t at = 0;
        while (at <= text.size()) {
            size_t slash = text.find('/', at);
            if (slash == std::string::npos) slash = text.size();
            if (slash > at) parts.push_back(text.substr(at, slash - at));
            at = slash + 1;
        }
        if (front) into.insert(into.begin(), parts.begin(), parts.end());
        else into.insert(into.end(), parts.begin(), parts.end());
    };
    split(start, rest, false);
    std::string done;  // resolved so far, "" for the root
    int followed = 0;
    while (!rest.empty()) {
        const std::string part = rest.front();
        rest.pop_front();
        if (part == ".") continue;
        if (part == "..") {
            const size_t slash = done.rfind('/');
            done = slash == std::string::npos ? std::string() : done.substr(0, slash);
            continue;
        }
        const std::string next = done + "/" + part;
        const std::optional<std::string> target = linkTarget(next);
        if (!target) {
            done = next;
            continue;
        }
        if (++followed > 40) break;
        steps.push_back({next, *target});
        if (!target->empty() && (*target)[0] == '/') done.clear();
        split(*target, rest, true);
    }
    return steps;
}

// ---- Who can write ------------------------------------------------------------------

std::optional<WriteRisk> writableByOthers(const std::vector<Step>& steps, uid_t owner) {
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        const bool otherOwner = step.owner != 0 && step.owner != owner;
        if (S_ISLNK(step.mode)) {
            const mode_t folder = i + 1 < steps.size() ? steps[i + 1].mode : 0;
            const bool stickyAndOpen = (folder & S_ISVTX) != 0 && (folder & (S_IWGRP | S_IWOTH)) != 0;
            if (otherOwner && stickyAndOpen) return WriteRisk{i, WriteRisk::Why::linkOwner};
            continue;
        }
        if (otherOwner) return WriteRisk{i, WriteRisk::Why::otherOwner};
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
    case WriteRisk::Why::linkOwner:
        return "the link " + step.path + " belongs to " + userName(step.owner) + ", who may re-point it: " +
               (risk.step + 1 < steps.size() ? "the folder " + steps[risk.step + 1].path : std::string("its folder")) +
               " is sticky and writable by others (mode " +
               modeText(risk.step + 1 < steps.size() ? steps[risk.step + 1].mode : 0) + ")";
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

std::vector<Step> stepsOfLink(const std::string& link, const std::string& root) {
    struct stat info;
    if (lstat(link.c_str(), &info) != 0) return {};
    std::vector<Step> steps{{link, info.st_uid, info.st_mode}};
    const std::vector<Step> above = stepsUpTo(parentOf(link), root);
    if (above.empty()) return {};
    steps.insert(steps.end(), above.begin(), above.end());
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
