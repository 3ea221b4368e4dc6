// SPDX-License-Identifier: MIT
// What the located library would do, and the verdict. The library is first
// judged from its files alone (nothing of it runs): the file, the libraries
// it needs, and the versions and names the loader binds when it opens it;
// with --load it is then opened for real by the helper, and the loader's
// answer decides. Each fault becomes a finding with a fix; the verdict is
// "fail" when any finding is an error or the launch would end otherwise, and
// "cannot judge" when LAUNCHER is another build's program or a part of the
// load could not be checked.
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <utility>

#include "corvaneCommon.h"
#include "corvaneLibraryFile.h"
#include "corvaneMain.h"
#include "doctor.h"
#include "symbols.h"

extern char** environ;

namespace doctor {

namespace {

// True when the file exports an entry point as data: the loader hands its
// address out all the same, and the launcher would call it.
bool entryIsData(const Explanation& e) {
    if (!e.libraryElf || !e.libraryElf->symbolsListed) return false;
    const ElfExport& setArgs = e.libraryElf->setInitialArgs;
    const ElfExport& run = e.libraryElf->run;
    return (setArgs.present && setArgs.defined && !setArgs.function) || (run.present && run.defined && !run.function);
}

std::string dataEntryReason(const Explanation& e) {
    return std::string("the library exports ") + (e.libraryElf->setInitialArgs.function ? "run" : "setInitialArgs") +
           " as data, not as a function: the launcher would call it and crash";
}

// The fix for an entry point the loader does not hand out.
std::string exportFix(const char* entryPoint) {
    return std::string("export ") + entryPoint + " from the library with default visibility, as the SDK header declares it";
}

// The launcher's own library file check, as loadLibrary makes it before it
// hands the path to the loader: a file that is not a regular one, one cut
// short before the end of what the loader maps, or on ARM one of the other
// float ABI is refused with the check's line in the loader's style.
bool libraryFileRefused(Explanation& e, Observation& o, const std::string& library) {
    LibraryFileCheck check;
    o.phase = Phase::fileCheck;
    const bool passes = passesLibraryCheck(library.c_str(), &check);
    o.phase = Phase::none;
    if (passes) return false;
    e.report.failure = Failure::library;
    e.report.loaderLine = true;
    switch (check.problem) {
    case libraryFileTooShort:
        e.reason = "the library file is cut short: it holds " + std::to_string(check.present) +
                   " bytes, and what the loader maps reaches byte " + std::to_string(check.needed) +
                   "; the launcher refuses it, where the loader would die of SIGBUS";
        addFinding(e, Tag::libraryTruncated, e.reason, library);
        break;
    case libraryFileOtherFloatAbi: {
        char reason[128];
        describeLibraryFileCheck(&check, reason, sizeof reason);
        e.reason = std::string("the library is ") + reason +
                   ", so the loader would take it for a missing file; the launcher refuses it first";
        addFinding(e, Tag::libraryOtherFloatAbi, e.reason, library);
        break;
    }
    case libraryFileNotRegular:
        e.reason = "the library is not a regular file, and the launcher opens only a regular file";
        addFinding(e, Tag::libraryNotRegular, e.reason, library);
        break;
    case libraryFileOk:  // the check refuses no file with this verdict
        break;
    }
    noFallBack(e);
    return true;
}

// The first file of the need's name that the loader passed over for being another platform's, or null.
const PassedOver* otherPlatformFile(const Dependency& d) {
    for (const PassedOver& rejected : d.rejected) {
        if (rejected.why == PassedOver::Why::otherPlatform) return &rejected;
    }
    return nullptr;
}

// A path as the report shows it: one the loader opens relative to the working directory made whole.
std::string shownPath(const Explanation& e, const std::string& path) {
    return path.empty() || path[0] == '/' ? path : e.workingDir + "/" + path;
}

// For a need that is not found: a file of its name that lies where the
// library's run path or the needing object's own folder would have it, when
// the run path does not serve that object (a DT_RUNPATH serves its own
// object's needs alone). The file and the words that say so; empty when none.
std::pair<std::string, std::string> unreachedFile(const Explanation& e, const Dependency& d) {
    const DependencyGraph& g = e.dependencies;
    if (g.objects.empty() || g.library >= g.objects.size() || d.neededBy == g.objects[g.library].path) return {};
    const LoadedObject& library = g.objects[g.library];
    const std::string needer = baseName(d.neededBy);
    std::vector<std::pair<std::string, std::string>> places;  // a folder, and the words for it
    places.push_back({d.neededBy.substr(0, d.neededBy.rfind('/') + 1), "beside " + needer});
    // A DT_RPATH reaches the needs of what the library loads too; a DT_RUNPATH does not.
    if (library.object.runpath) {
        size_t start = 0;
        const std::string& text = *library.object.runpath;
        while (true) {
            const size_t colon = text.find(':', start);
            const std::optional<std::string> folder =
                expandTokens(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start),
                             &library.origin, e.loader.value_or(LoaderFacts{}));
            if (folder && !folder->empty()) places.push_back({*folder + "/", "in " + *folder});
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
    }
    for (const auto& [folder, words] : places) {
        const std::string candidate = folder + d.name;
        struct stat info;
        if (stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        return {candidate, candidate + " is there, " + words + ", but the run path of " + library.path +
                               " does not reach the needs of " + needer + ": a DT_RUNPATH serves the needs of its own "
                               "object alone"};
    }
    return {};
}

// A finding of the file alone about whether the loader would open the library.
bool aboutOpening(const Finding& f) {
    switch (f.tag) {
    case Tag::libraryNotFound:
    case Tag::libraryUnreadable:
    case Tag::libraryNotRegular:
    case Tag::libraryTruncated:
    case Tag::libraryNotElf:
    case Tag::libraryDamaged:
    case Tag::libraryWrongClass:
    case Tag::libraryWrongMachine:
    case Tag::libraryOtherFloatAbi:
    case Tag::libraryNotSharedObject:
    case Tag::libraryIsPie:
    case Tag::libraryBareName:
    case Tag::dependencyNotFound:
    case Tag::dependencyWrongClass:
    case Tag::dependencyUnusable:
    case Tag::symbolVersionMissing:
    case Tag::symbolUndefined:
    case Tag::newerFragmentBroken: return true;
    default: return false;
    }
}

bool has(const Explanation& e, bool (*which)(const Finding&)) {
    for (const Finding& f : e.findings) {
        if (which(f)) return true;
    }
    return false;
}

bool entryMissing(const Finding& f) { return f.tag == Tag::entryPointMissing; }

// A finding that says part of the load was not checked without running code.
bool notChecked(const Finding& f) { return f.tag == Tag::dependencyNotChecked || f.tag == Tag::symbolsNotChecked; }

// The library's needs, looked for as the loader looks; false when one of
// them would keep the loader from opening the library.
bool dependenciesFound(Explanation& e, const std::string& library) {
    DependencyQuery query = launcherQuery(e);
    query.libraryPath = library;
    e.dependencies = resolveDependencies(query);
    e.dependenciesResolved = true;
    bool found = true;
    for (const Dependency& d : e.dependencies.dependencies) {
        const std::string which = d.name + ", needed by " + d.neededBy;
        const std::string install = "install the " + std::string(osArchArg) + " build of the package that provides " +
                                    d.name + ", or ship it beside the library with $ORIGIN in the library's run path";
        switch (d.status) {
        case DependencyStatus::found: continue;
        case DependencyStatus::notChecked:
            addFinding(e, Tag::dependencyNotChecked, which + ", was not checked: " + d.reason, d.neededBy);
            continue;
        case DependencyStatus::notFound:
            if (const PassedOver* other = otherPlatformFile(d)) {
                addFinding(e, Tag::dependencyWrongClass, which + ", exists only for another platform: " + other->text(),
                           d.neededBy)
                    .fix = install;
            } else if (const auto [file, words] = unreachedFile(e, d); !file.empty()) {
                addFinding(e, Tag::dependencyNotFound, which + ", is not found: " + words, d.neededBy).fix =
                    "give " + baseName(d.neededBy) + " a run path of its own ($ORIGIN), or link " +
                    baseName(e.dependencies.objects[e.dependencies.library].path) +
                    " with --disable-new-dtags, whose DT_RPATH serves the needs of what it loads too";
            } else {
                addFinding(e, Tag::dependencyNotFound, which + ", is not found: " + d.reason, d.neededBy).fix = install;
            }
            break;
        case DependencyStatus::wrongObject: {
            Finding& unusable = addFinding(e, Tag::dependencyUnusable, which + ": " + d.reason, shownPath(e, d.path));
            unusable.fix = "reinstall the package that provides " + d.name + ", or remove the file that stands in its way";
            if (d.via == Via::ldLibraryPath && !d.path.empty() && d.path[0] != '/')
                unusable.fix = "remove the empty entry from LD_LIBRARY_PATH, which stands for the working directory, or "
                               "the file " + shownPath(e, d.path);
            break;
        }
        }
        if (found) e.reason = "the loader would not open " + library + ": " + e.findings.back().message;
        found = false;
    }
    if (found) return true;
    e.report.failure = Failure::library;
    e.report.loaderLine = true;
    return false;
}

// The words for a name the loader would not find.
std::string undefinedWords(const BindingProblem& p) {
    std::string what = p.function ? "the function " : p.data ? "the data " : "the name ";
    std::string message = p.object + " needs " + what + p.name;
    if (!p.version.empty()) message += " (version " + p.version + (p.file.empty() ? "" : " of " + p.file) + ")";
    message += ", which no object the loader would load defines";
    message += p.bindNow ? "; the loader binds it when it opens the library, since " + p.why
                         : "; the loader binds it when it opens the library";
    if (p.more > 0) message += "; " + std::to_string(p.more) + (p.more == 1 ? " more name is" : " more names are") +
                               " missing too";
    return message;
}

// What the loader checks once it has every object: versions and the names
// bound at load; false when it would refuse the library for one of them.
// Executable stacks are warnings.
bool bindingsFound(Explanation& e, const std::string& library) {
    const char* bindNow = getenv("LD_BIND_NOW");
    const std::vector<BindingProblem> problems =
        checkBindings(e.dependencies, bindNow != nullptr && bindNow[0] != '\0');
    bool sound = true;
    for (const BindingProblem& p : problems) {
        switch (p.kind) {
        case BindingProblem::Kind::executableStack:
            addFinding(e, Tag::executableStack,
                       p.object + " asks for an executable stack: opening it makes the stack of the launcher's whole "
                       "process executable, and newer C libraries refuse to open such a library",
                       p.object);
            continue;
        case BindingProblem::Kind::notChecked:
            addFinding(e, Tag::symbolsNotChecked,
                       "the names that " + p.object + " needs were not checked: " + p.why +
                           (p.name.empty() ? "" : " (" + p.name + " is defined nowhere else)"),
                       p.object);
            continue;
        case BindingProblem::Kind::versionMissing: {
            const std::string defines = p.highest.empty() ? "which defines no version of that family"
                                                          : "which defines up to " + p.highest;
            Finding& f = addFinding(e, Tag::symbolVersionMissing,
                                    p.object + " needs " + p.name + " from " + p.file + " (" + p.provider + "), " +
                                        defines + ": it was built on a newer system",
                                    p.object);
            if (!p.highest.empty())
                f.fix = "build it on a system whose " + p.file + " is no newer than " + p.highest +
                        ", or ship a " + p.file + " that defines " + p.name + " beside it";
            break;
        }
        case BindingProblem::Kind::symbolUndefined: {
            Finding& f = addFinding(e, Tag::symbolUndefined, undefinedWords(p), p.object);
            if (p.name.compare(0, 2, "_Z") == 0)
                f.fix = "a C++ library needs libstdc++.so.6: link it with the C++ compiler, or with -lstdc++";
            break;
        }
        }
        if (sound) e.reason = "the loader would not open " + library + ": " + e.findings.back().message;
        sound = false;
    }
    if (sound) return true;
    e.report.failure = Failure::library;
    e.report.loaderLine = true;
    return false;
}

// The verdict before anything is opened: what the loader would make of the
// file, judged from its ELF facts.
void predictFromFile(Explanation& e, Observation& o) {
    Report& r = e.report;
    const std::string& library = *e.search.library;
    if (library.find('/') == std::string::npos) {
        r.failure = Failure::library;
        r.loaderLine = true;
        e.reason = "the library path " + library +
                   " holds no '/', so the loader would look for it in its own folders; without --load the doctor "
                   "takes it as not found";
        addFinding(e, Tag::libraryBareName,
                   "the library path " + library + " holds no '/', so the loader would look for it in its own folders",
                   library);
        return;
    }
    if (libraryFileRefused(e, o, library)) return;
    e.libraryElf = readElf(library, true);
    const ElfFacts& elf = *e.libraryElf;
    if (!elf.problem.empty()) {
        r.failure = Failure::library;
        r.loaderLine = true;
        e.reason = "the loader would not open " + library + ": " + elf.problem;
        addFinding(e, elf.problemTag, "the loader would not open the library: " + elf.problem, library).error =
            elf.error;
        noFallBack(e);
        return;
    }
    if (!dependenciesFound(e, library)) return;
    // Names and versions only once every object of the load is known.
    if (!has(e, notChecked) && !bindingsFound(e, library)) return;
    if (elf.symbolsListed) {
        const bool setArgs = elf.setInitialArgs.present && elf.setInitialArgs.defined && elf.setInitialArgs.visible;
        const bool run = elf.run.present && elf.run.defined && elf.run.visible;
        if (!setArgs || !run) {
            r.failure = Failure::entryPoint;
            e.reason = !setArgs ? "the library does not export setInitialArgs, so neither entry point would be called"
                                : "the library does not export run; setInitialArgs would be called first";
            addFinding(e, Tag::entryPointMissing, e.reason, library).fix = exportFix(!setArgs ? "setInitialArgs" : "run");
            return;
        }
        if (entryIsData(e)) {
            e.reason = dataEntryReason(e);
            addFinding(e, Tag::entryPointNotFunction, e.reason, library);
            return;
        }
    }
    e.reason = "the launch would reach run in " + library;
}

// Drops the findings of the file alone that the loader has contradicted, and says so.
void contradicted(Explanation& e, bool (*which)(const Finding&), const std::string& what) {
    std::string dropped;
    std::vector<Finding> kept;
    for (Finding& f : e.findings) {
        if (!which(f)) kept.push_back(std::move(f));
        else if (dropped.empty()) dropped = f.message;
    }
    e.findings = std::move(kept);
    addFinding(e, Tag::loadDisagrees, what + ", though its file alone suggested: " + dropped, *e.search.library);
}

// Drops the findings that the loader has answered, without a word: it looked for what was not checked.
void answered(Explanation& e) { std::erase_if(e.findings, notChecked); }

// With --load the loader's answer decides; what the file alone suggested and
// what the loader did must agree, and a disagreement is a finding of its own.
void judgeLoad(Explanation& e) {
    const bool predictedFailure = has(e, aboutOpening);
    const std::string& library = *e.search.library;
    // The file the loader opens decides as whom: for a bare name, the file the search finds.
    std::string ownerPath = library;
    if (library.find('/') == std::string::npos) {
        const Dependency found = lookUpLibrary(launcherQuery(e), library);
        ownerPath = found.status == DependencyStatus::found ? found.path : std::string();
    }
    loadInChild(e, ownerPath);
    Load& l = e.load;
    Report& r = e.report;
    if (!l.childError.empty()) {
        // The verdict stays the files' own.
        addFinding(e, Tag::loadNotChecked, "--load did not open " + library + ": " + l.childError, library);
        return;
    }
    r.failure = Failure::none;
    r.loaderLine = false;
    if (l.signal != 0) {
        r.endSignal = l.signal;
        e.reason = "the process that opened " + library + " died of " + signalName(l.signal) +
                   " (the loader mapping it, or a constructor): the launcher would die the same way, with no report";
        Finding& crashed = addFinding(e, Tag::loadCrashed, e.reason, library);
        if (predictedFailure) crashed.fix = "see the findings above: the launcher would die the same way";
        return;
    }
    if (l.exitStatus) {
        r.endStatus = *l.exitStatus;
        e.reason = "a constructor ended the process with status " + std::to_string(*l.exitStatus) + " while " +
                   library + " was opened: the launcher would end the same way, with status " +
                   std::to_string(*l.exitStatus) + " and no report";
        addFinding(e, Tag::loadEnded, e.reason, library);
        return;
    }
    if (l.hung) {
        r.failure = Failure::library;
        e.reason = "opening " + library + " did not end within " + std::to_string(e.loadSeconds) + " seconds";
        addFinding(e, Tag::loadHung, e.reason, library);
        return;
    }
    if (!l.opened) {
        r.failure = Failure::library;
        r.loaderLine = true;
        e.reason = "the loader did not open " + library + ": " + l.loaderText.value_or("");
        if (!predictedFailure) {
            addFinding(e, Tag::loadFailed, e.reason, library);
            // A needed library that was not checked is no claim that it would be found.
            if (!has(e, notChecked)) {
                addFinding(e, Tag::loadDisagrees,
                           "the library's file and its needed libraries looked sound, but the loader did not open it",
                           library);
            }
        }
        return;
    }
    answered(e);
    if (predictedFailure) contradicted(e, aboutOpening, "the loader opened the library");
    if (!l.setInitialArgs || !l.run) {
        r.failure = Failure::entryPoint;
        e.reason = !l.setInitialArgs
                       ? "the loader finds no setInitialArgs in the library, so neither entry point would be called"
                       : "the loader finds no run in the library; setInitialArgs would be called first";
        if (!has(e, entryMissing)) {
            addFinding(e, Tag::entryPointMissing, e.reason, library).fix =
                exportFix(!l.setInitialArgs ? "setInitialArgs" : "run");
        }
        return;
    }
    if (has(e, entryMissing)) contradicted(e, entryMissing, "the loader finds both entry points");
    e.reason = entryIsData(e) ? dataEntryReason(e) : "the launch would reach run in " + library;
}

}  // namespace

DependencyQuery launcherQuery(Explanation& e) {
    DependencyQuery query;
    query.elfClass = ownElfClass();
    query.machine = ownMachine();
    // The launcher's own needs are loaded before it opens anything, and its run path ends every chain.
    if (e.program.found) query.programPath = e.program.path;
    if (const char* path = getenv("LD_LIBRARY_PATH")) query.ldLibraryPath = path;
    // The loader says once where it looks, started as the helper in this environment.
    if (!e.loader) {
        std::vector<std::string> environment;
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) environment.push_back(*entry);
        e.loader = askLoader(helperPath(), {"--probe"}, environment);
    }
    query.loader = *e.loader;
    return query;
}

std::string signalName(int signal) {
    const char* abbreviation = sigabbrev_np(signal);
    return abbreviation != nullptr ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
}

void judgeLibrary(Explanation& e, Observation& o, bool load) {
    predictFromFile(e, o);
    if (load) judgeLoad(e);
}

void decideVerdict(Explanation& e) {
    bool error = false;
    for (const Finding& f : e.findings) {
        if (f.severity() == Severity::error) error = true;
    }
    // A launcher of another build has its finding, whose words are the reason.
    const auto otherBuild = std::find_if(e.findings.begin(), e.findings.end(),
                                         [](const Finding& f) { return f.tag == Tag::launcherOtherBuild; });
    const bool launchEnds = e.report.failure != Failure::none || e.report.endSignal != 0 || e.report.endStatus;
    if (otherBuild != e.findings.end()) {
        e.verdict = Verdict::cannotJudge;
        e.reason = otherBuild->message + "; " + otherBuild->fix;
    } else if (error || launchEnds) {
        e.verdict = Verdict::fail;
    } else if (has(e, notChecked)) {
        // What was not checked may fail the launch all the same: no verdict without --load.
        e.verdict = Verdict::cannotJudge;
        size_t count = static_cast<size_t>(std::count_if(e.findings.begin(), e.findings.end(), notChecked));
        e.reason = std::to_string(count) + (count == 1 ? " part" : " parts") + " of the library's load could not be " +
                   "checked without running code, so the doctor cannot judge the launch; --load opens the library "
                   "as the launcher would";
    } else {
        e.verdict = Verdict::ok;
    }
    e.verdictOk = e.verdict == Verdict::ok;
}

int exitStatus(const Explanation& e, bool warningsFail) {
    if (e.verdict == Verdict::cannotJudge) return 2;
    if (e.verdict == Verdict::fail) return 1;
    if (warningsFail) {
        for (const Finding& f : e.findings) {
            if (f.severity() == Severity::warning) return 1;
        }
    }
    return 0;
}

}  // namespace doctor
