// SPDX-License-Identifier: MIT
// The line rules of the launcher configuration file, on text in memory:
// comments, blank lines, trimming, NUL bytes, line ends, and the growth of
// the argument array.
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvaneCommon.h"
#include "configVector.h"

using namespace std::string_literals;

namespace {

// The arguments of the first length bytes at text.
std::vector<std::string> parse(const char* text, size_t length) {
    int argc = -1;
    char** argv = nullptr;
    parseConfigText(text, length, &argc, &argv);
    std::vector<std::string> args = collect(argc, argv);
    freeConfig(argv);
    return args;
}

std::vector<std::string> parse(const std::string& text) { return parse(text.data(), text.size()); }

struct LineCase {
    const char* name;
    std::string text;
    std::vector<std::string> args;
};
// ctest lists the case by its name rather than by its bytes.
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

const LineCase lineCases[] = {
    {"EmptyText", "", {}},
    {"OnlyCommentsAndBlankLines", "#a\n\n   \n\t\r\n#\n\r\n \t \r\n", {}},
    {"HashAfterLeadingBlanksIsText", "#skip\n  #x\n", {"  #x"}},
    {"HashInsideALineIsText", "-a#b\n", {"-a#b"}},
    {"TrailingSpacesTabsAndCRsRemoved", "-a \t\r \r\n", {"-a"}},
    {"LeadingBlanksKept", "\t -a\n", {"\t -a"}},
    {"VmargsKeepsItsLeadingBlanks", "  -vmargs  \r\n", {"  -vmargs"}},
    {"NoSplittingAtBlanks", "-Dkey=a b\n", {"-Dkey=a b"}},
    {"OrderOfLinesKept", "-c\n-a\n\n-b\n", {"-c", "-a", "-b"}},
    {"LastLineWithoutNewline", "-a\n-b", {"-a", "-b"}},
    {"LastLineOfBlanksWithoutNewline", "-a\n \t", {"-a"}},
    {"ByteOrderMarkBelongsToFirstArgument", "\xEF\xBB\xBF-a\n-b\n", {"\xEF\xBB\xBF-a", "-b"}},
    {"OnlyCRLineEndsMakeOneLine", "-a\r-b\r\r", {"-a\r-b"}},
    {"NulEndsTheArgumentText", "-a\0tail\n-b\n"s, {"-a", "-b"}},
    {"NulFirstSkipsTheLine", "\0-a\n-b\n"s, {"-b"}},
    {"BlanksBeforeNulRemoved", "-a \t\0x\n"s, {"-a"}},
    {"OnlyNulBytes", "\0\0\n\0"s, {}},
    {"NulInALaterLineToo", "-a\0\n-b\n-c \0x \n-d\n"s, {"-a", "-b", "-c", "-d"}},
};

class LineRules : public testing::TestWithParam<LineCase> {};

TEST_P(LineRules, GiveTheArguments) {
    EXPECT_EQ(parse(GetParam().text), GetParam().args);
}

// A file written with CR LF line ends means the same as its LF version.
TEST_P(LineRules, SameWithCRLFLineEnds) {
    std::string crlf;
    for (char c : GetParam().text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    EXPECT_EQ(parse(crlf), GetParam().args);
}

INSTANTIATE_TEST_SUITE_P(Config, LineRules, testing::ValuesIn(lineCases),
                         [](const testing::TestParamInfo<LineCase>& testInfo) { return testInfo.param.name; });

// The bytes after the length are no NUL, so a reader that looks past the
// length, or for a terminator, takes them into the last argument.
TEST(ConfigText, ReadsNoFurtherThanLength) {
    const char text[] = "-a\n-bc\n-d";
    EXPECT_EQ(parse(text, 5), (std::vector<std::string>{"-a", "-b"}));
    EXPECT_EQ(parse(text, 2), (std::vector<std::string>{"-a"}));
    EXPECT_EQ(parse(text, 0), (std::vector<std::string>{}));
}

// Counts around the first growth of the array and past the second.
class ArgumentCount : public testing::TestWithParam<int> {};

TEST_P(ArgumentCount, AllArgumentsInOrderAndNullTerminated) {
    std::string text;
    std::vector<std::string> expected;
    for (int i = 0; i < GetParam(); ++i) {
        expected.push_back("-arg" + std::to_string(i));
        text += expected.back() + "\n";
    }
    EXPECT_EQ(parse(text), expected);
}

INSTANTIATE_TEST_SUITE_P(Config, ArgumentCount, testing::Values(126, 127, 128, 300));

}  // namespace
