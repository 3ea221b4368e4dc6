// SPDX-License-Identifier: MIT
// The doctor's JSON writer on its own: the structure it builds (commas,
// indentation, empty containers, null), and texts of every kind of bytes
// written as valid JSON that gives the same bytes back.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "jsonWriter.h"

namespace doctor {
namespace {

// No call here mentions a comma, a line break or an indent, so the writer must derive them from
// the nesting: two spaces a level, and a comma only between siblings.
TEST(JsonWriter, WritesNestedMembersWithCommasAndIndentation) {
    JsonWriter j;
    j.beginObject();
    j.key("a");
    j.number(-3);
    j.key("list");
    j.beginArray();
    j.boolean(true);
    j.beginObject();
    j.key("x");
    j.null();
    j.endObject();
    // An empty array right after a closed object checks two things: the comma that follows the
    // object's brace, and that [] stays on one line.
    j.beginArray();
    j.endArray();
    j.endArray();
    j.key("empty");
    j.beginObject();
    j.endObject();
    j.key("missing");
    // An optional without a value must come out as null, which a reader can tell apart from the
    // empty text "".
    j.string(std::optional<std::string>());
    j.endObject();
    EXPECT_EQ(j.out,
              "{\n"
              "  \"a\": -3,\n"
              "  \"list\": [\n"
              "    true,\n"
              "    {\n"
              "      \"x\": null\n"
              "    },\n"
              "    []\n"
              "  ],\n"
              "  \"empty\": {},\n"
              "  \"missing\": null\n"
              "}");
    EXPECT_TRUE(nlohmann::json::accept(j.out)) << j.out;
}

// The title becomes part of the test's name, so it must be unique and hold only letters, digits
// and underscores.
struct TextCase {
    const char* title;
    std::string bytes;
    std::string written;  // the value as the document holds it
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.title; }

class JsonText : public ::testing::TestWithParam<TextCase> {};

// The value takes one of two forms: a plain string for valid UTF-8, otherwise an object whose
// "text" is readable but lossy and whose "hex" holds the exact bytes.
TEST_P(JsonText, IsValidJsonThatKeepsEveryByte) {
    const TextCase& c = GetParam();
    JsonWriter j;
    j.string(c.bytes);
    EXPECT_EQ(j.out, c.written);
    const nlohmann::json value = nlohmann::json::parse(j.out);
    if (value.is_string()) {
        EXPECT_EQ(value.get<std::string>(), c.bytes);
    } else {
        std::string back;
        const std::string hex = value["hex"].get<std::string>();
        // Two digits make one byte: "436166e9" gives 43 61 66 e9, which is "Caf" and the byte e9.
        for (size_t i = 0; i + 1 < hex.size(); i += 2) back += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        EXPECT_EQ(back, c.bytes);
    }
}

// In the object form each undecodable byte becomes its own U+FFFD (ef bf bd), so ed a0 80 gives
// three. The "nul" case passes its length because a plain literal would end at the zero byte.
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
    [](const ::testing::TestParamInfo<TextCase>& testInfo) { return std::string(testInfo.param.title); });

// Every single byte, alone and inside a member: the document always parses.
TEST(JsonWriter, EveryByteGivesAValidDocument) {
    // The counter is an int because a char could never reach 256 to end the loop.
    for (int c = 0; c < 256; ++c) {
        JsonWriter j;
        j.beginObject();
        j.key("v");
        // From 128 up, a lone byte is not valid UTF-8, so these rounds also cover the object form
        // nested inside a member.
        j.string(std::string(1, static_cast<char>(c)));
        j.endObject();
        EXPECT_TRUE(nlohmann::json::accept(j.out)) << "byte " << c << ": " << j.out;
    }
}

}  // namespace
}  // namespace doctor
