// SPDX-License-Identifier: MIT
// What the located library would do, and the verdict. The library is first
// judged from its file alone (nothing of it runs); with --load it is then
// opened for real in a child, and the loader's answer decides. Each fault
// becomes a finding with a fix; the verdict is "fail" when any finding is an
// error, and "cannot judge" when LAUNCHER is another build's program.
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "corvaneCommon.h"
#include "corvaneLibraryFile.h"
#include "corvaneMain.h"
#include "doctor.h"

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
            } else {
                addFinding(e, Tag::dependencyNotFound, which + ", is not found: " + d.reason, d.neededBy).fix = install;
            }
            break;
        case DependencyStatus::wrongObject:
            addFinding(e, Tag::dependencyUnusable, which + ": " + d.reason, d.path).fix =
                "reinstall the package that provides " + d.name;
            break;
        }
        if (found) e.reason = "the loader would not open " + library + ": " + e.findings.back().message;
        found = false;
    }
    if (found) return true;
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
    size_t unchecked = 0;
    for (const Dependency& d : e.dependencies.dependencies) unchecked += d.status == DependencyStatus::notChecked ? 1 : 0;
    if (unchecked > 0) {
        e.reason += ", but " + std::to_string(unchecked) + (unchecked == 1 ? " needed library was" : " needed libraries were") +
                    " not checked, so the verdict does not cover " + (unchecked == 1 ? "it" : "them");
    }
}

// A finding of the file alone about whether the loader would open the library.
bool aboutOpening(const Finding& f) {
    switch (f.tag) {
    case Tag::libraryNotFound:
    case Tag::libraryUnreadable:
    case Tag::libraryNotRegular:
    case Tag::libraryTruncated:
    case Tag::libraryOtherFloatAbi:
    case Tag::libraryNotElf:
    case Tag::libraryDamaged:
    case Tag::libraryWrongClass:
    case Tag::libraryWrongMachine:
    case Tag::libraryNotSharedObject:
    case Tag::libraryIsPie:
    case Tag::libraryBareName:
    case Tag::dependencyNotFound:
    case Tag::dependencyWrongClass:
    case Tag::dependencyUnusable:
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

bool notChecked(const Finding& f) { return f.tag == Tag::dependencyNotChecked; }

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

// With --load the loader's answer decides; what the file alone suggested and
// what the loader did must agree, and a disagreement is a finding of its own.
void judgeLoad(Explanation& e, Observation& o) {
    const bool predictedFailure = has(e, aboutOpening);
    loadInChild(e, o);
    Load& l = e.load;
    Report& r = e.report;
    const std::string& library = *e.search.library;
    r.failure = Failure::none;
    r.loaderLine = false;
    if (!l.childError.empty() || l.hung || l.signal != 0) {
        r.failure = Failure::library;
        if (l.signal != 0) {
            e.reason = "the loader died of " + signalName(l.signal) + " while mapping " + library +
                       " or running its constructors";
            Finding& crashed = addFinding(e, Tag::loadCrashed, e.reason, library);
            if (predictedFailure) crashed.fix = "see the findings above: the launcher would die the same way";
        } else if (l.hung) {
            e.reason = "opening " + library + " did not end within the doctor's time limit";
            addFinding(e, Tag::loadHung, e.reason, library);
        } else {
            e.reason = "the doctor could not open " + library + " in a child: " + l.childError;
            addFinding(e, Tag::loadFailed, e.reason, library).fix = "run the doctor again with --load";
        }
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

DependencyQuery launcherQuery(const Explanation& e) {
    DependencyQuery query;
    query.elfClass = ownElfClass();
    query.machine = ownMachine();
    // The launcher's own needs are loaded before it opens anything, and its run path ends every chain.
    if (e.program.found) query.programPath = e.program.path;
    if (const char* path = getenv("LD_LIBRARY_PATH")) query.ldLibraryPath = path;
    return query;
}

std::string signalName(int signal) {
    const char* abbreviation = sigabbrev_np(signal);
    return abbreviation != nullptr ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
}

void judgeLibrary(Explanation& e, Observation& o, bool load) {
    predictFromFile(e, o);
    if (load) judgeLoad(e, o);
}

void decideVerdict(Explanation& e) {
    bool error = false;
    for (const Finding& f : e.findings) {
        if (f.severity() == Severity::error) error = true;
    }
    const ElfFacts* launcher = e.program.elf ? &*e.program.elf : nullptr;
    if (launcher != nullptr && launcher->elf && (launcher->elfClass != ownElfClass() || launcher->machine != ownMachine())) {
        e.verdict = Verdict::cannotJudge;
    } else {
        e.verdict = error || e.report.failure != Failure::none ? Verdict::fail : Verdict::ok;
    }
    e.verdictOk = e.verdict == Verdict::ok;
    if (e.verdict != Verdict::cannotJudge) return;
    for (const Finding& f : e.findings) {
        if (f.tag == Tag::launcherOtherBuild) e.reason = f.message + "; " + f.fix;
    }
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
