// SPDX-License-Identifier: MIT
// The scratch fixture. The working directory is kept as a descriptor, so it
// can be restored even from a folder deeper than the path limit.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "files.h"
#include "scratch.h"

namespace support {

void ScratchTest::SetUp() {
    savedCwd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(savedCwd, 0) << strerror(errno);
    if (const char* path = getenv("PATH")) savedPath = path;
    root = makeTempRoot();
    ASSERT_FALSE(root.empty());
}

void ScratchTest::TearDown() {
    if (savedCwd >= 0) {
        if (fchdir(savedCwd) != 0) ADD_FAILURE() << "cannot return to the working directory";
        close(savedCwd);
        savedCwd = -1;
    }
    setPath(savedPath ? savedPath->c_str() : nullptr);
    removeTree(root);
    root.clear();
}

void ScratchTest::setPath(const char* value) {
    if (value == nullptr) unsetenv("PATH");
    else setenv("PATH", value, 1);
}

void ScratchTest::enter(const std::string& dir) {
    if (chdir(dir.c_str()) != 0) ADD_FAILURE() << "chdir " << dir << ": " << strerror(errno);
}

void ScratchTest::enterRemovedDir() {
    const std::string gone = root + "/gone";
    makeDir(gone);
    enter(gone);
    if (rmdir(gone.c_str()) != 0) ADD_FAILURE() << "rmdir " << gone << ": " << strerror(errno);
}

}  // namespace support
