// SPDX-License-Identifier: MIT
// The doctor's report as one JSON document; corvane-doctor(1) describes it
// key by key. The document is built with nlohmann-json's ordered objects, in
// the manual's order of keys; texts of the launch are byte strings, which
// jsonText keeps valid JSON whatever their bytes.
#include <gelf.h>
#include <stdio.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "doctor.h"
#include "escape.h"
#include "exposure.h"

namespace doctor {

namespace {

using Json = nlohmann::ordered_json;

// An empty string stays "" here, so a reader can tell an empty text from a missing one; a field
// whose emptiness means "none" goes through textOrNull instead. A string literal converts equally
// well to this overload and to the optional one below, so constant names go straight into Json
// rather than through text.
Json text(const std::string& s) { return jsonText(s); }

// A text, or null when there is none.
Json text(const std::optional<std::string>& s) { return s ? jsonText(*s) : Json(); }

// A text, or null when it is empty.
Json textOrNull(const std::string& s) { return s.empty() ? Json() : jsonText(s); }

// An empty list must come out as [], which is why the value starts as Json::array(): a default
// Json is null and would stay null if nothing were pushed.
Json texts(const Strings& v) {
    Json array = Json::array();
    for (const std::string& s : v) array.push_back(jsonText(s));
    return array;
}

// Error numbers are errno values, with 0 for success, so null under an error key means that the
// step did not fail.
Json errorOrNull(int error) { return error != 0 ? text(errorText(error)) : Json(); }

// The second key changes with the origin: position 3 gives {"where": "file", "line": 3} for the
// configuration file, but {"where": "commandLine", "entry": 3} for an argument.
Json source(const Source& from) {
    return Json{{"where", from.fromFile ? "file" : "commandLine"}, {from.fromFile ? "line" : "entry", from.position}};
}

// The type is null for an export that is not present, so that a leftover or default value of
// x.type is not taken for a finding.
Json exportOf(const ElfExport& x) {
    return Json{{"present", x.present},
                {"defined", x.defined},
                {"function", x.function},
                {"visible", x.visible},
                {"type", x.present ? text(x.type) : Json()}};
}

// Serves both the launcher and the library; only the library asks for exports, so the launcher's
// object lacks the last two keys altogether. For a file that is not ELF, class and platform are
// null and the two last booleans are false. ET_DYN alone does not make a shared object, since
// position-independent executables carry that type too, hence the test of pie. matchesLauncher
// compares with the class and machine that ownElfClass and ownMachine give.
Json elfOf(const ElfFacts& f, bool exports) {
    Json j{{"readable", f.readable},
           {"error", errorOrNull(f.error)},
           {"elf", f.elf},
           {"class", f.elf ? Json(f.elfClass == ELFCLASS64 ? 64 : f.elfClass == ELFCLASS32 ? 32 : 0) : Json()},
           {"platform", f.elf ? text(describePlatform(f.elfClass, f.machine)) : Json()},
           {"sharedObject", f.elf && f.type == ET_DYN && !f.pie},
           {"matchesLauncher", f.elf && f.elfClass == ownElfClass() && f.machine == ownMachine()}};
    if (exports) {
        j["problem"] = textOrNull(f.problem);
        // Null means that the symbols could not be listed, which differs from an export that was
        // looked for and has "present" false.
        j["exports"] = f.symbolsListed ? Json{{"setInitialArgs", exportOf(f.setInitialArgs)}, {"run", exportOf(f.run)}}
                                       : Json();
    }
    return j;
}

const char* lookupName(Lookup l) {
    // There is no default case, so that a compiler can warn when a new enumerator lacks a name;
    // the return after the switch only serves a value outside the enumeration.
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
    // Empty and blank lines are told apart by the launch but share one name in the report.
    case ConfigLineKind::empty:
    case ConfigLineKind::blank: return "blank";
    case ConfigLineKind::comment: return "comment";
    case ConfigLineKind::argument: return "argument";
    }
    return "";
}

// Returns Json rather than a C string because no failure has to become null, not a text.
Json failureName(Failure f) {
    switch (f) {
    case Failure::none: return Json();
    case Failure::library: return "library";
    case Failure::entryPoint: return "entryPoint";
    case Failure::memory: return "memory";
    }
    return Json();
}

// The candidates keep the order in which they were tried, each with its own error, so the first
// one with "passed" true can be read off the list. "elf" is null when the launcher's file was not
// examined.
Json programOf(const Program& p) {
    Json tried = Json::array();
    for (const Candidate& c : p.candidates) {
        tried.push_back(Json{{"pathEntry", text(c.pathEntry)},
                             {"candidate", text(c.path)},
                             {"passed", c.passed},
                             {"error", errorOrNull(c.error)}});
    }
    Json links = Json::array();
    for (const LinkStep& link : p.links) {
        links.push_back(Json{{"link", text(link.link)}, {"target", text(link.target)}});
    }
    return Json{{"entry", text(p.entry)},
                {"lookup", lookupName(p.lookup)},
                {"tried", tried},
                {"links", links},
                {"resolveError", errorOrNull(p.resolveError)},
                {"found", p.found},
                {"path", text(p.path)},
                {"entryReplaced", p.entryReplaced},
                {"directory", text(p.directory)},
                {"elf", p.elf ? elfOf(*p.elf, false) : Json()}};
}

// Relies on withholdConfiguration having run: that sets lineCount before it clears the lines and
// puts a placeholder in each argument. A withheld file therefore shows an empty "lines" beside its
// true count, and the number of arguments stays right.
Json configurationOf(const Configuration& c) {
    Json lines = Json::array();
    for (const ConfigLine& l : c.lines) {
        // A NUL byte ends the line for C string functions, so what follows it never reaches the
        // argument. With the text "-a", two spaces, NUL, "x" and kept at 2, end is 4: the argument
        // is "-a", removed is the two spaces, and dropped is the NUL with the "x".
        const size_t nul = l.text.find('\0');
        const size_t end = nul == std::string::npos ? l.text.size() : nul;
        // Only these kinds report removed and dropped parts; for the others both are "". The test
        // end > kept below also keeps the unsigned subtraction end - kept from wrapping round to a
        // huge length.
        const bool trimmed = l.kind == ConfigLineKind::argument || l.kind == ConfigLineKind::blank;
        lines.push_back(
            Json{{"number", l.number},
                 {"kind", kindName(l.kind)},
                 {"text", text(l.text)},
                 {"argument", l.kind == ConfigLineKind::argument ? text(l.text.substr(0, l.kept)) : Json()},
                 {"removed", text(trimmed && end > l.kept ? l.text.substr(l.kept, end - l.kept) : std::string())},
                 {"dropped", text(trimmed && nul != std::string::npos ? l.text.substr(nul) : std::string())}});
    }
    // ownership and whyNotShown are filled only when the content is withheld, so they are null
    // otherwise.
    return Json{{"file", text(c.file)},
                {"namedByEntry", c.namedAt ? Json(*c.namedAt) : Json()},
                {"found", c.status == 0},
                {"error", errorOrNull(c.openError)},
                {"readError", errorOrNull(c.readError)},
                {"contentShown", c.contentShown},
                {"lineCount", c.lineCount},
                {"ownership", c.contentShown ? Json() : text(c.ownership)},
                {"whyNotShown", c.contentShown ? Json() : text(c.whyNotShown)},
                {"arguments", texts(c.arguments)},
                {"lines", lines}};
}

Json optionsOf(const Options& o) {
    Json j = Json::object();
    // Each index points into o.uses at the use that took effect, and is negative when the option
    // was not given.
    const std::pair<const char*, int> inEffect[] = {
        {nameOption, o.nameUse},
        {libraryOption, o.libraryUse},
        {suppressErrorsOption, o.suppressUse},
        {vmargsOption, o.vmargsUse},
    };
    for (const auto& [option, index] : inEffect) {
        // The key is still written, as null, so the four options appear in every report.
        if (index < 0) {
            j[option] = Json();
            continue;
        }
        const OptionUse& use = o.uses[static_cast<size_t>(index)];
        // The option that suppresses errors takes no value, so its presence is reported as true.
        // The vmargs option has null here because what it passes on is a list, shown as
        // run.vmArgs.
        const Json value = use.option == suppressErrorsOption ? Json(true)
                           : use.option == vmargsOption       ? Json()
                                                              : text(use.value);
        j[option] = Json{{"value", value}, {"from", source(use.from)}};
    }
    // Holds every recorded use, including those that a different use of the same option overrides.
    Json uses = Json::array();
    for (const OptionUse& use : o.uses) {
        uses.push_back(Json{{"option", text(use.option)},
                            {"spelt", text(use.spelt)},
                            {"value", text(use.value)},
                            {"from", source(use.from)}});
    }
    j["uses"] = uses;
    return j;
}

// entryCount comes from withholdListings, which leaves "." and ".." out, so it can be smaller than
// the list: ".", "..", "a" and "b" count as 2. When the content is withheld, the list holds at
// most the chosen entry while the count stays whole.
Json searchOf(const Search& s) {
    Json entries = Json::array();
    for (const SearchEntry& entry : s.entries) {
        // Stays null for an entry without a version.
        Json version;
        if (entry.version) {
            version = Json{{"text", text(*entry.version)},
                           {"segments", Json::array({entry.segments[0], entry.segments[1], entry.segments[2]})},
                           {"qualifier", text(entry.qualifier)}};
        }
        // folder has three states: negative is unknown and gives null, 0 gives false, anything
        // else true.
        entries.push_back(Json{{"name", text(entry.name)},
                               {"verdict", entryOutcomeName(entry.outcome)},
                               {"version", version},
                               {"folder", entry.folder < 0 ? Json() : Json(entry.folder != 0)},
                               {"statError", errorOrNull(entry.statError)}});
    }
    return Json{{"dir", text(s.dir)},
                {"prefix", text(s.prefix)},
                {"error", errorOrNull(s.error)},
                {"chosen", text(s.chosen)},
                {"contentShown", s.contentShown},
                {"whyNotShown", s.contentShown ? Json() : text(s.whyNotShown)},
                {"entryCount", s.entryCount},
                {"entries", entries}};
}

// A dependency's path and reason are null when empty, and via is null when no way of finding it
// applies.
Json dependenciesOf(const std::vector<Dependency>& dependencies) {
    Json array = Json::array();
    for (const Dependency& d : dependencies) {
        Json rejected = Json::array();
        // r.text() is the member that puts a rejected file into words; the outer text is the JSON
        // conversion above.
        for (const PassedOver& r : d.rejected) rejected.push_back(text(r.text()));
        array.push_back(Json{{"name", text(d.name)},
                             {"neededBy", text(d.neededBy)},
                             {"depth", d.depth},
                             {"status", dependencyStatusName(d.status)},
                             {"path", textOrNull(d.path)},
                             {"via", d.via == Via::none ? Json() : Json(viaName(d.via))},
                             {"reason", textOrNull(d.reason)},
                             {"rejected", rejected}});
    }
    return array;
}

// "resolved" means something only when a library was given, and whyNone only when none was found;
// both are null otherwise.
Json librarySearchOf(const LibrarySearch& s) {
    Json candidates = Json::array();
    for (const PathCandidate& c : s.candidates) {
        candidates.push_back(Json{{"path", text(c.path)}, {"exists", c.error == 0}, {"error", errorOrNull(c.error)}});
    }
    Json searches = Json::array();
    for (const Search& search : s.searches) searches.push_back(searchOf(search));
    return Json{{"given", text(s.given)},
                {"candidates", candidates},
                {"resolved", s.given ? text(s.resolved) : Json()},
                {"folder", s.folder},
                {"searches", searches},
                {"whyNone", s.library ? Json() : text(s.whyNone)}};
}

// Null as a whole when no library was chosen. Inside, null dependencies mean that they were not
// resolved, while [] means that the library needs none that were recorded.
Json libraryFileOf(const Explanation& e) {
    if (!e.search.library) return Json();
    const Load& l = e.load;
    Json load;
    // load stays null unless the trial load was made. A signal of 0 means none, but an exit status
    // of 0 is a real answer, so that one is an optional and is tested for presence, not for its
    // value.
    if (l.tried) {
        auto user = [](uid_t uid) { return Json{{"uid", uid}, {"name", text(userName(uid))}}; };
        load = Json{{"helper", text(l.helper)},
                    {"notDone", textOrNull(l.childError)},
                    {"opened", l.opened},
                    {"loaderText", text(l.loaderText)},
                    {"setInitialArgs", l.setInitialArgs},
                    {"run", l.run},
                    {"signal", l.signal != 0 ? Json(l.signal) : Json()},
                    {"exitStatus", l.exitStatus ? Json(*l.exitStatus) : Json()},
                    {"hung", l.hung},
                    {"printed", text(l.printed)},
                    {"asUser", user(l.asUser)},
                    {"libraryOwner", l.owner ? user(*l.owner) : Json()},
                    {"becameOwner", l.dropped}};
    }
    return Json{{"path", text(*e.search.library)},
                {"fileCheck", text(e.fileCheck)},
                {"elf", e.libraryElf ? elfOf(*e.libraryElf, true) : Json()},
                {"dependencies", e.dependenciesResolved ? dependenciesOf(e.dependencies.dependencies) : Json()},
                {"load", load}};
}

Json reportOf(const Report& r) {
    if (r.failure == Failure::none) return Json();
    // A memory failure goes to standard error whatever r.toStandardError says; the "to" and
    // "standardError" keys below both depend on this, so they cannot disagree.
    const bool toStandardError = r.failure == Failure::memory || r.toStandardError;
    Json toolkit;
    // The toolkit object stays null when no toolkit was tried, which keeps "not tried" apart from
    // "tried and not bound".
    if (r.toolkitTried) {
        Json libraries = Json::array();
        for (const ToolkitLibrary& l : r.toolkitLibraries) {
            libraries.push_back(Json{{"file", text(l.file)}, {"failure", text(l.failure)}});
        }
        toolkit = Json{{"bound", r.toolkitBound},
                       {"libraries", libraries},
                       {"missingName", r.missingName ? Json{{"file", text(r.missingNameFile)},
                                                            {"name", text(*r.missingName)}}
                                                     : Json()},
                       {"display", text(r.display)},
                       {"windowSystem", r.windowSystem}};
    }
    return Json{{"text", text(r.text)},
                {"to", toStandardError ? "standardError" : "dialog"},
                {"standardError", toStandardError ? text(r.stream) : Json()},
                {"loaderLine", r.loaderLine},
                {"reachesUser", r.reachesUser},
                {"toolkit", toolkit}};
}

// How the launcher's process would end, unless it reaches run: the status,
// or the signal that kills it.
Json launcherEnds(const Explanation& e) {
    const Report& r = e.report;
    // The order matters: a signal outranks a status, and a known status outranks the 1 that any
    // other failure ends with. endStatus is an optional, so a status of 0 counts as known. Null is
    // left for a launch that reaches run.
    if (r.endSignal != 0) return Json{{"signal", signalName(r.endSignal)}, {"number", r.endSignal}};
    if (r.endStatus) return Json{{"status", *r.endStatus}};
    if (r.failure != Failure::none) return Json{{"status", 1}};
    return Json();
}

const char* verdictName(Verdict v) {
    switch (v) {
    case Verdict::ok: return "ok";
    case Verdict::fail: return "fail";
    case Verdict::cannotJudge: return "cannot judge";
    }
    return "";
}

Json findingsOf(const Explanation& e) {
    Json array = Json::array();
    // The findings keep their order; name and severity are asked of the finding, not stored as
    // texts.
    for (const Finding& f : e.findings) {
        array.push_back(Json{{"tag", f.name()},
                             {"severity", severityName(f.severity())},
                             {"message", text(f.message)},
                             {"fix", textOrNull(f.fix)},
                             {"where", textOrNull(f.where)}});
    }
    return array;
}

}  // namespace

