// SPDX-License-Identifier: MIT
// Escaping for the doctor's two reports, and the pieces of the text
// report's lines. Nothing here reads or writes anything but its arguments.
#include "escape.h"

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>

#include "hiddenCharacters.h"

namespace doctor {

namespace {

const char hexDigits[] = "0123456789abcdef";

void appendHexByte(std::string& out, unsigned char c) {
    out += hexDigits[c >> 4];
    out += hexDigits[c & 15];
}

// The code point of the well-formed sequence of length bytes at s[at].
char32_t decode(std::string_view s, size_t at, size_t length) {
    const unsigned char lead = static_cast<unsigned char>(s[at]);
    if (length == 1) return lead;
    char32_t c = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(s[at + i]) & 0x3F);
    return c;
}

void appendHexCodePoint(std::string& out, char32_t c, size_t minimumDigits) {
    std::string digits;
    for (; c != 0 || digits.size() < minimumDigits; c >>= 4) digits.insert(digits.begin(), hexDigits[c & 15]);
    out += digits;
}

const char* colourSequence(Colour colour) {
    switch (colour) {
    case Colour::none: return "";
    case Colour::bold: return "\033[1m";
    case Colour::red: return "\033[31m";
    case Colour::green: return "\033[32m";
    case Colour::yellow: return "\033[33m";
    }
    return "";
}

}  // namespace

size_t utf8Length(std::string_view s, size_t at) {
    const unsigned char c = static_cast<unsigned char>(s[at]);
    if (c < 0x80) return 1;
    // C0 and C1 would start overlong two-byte forms, F5 to FF code points above U+10FFFF.
    const size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (length == 0 || at + length > s.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(s[at + i]) & 0xC0) != 0x80) return 0;
    }
    // The second byte rules out overlong three- and four-byte forms, the
    // surrogates (ED A0 to ED BF) and what lies above U+10FFFF (F4 90 on).
    const unsigned char second = static_cast<unsigned char>(s[at + 1]);
    if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) || (c == 0xF0 && second < 0x90) ||
        (c == 0xF4 && second > 0x8F))
        return 0;
    return length;
}

bool validUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const size_t length = utf8Length(s, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

bool hidesOrControls(char32_t c) {
    // The first range that does not end below c holds it, when any does.
    const CodePointRange* const end = std::end(hiddenCharacters);
    const CodePointRange* range = std::lower_bound(
        std::begin(hiddenCharacters), end, c, [](const CodePointRange& r, char32_t point) { return r.last < point; });
    return range != end && range->first <= c;
}

std::string escapeText(std::string_view s, bool inQuotes) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t length = utf8Length(s, i);
        if (length == 0) {
            out += "\\x";
            appendHexByte(out, c);
            ++i;
            continue;
        }
        const char32_t point = decode(s, i, length);
        if (length == 1) {
            switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '"':
                out += inQuotes ? "\\\"" : "\"";
                break;
            default:
                if (hidesOrControls(point)) {
                    out += "\\x";
                    appendHexByte(out, c);
                } else {
                    out += static_cast<char>(c);
                }
            }
        } else if (hidesOrControls(point)) {
            out += "\\u{";
            appendHexCodePoint(out, point, 4);
            out += '}';
        } else {
            out.append(s, i, length);
        }
        i += length;
    }
    return out;
}

// ---- Lines of pieces --------------------------------------------------------------

Styled::Styled(std::string text) {
    if (!text.empty()) pieces.push_back({std::move(text), Colour::none, false});
}

Styled::Styled(const char* text) : Styled(std::string(text)) {}

Styled& Styled::operator+=(const Styled& more) {
    pieces.insert(pieces.end(), more.pieces.begin(), more.pieces.end());
    return *this;
}

bool Styled::empty() const {
    for (const Piece& piece : pieces) {
        if (!piece.text.empty() || piece.quoted) return false;
    }
    return true;
}

Styled operator+(Styled a, const Styled& b) {
    a += b;
    return a;
}

Styled paint(Colour colour, const Styled& s) {
    Styled painted = s;
    for (Piece& piece : painted.pieces) piece.colour = colour;
    return painted;
}

Styled quoted(const std::string& s, size_t longest) {
    Styled out;
    if (s.size() <= longest) {
        out.pieces.push_back({s, Colour::none, true});
        return out;
    }
    out.pieces.push_back({s.substr(0, longest / 2), Colour::none, true});
    out.pieces.push_back({"…", Colour::none, false});
    out.pieces.push_back({s.substr(s.size() - longest / 3), Colour::none, true});
    out.pieces.push_back({" (" + std::to_string(s.size()) + " bytes)", Colour::none, false});
    return out;
}

std::string renderLine(const Styled& line, bool colour) {
    std::string out;
    for (const Piece& piece : line.pieces) {
        const bool painted = colour && piece.colour != Colour::none;
        if (painted) out += colourSequence(piece.colour);
        if (piece.quoted) out += '"';
        out += escapeText(piece.text, piece.quoted);
        if (piece.quoted) out += '"';
        if (painted) out += "\033[0m";
    }
    out += '\n';
    return out;
}

// ---- JSON -------------------------------------------------------------------------

namespace {

// s with each byte that is not part of well-formed UTF-8 as U+FFFD.
std::string withReplacements(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const size_t length = utf8Length(s, i);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s, i, length);
            i += length;
        }
    }
    return out;
}

}  // namespace

nlohmann::ordered_json jsonText(std::string_view s) {
    if (validUtf8(s)) return std::string(s);
    nlohmann::ordered_json text = nlohmann::ordered_json::object();
    text["text"] = withReplacements(s);
    text["hex"] = hexBytes(s);
    return text;
}

std::string jsonDocument(const nlohmann::ordered_json& document) {
    // Every string of the document is well-formed UTF-8, and the writer
    // escapes quotes, backslashes and the C0 controls, so a raw C0 control is
    // its own line break. What it leaves as it is of the other characters
    // that hide or control lies inside strings, where an escape stands for
    // the same character.
    const std::string written = document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    std::string out;
    out.reserve(written.size());
    for (size_t i = 0; i < written.size();) {
        const size_t length = utf8Length(written, i);
        const char32_t point = decode(written, i, length);
        if (point < 0x7F || !hidesOrControls(point)) {
            out.append(written, i, length);
        } else if (point < 0x10000) {
            out += "\\u";
            appendHexCodePoint(out, point, 4);
        } else {
            // JSON spells a character beyond the first plane as a surrogate pair.
            const char32_t offset = point - 0x10000;
            out += "\\u";
            appendHexCodePoint(out, 0xD800 + (offset >> 10), 4);
            out += "\\u";
            appendHexCodePoint(out, 0xDC00 + (offset & 0x3FF), 4);
        }
        i += length;
    }
    return out;
}

std::string jsonStringBody(std::string_view s) {
    const std::string written = jsonDocument(withReplacements(s));
    return written.substr(1, written.size() - 2);
}

std::string hexBytes(std::string_view s) {
    std::string out;
    out.reserve(2 * s.size());
    for (char c : s) appendHexByte(out, static_cast<unsigned char>(c));
    return out;
}

}  // namespace doctor
