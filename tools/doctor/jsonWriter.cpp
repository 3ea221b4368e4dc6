// SPDX-License-Identifier: MIT
// The JSON writer: structure and indentation, and texts as JSON strings or,
// for bytes that are not UTF-8, as {"text", "hex"} objects.
#include "jsonWriter.h"

#include "doctor.h"

namespace doctor {

namespace {

const char hexDigits[] = "0123456789abcdef";

bool validUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const size_t length = utf8Length(s, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

}  // namespace

size_t utf8Length(const std::string& s, size_t at) {
    const unsigned char c = static_cast<unsigned char>(s[at]);
    if (c < 0x80) return 1;
    size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (length == 0 || at + length > s.size()) return 0;
    const unsigned char c1 = static_cast<unsigned char>(s[at + 1]);
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F))
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(s[at + i]) & 0xC0) != 0x80) return 0;
    }
    return length;
}

std::string jsonStringBody(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t length = utf8Length(s, i);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        if (length > 1) {
            out.append(s, i, length);
            i += length;
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += "\\u00";
                out += hexDigits[c >> 4];
                out += hexDigits[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    return out;
}

void JsonWriter::newline() {
    out += '\n';
    out.append(2 * firstInLevel.size(), ' ');
}

void JsonWriter::beforeValue() {
    if (afterKey) {
        afterKey = false;
        return;
    }
    if (firstInLevel.empty()) return;
    if (!firstInLevel.back()) out += ',';
    firstInLevel.back() = false;
    newline();
}

void JsonWriter::open(char bracket) {
    beforeValue();
    out += bracket;
    firstInLevel.push_back(true);
}

void JsonWriter::close(char bracket) {
    const bool empty = firstInLevel.back();
    firstInLevel.pop_back();
    if (!empty) newline();
    out += bracket;
}

void JsonWriter::beginObject() { open('{'); }
void JsonWriter::endObject() { close('}'); }
void JsonWriter::beginArray() { open('['); }
void JsonWriter::endArray() { close(']'); }

void JsonWriter::key(const char* name) {
    beforeValue();
    out += '"';
    out += name;
    out += "\": ";
    afterKey = true;
}

void JsonWriter::raw(const std::string& value) {
    beforeValue();
    out += value;
}

void JsonWriter::string(const std::string& s) {
    const std::string body = "\"" + jsonStringBody(s) + "\"";
    if (validUtf8(s)) {
        raw(body);
        return;
    }
    std::string digits = "\"";
    digits.reserve(2 * s.size() + 2);
    for (unsigned char c : s) {
        digits += hexDigits[c >> 4];
        digits += hexDigits[c & 15];
    }
    digits += '"';
    beginObject();
    key("text");
    raw(body);
    key("hex");
    raw(digits);
    endObject();
}

void JsonWriter::string(const char* s) { string(std::string(s)); }

void JsonWriter::string(const std::optional<std::string>& s) {
    if (s) string(*s);
    else null();
}

void JsonWriter::strings(const std::vector<std::string>& v) {
    beginArray();
    for (const std::string& s : v) string(s);
    endArray();
}

void JsonWriter::number(long long n) { raw(std::to_string(n)); }
void JsonWriter::boolean(bool b) { raw(b ? "true" : "false"); }
void JsonWriter::null() { raw("null"); }

}  // namespace doctor