// Writes the explanation as it stands and hides nothing itself: the contentShown flags are only
// reported. withholdConfiguration, withholdListings and withholdValues must therefore have done
// their work on it before this call.
void writeJson(const Explanation& e) {
    const Options& o = e.options;
    // When memory fails before a name is set, the name is null; with any other outcome an empty
    // name is reported as "".
    const bool noName = e.report.failure == Failure::memory && o.officialName.empty();
    // The ordered type keeps these keys in the order written here, so moving a line changes the
    // output. launcherEnds is null when the verdict is that the doctor cannot judge, and the
    // working directory's error appears only when there is no directory to show.
    const Json document{
        {"verdict", verdictName(e.verdict)},
        {"reason", text(e.reason)},
        {"failure", failureName(e.report.failure)},
        {"officialName", noName ? Json() : text(o.officialName)},
        {"library", text(e.search.library)},
        {"searched", texts(e.search.searched)},
        {"run", Json{{"argv", texts(o.runArgs)}, {"vmArgs", o.vmArgs ? texts(*o.vmArgs) : Json()}}},
        {"setInitialArgs", Json{{"argv", texts(o.initialArgs)}, {"library", text(e.search.library)}}},
        {"workingDirectory", e.workingDir.empty() ? Json() : text(e.workingDir)},
        {"workingDirectoryError", errorOrNull(e.workingDir.empty() ? e.workingDirError : 0)},
        {"launcherEnds", e.verdict == Verdict::cannotJudge ? Json() : launcherEnds(e)},
        {"load", e.loadAsked},
        {"findings", findingsOf(e)},
        {"program", programOf(e.program)},
        {"configuration", configurationOf(e.configuration)},
        {"options", optionsOf(o)},
        {"librarySearch", librarySearchOf(e.search)},
        {"libraryFile", libraryFileOf(e)},
        {"report", reportOf(e.report)},
    };
    // The whole text is built before the first byte is written, so an exception while building
    // leaves standard output without half a document.
    const std::string out = jsonDocument(document) + "\n";
    fwrite(out.data(), 1, out.size(), stdout);
}

}  // namespace doctor
