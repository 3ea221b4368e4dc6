// Scratch folders and process state for the path and version utility tests:
// a temporary folder per test, removed with everything in it afterwards, the
// kinds of entries the lookups tell apart, and a fixture that puts the working
// directory and PATH back after each test.
#ifndef CORVANE_COMMON_TEST_SUPPORT_H
#define CORVANE_COMMON_TEST_SUPPORT_H

#include <sys/types.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

// The working directory, however long; empty when it cannot be read.
std::string currentDir();

// Each helper records a test failure when the entry cannot be made.
void makeDir(const std::string& path);
void makeFile(const std::string& path, mode_t mode = 0644);
void makeLink(const std::string& target, const std::string& path);
void makeFifo(const std::string& path);
// A bound AF_UNIX socket; its descriptor is closed again, the entry stays.
void makeSocket(const std::string& path);

// Creates folders below the working directory and enters them one at a time
// until the working directory is at least minLength bytes long (at most one
// byte more); returns the working directory.
std::string descend(size_t minLength);

// Takes a string the utilities handed out and frees it; nullopt for null.
std::optional<std::string> take(char* result);

// Gives each test its own folder `root` and restores the working directory
// and PATH afterwards, whatever the test did to them.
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
    int savedCwd = -1;                  // descriptor of the working directory before the test
    std::optional<std::string> savedPath;  // PATH before the test; nullopt when it was unset
};

#endif
