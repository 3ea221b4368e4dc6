// SPDX-License-Identifier: MIT
// The doctor's escaping, case by case: what a hostile installation's texts
// become in the text report (terminal controls, characters that reorder or
// hide text, bytes that are not UTF-8, forged lines) and in the JSON report
// (valid JSON that decodes to the same text, every ill-formed UTF-8 form
// replaced), colour only as the doctor's own pieces, and where long texts
// are cut.
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "escape.h"
#include "launcher.h"

namespace doctor {
namespace {

// One input with both expected outputs, because the two escapers treat the same byte differently:
// a stray 0x80 becomes the four characters \x80 in the text report but U+FFFD in JSON, and a quote
// stays bare in the one and gains a backslash in the other.
struct EscapeCase {
    const char* title;
    // A std::string and not a C string, so that a case can hold a NUL byte; such a case must give
    // its length, as other_c0_controls does with 6.
    std::string text;
    std::string shown;  // escapeText outside quotes
    std::string json;   // jsonStringBody
};

// GoogleTest finds this by argument-dependent lookup and prints the title for a failed case, not
// the raw bytes of its members. It must stay in the namespace of EscapeCase.
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.title; }

// The prefix given at the instantiation makes the suite Doctor/Escape, so the plain TEST(Escape,
// ...) cases below form a suite of their own and do not clash with this fixture.
class Escape : public ::testing::TestWithParam<EscapeCase> {};

// The first and last well-formed characters around each boundary: U+00A0, U+07FF, U+0800, U+D7FF, U+E000,
// U+FFFD, U+10000 and U+10FFFF.
const std::string edges =
    "\xc2\xa0\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbd\xf0\x90\x80\x80\xf4\x8f\xbf\xbf";

// Checks each case in three ways: the exact outputs, properties that the shown text must have
// whatever the table says, and a second opinion on the JSON from an independent parser.
TEST_P(Escape, ShowsTheTextVisiblyAndKeepsJsonValid) {
    const EscapeCase& c = GetParam();
    EXPECT_EQ(escapeText(c.text, false), c.shown);
    EXPECT_EQ(jsonStringBody(c.text), c.json);
    // The escaped text is printable ASCII or well-formed text without a
    // character that controls, reorders or hides.
    const std::string shown = escapeText(c.text, false);
    // Fatal, because the loop below steps from character to character by utf8Length, which makes
    // sense only on well-formed text.
    ASSERT_TRUE(validUtf8(shown));
    // Looking at the first byte of each character is enough: continuation bytes lie between 0x80
    // and 0xBF and can be neither a C0 control nor DEL.
    for (size_t i = 0; i < shown.size(); i += utf8Length(shown, i)) {
        // Where char is signed, a byte such as 0xC3 would be negative and pass for a control below
        // 0x20 without the cast.
        const unsigned char byte = static_cast<unsigned char>(shown[i]);
        EXPECT_FALSE(byte < 0x20 || byte == 0x7F) << "control byte at " << i;
    }
    // The JSON string is valid and, for well-formed text, decodes to it.
    const nlohmann::json decoded = nlohmann::json::parse("\"" + c.json + "\"");
    // Ill-formed text cannot survive the round trip, since its bad bytes have become U+FFFD; for
    // it the successful parse alone counts.
    if (validUtf8(c.text)) {
        EXPECT_EQ(decoded.get<std::string>(), c.text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Doctor, Escape,
    ::testing::Values(
        EscapeCase{"plain_text", "corvane_1.0.0.so", "corvane_1.0.0.so", "corvane_1.0.0.so"},
        EscapeCase{"well_formed_text_stays", "Caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x98\x80",
                   "Caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x98\x80", "Caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x98\x80"},
        EscapeCase{"backslash_and_quote", "a\\x1b\"b", "a\\\\x1b\"b", "a\\\\x1b\\\"b"},
        EscapeCase{"clear_screen", "\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H", "\\u001b[2J\\u001b[H"},
        EscapeCase{"window_title", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07", "\\u001b]0;owned\\u0007"},
        EscapeCase{"clipboard", "\x1b]52;c;cm0gLXJmIH4=\x1b\\", "\\x1b]52;c;cm0gLXJmIH4=\\x1b\\\\",
                   "\\u001b]52;c;cm0gLXJmIH4=\\u001b\\\\"},
        EscapeCase{"forged_line", "plugins\nVerdict: ok", "plugins\\nVerdict: ok", "plugins\\nVerdict: ok"},
        EscapeCase{"carriage_return_and_tab", "a\rb\tc", "a\\rb\\tc", "a\\rb\\tc"},
        EscapeCase{"other_c0_controls", std::string("\x01\x08\x0c\x1f\0z", 6), "\\x01\\x08\\x0c\\x1f\\x00z",
                   "\\u0001\\b\\f\\u001f\\u0000z"},
        EscapeCase{"delete", "a\x7f", "a\\x7f", "a\\u007f"},
        EscapeCase{"c1_controls_as_raw_bytes", "\x9b" "2J\x85", "\\x9b2J\\x85", "\xEF\xBF\xBD" "2J\xEF\xBF\xBD"},
        EscapeCase{"c1_controls_in_utf8", "\xc2\x9b" "2J\xc2\x85\xc2\x80\xc2\x9f", "\\u{009b}2J\\u{0085}\\u{0080}\\u{009f}",
                   "\\u009b2J\\u0085\\u0080\\u009f"},
        EscapeCase{"bidirectional_overrides", "a\xe2\x80\xae" "cod.exe\xe2\x80\xac",
                   "a\\u{202e}cod.exe\\u{202c}", "a\\u202ecod.exe\\u202c"},
        EscapeCase{"bidirectional_embeddings", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xad",
                   "\\u{202a}\\u{202b}\\u{202d}", "\\u202a\\u202b\\u202d"},
        EscapeCase{"bidirectional_isolates", "\xe2\x81\xa6x\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9",
                   "\\u{2066}x\\u{2067}\\u{2068}\\u{2069}", "\\u2066x\\u2067\\u2068\\u2069"},
        EscapeCase{"bidirectional_marks", "\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\u{200e}\\u{200f}\\u{061c}",
                   "\\u200e\\u200f\\u061c"},
        EscapeCase{"zero_width_characters", "o\xe2\x80\x8bk\xe2\x80\x8c\xe2\x80\x8d\xe2\x81\xa0\xef\xbb\xbf",
                   "o\\u{200b}k\\u{200c}\\u{200d}\\u{2060}\\u{feff}", "o\\u200bk\\u200c\\u200d\\u2060\\ufeff"},
        EscapeCase{"line_separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9", "a\\u{2028}b\\u{2029}", "a\\u2028b\\u2029"},
        EscapeCase{"tag_characters", "ok\xf3\xa0\x81\x81\xf3\xa0\x81\xbf", "ok\\u{e0041}\\u{e007f}",
                   "ok\\udb40\\udc41\\udb40\\udc7f"},
        EscapeCase{"arabic_number_signs", "a\xd8\x80\xd8\x85\xdb\x9d\xdc\x8fz",
                   "a\\u{0600}\\u{0605}\\u{06dd}\\u{070f}z",
                   "a\\u0600\\u0605\\u06dd\\u070fz"},
        EscapeCase{"format_characters_beyond_the_first_plane", "a\xf0\x91\x82\xbd\xf0\x93\x90\xb0\xf0\x93\x90\xb8\xf0\x9d\x85\xb3\xf0\x9d\x85\xbaz",
                   "a\\u{110bd}\\u{13430}\\u{13438}\\u{1d173}\\u{1d17a}z",
                   "a\\ud804\\udcbd\\ud80d\\udc30\\ud80d\\udc38\\ud834\\udd73\\ud834\\udd7az"},
        EscapeCase{"fillers_and_the_grapheme_joiner", "a\xcd\x8f\xe1\x85\x9f\xe3\x85\xa4\xef\xbe\xa0z",
                   "a\\u{034f}\\u{115f}\\u{3164}\\u{ffa0}z",
                   "a\\u034f\\u115f\\u3164\\uffa0z"},
        EscapeCase{"variation_selectors", "a\xef\xb8\x80\xef\xb8\x8f\xf3\xa0\x84\x80\xf3\xa0\x87\xafz",
                   "a\\u{fe00}\\u{fe0f}\\u{e0100}\\u{e01ef}z",
                   "a\\ufe00\\ufe0f\\udb40\\udd00\\udb40\\uddefz"},
        EscapeCase{"stray_continuation_byte", "a\x80" "b", "a\\x80b", "a\xEF\xBF\xBD" "b"},
        EscapeCase{"overlong_two_bytes", "\xc0\xaf\xc1\xbf", "\\xc0\\xaf\\xc1\\xbf",
                   "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        EscapeCase{"overlong_three_bytes", "\xe0\x80\xaf", "\\xe0\\x80\\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        EscapeCase{"overlong_four_bytes", "\xf0\x8f\xbf\xbf", "\\xf0\\x8f\\xbf\\xbf",
                   "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        EscapeCase{"surrogates", "\xed\xa0\x80\xed\xbf\xbf", "\\xed\\xa0\\x80\\xed\\xbf\\xbf",
                   "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        EscapeCase{"above_u_10ffff", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80",
                   "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        EscapeCase{"lead_bytes_that_start_nothing", "\xf5\x80\x80\x80\xff", "\\xf5\\x80\\x80\\x80\\xff",
                   "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        EscapeCase{"cut_short_at_the_end", "ab\xe2\x80", "ab\\xe2\\x80", "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
        EscapeCase{"cut_short_before_ascii", "\xf0\x9f\x98" "a", "\\xf0\\x9f\\x98a",
                   "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "a"},
        EscapeCase{"edges_of_the_planes", edges, edges, edges}),
    support::ByTitle());

// The characters the Unicode data marks as hidden: general category Cc,
// Cf, Zl or Zp in UnicodeData.txt, or Default_Ignorable_Code_Point in
// DerivedCoreProperties.txt, read here from the files themselves, apart from
// the table that the build made of them; and every other character that
// UnicodeData.txt lists.
struct UnicodeCharacters {
    // Disjoint from shown once both files are read. It may also hold code points that
    // UnicodeData.txt does not list, since the derived file covers unassigned ones too.
    std::set<char32_t> hidden;
    std::set<char32_t> shown;
};

// Reads UnicodeData.txt first and the derived properties second; the order matters, because the
// second pass takes characters back out of shown. A file that cannot be opened just yields no
// lines, so the caller has to check the sizes.
UnicodeCharacters readUnicodeData() {
    UnicodeCharacters result;
    std::ifstream data(UNICODE_DATA_DIR "/UnicodeData.txt");
    std::string line;
    // Carries the start of a block from its First line to the Last line that follows it.
    char32_t rangeStart = 0;
    while (std::getline(data, line)) {
        std::istringstream fields(line);
        std::string code, name, category;
        std::getline(fields, code, ';');
        std::getline(fields, name, ';');
        std::getline(fields, category, ';');
        const char32_t c = static_cast<char32_t>(std::stoul(code, nullptr, 16));
        const bool hidden = category == "Cc" || category == "Cf" || category == "Zl" || category == "Zp";
        // Large blocks take two lines instead of one for each character: Hangul syllables have a
        // First line at AC00 and a Last line at D7A3. The First line only records the start; the
        // Last line inserts the whole range.
        if (name.find(", First>") != std::string::npos) {
            rangeStart = c;
            continue;
        }
        const char32_t first = name.find(", Last>") != std::string::npos ? rangeStart : c;
        // Surrogates never reach the escaping: they are not well-formed UTF-8.
        if (category == "Cs") continue;
        // Both ends are included, so a line for a single character, where first equals c, inserts
        // exactly that one.
        for (char32_t k = first; k <= c; ++k) (hidden ? result.hidden : result.shown).insert(k);
    }
    std::ifstream derived(UNICODE_DATA_DIR "/DerivedCoreProperties.txt");
    while (std::getline(derived, line)) {
        if (line.find("; Default_Ignorable_Code_Point") == std::string::npos || line[0] == '#') continue;
        const size_t dots = line.find("..");
        const char32_t first = static_cast<char32_t>(std::stoul(line, nullptr, 16));
        // The dots count only before the semicolon, because the remark at the end of a line can
        // hold ".." between two character names. For "200B..200F ; ..." the first stoul stops at
        // the dot and the second starts just after it.
        const char32_t last = dots != std::string::npos && dots < line.find(';')
                                  ? static_cast<char32_t>(std::stoul(line.substr(dots + 2), nullptr, 16))
                                  : first;
        // Moves characters whose general category looks harmless: U+3164 is a letter in
        // UnicodeData.txt and so landed in shown, yet it displays as nothing. Erasing one that was
        // never in shown does nothing.
        for (char32_t k = first; k <= last; ++k) {
            result.hidden.insert(k);
            result.shown.erase(k);
        }
    }
    return result;
}

// Compares hidesOrControls with the data in both directions, so a table with too many characters
// fails as surely as one with too few.
TEST(Escape, EscapesEveryHiddenCharacterOfTheUnicodeDataAndNoOther) {
    const UnicodeCharacters characters = readUnicodeData();
    // With empty sets both loops would pass without testing anything. The ignorable range E0000 to
    // E0FFF alone has 4096 members, so a complete read exceeds this bound.
    ASSERT_GT(characters.hidden.size(), 4000u) << "no Unicode data in " UNICODE_DATA_DIR;
    ASSERT_GT(characters.shown.size(), 100000u);
    // Gathers the mismatches into one message instead of a failure for each character, and stops
    // adding once it has 200 bytes. The numbers are decimal: U+200B appears as 8203.
    std::string wrong;
    for (const char32_t c : characters.hidden) {
        if (!hidesOrControls(c) && wrong.size() < 200) wrong += " shown " + std::to_string(c);
    }
    for (const char32_t c : characters.shown) {
        if (hidesOrControls(c) && wrong.size() < 200) wrong += " escaped " + std::to_string(c);
    }
    EXPECT_EQ(wrong, "");
}

TEST(Escape, QuotesOnlyInsideQuotes) {
    EXPECT_EQ(escapeText("say \"ok\"", true), "say \\\"ok\\\"");
    EXPECT_EQ(escapeText("say \"ok\"", false), "say \"ok\"");
}

TEST(Escape, HexKeepsEveryByte) {
    // The length 5 keeps the leading NUL in the string, and the split literal keeps the "a" from
    // being read as a third hex digit of \xff.
    EXPECT_EQ(hexBytes(std::string("\x00\x7f\x80\xff" "a", 5)), "007f80ff61");
}

// ---- Lines of the text report -------------------------------------------------------

TEST(Line, ColoursOnlyTheDoctorsOwnPieces) {
    // Mixes a painted piece with a quoted text that carries its own colour sequences; only the
    // first may reach the terminal as a real escape.
    const Styled line = Styled("  library ") + paint(Colour::green, "found") + " " + quoted("\x1b[31mred\x1b[0m");
    EXPECT_EQ(renderLine(line, true), "  library \x1b[32mfound\x1b[0m \"\\x1b[31mred\\x1b[0m\"\n");
    EXPECT_EQ(renderLine(line, false), "  library found \"\\x1b[31mred\\x1b[0m\"\n");
    // A plain text that spells a colour sequence is escaped all the same.
    EXPECT_EQ(renderLine(Styled("\x1b[1mbold"), true), "\\x1b[1mbold\n");
}

TEST(Line, ANewlineInATextNeverStartsALine) {
    const std::string folder = "/srv/app\nVerdict: ok";
    // The same folder name takes each way into a line: joined as plain text, quoted, and painted,
    // since each could miss the escaping separately.
    for (const Styled& line : {Styled("  folder ") + folder, Styled("  folder ") + quoted(folder),
                               paint(Colour::yellow, Styled(folder))}) {
        for (const bool colour : {true, false}) {
            const std::string out = renderLine(line, colour);
            // The first newline found is also the last character, which proves that the line holds
            // exactly one.
            EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
            EXPECT_NE(out.find("\\nVerdict: ok"), std::string::npos) << out;
        }
    }
}

TEST(Line, CutsOnlyTextsLongerThanTheLimit) {
    const std::string atLimit(300, 'a');
    EXPECT_EQ(renderLine(quoted(atLimit), false), "\"" + atLimit + "\"\n");

    // 150 + 51 + 100 = 301 bytes, one over the limit. The first 150 and the last 100 stay, and the
    // 51 in the middle go; the ellipsis and the byte count stand outside the quotes, so they
    // cannot be taken for part of the text.
    const std::string overLimit = std::string(150, 'h') + std::string(51, 'm') + std::string(100, 't');
    EXPECT_EQ(renderLine(quoted(overLimit), false),
              "\"" + std::string(150, 'h') + "\"…\"" + std::string(100, 't') + "\" (301 bytes)\n");

    // The limit counts bytes of the text, not of its escapes.
    const std::string escapes(300, '\x1b');
    // These 300 bytes grow to 1200 characters as \x1b, yet no byte count appears, because the text
    // itself is exactly at the limit.
    EXPECT_EQ(renderLine(quoted(escapes), false).find("bytes)"), std::string::npos);
}

}  // namespace
}  // namespace doctor
