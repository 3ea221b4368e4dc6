// SPDX-License-Identifier: MIT
// The configuration readers' vectors as the tests look at them.
#ifndef CORVANE_TESTS_CONFIG_VECTOR_H
#define CORVANE_TESTS_CONFIG_VECTOR_H

#include <string>
#include <vector>

#include <gtest/gtest.h>

// The arguments of a vector, checked to be null-terminated at argc.
inline std::vector<std::string> collect(int argc, char** argv) {
    std::vector<std::string> args;
    EXPECT_NE(argv, nullptr);
    if (argv == nullptr) return args;
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    EXPECT_EQ(argv[argc], nullptr) << "no null entry at index " << argc;
    return args;
}

#endif
