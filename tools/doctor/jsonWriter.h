// SPDX-License-Identifier: MIT
// A small JSON writer for the doctor's document: values are written after
// key(), or as elements between beginArray() and endArray(), with two-space
// indentation. Texts are byte strings: one that is valid UTF-8 becomes a JSON
// string, one that is not the object {"text": <the same with each invalid
// byte as U+FFFD>, "hex": <every byte in lower-case hex>}, so that the
// document stays valid and no byte is lost.
#ifndef CORVANE_DOCTOR_JSON_WRITER_H
#define CORVANE_DOCTOR_JSON_WRITER_H

#include <optional>
#include <string>
#include <vector>

namespace doctor {

struct JsonWriter {
    std::string out;                 // the document so far
    std::vector<bool> firstInLevel;  // whether each open object or array has no member yet
    bool afterKey = false;           // a key was written and waits for its value

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // name is one of the doctor's own keys, written as it is.
    void key(const char* name);
    void string(const std::string& s);
    void string(const char* s);
    void string(const std::optional<std::string>& s);  // null when empty
    void strings(const std::vector<std::string>& v);
    void number(long long n);
    void boolean(bool b);
    void null();

private:
    void raw(const std::string& value);
    void beforeValue();
    void newline();
    void open(char bracket);
    void close(char bracket);
};

}  // namespace doctor

#endif
