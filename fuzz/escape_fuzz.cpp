// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to the doctor's escaping. What the text report shows
// must be well-formed UTF-8 without a character of the table made from the
// Unicode data (controls, format characters, separators, default-ignorable
// code points), one line with its newline only at the end, free of escape
// sequences unless colour is on, and it must read back to the very bytes it
// was made from, so that no two texts look alike. What the JSON report
// writes must hold no raw control and, for well-formed text, decode to it.
// The table is read here one range after another, apart from the search
// that the escaping makes in it, and the two must agree on every character
// of the input.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "escape.h"
#include "hiddenCharacters.h"

namespace {

void require(bool condition) {
    if (!condition) abort();
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    abort();
}

// Whether the table holds c, range by range.
bool inTable(char32_t c) {
    for (const doctor::CodePointRange& range : doctor::hiddenCharacters) {
        if (c >= range.first && c <= range.last) return true;
    }
    return false;
}

// The code point of the well-formed sequence of length bytes at s[at].
char32_t decodeAt(const std::string& s, size_t at, size_t length) {
    char32_t c = static_cast<unsigned char>(s[at]);
    if (length > 1) {
        c &= 0x7F >> length;
        for (size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(s[at + k]) & 0x3F);
    }
    return c;
}

void appendUtf8(std::string& out, unsigned long c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The text report's escapes read back: \\, \t, \r, \n, \", \xHH and \u{H...}.
std::string unescape(const std::string& shown) {
    std::string out;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] != '\\') {
            out += shown[i];
            continue;
        }
        require(i + 1 < shown.size());
        const char kind = shown[++i];
        if (kind == '\\' || kind == '"') out += kind;
        else if (kind == 't') out += '\t';
        else if (kind == 'r') out += '\r';
        else if (kind == 'n') out += '\n';
        else if (kind == 'x') {
            require(i + 2 < shown.size());
            out += static_cast<char>(hexValue(shown[i + 1]) * 16 + hexValue(shown[i + 2]));
            i += 2;
        } else {
            require(kind == 'u' && i + 1 < shown.size() && shown[i + 1] == '{');
            const size_t close = shown.find('}', i);
            require(close != std::string::npos);
            unsigned long c = 0;
            for (size_t k = i + 2; k < close; ++k) c = c * 16 + static_cast<unsigned long>(hexValue(shown[k]));
            appendUtf8(out, c);
            i = close;
        }
    }
    return out;
}

void checkShown(const std::string& shown) {
    require(doctor::validUtf8(shown));
    for (size_t i = 0; i < shown.size();) {
        const size_t length = doctor::utf8Length(shown, i);
        require(!inTable(decodeAt(shown, i, length)));
        i += length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (size_t i = 0; i < text.size();) {
        const size_t length = doctor::utf8Length(text, i);
        if (length == 0) {
            ++i;
            continue;
        }
        const char32_t c = decodeAt(text, i, length);
        require(doctor::hidesOrControls(c) == inTable(c));
        i += length;
    }
    for (const bool inQuotes : {false, true}) {
        const std::string shown = doctor::escapeText(text, inQuotes);
        checkShown(shown);
        require(unescape(shown) == text);
    }
    for (const bool colour : {false, true}) {
        const std::string line = doctor::renderLine(doctor::Styled("a ") + doctor::quoted(text, 64) + " " +
                                                        doctor::paint(doctor::Colour::red, text),
                                                    colour);
        require(!line.empty() && line.find('\n') == line.size() - 1);
        if (!colour) checkShown(line.substr(0, line.size() - 1));
    }
    const std::string json = doctor::jsonStringBody(text);
    checkShown(json);
    if (doctor::validUtf8(text)) {
        // The JSON escapes are \uXXXX, surrogate pairs included, and the short forms.
        std::string decoded;
        for (size_t i = 0; i < json.size(); ++i) {
            if (json[i] != '\\') {
                decoded += json[i];
                continue;
            }
            const char kind = json[++i];
            if (kind != 'u') {
                const std::string shortForms = "\"\"\\\\b\bf\fn\nr\rt\t";
                const size_t at = shortForms.find(kind);
                require(at != std::string::npos && at % 2 == 0);
                decoded += shortForms[at + 1];
                continue;
            }
            unsigned long c = 0;
            for (size_t k = 1; k <= 4; ++k) c = c * 16 + static_cast<unsigned long>(hexValue(json[i + k]));
            i += 4;
            if (c >= 0xD800 && c < 0xDC00) {
                require(json.compare(i + 1, 2, "\\u") == 0);
                unsigned long low = 0;
                for (size_t k = 3; k <= 6; ++k) low = low * 16 + static_cast<unsigned long>(hexValue(json[i + k]));
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 6;
            }
            appendUtf8(decoded, c);
        }
        require(decoded == text);
    }
    return 0;
}
