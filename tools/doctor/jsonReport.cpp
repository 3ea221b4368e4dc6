// SPDX-License-Identifier: MIT
// The doctor's report as one JSON document (the schema is in README.md).
// Texts of the launch are byte strings; one that is valid UTF-8 is written as
// a JSON string, and one that is not becomes the object
// {"text": <the same with each invalid byte as U+FFFD>, "hex": <every byte
// in lower-case hex>}, so the document stays valid and no byte is lost.
#include <gelf.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "doctor.h"

namespace doctor {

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

namespace {

bool validUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const size_t length = utf8Length(s, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

// Appends s as the body of a JSON string; invalid bytes become U+FFFD.
void appendStringBody(std::string& out, const std::string& s) {
    static const char hex[] = "0123456789abcdef";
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
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
}

// Builds the document with two-space indentation. Values are written after
// key(), or as elements between beginArray() and endArray().
struct Json {
    std::string out;
    std::vector<bool> firstInLevel;  // whether the open object or array has no member yet
    bool afterKey = false;

    void newline() {
        out += '\n';
        out.append(2 * firstInLevel.size(), ' ');
    }
    void beforeValue() {
        if (afterKey) {
            afterKey = false;
            return;
        }
        if (firstInLevel.empty()) return;
        if (!firstInLevel.back()) out += ',';
        firstInLevel.back() = false;
        newline();
    }
    void open(char bracket) {
        beforeValue();
        out += bracket;
        firstInLevel.push_back(true);
    }
    void close(char bracket) {
        const bool empty = firstInLevel.back();
        firstInLevel.pop_back();
        if (!empty) newline();
        out += bracket;
    }
    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }
    void key(const char* name) {
        beforeValue();
        out += '"';
        out += name;
        out += "\": ";
        afterKey = true;
    }
    void raw(const std::string& value) {
        beforeValue();
        out += value;
    }
    void string(const std::string& s) {
        std::string body = "\"";
        appendStringBody(body, s);
        body += '"';
        if (validUtf8(s)) {
            raw(body);
            return;
        }
        static const char hex[] = "0123456789abcdef";
        std::string digits = "\"";
        digits.reserve(2 * s.size() + 2);
        for (unsigned char c : s) {
            digits += hex[c >> 4];
            digits += hex[c & 15];
        }
        digits += '"';
        beginObject();
        key("text");
        raw(body);
        key("hex");
        raw(digits);
        endObject();
    }
    void string(const char* s) { string(std::string(s)); }
    void string(const std::optional<std::string>& s) {
        if (s) string(*s);
        else null();
    }
    void number(long long n) { raw(std::to_string(n)); }
    void boolean(bool b) { raw(b ? "true" : "false"); }
    void null() { raw("null"); }
    void errorOrNull(int error) {
        if (error != 0) string(errorText(error));
        else null();
    }
    void strings(const Strings& v) {
        beginArray();
        for (const std::string& s : v) string(s);
        endArray();
    }
    void source(const Source& from) {
        beginObject();
        key("where");
        string(from.fromFile ? "file" : "commandLine");
        key(from.fromFile ? "line" : "entry");
        number(from.position);
        endObject();
    }
};

void writeElf(Json& j, const ElfFacts& f, bool exports) {
    j.beginObject();
    j.key("readable");
    j.boolean(f.readable);
    j.key("error");
    j.errorOrNull(f.error);
    j.key("elf");
    j.boolean(f.elf);
    j.key("class");
    if (f.elf) j.number(f.elfClass == ELFCLASS64 ? 64 : f.elfClass == ELFCLASS32 ? 32 : 0);
    else j.null();
    j.key("platform");
    if (f.elf) j.string(describePlatform(f.elfClass, f.machine));
    else j.null();
    j.key("sharedObject");
    j.boolean(f.elf && f.type == ET_DYN && !f.pie);
    j.key("matchesLauncher");
    j.boolean(f.elf && f.elfClass == ownElfClass() && f.machine == ownMachine());
    if (exports) {
        j.key("problem");
        if (f.problem.empty()) j.null();
        else j.string(f.problem);
        j.key("exports");
        if (!f.symbolsListed) {
            j.null();
        } else {
            j.beginObject();
            for (const auto& [name, x] : {std::pair<const char*, const ElfExport*>{"setInitialArgs", &f.setInitialArgs},
                                          {"run", &f.run}}) {
                j.key(name);
                j.beginObject();
                j.key("present");
                j.boolean(x->present);
                j.key("defined");
                j.boolean(x->defined);
                j.key("function");
                j.boolean(x->function);
                j.key("visible");
                j.boolean(x->visible);
                j.key("type");
                if (x->present) j.string(x->type);
                else j.null();
                j.endObject();
            }
            j.endObject();
        }
    }
    j.endObject();
}

const char* lookupName(Lookup l) {
    switch (l) {
    case Lookup::absolute: return "absolute";
    case Lookup::relative: return "relative";
    case Lookup::path: return "PATH";
    case Lookup::pathUnset: return "PATH unset";
    }
    return "";
}

const char* kindName(ConfigLineKind k) {
    switch (k) {
    case ConfigLineKind::empty:
    case ConfigLineKind::blank: return "blank";
    case ConfigLineKind::comment: return "comment";
    case ConfigLineKind::argument: return "argument";
    }
    return "";
}

const char* failureName(Failure f) {
    switch (f) {
    case Failure::none: return nullptr;
    case Failure::library: return "library";
    case Failure::entryPoint: return "entryPoint";
    case Failure::memory: return "memory";
    }
    return nullptr;
}

void writeProgram(Json& j, const Program& p) {
    j.key("program");
    j.beginObject();
    j.key("entry");
    j.string(p.entry);
    j.key("lookup");
    j.string(lookupName(p.lookup));
    j.key("tried");
    j.beginArray();
    for (const Candidate& c : p.candidates) {
        j.beginObject();
        j.key("pathEntry");
        j.string(c.pathEntry);
        j.key("candidate");
        j.string(c.path);
        j.key("passed");
        j.boolean(c.passed);
        j.key("error");
        j.errorOrNull(c.error);
        j.endObject();
    }
    j.endArray();
    j.key("links");
    j.beginArray();
    for (const LinkStep& link : p.links) {
        j.beginObject();
        j.key("link");
        j.string(link.link);
        j.key("target");
        j.string(link.target);
        j.endObject();
    }
    j.endArray();
    j.key("resolveError");
    j.errorOrNull(p.resolveError);
    j.key("found");
    j.boolean(p.found);
    j.key("path");
    j.string(p.path);
    j.key("entryReplaced");
    j.boolean(p.entryReplaced);
    j.key("directory");
    j.string(p.directory);
    j.key("elf");
    if (p.elf) writeElf(j, *p.elf, false);
    else j.null();
    j.endObject();
}

void writeConfiguration(Json& j, const Configuration& c) {
    j.key("configuration");
    j.beginObject();
    j.key("file");
    j.string(c.file);
    j.key("namedByEntry");
    if (c.namedAt) j.number(*c.namedAt);
    else j.null();
    j.key("found");
    j.boolean(c.status == 0);
    j.key("error");
    j.errorOrNull(c.openError);
    j.key("readError");
    j.errorOrNull(c.readError);
    j.key("arguments");
    j.strings(c.arguments);
    j.key("lines");
    j.beginArray();
    for (const ConfigLine& l : c.lines) {
        const size_t nul = l.text.find('\0');
        const size_t end = nul == std::string::npos ? l.text.size() : nul;
        j.beginObject();
        j.key("number");
        j.number(l.number);
        j.key("kind");
        j.string(kindName(l.kind));
        j.key("text");
        j.string(l.text);
        j.key("argument");
        if (l.kind == ConfigLineKind::argument) j.string(l.text.substr(0, l.kept));
        else j.null();
        const bool trimmed = l.kind == ConfigLineKind::argument || l.kind == ConfigLineKind::blank;
        j.key("removed");
        j.string(trimmed && end > l.kept ? l.text.substr(l.kept, end - l.kept) : std::string());
        j.key("dropped");
        j.string(trimmed && nul != std::string::npos ? l.text.substr(nul) : std::string());
        j.key("warnings");
        j.strings(l.warnings);
        j.endObject();
    }
    j.endArray();
    j.endObject();
}

void writeOptions(Json& j, const Options& o) {
    j.key("options");
    j.beginObject();
    const std::pair<const char*, int> inEffect[] = {
        {"-name", o.nameUse},
        {"--launcher.library", o.libraryUse},
        {"--launcher.suppressErrors", o.suppressUse},
        {"-vmargs", o.vmargsUse},
    };
    for (const auto& [option, index] : inEffect) {
        j.key(option);
        if (index < 0) {
            j.null();
            continue;
        }
        const OptionUse& use = o.uses[static_cast<size_t>(index)];
        j.beginObject();
        j.key("value");
        if (use.option == "--launcher.suppressErrors") j.boolean(true);
        else if (use.option == "-vmargs") j.null();
        else j.string(use.value);
        j.key("from");
        j.source(use.from);
        j.endObject();
    }
    j.key("uses");
    j.beginArray();
    for (const OptionUse& use : o.uses) {
        j.beginObject();
        j.key("option");
        j.string(use.option);
        j.key("spelt");
        j.string(use.spelt);
        j.key("value");
        j.string(use.value);
        j.key("from");
        j.source(use.from);
        j.endObject();
    }
    j.endArray();
    j.endObject();
}

void writeSearch(Json& j, const Search& s) {
    j.beginObject();
    j.key("dir");
    j.string(s.dir);
    j.key("prefix");
    j.string(s.prefix);
    j.key("error");
    j.errorOrNull(s.error);
    j.key("chosen");
    j.string(s.chosen);
    j.key("entries");
    j.beginArray();
    for (const SearchEntry& entry : s.entries) {
        j.beginObject();
        j.key("name");
        j.string(entry.name);
        j.key("verdict");
        j.string(entry.outcome);
        j.key("version");
        if (entry.version) {
            j.beginObject();
            j.key("text");
            j.string(*entry.version);
            j.key("segments");
            j.beginArray();
            for (int segment : entry.segments) j.number(segment);
            j.endArray();
            j.key("qualifier");
            j.string(entry.qualifier);
            j.endObject();
        } else {
            j.null();
        }
        j.key("folder");
        if (entry.folder < 0) j.null();
        else j.boolean(entry.folder != 0);
        j.key("statError");
        j.errorOrNull(entry.statError);
        j.endObject();
    }
    j.endArray();
    j.endObject();
}

void writeLibrary(Json& j, const Explanation& e) {
    const LibrarySearch& s = e.search;
    j.key("librarySearch");
    j.beginObject();
    j.key("given");
    j.string(s.given);
    j.key("candidates");
    j.beginArray();
    for (const PathCandidate& c : s.candidates) {
        j.beginObject();
        j.key("path");
        j.string(c.path);
        j.key("exists");
        j.boolean(c.error == 0);
        j.key("error");
        j.errorOrNull(c.error);
        j.endObject();
    }
    j.endArray();
    j.key("resolved");
    if (s.given) j.string(s.resolved);
    else j.null();
    j.key("folder");
    j.boolean(s.folder);
    j.key("searches");
    j.beginArray();
    for (const Search& search : s.searches) writeSearch(j, search);
    j.endArray();
    j.key("whyNone");
    if (s.library) j.null();
    else j.string(s.whyNone);
    j.endObject();

    j.key("libraryFile");
    if (!s.library) {
        j.null();
    } else {
        j.beginObject();
        j.key("path");
        j.string(*s.library);
        j.key("elf");
        if (e.libraryElf) writeElf(j, *e.libraryElf, true);
        else j.null();
        j.key("load");
        if (!e.load.tried) {
            j.null();
        } else {
            j.beginObject();
            j.key("opened");
            j.boolean(e.load.opened);
            j.key("loaderText");
            j.string(e.load.loaderText);
            j.key("setInitialArgs");
            j.boolean(e.load.setInitialArgs);
            j.key("run");
            j.boolean(e.load.run);
            j.endObject();
        }
        j.endObject();
    }
}

void writeReport(Json& j, const Explanation& e) {
    const Report& r = e.report;
    j.key("report");
    if (r.failure == Failure::none) {
        j.null();
        return;
    }
    j.beginObject();
    j.key("text");
    j.string(r.text);
    j.key("to");
    j.string(r.failure == Failure::memory || r.toStandardError ? "standardError" : "dialog");
    j.key("standardError");
    if (r.failure == Failure::memory || r.toStandardError) j.string(r.stream);
    else j.null();
    j.key("loaderLine");
    j.boolean(r.loaderLine);
    j.key("reachesUser");
    j.boolean(r.reachesUser);
    j.key("toolkit");
    if (!r.toolkitTried) {
        j.null();
    } else {
        j.beginObject();
        j.key("bound");
        j.boolean(r.toolkitBound);
        j.key("libraries");
        j.beginArray();
        for (const ToolkitLibrary& l : r.toolkitLibraries) {
            j.beginObject();
            j.key("file");
            j.string(l.file);
            j.key("failure");
            j.string(l.failure);
            j.endObject();
        }
        j.endArray();
        j.key("missingName");
        if (r.missingName) {
            j.beginObject();
            j.key("file");
            j.string(r.missingNameFile);
            j.key("name");
            j.string(*r.missingName);
            j.endObject();
        } else {
            j.null();
        }
        j.key("display");
        j.string(r.display);
        j.key("windowSystem");
        j.boolean(r.windowSystem);
        j.endObject();
    }
    j.endObject();
}

}  // namespace

void writeJson(const Explanation& e) {
    Json j;
    j.beginObject();
    j.key("verdict");
    j.string(e.verdictOk ? "ok" : "fail");
    j.key("reason");
    j.string(e.reason);
    j.key("failure");
    if (const char* failure = failureName(e.report.failure)) j.string(failure);
    else j.null();
    j.key("officialName");
    if (e.report.failure == Failure::memory && e.options.officialName.empty()) j.null();
    else j.string(e.options.officialName);
    j.key("library");
    j.string(e.search.library);
    j.key("searched");
    j.strings(e.search.searched);
    j.key("run");
    j.beginObject();
    j.key("argv");
    j.strings(e.options.runArgs);
    j.key("vmArgs");
    if (e.options.vmArgs) j.strings(*e.options.vmArgs);
    else j.null();
    j.endObject();
    j.key("setInitialArgs");
    j.beginObject();
    j.key("argv");
    j.strings(e.options.initialArgs);
    j.key("library");
    j.string(e.search.library);
    j.endObject();
    j.key("workingDirectory");
    j.string(e.workingDir);
    j.key("load");
    j.boolean(e.loadAsked);
    j.key("notes");
    j.strings(e.notes);
    writeProgram(j, e.program);
    writeConfiguration(j, e.configuration);
    writeOptions(j, e.options);
    writeLibrary(j, e);
    writeReport(j, e);
    j.endObject();
    j.out += '\n';
    fwrite(j.out.data(), 1, j.out.size(), stdout);
}

}  // namespace doctor
