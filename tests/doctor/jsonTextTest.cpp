// SPDX-License-Identifier: MIT
// The JSON form of the launch's texts on its own: texts of every kind of
// bytes, written into the document as valid JSON that gives the same bytes
// back, a string when they are UTF-8 and the {"text", "hex"} object when not.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "doctorSupport.h"
#include "escape.h"

namespace doctor {
namespace {

struct TextCase {
    const char* title;
    std::string bytes;
    std::string written;  // the value as the document holds it
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.title; }

class JsonText : public ::testing::TestWithParam<TextCase> {};

TEST_P(JsonText, IsValidJsonThatKeepsEveryByte) {
    const TextCase& c = GetParam();
    const std::string written = jsonDocument(jsonText(c.bytes));
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(bytes(nlohmann::json::parse(written)), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Doctor, JsonText,
    ::testing::Values(
        TextCase{"plain", "a b", "\"a b\""},
        TextCase{"quote_and_backslash", "\"\\", "\"\\\"\\\\\""},
        TextCase{"named_controls", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        TextCase{"other_controls_and_del", std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
        TextCase{"nul", std::string("a\0b", 3), "\"a\\u0000b\""},
        TextCase{"valid_utf8_stays_as_it_is", "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
                 "\"Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        TextCase{"latin1_byte", "Caf\xe9", "{\n  \"text\": \"Caf\xef\xbf\xbd\",\n  \"hex\": \"436166e9\"\n}"},
        TextCase{"surrogate", "\xed\xa0\x80", "{\n  \"text\": \"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\",\n  \"hex\": \"eda080\"\n}"},
        TextCase{"overlong_slash", "\xc0\xaf", "{\n  \"text\": \"\xef\xbf\xbd\xef\xbf\xbd\",\n  \"hex\": \"c0af\"\n}"},
        TextCase{"above_u10ffff", "\xf4\x90\x80\x80",
                 "{\n  \"text\": \"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\",\n  \"hex\": \"f4908080\"\n}"},
        TextCase{"cut_short", "a\xe2\x82", "{\n  \"text\": \"a\xef\xbf\xbd\xef\xbf\xbd\",\n  \"hex\": \"61e282\"\n}"}),
    support::ByTitle());

// Every single byte, alone and inside a member: the document always parses.
TEST(JsonText, EveryByteGivesAValidDocument) {
    for (int c = 0; c < 256; ++c) {
        const std::string byte(1, static_cast<char>(c));
        const std::string written = jsonDocument(nlohmann::ordered_json{{"v", jsonText(byte)}});
        EXPECT_TRUE(nlohmann::json::accept(written)) << "byte " << c << ": " << written;
    }
}

}  // namespace
}  // namespace doctor
