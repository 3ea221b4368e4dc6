// SPDX-License-Identifier: MIT
// The library search explained: findLibrary ran with the observer in the
// library phase, and afterwards every entry of each versioned entry search
// is ranked against the one chosen, with the reason a passed-over entry was
// passed over. When nothing was located, whyNone says why in one sentence.
#include <errno.h>
#include <sys/stat.h>

#include <string>

#include "corvaneCommon.h"
#include "corvaneMain.h"
#include "corvaneMemory.h"
#include "corvanePlatform.h"
#include "doctor.h"

namespace doctor {

namespace {

// Why the fragment search passed over name: a fragment of another window
// system, system or processor, or a name that is no prefix_version at all.
// The platform part is what comes before the last '_' that starts a version
// (a digit, and a '.' somewhere after it).
EntryOutcome passedOverFragment(const std::string& name, const std::string& prefix) {
    if (!startsWith(name, CORVANE_FRAGMENT_FAMILY ".")) return EntryOutcome::notVersioned;
    for (size_t at = name.size(); at-- > 0;) {
        const bool startsVersion = name[at] == '_' && at + 1 < name.size() && name[at + 1] >= '0' &&
                                   name[at + 1] <= '9' && name.find('.', at + 1) != std::string::npos;
        if (startsVersion) return name.compare(0, at, prefix) == 0 && at == prefix.size()
                                      ? EntryOutcome::notVersioned
                                      : EntryOutcome::otherPlatform;
    }
    return EntryOutcome::notVersioned;
}

// How an entry that the search passed over or ranked is described.
void rankEntries(Search& s, bool fragmentSearch) {
    std::optional<std::string> chosenVersion;
    size_t chosenAt = s.entries.size();
    for (size_t i = 0; i < s.entries.size(); ++i) {
        if (s.chosen && s.entries[i].name == *s.chosen && s.entries[i].verdict == EntryVerdict::accepted) {
            chosenAt = i;
            chosenVersion = s.entries[i].name.substr(s.prefix.size() + 1);
            break;
        }
    }
    for (size_t i = 0; i < s.entries.size(); ++i) {
        SearchEntry& entry = s.entries[i];
        // An entry that stat cannot examine (a dangling link, a loop, a folder
        // above it that may not be searched) counts as a file for the search.
        const std::string full = s.dir + "/" + entry.name;
        struct stat info;
        if (entry.name != "." && entry.name != ".." && stat(full.c_str(), &info) != 0) entry.statError = errno;
        if (entry.verdict != EntryVerdict::accepted) {
            entry.outcome = fragmentSearch ? passedOverFragment(entry.name, s.prefix) : EntryOutcome::notVersioned;
            continue;
        }
        entry.version = entry.name.substr(s.prefix.size() + 1);
        if (Version* version = parseVersion(entry.version->c_str())) {
            for (int k = 0; k < 3; ++k) entry.segments[k] = version->segment[k];
            if (version->qualifier != nullptr) entry.qualifier = std::string(version->qualifier);
            freeVersion(version);
        }
        if (i == chosenAt) entry.outcome = EntryOutcome::chosen;
        else if (!chosenVersion) entry.outcome = EntryOutcome::accepted;
        else if (compareVersions(entry.version->c_str(), chosenVersion->c_str()) < 0) entry.outcome = EntryOutcome::older;
        else entry.outcome = i > chosenAt ? EntryOutcome::equalLater : EntryOutcome::equalEarlier;
    }
}

// The platforms of the fragments of other platforms in the plugins folder, as "x86_64, ppc".
std::string otherPlatforms(const Search& plugins) {
    const std::string family = CORVANE_FRAGMENT_PREFIX;
    std::string platforms;
    for (const SearchEntry& entry : plugins.entries) {
        if (entry.outcome != EntryOutcome::otherPlatform) continue;
        std::string platform = startsWith(entry.name, family) ? entry.name.substr(family.size()) : entry.name;
        platform = platform.substr(0, platform.rfind('_'));
        if (platforms.find(platform) != std::string::npos) continue;
        platforms += (platforms.empty() ? "" : ", ") + platform;
    }
    return platforms;
}

// The version of the highest older fragment of this platform, when the
// default search chose the highest of several.
std::optional<std::string> olderFragment(const LibrarySearch& s) {
    if (s.given || s.searches.empty()) return std::nullopt;
    for (const SearchEntry& entry : s.searches.front().entries) {
        if (entry.outcome == EntryOutcome::older || entry.outcome == EntryOutcome::equalLater) return entry.version;
    }
    return std::nullopt;
}

// The version of the fragment the default search chose.
std::string chosenFragment(const LibrarySearch& s) {
    const Search& plugins = s.searches.front();
    return plugins.chosen ? plugins.chosen->substr(plugins.prefix.size() + 1) : std::string();
}

// Why nothing was located, as a finding with what to do.
void notLocated(Explanation& e) {
    const LibrarySearch& s = e.search;
    const std::string none = "no companion library was located: " + s.whyNone;
    if (s.given) {
        const Search& folder = s.searches.front();
        addFinding(e, Tag::libraryFolderEmpty, none, folder.dir).error = folder.error;
        return;
    }
    if (programDir == nullptr || s.searches.empty()) {
        addFinding(e, Tag::noProgramDirectory, none);
        return;
    }
    const Search& plugins = s.searches.front();
    const Search& last = s.searches.back();
    const bool inFragment = s.searches.size() > 1;
    if (last.error == ENOENT && !inFragment) {
        addFinding(e, Tag::pluginsMissing, none, last.dir);
    } else if (last.error != 0) {
        addFinding(e, inFragment ? Tag::fragmentUnreadable : Tag::pluginsUnreadable, none, last.dir).error = last.error;
    } else if (inFragment && olderFragment(s)) {
        noFallBack(e);
    } else if (inFragment) {
        addFinding(e, Tag::fragmentWithoutLibrary, none, last.dir).fix =
            "reinstall the application's fragment " + chosenFragment(s);
    } else if (const std::string others = otherPlatforms(plugins); !others.empty()) {
        addFinding(e, Tag::fragmentMissing,
                   "the plugins folder holds fragments of " + others + " and none of " + osArchArg +
                       ": this installation holds another build's library",
                   plugins.dir);
    } else {
        addFinding(e, Tag::fragmentMissing, none, plugins.dir);
    }
}

// Why the default search located nothing, in one sentence.
void whyNothingLocated(LibrarySearch& s) {
    if (s.library) return;
    if (programDir == nullptr) {
        s.whyNone = "there is no program directory, so there is no plugins folder to search";
    } else if (s.searches.empty()) {
        s.whyNone = "nothing was searched";
    } else {
        const Search& last = s.searches.back();
        const bool inFragment = s.searches.size() > 1;
        if (last.error == ENOENT && !inFragment) {
            s.whyNone = "there is no plugins folder " + last.dir;
        } else if (last.error != 0) {
            s.whyNone = (inFragment ? "the chosen fragment " : "the plugins folder ") + last.dir + " cannot be " +
                        (last.error == ENOTDIR ? "listed, it is not a folder" : "read: " + errorText(last.error));
        } else if (inFragment) {
            s.whyNone = "the chosen fragment " + baseName(last.dir) +
                        " holds no corvane_<version> library entry, and only the highest fragment is searched";
        } else {
            s.whyNone = "the plugins folder holds no " + last.prefix + "_<version> fragment";
        }
    }
}

}  // namespace

const char* entryOutcomeName(EntryOutcome outcome) {
    switch (outcome) {
    case EntryOutcome::notVersioned: return "not a versioned name";
    case EntryOutcome::otherPlatform: return "not this platform's fragment";
    case EntryOutcome::accepted: return "accepted";
    case EntryOutcome::chosen: return "chosen";
    case EntryOutcome::older: return "older";
    case EntryOutcome::equalLater: return "equal, later in the folder";
    case EntryOutcome::equalEarlier: return "equal, earlier in the folder";
    }
    return "";
}

void noFallBack(Explanation& e) {
    const std::optional<std::string> older = olderFragment(e.search);
    if (!older) return;
    const std::string chosen = chosenFragment(e.search);
    addFinding(e, Tag::newerFragmentBroken,
               "the highest fragment, " + chosen + ", holds no usable library, and the launcher never falls back to " +
                   *older,
               e.search.searches.size() > 1 ? e.search.searches[1].dir : std::string())
        .fix = "remove or repair " + chosen + ": only the highest fragment is searched, and there is no fall-back to " +
               *older;
}

void explainLibrarySearch(Explanation& e) {
    LibrarySearch& s = e.search;
    if (corvaneLibrary != nullptr) s.library = std::string(corvaneLibrary);

    // The search that findFile returned an entry of is followed by one in
    // that entry, or ends in findLibrary's result; that is the entry chosen.
    for (size_t i = 0; i < s.searches.size(); ++i) {
        Search& search = s.searches[i];
        std::optional<std::string> returned;
        if (i + 1 < s.searches.size()) returned = s.searches[i + 1].dir;
        else if (s.library) returned = *s.library;
        if (returned && startsWith(*returned, search.dir + "/")) search.chosen = returned->substr(search.dir.size() + 1);
        rankEntries(search, s.given == std::nullopt && i == 0);
    }

    if (s.given) {
        // The resolution stops at the first candidate that exists; when none
        // does, or the value is absolute, the value itself is used.
        const bool resolvedBelow = !s.candidates.empty() && s.candidates.back().error == 0;
        s.resolved = resolvedBelow ? s.candidates.back().path : *s.given;
        s.folder = !s.searches.empty();
        for (const PathCandidate& c : s.candidates) s.searched.push_back(c.path);
        if (!resolvedBelow) s.searched.push_back(*s.given);
        if (!s.library && s.folder) {
            const Search& search = s.searches.front();
            s.whyNone = search.error != 0 ? "the folder " + search.dir + " cannot be read: " + errorText(search.error)
                                          : "the folder " + search.dir + " holds no corvane_<version> entry";
        }
    } else {
        for (const Search& search : s.searches) s.searched.push_back(search.dir);
        whyNothingLocated(s);
    }
    if (s.library) {
        if (!s.given && !s.searches.empty()) {
            if (const std::string others = otherPlatforms(s.searches.front()); !others.empty()) {
                addFinding(e, Tag::fragmentOtherPlatform,
                           "the plugins folder also holds fragments of " + others +
                               ", which this launcher never chooses",
                           s.searches.front().dir);
            }
        }
        return;
    }
    if (e.report.failure != Failure::library) return;
    e.reason = "no companion library was located: " + s.whyNone;
    notLocated(e);
}

}  // namespace doctor
