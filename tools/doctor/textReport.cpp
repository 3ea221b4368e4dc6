// SPDX-License-Identifier: MIT
// The doctor's report for people: one section per step of the launch, in
// the launch's order, then the report the launcher would give and the
// verdict. Every line leaves through line(), which escapes whatever of it
// would control the terminal, reorder or hide text, or start a line: an
// installation's names and lines are not to be trusted. Texts from the
// launch and the installation (names, paths, link targets, lines) are shown
// in double quotes, so that a trailing tab or a carriage return can be seen
// and no name can pass for a column of the report; very long texts are cut
// in the middle and their length given. Colour only marks what the words already say, and is a property of
// the report's own pieces, never bytes of a text.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "doctor.h"
#include "escape.h"
#include "exposure.h"

namespace doctor {

namespace {

// Shared by the writers below through line(), which passes it to renderLine. It has to hold its
// value before the first line goes out, and it keeps that value after writeText returns. padded()
// ignores it, since colour must not count as width.
bool colourOn = false;  // set by writeText for one report

// Short names for the colours that the sections hand to paint. plain stands for no colour, so that
// a finding of severity info can pass through the same paint call as an error or a warning.
const Colour bold = Colour::bold;
const Colour red = Colour::red;
const Colour green = Colour::green;
const Colour yellow = Colour::yellow;
const Colour plain = Colour::none;

const size_t longestShown = 300;  // bytes of a text shown whole; longer ones are cut
const size_t longestName = 80;    // the same for an entry of a listing, so that its verdict stays in view

// A text of the launch in double quotes, cut when it is very long.
Styled quote(const std::string& s) { return quoted(s, longestShown); }

// The one place where the report leaves: each line escaped as a whole.
void line(const Styled& s) {
    // renderLine adds the line end itself, so callers pass the text without one. A newline inside
    // s is escaped like other control bytes, which is why a text of several lines has to be split
    // before it comes here. fwrite takes the length from the string, not from a terminating NUL.
    const std::string out = renderLine(s, colourOn);
    fwrite(out.data(), 1, out.size(), stdout);
}

// s followed by blanks up to width shown bytes, or by two blanks when it is wider.
Styled padded(const Styled& s, size_t width) {
    // Measured on the escaped text, because an escape takes more room than the byte it stands for,
    // and without colour, whose codes take none. The 1 taken off is the line end that renderLine
    // adds. The width counts bytes, not terminal columns.
    const size_t shown = renderLine(s, false).size() - 1;
    // With width 22, a text of 20 bytes gets 2 blanks and one of 21 gets 1. A text of exactly 22
    // gets two blanks like a wider one, so that the next column does not touch it.
    return s + (shown < width ? std::string(width - shown, ' ') : std::string("  "));
}

// The empty line comes first, so sections are set apart without a writer having to end its own
// with one.
void heading(const std::string& s) {
    line("");
    line(paint(bold, s));
}

// "  label        value", the values of one section in a column.
void field(const std::string& label, const Styled& value) {
    // Values start after 29 bytes: "official name" takes 15 with its indent and gets 14 blanks. A
    // label of 27 bytes or more already fills the column and gets one blank, which pushes its
    // value to the right. The label is not quoted, so it should be the report's own words.
    std::string padded = "  " + label;
    if (padded.size() < 29) padded.resize(29, ' ');
    else padded += ' ';
    line(padded + value);
}

// Worded to complete phrases such as "found, " and "no, it is ", so a new kind needs its article
// too. A mode that matches none of the tests, such as that of a symbolic link itself, ends in the
// last line.
std::string fileKind(mode_t mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "of an unknown kind";
}

// The position is printed as it is stored; whether it counts a line or a command-line entry
// depends on fromFile.
std::string sourceText(const Source& from) {
    return from.fromFile ? "file line " + std::to_string(from.position)
                         : "command-line entry " + std::to_string(from.position);
}

// Gives the count first, then the entries after a colon; an empty vector reads "0 entries" with no
// colon.
Styled vectorText(const Strings& v) {
    Styled out = std::to_string(v.size()) + (v.size() == 1 ? " entry" : " entries");
    // Up to 40 entries are shown whole. Beyond that 30 are shown, so 41 entries give 30 and "and
    // 11 more": the cut is made when it hides at least 11, not for one or two.
    const size_t shown = v.size() <= 40 ? v.size() : 30;
    for (size_t i = 0; i < shown; ++i) out += (i == 0 ? ": " : " ") + quote(v[i]);
    if (shown < v.size()) out += " … and " + std::to_string(v.size() - shown) + " more";
    return out;
}

// ---- Sections ------------------------------------------------------------------

void writeProgram(const Explanation& e) {
    const Program& p = e.program;
    heading("Program");
    field("entry as given", quote(p.entry));
    switch (p.lookup) {
    case Lookup::absolute: field("lookup", "an absolute path, tested as it is"); break;
    case Lookup::relative: field("lookup", "holds a '/': taken below the working directory"); break;
    case Lookup::path: field("lookup", "a bare name, looked up through PATH"); break;
    case Lookup::pathUnset: field("lookup", "a bare name, but PATH is not set: nothing to look through"); break;
    }
    // The candidates keep the order in which they are stored. Each verdict takes the first case
    // that fits: passed, then the error, then the kind of file; the mode is worded when the
    // candidate passed or had no error.
    for (const Candidate& c : p.candidates) {
        Styled verdict;
        if (c.passed) verdict = paint(green, "found, " + fileKind(c.mode));
        else if (c.error != 0) verdict = "no: " + errorText(c.error);
        else verdict = "no: " + fileKind(c.mode) + ", not a regular file";
        // Tests whether there is a PATH entry, not whether it is empty, so an empty entry of PATH
        // is still named, as an empty pair of quotes.
        Styled from = c.pathEntry ? "PATH entry " + quote(*c.pathEntry) + " → " : Styled();
        line("    " + from + quote(c.path) + "  " + verdict);
    }
    // PATH is set here but gives nothing to try. An unset PATH is Lookup::pathUnset and was
    // already reported by the switch above.
    if (p.lookup == Lookup::path && p.candidates.empty()) line("    PATH has no entries");
    for (const LinkStep& link : p.links) field("symbolic link", quote(link.link) + " → " + quote(link.target));
    // Both tests are needed: canonical is also without a value when no resolution was tried, and
    // that is no failure to report.
    if (p.resolveTried && !p.canonical) {
        field("resolution", "realpath failed (" + errorText(p.resolveError) + "); the path is used as it was built");
    }
    // Without a file the program path is still shown, since later values such as the default
    // configuration file name are built on it.
    if (!p.found) {
        field("program path", quote(p.path) + ", the entry itself: the lookup found no file");
    } else {
        field("program path", quote(p.path) + (p.entryReplaced ? "  (run's entry 0 becomes this path)"
                                                          : "  (the same text as the entry)"));
    }
    if (p.directory) field("program directory", quote(*p.directory));
    else field("program directory", paint(yellow, "none: the program path holds no '/'"));
    // The first test asks whether there are facts about the file, the second whether it is an ELF
    // file. Class and machine are described when both hold; otherwise the section ends without
    // this field.
    if (p.elf && p.elf->elf) {
        field("program file", "ELF, " + describePlatform(p.elf->elfClass, p.elf->machine));
    }
}

// The status decides how far the section goes: -3 means the file was not opened and the launch
// goes on, another non-zero value means memory ran out, and 0 leads on to the counts and the
// lines.
void writeConfiguration(const Explanation& e) {
    const Configuration& c = e.configuration;
    heading("Configuration file");
    std::string how = c.namedAt ? "named by --launcher.ini at command-line entry " + std::to_string(*c.namedAt)
                                : "the default: the program path and \".ini\"";
    field("file", quote(c.file) + "  (" + how + ")");
    if (c.status == -3) {
        struct stat info;
        // This stat serves the wording alone. It follows symbolic links, so a link to a FIFO is
        // named as a FIFO. info is filled in when stat succeeds, and the && keeps it from being
        // read otherwise; in that case, or for a regular file, the error of the open is given
        // instead.
        const bool special = stat(c.file.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
        field("found", paint(yellow, special ? "no, it is " + fileKind(info.st_mode) + ", and only a regular file is read"
                                             : "no, it cannot be opened: " + errorText(c.openError)) +
                           "; the launch goes on without configuration arguments");
        return;
    }
    if (c.status != 0) {
        field("read", paint(red, "failed: memory ran out"));
        return;
    }
    Styled read = "yes, " + std::to_string(c.lineCount) + (c.lineCount == 1 ? " line, " : " lines, ") +
                       std::to_string(c.arguments.size()) + (c.arguments.size() == 1 ? " argument" : " arguments");
    // A read error can come with status 0: the lines read before it still count, so the field says
    // yes and adds the warning.
    if (c.readError != 0) read += paint(yellow, "; reading failed part-way (" + errorText(c.readError) +
                                                    "), so the line it cut short is dropped");
    field("found", read);
    // There is no return here: the loop below prints whatever c.lines holds, so withholding the
    // content depends on how that list was filled.
    if (!c.contentShown) {
        field("content", paint(yellow, contentNotShownText) + ": " + c.ownership + "; " + c.whyNotShown);
    }
    for (const ConfigLine& l : c.lines) {
        std::string kind;
        Styled detail;
        switch (l.kind) {
        case ConfigLineKind::empty: kind = "blank"; break;
        case ConfigLineKind::comment: kind = "comment"; break;
        case ConfigLineKind::blank: kind = "blank"; break;
        case ConfigLineKind::argument: kind = "argument"; break;
        }
        // An argument line and a blank line can both have lost bytes, so both are taken apart
        // here. A comment is quoted whole, and an empty line has no detail although it is also
        // labelled blank.
        if (l.kind == ConfigLineKind::argument || l.kind == ConfigLineKind::blank) {
            const size_t nul = l.text.find('\0');
            // The line falls into three pieces: kept, then removed up to the first NUL, then
            // dropped from the NUL on. For the five bytes "-x", blank, NUL, "y" with kept 2, nul
            // and end are 3: "-x" is kept, the blank is removed, and the NUL and "y" are dropped.
            const size_t end = nul == std::string::npos ? l.text.size() : nul;
            if (l.kind == ConfigLineKind::argument) detail = "kept " + quote(l.text.substr(0, l.kept));
            // The test also guards the subtraction: with end below kept the unsigned difference
            // would wrap round and take in the rest of the line.
            if (end > l.kept) detail += std::string(detail.empty() ? "" : ", ") + "removed " + quote(l.text.substr(l.kept, end - l.kept));
            if (nul != std::string::npos) detail += std::string(detail.empty() ? "" : ", ") + "dropped " + quote(l.text.substr(nul));
        } else if (l.kind == ConfigLineKind::comment) {
            detail = quote(l.text);
        }
        std::string label = "line " + std::to_string(l.number);
        if (label.size() < 11) label.resize(11, ' ');
        std::string kindPadded = kind;
        // resize cuts as well as pads, so a new kind must stay below ten characters to remain
        // whole and keep a blank after it. The longest now, "argument", has eight.
        kindPadded.resize(10, ' ');
        line("  " + label + kindPadded + detail);
    }
}

void writeOptions(const Explanation& e) {
    const Options& o = e.options;
    heading("Options in effect");
    // A negative index means that the option was not given. The pointers lead into o.uses itself,
    // not to copies, because the loop over the uses compares addresses to tell which are in
    // effect.
    auto use = [&o](int index) -> const OptionUse* { return index >= 0 ? &o.uses[static_cast<size_t>(index)] : nullptr; };
    const OptionUse* nameUse = use(o.nameUse);
    const OptionUse* libraryUse = use(o.libraryUse);
    const OptionUse* suppressUse = use(o.suppressUse);
    const OptionUse* vmargsUse = use(o.vmargsUse);
    // Keeps two cases apart: no use of the option at all, and a use that had no value because it
    // was the last entry.
    auto valueFrom = [](const OptionUse* u) -> Styled {
        if (u == nullptr) return "not given";
        return (u->value ? quote(*u->value) : std::string("no value (it was the last entry)")) + ", from " +
               sourceText(u->from);
    };
    field(nameOption, valueFrom(nameUse));
    field(libraryOption, valueFrom(libraryUse));
    field(suppressErrorsOption, suppressUse != nullptr ? "on, from " + sourceText(suppressUse->from) : "not given");
    field(vmargsOption, vmargsUse != nullptr ? "from " + sourceText(vmargsUse->from) : "not given");
    for (const OptionUse& u : o.uses) {
        // u has to be a reference for this: the address of a copy would match none of the four
        // pointers, and each use would be listed as overridden.
        const bool inEffect = &u == nameUse || &u == libraryUse || &u == suppressUse || &u == vmargsUse;
        // A further use of the suppress option is left out, as it is a switch without a value:
        // repeating it changes nothing, so none overrides another.
        if (!inEffect && u.option != suppressErrorsOption) {
            line("    overridden: " + quote(u.spelt) + " at " + sourceText(u.from));
        }
    }
    // A -name without a value is treated like one that was not given: the name then comes from the
    // program path.
    if (nameUse != nullptr && nameUse->value) field("official name", quote(o.officialName) + ", the -name value");
    else field("official name", quote(o.officialName) + ", from the program path");
    field("setInitialArgs", vectorText(o.initialArgs));
    field("run", vectorText(o.runArgs));
    // No vector and an empty vector are different results: the first is shown as null, the second
    // as "0 entries".
    field("VM arguments", o.vmArgs ? vectorText(*o.vmArgs) : "null (no -vmargs)");
}

// Prints one searched directory: the folder given as the library, the plugins folder or a
// fragment, as label says. An error is added to the directory's own line, and the entries that are
// there are still listed.
void writeSearch(const Search& s, const std::string& label) {
    field(label, quote(s.dir) + (s.error != 0 ? "  " + paint(yellow, "cannot be read: " + errorText(s.error)) : ""));
    if (!s.contentShown) {
        line("    " + std::to_string(s.entryCount) + (s.entryCount == 1 ? " entry, " : " entries, ") +
             paint(yellow, contentNotShownText) + ": " + s.ownership + "; " + s.whyNotShown);
    }
    for (const SearchEntry& entry : s.entries) {
        // The directory's links to itself and its parent are not candidates, so they are left out
        // of the listing.
        if (entry.name == "." || entry.name == "..") continue;
        Styled version;
        if (entry.version) {
            version = std::to_string(entry.segments[0]) + "." + std::to_string(entry.segments[1]) + "." +
                      std::to_string(entry.segments[2]);
            if (entry.qualifier) version += " " + quote(*entry.qualifier);
        }
        const char* outcomeName = entryOutcomeName(entry.outcome);
        Styled outcome = entry.outcome == EntryOutcome::chosen ? paint(green, outcomeName) : Styled(outcomeName);
        if (entry.statError != 0) {
            // The entry's outcome stands even so; this adds that its kind was assumed, because
            // stat failed.
            outcome += ", " + paint(yellow, "unreadable, taken for a file: " + errorText(entry.statError));
        }
        // The name column includes the indent of four. A name can be shown with up to about 80
        // bytes, so a long one passes 58 and moves its own version and outcome to the right
        // instead of being cut further.
        const Styled name = padded("    " + quoted(entry.name, longestName), 58);
        // An entry without a version gets no blank column, so its outcome follows the name
        // directly. "version 3.7.1" has 13 bytes and gets 9 blanks.
        if (!version.empty()) version = padded("version " + version, 22);
        line(name + version + outcome);
    }
}

// Two routes lead to the same last fields: a library given by option is resolved as a folder or a
// file, and without one the plugins folder and its fragments are searched.
void writeLibrary(const Explanation& e) {
    const LibrarySearch& s = e.search;
    heading("Library search");
    if (s.given) {
        field(libraryOption, quote(*s.given));
        if (s.candidates.empty()) {
            // The size is tested before the first character is read, so an empty value counts as
            // not absolute.
            field("resolution", (*s.given).size() > 0 && (*s.given)[0] == '/' ? "absolute, used as it is"
                                                                               : "no candidate directory");
        }
        for (const PathCandidate& c : s.candidates) {
            line("    " + quote(c.path) + "  " + (c.error == 0 ? paint(green, "exists") : "no: " + errorText(c.error)));
        }
        // With candidates tried, a resolved path that is still the given text means that none was
        // taken.
        if (!s.candidates.empty() && s.resolved == *s.given) {
            line("    none exists: the value is used as it is");
        }
        if (s.folder) {
            // Needs at least one search: whoever sets folder must also have recorded the search of
            // that folder, as front() on an empty vector is undefined.
            writeSearch(s.searches.front(), "folder");
        } else {
            field("used as", "a file: " + quote(s.resolved));
        }
    } else {
        // The order of the searches carries meaning: the first is labelled the plugins folder and
        // the rest fragments.
        for (size_t i = 0; i < s.searches.size(); ++i) writeSearch(s.searches[i], i == 0 ? "plugins folder" : "fragment");
    }
    if (s.library) {
        field("library", paint(green, quote(*s.library)));
        return;
    }
    field("library", paint(red, "none located: " + s.whyNone));
    if (!s.searched.empty()) {
        field("searched", "in order:");
        for (const std::string& place : s.searched) line("    " + quote(place));
    }
}

// The tests go from the weakest condition to the strongest, and the first that fails is named. The
// symbol's type is mentioned once it is known to be present, defined and visible, so data exported
// under the name gets its own wording.
Styled exportText(const ElfExport& x) {
    if (!x.present) return paint(red, "missing from the dynamic symbol table");
    if (!x.defined) return paint(red, "only referenced, not defined here");
    if (!x.visible) return paint(red, "hidden: the loader does not hand it out");
    if (!x.function) return paint(red, "exported as " + x.type + ", not as a function");
    return paint(green, "exported function");
}

// The needed libraries, each indented by its depth, with where it was found.
void writeDependencies(const Explanation& e) {
    // Printing nothing differs from "none": the libraries were not looked for, so nothing can be
    // said of them.
    if (!e.dependenciesResolved) return;
    if (e.dependencies.dependencies.empty()) {
        field("needed libraries", "none");
        return;
    }
    field("needed libraries", "looked for as the loader looks, without running code:");
    for (const Dependency& d : e.dependencies.dependencies) {
        Styled verdict;
        switch (d.status) {
        case DependencyStatus::found:
            // The loader itself is shown without a path; the other two ways of being found give
            // theirs.
            if (d.via == Via::loader) verdict = paint(green, "the loader itself");
            else if (d.via == Via::program) verdict = paint(green, "loaded with the launcher already") + ": " + quote(d.path);
            else verdict = paint(green, "found") + " through " + viaName(d.via) + ": " + quote(d.path);
            break;
        case DependencyStatus::notFound: verdict = paint(red, "not found") + ": " + d.reason; break;
        case DependencyStatus::notChecked: verdict = paint(yellow, "not checked") + ": " + d.reason; break;
        case DependencyStatus::wrongObject: verdict = paint(red, "unusable") + ": " + d.reason; break;
        }
        // Depth 1 is indented by 4 blanks and depth 2 by 6; a file passed over stands 4 further in
        // than its library. The depth must not be negative, since the cast would turn it into a
        // huge count.
        line(std::string(2 + 2 * static_cast<size_t>(d.depth), ' ') + quote(d.name) + "  " + verdict);
        for (const PassedOver& rejected : d.rejected) {
            line(std::string(6 + 2 * static_cast<size_t>(d.depth), ' ') + "passed over " + quote(rejected.text()));
        }
    }
}

// Reports first what reading the file shows, then what opening it in a helper process did. The
// needed libraries come between the two, even when the file itself was refused.
void writeLibraryFile(const Explanation& e) {
    heading("The library itself");
    if (!e.search.library) {
        line("  no library to look at");
        return;
    }
    // fileCheck holds the refusal's text, so having a value means refused, and it comes before the
    // ELF facts. With neither, the path had no '/' and there was no file to read.
    if (e.fileCheck) {
        field("file", paint(red, "the launcher's library file check refuses it: " + quote(*e.fileCheck)));
    } else if (e.libraryElf) {
        const ElfFacts& f = *e.libraryElf;
        if (!f.problem.empty()) {
            field("file", paint(red, "the loader would not open it: " + f.problem));
        } else {
            field("file", "ELF shared object for " + describePlatform(f.elfClass, f.machine) + ", as the launcher");
            if (f.symbolsListed) {
                field("setInitialArgs", exportText(f.setInitialArgs));
                field("run", exportText(f.run));
            } else {
                field("entry points", "no dynamic symbol table to read them from");
            }
        }
    } else {
        field("file", "not read: the path holds no '/'");
    }
    writeDependencies(e);
    if (!e.loadAsked) {
        field("--load", "not asked: none of the library's code has run. --load opens it as the launcher would, "
                        "which runs its constructors");
        return;
    }
    const Load& l = e.load;
    // The helper could not do its work, so the other fields of the load have nothing to tell.
    if (!l.childError.empty()) {
        field("--load", paint(yellow, "not done: " + l.childError));
        return;
    }
    field("--load", "opened as the launcher would, by " + l.helper +
                        " (loadLibrary and RTLD_LAZY, which runs its constructors)");
    std::string whose = l.owner ? "the library belongs to " + userName(*l.owner) : "the library's owner is not known";
    if (l.dropped) whose += "; the doctor runs as root, so the helper became its owner";
    field("as", userName(l.asUser) + " (uid " + std::to_string(l.asUser) + "); " + whose);
    // When the helper ended early, opened is false without the loader having refused anything.
    // This keeps such an end apart from a refusal, which is what the next test reports.
    const bool ended = l.signal != 0 || l.exitStatus || l.hung;
    if (!l.opened && !ended) {
        field("loader", paint(red, "did not open it: " + l.loaderText.value_or("")));
        if (!l.printed.empty()) field("printed", quote(l.printed));
        return;
    }
    // The order matters if more than one is set: a signal is named before an exit status, and both
    // before the time limit.
    if (l.signal != 0) {
        field("loader", paint(red, "the helper died of " + signalName(l.signal) + " while it opened the library"));
    } else if (l.exitStatus) {
        field("loader", paint(red, "a constructor ended the helper with status " + std::to_string(*l.exitStatus) +
                                       " while it opened the library"));
    } else if (l.hung) {
        field("loader", paint(red, "did not end within " + std::to_string(e.loadSeconds) +
                                       " seconds; the helper that opened it was stopped"));
    }
    if (!l.printed.empty()) field("printed", quote(l.printed));
    // What was printed is shown for an early end as well, so the return comes after it. Past this
    // point the library was opened and the lookups of its two functions mean something.
    if (ended) return;
    field("loader", paint(green, "opened it"));
    field("findSymbol", std::string("setInitialArgs ") + (l.setInitialArgs ? paint(green, "found") : paint(red, "missing")) +
                            ", run " + (l.run ? paint(green, "found") : paint(red, "missing")) +
                            "; neither is called");
}

// Follows the launcher's end from the earliest to the latest: killed or ended while opening, no
// failure, out of memory, report on standard error, and last the dialog with whether it could
// appear. Each case but the last returns.
void writeReport(const Explanation& e) {
    const Report& r = e.report;
    heading("The report the launcher would give");
    if (r.endSignal != 0) {
        line("  none: the launcher would die of " + signalName(r.endSignal) + " while it opens the library");
        return;
    }
    if (r.endStatus) {
        line("  none: the launcher would end with status " + std::to_string(*r.endStatus) +
             " while it opens the library, as a constructor ends it");
        return;
    }
    if (r.failure == Failure::none) {
        // No failure report does not mean success: when the verdict is not ok, the launcher fails
        // without saying anything.
        line(e.verdictOk ? "  none: the launch would go on to run" : "  none: the launcher gives no report for this");
        return;
    }
    if (r.loaderLine) {
        // The words from the helper's real attempt come first; the refusal by the file check
        // stands in when there are none. Without either, the line points to --load.
        const std::optional<std::string>& words = e.load.loaderText ? e.load.loaderText : e.fileCheck;
        line("  first the loader's own line on standard output" +
             (words ? ": " + quote(*words) : std::string(" (--load shows its words)")));
    }
    if (r.failure == Failure::memory) {
        line("  on standard error: " + quote(r.text));
        return;
    }
    if (r.toStandardError) {
        line("  on standard error (--launcher.suppressErrors):");
    } else {
        line("  in an error dialog titled " + quote(e.options.officialName) + ":");
    }
    size_t start = 0;
    // The text must end in a newline. Without one after start, find gives npos, and end + 1 wraps
    // to 0 and begins again. r.text gets its newline here; r.stream has to bring its own.
    const std::string& shown = r.toStandardError ? r.stream : r.text + "\n";
    while (start < shown.size()) {
        const size_t end = shown.find('\n', start);
        // line() would escape a newline, so the text goes out piece by piece: "a\nb\n" gives "a"
        // from 0 and "b" from 2, and start reaches the size, 4.
        line("    | " + shown.substr(start, end - start));
        start = end + 1;
    }
    // The rest concerns the dialog, which needs a toolkit and a display; a report on standard
    // error needs neither.
    if (r.toStandardError) return;
    if (!r.toolkitTried) {
        field("toolkit", paint(yellow, "not started: the doctor runs as root; --start-toolkit starts it"));
        return;
    }
    Styled toolkit;
    // A library that was found but lacks a name is reported before missing libraries. In the
    // second case all those that failed are joined with "; ".
    if (r.missingName) {
        toolkit = paint(red, r.missingNameFile + " lacks " + *r.missingName);
    } else if (!r.toolkitBound) {
        for (const ToolkitLibrary& l : r.toolkitLibraries) {
            if (l.failure) toolkit += (toolkit.empty() ? "" : "; ") + paint(red, l.file + " missing: " + *l.failure);
        }
    } else {
        toolkit = paint(green, "GTK 2 bound, all five libraries and every name");
    }
    field("toolkit", toolkit);
    // The window system is reached through the toolkit, so without a bound toolkit nothing is said
    // of it. DISPLAY unset and DISPLAY empty count as the same.
    if (r.toolkitBound) {
        if (r.windowSystem) field("window system", paint(green, "started on DISPLAY=" + r.display.value_or("")));
        else if (!r.display || r.display->empty()) field("window system", paint(red, "no DISPLAY"));
        else field("window system", paint(red, "the display " + *r.display + " does not answer"));
    }
    if (r.reachesUser) {
        line("  The dialog would be shown here, and the launcher would end with status 1 when it is closed.");
    } else {
        line("  " + paint(red, "The dialog cannot be shown here:") +
             " the launcher would end with status 1 and show nothing. --launcher.suppressErrors puts the report on "
             "standard error.");
    }
}

// Has no default label, so compilers that check switches over enums can point out a severity added
// later. The empty string is for a value outside the enum.
const char* severityLetter(Severity s) {
    switch (s) {
    case Severity::error: return "E";
    case Severity::warning: return "W";
    case Severity::info: return "I";
    }
    return "";
}

void writeFindings(const Explanation& e) {
    heading("Findings");
    if (e.findings.empty()) line("  none");
    for (const Finding& f : e.findings) {
        // The colour repeats what the letter says: red for E, yellow for W, none for I. Place and
        // fix get their own lines when they are not empty.
        const Colour colour = f.severity() == Severity::error     ? red
                              : f.severity() == Severity::warning ? yellow
                                                                  : plain;
        line(paint(colour, std::string(severityLetter(f.severity())) + ": " + f.name()) + ": " + f.message);
        if (!f.where.empty()) line("   in: " + quote(f.where));
        if (!f.fix.empty()) line("   fix: " + f.fix);
    }
}

Styled verdictText(const Explanation& e) {
    switch (e.verdict) {
    case Verdict::ok: return paint(green, "ok");
    case Verdict::fail: return paint(red, "fail");
    case Verdict::cannotJudge: return paint(yellow, "cannot judge");
    }
    return "";
}

}  // namespace

void writeText(const Explanation& e, bool colour) {
    // Must come before the first line(), or the title would go out with the setting of an earlier
    // report.
    colourOn = colour;
    Styled command;
    // Unlike vectorText, this shows all the arguments, however many there are; quote still cuts a
    // very long one.
    for (const std::string& arg : e.options.initialArgs) command += (command.empty() ? "" : " ") + quote(arg);
    Styled where;
    if (!e.workingDir.empty()) where = quote(e.workingDir);
    else if (e.workingDirError == ENOENT) where = "a working directory that no longer exists";
    else where = "a working directory whose path cannot be had (" + errorText(e.workingDirError) + ")";
    line(paint(bold, "corvane-doctor") + ": what " + command + " would do, started in " + where);
    writeProgram(e);
    writeConfiguration(e);
    writeOptions(e);
    writeLibrary(e);
    writeLibraryFile(e);
    writeReport(e);
    writeFindings(e);
    line("");
    // e.reason completes the sentence: it has to read on after a comma and bring no full stop of
    // its own.
    line(paint(bold, "Verdict: ") + verdictText(e) + ", " + e.reason + ".");
}

}  // namespace doctor
