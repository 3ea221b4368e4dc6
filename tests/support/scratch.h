// SPDX-License-Identifier: MIT
// A test's own scratch folder and the process state it may change: each test
// gets a new temporary folder, removed with everything in it afterwards (deep
// trees and folders without permissions included), and finds the working
// directory and PATH as they were before it, whatever it did to them.
#ifndef CORVANE_TEST_SCRATCH_H
#define CORVANE_TEST_SCRATCH_H

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace support {

class ScratchTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Sets PATH for this test; null unsets it.
    void setPath(const char* value);
    // Enters dir, recording a failure when that is impossible.
    void enter(const std::string& dir);
    // Enters a new folder below root and removes it, leaving a working directory that cannot be read.
    void enterRemovedDir();

    std::string root;  // canonical path of this test's folder

private:
    int savedCwd = -1;                     // descriptor of the working directory before the test
    std::optional<std::string> savedPath;  // PATH before the test; nullopt when it was unset
};

}  // namespace support

#endif
