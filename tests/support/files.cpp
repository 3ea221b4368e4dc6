// SPDX-License-Identifier: MIT
// The tests' file helpers. Trees deeper than the path limit are built,
// entered and removed one component at a time through directory descriptors,
// since no call takes such a path whole.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"

namespace support {

namespace {

// Removes name below the open directory parentFd, and everything in it.
void removeAt(int parentFd, const std::string& name) {
    // A file that stat cannot describe, such as one over 2 GiB in a build
    // without large-file support, is still removed as a file.
    struct stat info;
    // The link itself is looked at, not its target, so a symbolic link to a folder is unlinked as
    // a file and the tree behind it stays.
    if (fstatat(parentFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) {
        // A folder that cannot be opened up is still tried: the open below
        // tells whether its contents can be reached.
        if (fchmodat(parentFd, name.c_str(), 0700, 0) != 0) {
        }
        const int fd = openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (fd >= 0) {
            if (DIR* dir = fdopendir(fd)) {
                // All names are gathered before anything is removed, because deleting entries
                // while readdir walks the folder can upset the walk.
                std::vector<std::string> names;
                while (const struct dirent* entry = readdir(dir)) {
                    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
                }
                // The children are removed relative to this folder's descriptor, so the stream has
                // to stay open until the loop ends.
                for (const std::string& child : names) removeAt(dirfd(dir), child);
                // This closes fd as well, since fdopendir took it over. Only when fdopendir fails
                // is fd closed by hand.
                closedir(dir);
            } else {
                close(fd);
            }
        }
        // This succeeds only on an empty folder. The result is not checked, so an entry that could
        // not be removed leaves its parents standing without a report.
        unlinkat(parentFd, name.c_str(), AT_REMOVEDIR);
    } else {
        unlinkat(parentFd, name.c_str(), 0);
    }
}

}  // namespace

std::string makeTempRoot() {
    const char* tmp = getenv("TMPDIR");
    // An empty TMPDIR counts as unset. The pattern is a modifiable string because mkdtemp writes
    // the chosen name over the X characters.
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/corvane-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp: " << strerror(errno);
        return std::string();
    }
    // realpath allocates its result with malloc, so the pointer frees it with free. If it fails,
    // the path is returned as mkdtemp left it.
    std::unique_ptr<char, decltype(&free)> canonical(realpath(pattern.c_str(), nullptr), &free);
    return canonical ? std::string(canonical.get()) : pattern;
}

void makeDirs(const std::string& path) {
    // Each round makes one longer prefix: "/a/b" gives "/a", then "/a/b" when no slash is left.
    // The search starts at index 1 so that a leading slash does not yield an empty prefix.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (!prefix.empty() && mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
            ADD_FAILURE() << "mkdir " << prefix << ": " << strerror(errno);
            return;
        }
        if (slash == std::string::npos) return;
    }
}

void makeDir(const std::string& path, mode_t mode) {
    // mkdir applies the umask to the mode, so the chmod after it sets the bits that were asked
    // for.
    if (mkdir(path.c_str(), mode) != 0) ADD_FAILURE() << "mkdir " << path << ": " << strerror(errno);
    else if (chmod(path.c_str(), mode) != 0) ADD_FAILURE() << "chmod " << path << ": " << strerror(errno);
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) ADD_FAILURE() << "cannot write " << path;
}

void makeFile(const std::string& path, mode_t mode) {
    // O_EXCL turns an entry that already exists into a failure, so its content and mode are never
    // touched.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
    if (fd < 0) {
        ADD_FAILURE() << "create " << path << ": " << strerror(errno);
        return;
    }
    fchmod(fd, mode);  // the umask may have taken bits away
    close(fd);
}

void copyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "cannot read " << from;
        return;
    }
    {
        // The inner block ends the stream's life, which writes out what it still buffers and
        // closes the file before the mode is copied.
        std::ofstream out(to, std::ios::binary | std::ios::trunc);
        out << in.rdbuf();
        if (!out) ADD_FAILURE() << "cannot write " << to;
    }
    struct stat info;
    // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100755
    // becomes 0755.
    if (stat(from.c_str(), &info) == 0) chmod(to.c_str(), info.st_mode & 07777);
}

void makeSymlink(const std::string& target, const std::string& link) {
    if (symlink(target.c_str(), link.c_str()) != 0) ADD_FAILURE() << "symlink " << link << ": " << strerror(errno);
}

void makeFifo(const std::string& path) {
    if (mkfifo(path.c_str(), 0644) != 0) ADD_FAILURE() << "mkfifo " << path << ": " << strerror(errno);
}

