// SPDX-License-Identifier: MIT
// The installation as someone else left it. The doctor may run as root on an
// installation it did not make, and its reports may end up in a public log:
// what a configuration file or a folder holds is shown only when another
// user could read the same anyway (exposure.h says how that is asked), and
// the findings say where a link leads out of the installation, who besides
// its owner and root could change the code that runs, and when a library or
// configuration file comes from the working directory. They are warnings
// and notes; none of them changes the launch.
#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>

#include "corvaneMain.h"
#include "doctor.h"
#include "exposure.h"

namespace doctor {

// Stands in for each hidden text: whole arguments and option values, and the parts of paths and
// messages that quote them.
const char* const withheldText = "(content not shown)";

namespace {

// The installation's root: the program directory, or "" when there is none.
std::string installationRoot(const Explanation& e) { return e.program.directory.value_or(std::string()); }

bool isAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

// Works in place and resumes the search behind the inserted placeholder. With value "ab", "xabab"
// is replaced at 1, and the search goes on at 20, past the 19 characters put in. Searching again
// from 1 would never end for a value such as "not", which the placeholder itself contains. An
// empty value matches at every position, so it is turned away first.
void replaceAll(std::string& s, const std::string& value) {
    if (value.empty()) return;
    const std::string shown = withheldText;
    for (size_t at = s.find(value); at != std::string::npos; at = s.find(value, at + shown.size())) {
        s.replace(at, value.size(), shown);
    }
}

// The places whose links and write permissions matter, with what they are.
struct Place {
    std::string what;
    std::string path;
};

std::vector<Place> places(const Explanation& e) {
    std::vector<Place> result;
    const std::string root = installationRoot(e);
    if (!root.empty()) result.push_back({"the installation folder", root.substr(0, root.size() - 1)});
    if (e.program.found && isAbsolute(e.program.path)) result.push_back({"the launcher", e.program.path});
    const Configuration& c = e.configuration;
    struct stat info;
    if (lstat(c.file.c_str(), &info) == 0) result.push_back({"the configuration file", c.file});
    if (!root.empty() && !e.search.given) result.push_back({"the plugins folder", root + "plugins"});
    for (size_t i = 1; i < e.search.searches.size(); ++i) result.push_back({"the fragment", e.search.searches[i].dir});
    if (e.search.library && isAbsolute(*e.search.library)) result.push_back({"the library", *e.search.library});
    return result;
}

void linkFindings(Explanation& e) {
    const std::string root = installationRoot(e);
    if (root.empty()) return;
    std::set<std::string> named;
    for (const Place& place : places(e)) {
        const std::optional<Departure> away = linkLeaving(place.path, root);
        if (!away || !named.insert(away->link).second) continue;
        std::string message = away->link + " → " + away->target + " leads out of the installation";
        if (!away->leadsTo.empty() && away->leadsTo != away->target) message += ", to " + away->leadsTo;
        message += ": " + place.what + " is read from there";
        addFinding(e, Tag::linkLeavesInstallation, message, away->link);
    }
}

// The nearest of path and the folders above it that exists: whoever may
// write there may make what the path names.
std::string nearestExisting(std::string path) {
    while (path.size() > 1 && examine(path).error == ENOENT) {
        const size_t slash = path.rfind('/');
        path = slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
    }
    return path;
}

// path, below the working directory when it is relative.
std::string absoluteIn(const std::string& cwd, const std::string& path) {
    return path.empty() ? cwd : isAbsolute(path) ? path : cwd + "/" + path;
}

void writeFindings(Explanation& e) {
    const std::string root = installationRoot(e);
    // Whoever owns the installation folder is its owner; without one, each item's own owner.
    const std::optional<FileFacts> rootFacts =
        root.empty() ? std::nullopt : std::optional<FileFacts>(examine(root));
    std::set<std::string> named;
    // One finding for each step that others may change, about the first thing found to lie behind it.
    const auto warn = [&](const std::vector<Step>& steps, const std::string& what, const std::string& where) {
        if (steps.empty()) return;
        const uid_t owner = rootFacts && rootFacts->error == 0 ? rootFacts->owner : steps.front().owner;
        const std::optional<WriteRisk> risk = writableByOthers(steps, owner);
        if (!risk || !named.insert(steps[risk->step].path).second) return;
        addFinding(e, Tag::writableByOthers,
                   what + " can be changed by a user other than its owner and root: " + writeRiskText(steps, *risk) +
                       "; whoever can write there chooses the code that runs",
                   where);
    };
    for (const Place& place : places(e)) warn(stepsUpTo(place.path, root), place.what, place.path);

    // Whoever may replace a link on the way to the launcher, the
    // configuration file or the library chooses what it leads to.
    std::vector<Place> reached;
    for (const Candidate& c : e.program.candidates) {
        if (c.passed) reached.push_back({"the launcher", c.path});
    }
    if (!e.configuration.file.empty()) reached.push_back({"the configuration file", e.configuration.file});
    if (e.search.library) reached.push_back({"the library", *e.search.library});
    for (const Place& place : reached) {
        for (const LinkStep& link : linksOnTheWay(place.path, e.workingDir)) {
            warn(stepsOfLink(link.link, root),
                 place.what + ", reached through the link " + link.link + " → " + link.target + ",", link.link);
        }
    }

    // Whoever may write a folder where the loader looks for a needed library
    // before it finds it, or the one where it finds it, chooses what it loads.
    if (!e.dependenciesResolved) return;
    for (const Dependency& d : e.dependencies.dependencies) {
        for (const SearchedFolder& f : d.folders) {
            const std::string folder = absoluteIn(e.workingDir, f.folder);
            warn(stepsUpTo(nearestExisting(folder), root),
                 "the folder " + folder + ", where the loader looks for " + d.name + " (" + viaName(f.via) + f.whose +
                     "),",
                 folder);
        }
        if (d.status == DependencyStatus::found && d.via != Via::loader && d.via != Via::program) {
            warn(stepsUpTo(absoluteIn(e.workingDir, d.path), root), "the needed library " + d.path, d.path);
        }
    }
}

void workingDirectoryFindings(Explanation& e) {
    const LibrarySearch& s = e.search;
    const std::string root = installationRoot(e);
    if (s.given && !isAbsolute(*s.given) && s.library) {
        // The resolution tries the program directory first; any other answer
        // is the working directory's, or the relative path itself.
        const std::string& library = *s.library;
        const bool inProgramDir = !root.empty() && library.compare(0, root.size(), root) == 0;
        if (!inProgramDir && library.find('/') != std::string::npos) {
            addFinding(e, Tag::libraryFromWorkingDirectory,
                       "the library " + library + " is taken from the working directory " + e.workingDir +
                           ": --launcher.library " + *s.given +
                           " is not below the program directory, so a start from another folder takes another "
                           "library",
                       library);
        }
    }
    const Configuration& c = e.configuration;
    const Program& p = e.program;
    if (!c.namedAt && !isAbsolute(c.file) && p.lookup == Lookup::path && !p.found) {
        addFinding(e, Tag::iniFromWorkingDirectory,
                   p.entry + " is a bare name that no folder of PATH holds, so the launcher goes on with the name "
                   "itself and reads its configuration file " + c.file + " from the working directory " +
                       e.workingDir + ": whoever can write there gives the launch its arguments",
                   c.file);
    }
}

void withheldFindings(Explanation& e) {
    const Configuration& c = e.configuration;
    if (!c.contentShown) {
        addFinding(e, Tag::contentNotShown,
                   "the configuration file's " + std::to_string(c.lineCount) +
                       (c.lineCount == 1 ? " line is" : " lines are") + " not shown: " + c.whyNotShown + " (" +
                       c.ownership + "); the launch is explained with them",
                   c.file);
    }
    for (const Search& s : e.search.searches) {
        if (s.contentShown) continue;
        addFinding(e, Tag::contentNotShown,
                   "the " + std::to_string(s.entryCount) + (s.entryCount == 1 ? " entry" : " entries") + " of " +
                       s.dir + " are not listed: " + s.whyNotShown + " (" + s.ownership +
                       "); only the one chosen is shown",
                   s.dir)
            .fix = "nothing, if the folder is meant to be private";
    }
}

// A permission failure names who keeps the doctor out, and as whom it runs.
void permissionWords(Explanation& e) {
    for (Finding& f : e.findings) {
        if (f.error == EACCES && !f.where.empty()) f.message += " (" + permissionText(f.where) + ")";
    }
}

}  // namespace

void withholdConfiguration(Explanation& e, const std::vector<const char*>& fileStrings, int argc, char** argv) {
    Configuration& c = e.configuration;
    c.lineCount = c.lines.size();
    if (c.status != 0) return;
    // The lines are shown when a stranger's read of the file gives the very
    // lines that the launch read; a byte more is enough to tell a longer file.
    std::vector<std::string> read;
    size_t length = 0;
    for (const ConfigLine& line : c.lines) {
        read.push_back(line.text);
        length += line.text.size() + 1;
    }
    const StrangersView view = readAsStranger(c.file, length + 1);
    if (view.got && textLines(view.bytes) == read) return;
    c.contentShown = false;
    c.whyNotShown = view.got ? "what another user reads of it is not what the launch read" : view.why;
    c.ownership = ownershipText(examine(c.file));
    c.lines.clear();
    std::fill(c.arguments.begin(), c.arguments.end(), std::string(withheldText));
    const std::set<const char*> fromFile(fileStrings.begin(), fileStrings.end());
    Options& o = e.options;
    for (int i = 0; i < argc && static_cast<size_t>(i) < o.runArgs.size(); ++i) {
        if (fromFile.count(argv[i]) != 0) o.runArgs[static_cast<size_t>(i)] = withheldText;
    }
    if (o.vmArgs && userVMarg != nullptr) {
        for (size_t k = 0; k < o.vmArgs->size() && userVMarg[k] != nullptr; ++k) {
            if (fromFile.count(userVMarg[k]) != 0) (*o.vmArgs)[k] = withheldText;
        }
    }
    for (OptionUse& use : o.uses) {
        if (!use.from.fromFile || !use.value) continue;
        c.withheld.push_back(*use.value);
        use.value = withheldText;
    }
}

void withholdListings(Explanation& e) {
    for (Search& s : e.search.searches) {
        const auto listed = [](const SearchEntry& entry) { return entry.name != "." && entry.name != ".."; };
        s.entryCount = static_cast<size_t>(std::count_if(s.entries.begin(), s.entries.end(), listed));
        if (s.error != 0) continue;
        // The entries are listed when a stranger's listing holds the very names that the search met.
        Strings met;
        for (const SearchEntry& entry : s.entries) {
            if (listed(entry)) met.push_back(entry.name);
        }
        StrangersView view = listAsStranger(s.dir);
        std::sort(met.begin(), met.end());
        std::sort(view.names.begin(), view.names.end());
        if (view.got && view.names == met) continue;
        s.contentShown = false;
        s.whyNotShown = view.got ? "what another user lists of it is not what the search met" : view.why;
        s.ownership = ownershipText(examine(s.dir));
        std::erase_if(s.entries, [&s](const SearchEntry& entry) { return !s.chosen || entry.name != *s.chosen; });
    }
}

// Call it after the two withholding functions, whose flags withheldFindings reads. permissionWords
// has to come last, because it extends messages the other steps have added.
void installationFindings(Explanation& e) {
    withheldFindings(e);
    linkFindings(e);
    writeFindings(e);
    workingDirectoryFindings(e);
    permissionWords(e);
}

void withholdValues(Explanation& e) {
    for (const std::string& value : e.configuration.withheld) {
        Options& o = e.options;
        replaceAll(o.officialName, value);
        LibrarySearch& s = e.search;
        if (s.given) replaceAll(*s.given, value);
        for (PathCandidate& c : s.candidates) replaceAll(c.path, value);
        replaceAll(s.resolved, value);
        for (Search& search : s.searches) {
            replaceAll(search.dir, value);
            if (search.chosen) replaceAll(*search.chosen, value);
        }
        if (s.library) replaceAll(*s.library, value);
        for (std::string& place : s.searched) replaceAll(place, value);
        replaceAll(s.whyNone, value);
        if (e.fileCheck) replaceAll(*e.fileCheck, value);
        if (e.libraryElf) replaceAll(e.libraryElf->problem, value);
        for (Dependency& d : e.dependencies.dependencies) {
            for (std::string* text : {&d.name, &d.neededBy, &d.path, &d.reason}) replaceAll(*text, value);
            for (PassedOver& rejected : d.rejected) {
                replaceAll(rejected.path, value);
                replaceAll(rejected.words, value);
            }
            for (SearchedFolder& folder : d.folders) {
                replaceAll(folder.folder, value);
                replaceAll(folder.whose, value);
            }
        }
        for (LoadedObject& object : e.dependencies.objects) replaceAll(object.path, value);
        if (e.load.loaderText) replaceAll(*e.load.loaderText, value);
        replaceAll(e.load.childError, value);
        replaceAll(e.load.printed, value);
        replaceAll(e.reason, value);
        replaceAll(e.report.text, value);
        replaceAll(e.report.stream, value);
        for (Finding& f : e.findings) {
            replaceAll(f.message, value);
            replaceAll(f.fix, value);
            replaceAll(f.where, value);
        }
    }
}

}  // namespace doctor
