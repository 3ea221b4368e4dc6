// SPDX-License-Identifier: MIT
// The one place where the doctor makes texts of a launch safe to show. An
// installation is not to be trusted: its names, link targets and
// configuration lines may hold terminal controls, characters that reorder
// or hide text, bytes that are not UTF-8, or a newline that would forge a
// line of the report. The text report writes such characters as visible
// escapes and colours only through pieces of its own; the JSON report writes
// strings that stay valid JSON and keep every byte recoverable.
#ifndef CORVANE_DOCTOR_ESCAPE_H
#define CORVANE_DOCTOR_ESCAPE_H

#include <stddef.h>

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace doctor {

// Length of the well-formed UTF-8 sequence at s[at], or 0 for a byte that
// starts none: a stray continuation byte, an overlong form, a surrogate, a
// code point above U+10FFFF or a sequence cut short.
size_t utf8Length(std::string_view s, size_t at);
bool validUtf8(std::string_view s);

// Whether a character, shown as it is, would control a terminal, break a
// line, or reorder, join or hide text: a character of the table made from
// the Unicode data at build time (hiddenCharacters.h), which holds the
// controls (C0, DEL, C1), every format character (bidirectional embeddings,
// overrides, isolates and marks, zero-width characters, the byte-order mark,
// prefixed number signs, tag characters and the like), the line and
// paragraph separators, and every default-ignorable code point (fillers,
// variation selectors).
bool hidesOrControls(char32_t c);

// s for a terminal or a log, on one line: '\\' doubled, tab, carriage return
// and newline as \t, \r and \n, every other control byte and every byte that
// is not part of well-formed UTF-8 as \xHH, and a well-formed character that
// hidesOrControls as \u{HHHH}. Inside double quotes '"' becomes \" as well.
std::string escapeText(std::string_view s, bool inQuotes);

// ---- The text report's lines ------------------------------------------------------

enum class Colour { none, bold, red, green, yellow };

// A part of a line: bytes of the launch or of the doctor's words, one colour.
struct Piece {
    std::string text;
    Colour colour = Colour::none;
    bool quoted = false;  // shown in double quotes, with '"' escaped
};

// A line of the text report as pieces. Words and texts of the launch are
// joined with + as strings are; colour is a property of a piece, never bytes
// in its text, so a text of the launch cannot pass for the doctor's colour.
struct Styled {
    std::vector<Piece> pieces;

    Styled() = default;
    Styled(std::string text);  // a plain piece, so that strings join in
    Styled(const char* text);
    Styled& operator+=(const Styled& more);
    bool empty() const;
};
Styled operator+(Styled a, const Styled& b);

Styled paint(Colour colour, const Styled& s);

// A text of the launch in double quotes; one longer than longest bytes is
// cut in the middle, with its length given.
Styled quoted(const std::string& s, size_t longest = 300);

// The bytes that go out for one line: every piece escaped, coloured only
// when colour is on, and the line's one newline at its end.
std::string renderLine(const Styled& line, bool colour);

// ---- The JSON report --------------------------------------------------------------

// A text of the launch as a JSON value: a string when it is well-formed
// UTF-8, else the object {"text": the same with each byte that is not part
// of well-formed UTF-8 as U+FFFD, "hex": every byte}, so that the document
// stays valid and no byte is lost.
nlohmann::ordered_json jsonText(std::string_view s);
// The document as the report writes it: two-space indentation, and '"',
// '\\' and every character that hidesOrControls written as JSON escapes.
std::string jsonDocument(const nlohmann::ordered_json& document);
// The body of the JSON string that the document writes for s, without its
// quotes: the escapes as jsonDocument writes them, and each byte that is not
// part of well-formed UTF-8 as U+FFFD. For valid UTF-8 it decodes to s.
std::string jsonStringBody(std::string_view s);
// Every byte of s as two lower-case hexadecimal digits, so that a text that
// is not UTF-8 can be recovered exactly.
std::string hexBytes(std::string_view s);

}  // namespace doctor

#endif