WatchedSpecialFiles::WatchedSpecialFiles(const std::string& folder) {
    files.push_back(folder + "/fifo");
    makeFifo(files.back());
    // Making a device node usually needs privileges, so a failure is no test failure here. The
    // list then holds just the FIFO.
    if (mknod((folder + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) files.push_back(folder + "/null");
    // Without IN_NONBLOCK, opened() would hang in read when no event is waiting.
    watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0) ADD_FAILURE() << "inotify_init1: " << strerror(errno);
    // Neither the chmod nor the symlink opens the file, so setting up leaves no IN_OPEN event
    // behind. A later open through the link reaches the watched file and does count.
    for (const std::string& file : files) {
        chmod(file.c_str(), 0666);
        if (watch >= 0 && inotify_add_watch(watch, file.c_str(), IN_OPEN) < 0)
            ADD_FAILURE() << "inotify_add_watch " << file << ": " << strerror(errno);
        makeSymlink(file, file + ".link");
    }
}

WatchedSpecialFiles::~WatchedSpecialFiles() {
    if (watch >= 0) close(watch);
}

// Reads until the queue is empty, so events seen by this call are not reported by the next one.
// Without a watch the answer is false.
bool WatchedSpecialFiles::opened() {
    char events[4096];
    bool any = false;
    while (watch >= 0 && read(watch, events, sizeof events) > 0) any = true;
    return any;
}

void makeSocket(const std::string& path) {
    // A socket address holds about a hundred bytes, so bind the bare name
    // from inside its folder.
    const size_t slash = path.rfind('/');
    const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = path.substr(slash + 1);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The comparison leaves room for the terminating null: on Linux sun_path has 108 bytes, so a
    // name may have up to 107.
    if (name.size() >= sizeof address.sun_path) {
        ADD_FAILURE() << "socket name too long: " << name;
        return;
    }
    memcpy(address.sun_path, name.c_str(), name.size() + 1);
    // The working directory is kept as a descriptor, so the way back works even when its path is
    // too long for chdir. It must be opened before the chdir below.
    const int saved = open(".", O_RDONLY | O_DIRECTORY);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (saved < 0 || fd < 0 || chdir(dir.c_str()) != 0 ||
        bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
        ADD_FAILURE() << "socket " << path << ": " << strerror(errno);
    }
    if (fd >= 0) close(fd);
    if (saved >= 0) {
        // This runs whether or not the bind worked. Staying in the socket's folder would make
        // later relative paths resolve in the wrong place.
        if (fchdir(saved) != 0) ADD_FAILURE() << "cannot return to the working directory";
        close(saved);
    }
}

void makeSparseFile(const std::string& path, long long size) {
    // O_TRUNC empties an existing file first. Otherwise its old data would remain at the start of
    // the enlarged file.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        ADD_FAILURE() << "cannot create " << path << ": " << strerror(errno);
        return;
    }
    close(fd);
    if (truncate64(path.c_str(), size) != 0) ADD_FAILURE() << "truncate " << path << ": " << strerror(errno);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void removeTree(const std::string& path) {
    // AT_FDCWD lets the first step take an absolute path or one relative to the working directory.
    // Below it, each step uses a bare name.
    if (!path.empty()) removeAt(AT_FDCWD, path);
}

std::string currentDir() {
    std::string dir(256, '\0');
    // ERANGE means the buffer is too small, so it doubles: 256, 512, 1024 and so on. Any other
    // error gives up.
    while (getcwd(dir.data(), dir.size()) == nullptr) {
        if (errno != ERANGE) return std::string();
        dir.resize(dir.size() * 2);
    }
    // Cuts the buffer at the null that getcwd wrote, so size() is the true path length.
    dir.resize(strlen(dir.c_str()));
    return dir;
}

std::string descend(size_t minLength) {
    std::string dir = currentDir();
    // Each round adds a slash and a name. From 4000 bytes to a minLength of 4100 the name gets 99
    // bytes and lands exactly. From 4099 it still needs one byte, which gives 4101.
    while (dir.size() < minLength) {
        // Folder names stay well below the 255-byte limit; the last one is cut
        // to land on the length asked for.
        const size_t length = std::clamp<size_t>(minLength - dir.size() - 1, 1, 200);
        const std::string name(length, 'd');
        // Both calls get just the short name, so the length of the whole path does not matter. The
        // process stays in the deepest folder it reached.
        if (mkdir(name.c_str(), 0755) != 0 || chdir(name.c_str()) != 0) {
            ADD_FAILURE() << "cannot descend at depth " << dir.size() << ": " << strerror(errno);
            break;
        }
        dir += '/';
        dir += name;
    }
    return dir;
}

std::string makeDeepTree(const std::string& base, size_t minLength, const std::string& component) {
    int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        ADD_FAILURE() << "cannot open " << base << ": " << strerror(errno);
        return std::string();
    }
    std::string relative;
    // The length counted is base, a slash and the relative path. With a base of 10, a component of
    // 200 and a minLength of 300, it goes 11, 211, 412 and stops after two folders.
    while (base.size() + 1 + relative.size() <= minLength) {
        if (mkdirat(fd, component.c_str(), 0755) != 0 && errno != EEXIST) {
            ADD_FAILURE() << "mkdirat at depth " << relative.size() << ": " << strerror(errno);
            break;
        }
        const int next = openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY);
        // The parent is closed as soon as the child has been tried, so one descriptor is enough at
        // any depth.
        close(fd);
        fd = next;
        if (fd < 0) {
            ADD_FAILURE() << "openat at depth " << relative.size() << ": " << strerror(errno);
            // fd is already -1 here and nothing is left to close. The result names the levels that
            // were entered, without the one that failed.
            return relative;
        }
        relative += relative.empty() ? component : "/" + component;
    }
    if (fd >= 0) close(fd);
    return relative;
}

bool enterDeep(const std::string& base, const std::string& relative) {
    if (chdir(base.c_str()) != 0) return false;
    std::istringstream components(relative);
    std::string component;
    // An empty relative path has no components and leaves the process in base. A failure on the
    // way leaves it in the last folder it entered, not where it started.
    while (std::getline(components, component, '/')) {
        if (chdir(component.c_str()) != 0) return false;
    }
    return true;
}

std::string expand(std::string text, const std::map<std::string, std::string>& values) {
    for (const auto& [name, value] : values) {
        const std::string key = "{" + name + "}";
        // The search goes on after the inserted value, so a value that contains its own {name}
        // cannot loop forever. Names are taken in map order: with a as "{b}/x" and b as "y", "{a}"
        // ends as "y/x".
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
            text.replace(at, key.size(), value);
        }
    }
    return text;
}

std::optional<std::string> take(char* result) {
    if (result == nullptr) return std::nullopt;
    // The text is copied before the free, and an empty string stays distinct from null.
    std::string text(result);
    free(result);
    return text;
}

}  // namespace support
