// SPDX-License-Identifier: MIT
// The doctor's report as one JSON document; corvane-doctor(1) describes it
// key by key. Texts of the launch are byte strings, which the writer keeps
// valid JSON whatever their bytes.
#include <gelf.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "doctor.h"
#include "jsonWriter.h"

namespace doctor {

namespace {

// Error numbers are 0 for success, so a reader tells success by null. Writes one value, and the
// caller must have written its key.
void errorOrNull(JsonWriter& j, int error) {
    if (error != 0) j.string(errorText(error));
    else j.null();
}

void source(JsonWriter& j, const Source& from) {
    j.beginObject();
    j.key("where");
    j.string(from.fromFile ? "file" : "commandLine");
    j.key(from.fromFile ? "line" : "entry");
    j.number(from.position);
    j.endObject();
}

// With exports false, as for the launcher's own program, the keys "problem" and "exports" are
// absent, not null. For a file that is not ELF, class and platform are null and the two
// comparisons are false, so the header fields are not used.
void writeElf(JsonWriter& j, const ElfFacts& f, bool exports) {
    j.beginObject();
    j.key("readable");
    j.boolean(f.readable);
    j.key("error");
    errorOrNull(j, f.error);
    j.key("elf");
    j.boolean(f.elf);
    j.key("class");
    // A class that is neither of the two known ones is written as 0, which keeps it apart from the
    // null of a file that is not ELF.
    if (f.elf) j.number(f.elfClass == ELFCLASS64 ? 64 : f.elfClass == ELFCLASS32 ? 32 : 0);
    else j.null();
    j.key("platform");
    if (f.elf) j.string(describePlatform(f.elfClass, f.machine));
    else j.null();
    j.key("sharedObject");
    // Position-independent executables have type ET_DYN too, so the type alone would pass them off
    // as libraries.
    j.boolean(f.elf && f.type == ET_DYN && !f.pie);
    j.key("matchesLauncher");
    // Class and machine must both agree, as a process cannot load a library built for another word
    // size or processor.
    j.boolean(f.elf && f.elfClass == ownElfClass() && f.machine == ownMachine());
    if (exports) {
        j.key("problem");
        if (f.problem.empty()) j.null();
        else j.string(f.problem);
        j.key("exports");
        // Null says that the symbols could not be listed. A listed file without the function gets
        // an object with "present" false instead, so the two cases stay apart.
        if (!f.symbolsListed) {
            j.null();
        } else {
            j.beginObject();
            // The pairs hold pointers to the facts, which avoids copying them; they stay valid
            // because f outlives the loop.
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

// There is no default label, so a compiler that checks switches over enums can point out a new
// enumerator. The return after the switch serves values outside the listed ones. kindName and
// verdictName follow the same pattern.
const char* lookupName(Lookup l) {
    switch (l) {
    case Lookup::absolute: return "absolute";
    case Lookup::relative: return "relative";
    case Lookup::path: return "PATH";
    case Lookup::pathUnset: return "PATH unset";
    }
    return "";
}

// Empty and blank lines share the name "blank", so the document does not tell them apart by kind.
const char* kindName(ConfigLineKind k) {
    switch (k) {
    case ConfigLineKind::empty:
    case ConfigLineKind::blank: return "blank";
    case ConfigLineKind::comment: return "comment";
    case ConfigLineKind::argument: return "argument";
    }
    return "";
}

// Returns nullptr for no failure, which writeJson turns into null; the result must be tested
// before it is used as text.
const char* failureName(Failure f) {
    switch (f) {
    case Failure::none: return nullptr;
    case Failure::library: return "library";
    case Failure::entryPoint: return "entryPoint";
    case Failure::memory: return "memory";
    }
    return nullptr;
}

// Adds one key with its object to the object already open, as the other functions that take a
// whole part of the explanation do. The candidates and links are written in the order they are
// stored, so the lookup can be followed step by step.
void writeProgram(JsonWriter& j, const Program& p) {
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
        errorOrNull(j, c.error);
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
    errorOrNull(j, p.resolveError);
    j.key("found");
    j.boolean(p.found);
    j.key("path");
    j.string(p.path);
    j.key("entryReplaced");
    j.boolean(p.entryReplaced);
    j.key("directory");
    j.string(p.directory);
    j.key("elf");
    // The exports are left out here, since only the library is checked for entry points.
    if (p.elf) writeElf(j, *p.elf, false);
    else j.null();
    j.endObject();
}

// Prints what withholdConfiguration has left. For a private file "lines" is an empty array,
// "arguments" holds placeholders, and "lineCount" still gives the real number, so a reader should
// go by "contentShown" and not by the length of "lines".
void writeConfiguration(JsonWriter& j, const Configuration& c) {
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
    errorOrNull(j, c.openError);
    j.key("readError");
    errorOrNull(j, c.readError);
    j.key("contentShown");
    j.boolean(c.contentShown);
    j.key("lineCount");
    j.number(static_cast<long long>(c.lineCount));
    j.key("ownership");
    // Ownership explains why the content is hidden, so it is null when the content is shown.
    if (c.contentShown) j.null();
    else j.string(c.ownership);
    j.key("arguments");
    j.strings(c.arguments);
    j.key("lines");
    j.beginArray();
    for (const ConfigLine& l : c.lines) {
        // A line may hold a NUL byte, where a C string would end. The text is split in three: the
        // first kept bytes are the argument, the bytes from there to the NUL or the end are
        // "removed", and the NUL with what follows is "dropped". For "-a", two spaces, a NUL and
        // "x", with kept 2, end is 4: "removed" is the two spaces, and "dropped" is the NUL and
        // "x".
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
        // Comments and empty lines are not split, so their "removed" and "dropped" are empty
        // strings.
        const bool trimmed = l.kind == ConfigLineKind::argument || l.kind == ConfigLineKind::blank;
        j.key("removed");
        // The test that end lies beyond kept also protects the subtraction: both are unsigned, and
        // a NUL before kept would make the length wrap round.
        j.string(trimmed && end > l.kept ? l.text.substr(l.kept, end - l.kept) : std::string());
        j.key("dropped");
        j.string(trimmed && nul != std::string::npos ? l.text.substr(nul) : std::string());
        j.endObject();
    }
    j.endArray();
    j.endObject();
}

// Gives two views of the same data: first the use in effect for each of the four options, then the
// full list of uses, so that a repeated option can be compared with the one that counted.
void writeOptions(JsonWriter& j, const Options& o) {
    j.key("options");
    j.beginObject();
    const std::pair<const char*, int> inEffect[] = {
        {nameOption, o.nameUse},
        {libraryOption, o.libraryUse},
        {suppressErrorsOption, o.suppressUse},
        {vmargsOption, o.vmargsUse},
    };
    for (const auto& [option, index] : inEffect) {
        j.key(option);
        // A negative index means that no use is in effect. The test must come before the cast
        // below, which would turn -1 into a huge index.
        if (index < 0) {
            j.null();
            continue;
        }
        const OptionUse& use = o.uses[static_cast<size_t>(index)];
        j.beginObject();
        j.key("value");
        // Two options are not written with a value of their own: suppressing errors is a plain
        // true, and for the VM arguments the value is null, since the arguments are listed under
        // "run" as "vmArgs".
        if (use.option == suppressErrorsOption) j.boolean(true);
        else if (use.option == vmargsOption) j.null();
        else j.string(use.value);
        j.key("from");
        source(j, use.from);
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
        source(j, use.from);
        j.endObject();
    }
    j.endArray();
    j.endObject();
}

// The length of "entries" need not equal "entryCount": withholdListings leaves "." and ".." out of
// the count, and it cuts the list of a private folder to the chosen entry while the count stays.
void writeSearch(JsonWriter& j, const Search& s) {
    j.beginObject();
    j.key("dir");
    j.string(s.dir);
    j.key("prefix");
    j.string(s.prefix);
    j.key("error");
    errorOrNull(j, s.error);
    j.key("chosen");
    j.string(s.chosen);
    j.key("contentShown");
    j.boolean(s.contentShown);
    j.key("entryCount");
    j.number(static_cast<long long>(s.entryCount));
    j.key("entries");
    j.beginArray();
    for (const SearchEntry& entry : s.entries) {
        j.beginObject();
        j.key("name");
        j.string(entry.name);
        j.key("verdict");
        j.string(entry.outcome);
        j.key("version");
        // Text, segments and qualifier only have a meaning together, so an entry without a version
        // gets one null in place of the object.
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
        // The field has three states: negative is unknown and becomes null, 0 is false, and other
        // values are true.
        if (entry.folder < 0) j.null();
        else j.boolean(entry.folder != 0);
        j.key("statError");
        errorOrNull(j, entry.statError);
        j.endObject();
    }
    j.endArray();
    j.endObject();
}

// The dependencies form a flat array; "neededBy" and "depth" let a reader rebuild the tree. Empty
// path, via and reason become null, so that a missing value does not look like an empty text.
void writeDependencies(JsonWriter& j, const std::vector<Dependency>& dependencies) {
    j.beginArray();
    for (const Dependency& d : dependencies) {
        j.beginObject();
        j.key("name");
        j.string(d.name);
        j.key("neededBy");
        j.string(d.neededBy);
        j.key("depth");
        j.number(d.depth);
        j.key("status");
        j.string(dependencyStatusName(d.status));
        j.key("path");
        if (d.path.empty()) j.null();
        else j.string(d.path);
        j.key("via");
        if (d.via.empty()) j.null();
        else j.string(d.via);
        j.key("reason");
        if (d.reason.empty()) j.null();
        else j.string(d.reason);
        j.key("rejected");
        j.strings(d.rejected);
        j.endObject();
    }
    j.endArray();
}

// Writes two keys into the open object: how the library was looked for, and what is known of the
// file found. The first is there even if the search failed, the second is then null.
void writeLibrary(JsonWriter& j, const Explanation& e) {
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
        errorOrNull(j, c.error);
        j.endObject();
    }
    j.endArray();
    j.key("resolved");
    // A resolved path exists only for a library given as an option, so it is null for the default
    // search.
    if (s.given) j.string(s.resolved);
    else j.null();
    j.key("folder");
    j.boolean(s.folder);
    j.key("searches");
    j.beginArray();
    for (const Search& search : s.searches) writeSearch(j, search);
    j.endArray();
    j.key("whyNone");
    // Exactly one of the two outcomes is reported: the reason for finding nothing is null as soon
    // as there is a library.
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
        j.key("fileCheck");
        j.string(e.fileCheck);
        j.key("elf");
        if (e.libraryElf) writeElf(j, *e.libraryElf, true);
        else j.null();
        j.key("dependencies");
        // Null means that the dependencies were not resolved; an empty array means that they were
        // and there are none.
        if (e.dependenciesResolved) writeDependencies(j, e.dependencies);
        else j.null();
        j.key("load");
        // This is the outcome of a trial load and null if none took place. The "load" at the top
        // level only says whether one was asked for.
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
            j.key("signal");
            // Signal 0 stands for no signal and is written as null.
            if (e.load.signal != 0) j.number(e.load.signal);
            else j.null();
            j.key("hung");
            j.boolean(e.load.hung);
            j.key("printed");
            j.string(e.load.printed);
            j.endObject();
        }
        j.endObject();
    }
}

// Describes how a failed launch would be reported to the user. Without a failure the value is
// null, and the return comes before beginObject, so no object is left open.
void writeReport(JsonWriter& j, const Explanation& e) {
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
    // A memory failure goes to standard error whatever toStandardError says. The condition is
    // repeated for the "standardError" text below, and both must change together, or the document
    // would name one target and show the text of another.
    j.string(r.failure == Failure::memory || r.toStandardError ? "standardError" : "dialog");
    j.key("standardError");
    if (r.failure == Failure::memory || r.toStandardError) j.string(r.stream);
    else j.null();
    j.key("loaderLine");
    j.boolean(r.loaderLine);
    j.key("reachesUser");
    j.boolean(r.reachesUser);
    j.key("toolkit");
    // Null means that the toolkit was not tried, which differs from an object with "bound" false,
    // where it was tried and did not bind.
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

const char* verdictName(Verdict v) {
    switch (v) {
    case Verdict::ok: return "ok";
    case Verdict::fail: return "fail";
    case Verdict::cannotJudge: return "cannot judge";
    }
    return "";
}

// Keeps the order in which the findings were added. Empty fix and where texts become null, so a
// reader need not test for empty strings.
void writeFindings(JsonWriter& j, const Explanation& e) {
    j.key("findings");
    j.beginArray();
    for (const Finding& f : e.findings) {
        j.beginObject();
        j.key("tag");
        j.string(f.tag);
        j.key("severity");
        j.string(severityName(f.severity));
        j.key("message");
        j.string(f.message);
        j.key("fix");
        if (f.fix.empty()) j.null();
        else j.string(f.fix);
        j.key("where");
        if (f.where.empty()) j.null();
        else j.string(f.where);
        j.endObject();
    }
    j.endArray();
}

}  // namespace

// Builds the whole document in memory and writes it once at the end. Each key must be followed by
// exactly one value, which is why the branches write null instead of nothing. It prints e as it
// stands, so withholdValues and the other withholding steps have to be done before this call.
void writeJson(const Explanation& e) {
    JsonWriter j;
    j.beginObject();
    j.key("verdict");
    j.string(verdictName(e.verdict));
    j.key("reason");
    j.string(e.reason);
    j.key("failure");
    if (const char* failure = failureName(e.report.failure)) j.string(failure);
    else j.null();
    j.key("officialName");
    // An empty official name is written as an empty string, except after a memory failure, where
    // it becomes null.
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
    // A missing list of VM arguments is null, while a list that is present but empty is an empty
    // array.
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
    // Tells a reader how to take a null "load" under "libraryFile": whether no trial was asked
    // for, or one was asked for but not made.
    j.boolean(e.loadAsked);
    writeFindings(j, e);
    writeProgram(j, e.program);
    writeConfiguration(j, e.configuration);
    writeOptions(j, e.options);
    writeLibrary(j, e);
    writeReport(j, e);
    j.endObject();
    j.out += '\n';
    // The length is passed explicitly, so the output does not depend on a terminating NUL.
    fwrite(j.out.data(), 1, j.out.size(), stdout);
}

}  // namespace doctor
