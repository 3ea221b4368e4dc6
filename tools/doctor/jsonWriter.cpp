// SPDX-License-Identifier: MIT
// The JSON writer: structure and indentation, and texts as JSON strings or,
// for bytes that are not UTF-8, as {"text", "hex"} objects, escaped by the
// doctor's one escaping helper.
#include "jsonWriter.h"

#include "escape.h"

namespace doctor {

// Appends the document to one string as the calls arrive. Keys, values and opening brackets all
// pass through beforeValue, which decides on comma and line break from the shared afterKey and the
// stack firstInLevel. The stack's depth sets the indentation, so each begin call needs its
// matching end.
void JsonWriter::newline() {
    out += '\n';
    out.append(2 * firstInLevel.size(), ' ');
}

void JsonWriter::beforeValue() {
    if (afterKey) {
        // The value stays on its key's line: key() has already placed the comma and the
        // indentation.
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
    // Popped before the line break, so that the bracket lines up with the line that opened it; an
    // empty level gives {} or [].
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
    beginObject();
    key("text");
    raw(body);
    key("hex");
    raw("\"" + hexBytes(s) + "\"");
    endObject();
}

// The explicit std::string selects the overload above; passing s itself would recurse without end.
// s must not be null.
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
