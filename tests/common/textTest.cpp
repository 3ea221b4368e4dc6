// SPDX-License-Identifier: MIT
// The byte searches and comparisons that the launcher writes out instead of
// importing them (corvaneText.h): each against what the C library's own
// strchr, strrchr and memcmp answer, on tables of texts.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "corvaneText.h"

namespace {

int sign(int value) { return (value > 0) - (value < 0); }

TEST(Text, SearchesFindWhatTheCLibraryFinds) {
    const struct {
        const char* text;
        char c;
    } cases[] = {
        {"", 'a'},        {"a", 'a'},      {"abc", 'c'},     {"abc", 'x'},   {"a/b/c", '/'},
        {"/", '/'},       {"//a//", '/'},  {"a.b.c.", '.'},  {"\xff\x80", '\x80'},
        {"abc", '\0'},  // the terminator is never found, where the C library finds it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.c);
        const char* first = c.c == '\0' ? nullptr : strchr(c.text, c.c);
        const char* last = c.c == '\0' ? nullptr : strrchr(c.text, c.c);
        EXPECT_EQ(findByte(c.text, c.c), first);
        EXPECT_EQ(findLastByte(c.text, c.c), last);
    }
}

TEST(Text, ComparisonOrdersAsMemcmp) {
    const struct {
        const char* a;
        const char* b;
        size_t length;
    } cases[] = {
        {"", "", 0},        {"abc", "abd", 2},  {"abc", "abd", 3},  {"abd", "abc", 3},     {"a", "b", 0},
        {"\x80", "\x7f", 1},  // bytes compare as unsigned
        {"corvane_1", "corvane_2", 7}, {"Corvane", "corvane", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b + " / " + std::to_string(c.length));
        EXPECT_EQ(sign(compareBytes(c.a, c.b, c.length)), sign(memcmp(c.a, c.b, c.length)));
    }
}

// Equal or not, the bytes may differ in any of the words compared at once
// or in the bytes after the last whole one.
TEST(Text, SameBytesAsMemcmpSaysEqual) {
    const std::string prefix = "org.corvane.talmira.launcher.gtk.linux.x86_64";
    for (size_t length = 0; length <= prefix.size(); ++length) {
        for (size_t changed = 0; changed < prefix.size(); ++changed) {
            std::string other = prefix;
            other[changed] = static_cast<char>(other[changed] ^ 0x20);
            SCOPED_TRACE("length " + std::to_string(length) + ", byte " + std::to_string(changed) + " changed");
            EXPECT_TRUE(sameBytes(prefix.c_str(), prefix.c_str(), length));
            EXPECT_EQ(sameBytes(prefix.c_str(), other.c_str(), length), memcmp(prefix.c_str(), other.c_str(), length) == 0);
        }
    }
}

}  // namespace
