// Scratch folders and process state for the path and version utility tests.
// Removal works through directory descriptors, so trees whose paths exceed the
// platform's path limit go away as well.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>

#include "commonTestSupport.h"

namespace {

// Removes name below the open directory parent, folders with all they hold.
void removeAt(int parent, const char* name) {
    struct stat info;
    // The link itself is examined, not its target, so a link to a folder goes to the plain unlink
    // below and the target keeps its contents. An entry that is already gone ends the call
    // quietly.
    if (fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISDIR(info.st_mode)) {
        int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (fd >= 0) {
            // From here the stream owns fd: closedir closes it as well, and only a failed
            // fdopendir leaves it to be closed by hand.
            DIR* dir = fdopendir(fd);
            if (dir == nullptr) {
                close(fd);
            } else {
                while (const struct dirent* entry = readdir(dir)) {
                    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
                        // Each level passes its own open folder as the parent, so the calls only
                        // ever see a single entry name however deep the tree is. Without the test
                        // for "." and ".." the recursion would revisit this folder or climb out of
                        // it.
                        removeAt(dirfd(dir), entry->d_name);
                    }
                }
                closedir(dir);
            }
        }
        // Works only on an empty folder, so it has to follow the loop that clears the entries.
        unlinkat(parent, name, AT_REMOVEDIR);
    } else {
        unlinkat(parent, name, 0);
    }
}

}  // namespace

std::string currentDir() {
    std::string dir(256, '\0');
    while (getcwd(dir.data(), dir.size()) == nullptr) {
        // Only ERANGE means the buffer was too small. Other errors, such as a removed working
        // directory, would not go away with more room, so they end the loop.
        if (errno != ERANGE) return std::string();
        dir.resize(dir.size() * 2);
    }
    // Cuts the padding after the terminator: a 300-byte path fails at 256 bytes, fits at 512 and
    // is then trimmed to 300.
    dir.resize(strlen(dir.c_str()));
    return dir;
}

void makeDir(const std::string& path) {
    if (mkdir(path.c_str(), 0755) != 0) ADD_FAILURE() << "mkdir " << path << ": " << strerror(errno);
}

void makeFile(const std::string& path, mode_t mode) {
    // O_EXCL turns an existing entry into a recorded failure instead of reusing it.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
    if (fd < 0) {
        ADD_FAILURE() << "create " << path << ": " << strerror(errno);
        return;
    }
    fchmod(fd, mode);  // the umask may have taken bits away
    close(fd);
}

void makeLink(const std::string& target, const std::string& path) {
    if (symlink(target.c_str(), path.c_str()) != 0) ADD_FAILURE() << "symlink " << path << ": " << strerror(errno);
}

void makeFifo(const std::string& path) {
    if (mkfifo(path.c_str(), 0644) != 0) ADD_FAILURE() << "mkfifo " << path << ": " << strerror(errno);
}

void makeSocket(const std::string& path) {
    // A socket address holds about a hundred bytes, so bind the bare name
    // from inside its folder.
    size_t slash = path.rfind('/');
    // For "/name" the part before the slash is empty, and chdir needs "/" instead. The path must
    // contain a slash.
    std::string dir = slash == 0 ? "/" : path.substr(0, slash);
    std::string name = path.substr(slash + 1);
    // Opened before the chdir below, because this descriptor is the way back.
    int saved = open(".", O_RDONLY | O_DIRECTORY);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(name.size(), sizeof address.sun_path);
    memcpy(address.sun_path, name.c_str(), name.size() + 1);
    if (saved < 0 || fd < 0 || chdir(dir.c_str()) != 0 ||
        bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
        ADD_FAILURE() << "socket " << path << ": " << strerror(errno);
    }
    if (fd >= 0) close(fd);
    if (saved >= 0) {
        if (fchdir(saved) != 0) ADD_FAILURE() << "cannot return to the working directory";
        close(saved);
    }
}

std::string descend(size_t minLength) {
    std::string dir = currentDir();
    while (dir.size() < minLength) {
        // Folder names stay well below the 255-byte limit; the last one is cut
        // to land on the length asked for.
        size_t length = std::clamp<size_t>(minLength - dir.size() - 1, 1, 200);
        std::string name(length, 'd');
        // Both calls take the bare name, so the path limit does not stop the descent.
        if (mkdir(name.c_str(), 0755) != 0 || chdir(name.c_str()) != 0) {
            ADD_FAILURE() << "cannot descend at depth " << dir.size() << ": " << strerror(errno);
            break;
        }
        dir += '/';
        dir += name;
    }
    return dir;
}

std::optional<std::string> take(char* result) {
    if (result == nullptr) return std::nullopt;
    std::string text(result);
    free(result);
    return text;
}

void ScratchTest::SetUp() {
    savedCwd = open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(savedCwd, 0) << strerror(errno);
    if (const char* path = getenv("PATH")) savedPath = path;
    char pattern[] = "/tmp/corvane-common-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr) << strerror(errno);
    char canonical[PATH_MAX];
    // getcwd reports paths without links, so root must be free of them too for tests to compare
    // results with root plus a name.
    ASSERT_NE(realpath(pattern, canonical), nullptr) << strerror(errno);
    root = canonical;
}

void ScratchTest::TearDown() {
    if (savedCwd >= 0) {
        // Done through the descriptor and before root is removed, since a test may end deep inside
        // root or in a folder that no longer exists.
        if (fchdir(savedCwd) != 0) ADD_FAILURE() << "cannot return to the working directory";
        close(savedCwd);
        savedCwd = -1;
    }
    if (savedPath) {
        setenv("PATH", savedPath->c_str(), 1);
    } else {
        unsetenv("PATH");
    }
    // root stays empty when SetUp stopped early, and then there is nothing to remove.
    if (!root.empty()) removeAt(AT_FDCWD, root.c_str());
}

void ScratchTest::setPath(const char* value) {
    if (value == nullptr) {
        unsetenv("PATH");
    } else {
        setenv("PATH", value, 1);
    }
}

void ScratchTest::enter(const std::string& dir) {
    if (chdir(dir.c_str()) != 0) ADD_FAILURE() << "chdir " << dir << ": " << strerror(errno);
}

void ScratchTest::enterRemovedDir() {
    std::string gone = root + "/gone";
    makeDir(gone);
    enter(gone);
    // The process stays in the folder after its name is gone, so getcwd fails from here on.
    if (rmdir(gone.c_str()) != 0) ADD_FAILURE() << "rmdir " << gone << ": " << strerror(errno);
}
