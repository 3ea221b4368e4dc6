// SPDX-License-Identifier: MIT
// Version texts: how they are read into segments and a qualifier, and the
// order between two of them.
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "corvaneCommon.h"

namespace {

struct VersionDeleter {
    void operator()(Version* version) const { freeVersion(version); }
};
using VersionOwner = std::unique_ptr<Version, VersionDeleter>;

struct ParseRow {
    const char* text;
    int segment[3];
    const char* qualifier;  // null when there is none
};

const ParseRow parseRows[] = {
    {"1.2.3", {1, 2, 3}, nullptr},
    {"1.2.3.rc1", {1, 2, 3}, "rc1"},
    {"1.2.3.rc1.jar", {1, 2, 3}, "rc1"},
    {"1.0.0.jar", {1, 0, 0}, nullptr},
    {"1.0.0.JAR", {1, 0, 0}, nullptr},
    {"1.0.0.jAr", {1, 0, 0}, nullptr},
    {"1.0.0.jar.zip", {1, 0, 0}, "jar"},
    {"1.0.0.zip", {1, 0, 0}, "zip"},
    {"1.0.0.so", {1, 0, 0}, "so"},
    {"1.0.0.jarx", {1, 0, 0}, "jarx"},
    {"104.so", {104, 0, 0}, nullptr},
    {"1.0.zip", {1, 0, 0}, nullptr},
    {"1.2", {1, 2, 0}, nullptr},
    {"1.2.", {1, 2, 0}, nullptr},
    {"1.2.3.", {1, 2, 3}, nullptr},
    {"1.2.3..x", {1, 2, 3}, ""},
    {"1..2", {1, 0, 2}, nullptr},
    {"1.2x.3", {1, 2, 0}, nullptr},
    {"1.0.0-beta", {1, 0, 0}, nullptr},
    {"beta", {0, 0, 0}, nullptr},
    {"", {0, 0, 0}, nullptr},
    // Segments are read as strtol reads base 10: white space, one sign, digits.
    {"-1.2", {-1, 2, 0}, nullptr},
    {"+7. 8.\t9.x", {7, 8, 9}, "x"},
    {"007.010", {7, 10, 0}, nullptr},
    {"1.-.3", {1, 0, 0}, nullptr},
    {"1.+", {1, 0, 0}, nullptr},
    // Values beyond the signed 32-bit range are clamped, also on 64-bit builds.
    {"2147483647.-2147483648.-2147483647", {INT32_MAX, INT32_MIN, -INT32_MAX}, nullptr},  // the limits themselves
    {"2147483647.2147483648.-2147483649", {INT32_MAX, INT32_MAX, INT32_MIN}, nullptr},
    {"99999999999.-99999999999", {INT32_MAX, INT32_MIN, 0}, nullptr},
    {"100000000000000000000000000000000000000000.1", {INT32_MAX, 1, 0}, nullptr},
    {"18446744073709551621", {INT32_MAX, 0, 0}, nullptr},  // 2^64 + 5 must not wrap to 5
    // A magnitude that passes through 2147483647 exactly keeps growing, so that its negative is clamped too.
    {"-21474836470.21474836470.-21474836479", {INT32_MIN, INT32_MAX, INT32_MIN}, nullptr},
};

TEST(ParseVersion, ReadsSegmentsAndQualifier) {
    for (const ParseRow& row : parseRows) {
        SCOPED_TRACE(std::string("text \"") + row.text + "\"");
        VersionOwner version(parseVersion(row.text));
        ASSERT_NE(version, nullptr);
        EXPECT_EQ(version->segment[0], row.segment[0]);
        EXPECT_EQ(version->segment[1], row.segment[1]);
        EXPECT_EQ(version->segment[2], row.segment[2]);
        if (row.qualifier == nullptr) {
            EXPECT_EQ(version->qualifier, nullptr) << "qualifier \"" << version->qualifier << "\"";
        } else {
            ASSERT_NE(version->qualifier, nullptr);
            EXPECT_STREQ(version->qualifier, row.qualifier);
        }
    }
}

TEST(ParseVersion, StopsAtTheEndOfTheText) {
    // What lies behind the terminator must not be read as more of the version.
    const char afterSegments[] = "1.2.3\0.rc9";
    const char afterDot[] = "1.2.\0" "7";
    VersionOwner full(parseVersion(afterSegments));
    EXPECT_EQ(full->segment[2], 3);
    EXPECT_EQ(full->qualifier, nullptr);
    VersionOwner partial(parseVersion(afterDot));
    EXPECT_EQ(partial->segment[2], 0);
    EXPECT_EQ(partial->qualifier, nullptr);
}

struct OrderRow {
    const char* lower;
    const char* higher;
};

const OrderRow orderRows[] = {
    {"1.9.9", "1.10.0"},         // segments are numbers, not text
    {"1.99.99", "2"},            // the first segment decides
    {"98.so", "104.so"},
    {"1.0.0", "1.0.0.rc1"},      // no qualifier is below any non-empty one
    {"1.0.0.b10", "1.0.0.b9"},   // qualifiers compare as text
    {"1.0.0.Final", "1.0.0.beta"},
    {"1.0.0.jar", "1.0.0.zip"},  // jar is no qualifier; zip is one
    {"1.0.0.JAR", "1.0.0.zip"},
    {"1.0.0.rc", "1.0.0.rc1"},   // a qualifier that begins the other is lower
    {"1.0.0.z", "1.0.0.\xc3\xa9"},  // bytes compare as unsigned values
    {"-1", "0"},                 // a leading '-' gives a negative segment
    {"-2147483648", "2147483647"},
    {"-2147483648", "-2147483647"},
    {"-2147483647", "-1"},
    {"2147483646", "2147483647"},
    {"1.-2147483648.0", "1.-2147483647.0"},
    {"1.1.-99999999999.zz", "1.1.-2147483647"},  // clamped to the lowest value, below its neighbour
    {"1.0.2147483646", "1.0.99999999999"},
};

TEST(CompareVersions, OrdersLowerBeforeHigher) {
    for (const OrderRow& row : orderRows) {
        SCOPED_TRACE(std::string(row.lower) + " < " + row.higher);
        EXPECT_LT(compareVersions(row.lower, row.higher), 0);
        EXPECT_GT(compareVersions(row.higher, row.lower), 0);
    }
}

TEST(CompareVersions, EqualVersions) {
    const char* const groups[][7] = {
        {"1", "1.0", "1.0.0", "1.0.0.", "1.0.0.jar", "1.0.0.JAR", "1.0.0-beta"},
        {"1.2.3.rc1.jar", "1.2.3.rc1"},
        {"1.2.3..x", "1.2.3"},  // an empty qualifier counts as none
        {"beta", ""},
        {"99999999999", "2147483647", "2147483648"},
        {"-99999999999", "-2147483648", "-2147483649", "-21474836470"},
        {"104.so", "104.so_old"},
    };
    for (const auto& group : groups) {
        for (const char* first : group) {
            for (const char* second : group) {
                if (first == nullptr || second == nullptr) continue;
                SCOPED_TRACE(std::string(first) + " == " + second);
                EXPECT_EQ(compareVersions(first, second), 0);
            }
        }
    }
}

TEST(CompareVersions, TextEqualsItself) {
    for (const ParseRow& row : parseRows) {
        SCOPED_TRACE(row.text);
        std::string copy(row.text);
        EXPECT_EQ(compareVersions(row.text, copy.c_str()), 0);
    }
}

}  // namespace
