// SPDX-License-Identifier: MIT
// The doctor's launch observer: the launch sequence tells it as each step
// begins, and the launcher's functions call it at each thing they try; it
// keeps what they report, and what each step left for the next, in the
// explanation of its context. The phase of the context says which step is
// under way, so that a report from a function that more than one step calls
// lands with its step.
#include <string>

#include "corvaneCommon.h"
#include "corvaneMain.h"
#include "doctor.h"

namespace doctor {

namespace {

// Records a launch while it runs: observerFor hands out the callbacks with the address of an
// Observation, and this cast turns that address back into it, so the context has to be that very
// object. A callback drops a report from another phase and otherwise writes into the Explanation
// the Observation points to. Order matters between some of them: onPathEntry leaves the entry that
// the next onFileTest takes, onSearchStarted opens the search that onSearchEntry fills, and
// onConfigLine builds the table by which onOptionTaken finds a line.
Observation& of(void* context) { return *static_cast<Observation*>(context); }

// Built from the given length, so a NUL inside a configuration line is kept and the report can
// show what follows it.
std::string text(const char* s, size_t length) { return std::string(s, length); }

// A launch step begins: the reports that follow are its own, and what the
// steps before it left, which later steps change in place, is kept.
void onLaunchStep(void* context, LaunchStep step, const LaunchValues* values) {
    Observation& o = of(context);
    Explanation& e = *o.explanation;
    switch (step) {
    case LaunchStep::program:
        e.program.entry = values->argv[0];
        o.phase = Phase::program;
        return;
    case LaunchStep::configuration:
        if (programPath != nullptr) {
            e.program.path = programPath;
            e.program.entryReplaced = values->argv[0] == programPath;
        }
        // Which entry named the file, by the look for --launcher.ini that the reader is about to make.
        if (const char* iniFile = checkForIni(values->argc, values->argv)) {
            for (int i = 0; i + 1 < values->argc; ++i) {
                if (values->argv[i + 1] == iniFile) {
                    e.configuration.namedAt = i;
                    break;
                }
            }
        }
        o.phase = Phase::configuration;
        return;
    case LaunchStep::options:
        // The configuration vector as read: its scan cuts it at -vmargs.
        e.configuration.status = values->configStatus;
        if (values->configStatus == 0) {
            e.configuration.arguments = vectorOf(values->configArgc, values->configArgv);
            o.fileStrings.assign(values->configArgv, values->configArgv + values->configArgc);
        }
        o.configVector = values->configArgv;
        o.phase = Phase::options;
        return;
    case LaunchStep::identity:
        o.phase = Phase::none;
        return;
    case LaunchStep::library:
        if (corvaneLibrary != nullptr) e.search.given = std::string(corvaneLibrary);
        o.phase = Phase::library;
        return;
    }
}

void onPathEntry(void* context, const char* entry, size_t length) {
    Observation& o = of(context);
    if (o.phase == Phase::program) o.pendingPathEntry = text(entry, length);
}

void onFileTest(void* context, const char* candidate, int error, mode_t mode, bool passed) {
    Observation& o = of(context);
    if (o.phase != Phase::program) return;
    Candidate c;
    c.pathEntry = o.pendingPathEntry;
    // Taken once: a later test with no PATH entry reported before it must not inherit this one.
    o.pendingPathEntry.reset();
    c.path = candidate;
    c.error = error;
    c.mode = mode;
    c.passed = passed;
    Program& program = o.explanation->program;
    program.candidates.push_back(std::move(c));
    if (passed) program.found = true;
}

void onResolved(void* context, const char*, const char* canonical, int error) {
    Observation& o = of(context);
    if (o.phase != Phase::program) return;
    Program& program = o.explanation->program;
    program.resolveTried = true;
    if (canonical != nullptr) program.canonical = std::string(canonical);
    program.resolveError = canonical != nullptr ? 0 : error;
}

void onConfigFile(void* context, const char* file, int openError, int readError) {
    Observation& o = of(context);
    if (o.phase != Phase::configuration) return;
    Configuration& config = o.explanation->configuration;
    config.file = file;
    config.openError = openError;
    config.readError = readError;
}

void onConfigLine(void* context, const char* line, size_t length, ConfigLineKind kind, size_t kept) {
    Observation& o = of(context);
    if (o.phase != Phase::configuration) return;
    Configuration& config = o.explanation->configuration;
    ConfigLine l;
    l.number = static_cast<int>(config.lines.size()) + 1;
    l.text = text(line, length);
    l.kind = kind;
    l.kept = kept;
    if (kind == ConfigLineKind::argument) {
        // argumentLine maps an argument's index to its line: a comment, then two arguments, gives
        // {2, 3}, and the second argument stores index 1 here.
        l.argument = static_cast<int>(config.argumentLine.size());
        config.argumentLine.push_back(l.number);
    }
    config.lines.push_back(std::move(l));
}

void onOptionTaken(void* context, const char* option, char** vector, int index, const char* value) {
    Observation& o = of(context);
    if (o.phase != Phase::options) return;
    OptionUse use;
    use.option = option;
    use.spelt = vector[index] != nullptr ? vector[index] : option;
    // The vector is recognised by its address, not its content, so configVector must be the same
    // pointer the launcher passes on.
    const bool fromFile = vector == o.configVector;
    use.from.fromFile = fromFile;
    const std::vector<int>& lines = o.explanation->configuration.argumentLine;
    if (fromFile) use.from.position = index < static_cast<int>(lines.size()) ? lines[index] : 0;
    else use.from.position = index;
    if (value != nullptr) use.value = std::string(value);
    o.explanation->options.uses.push_back(std::move(use));
}

void onPathCandidate(void* context, const char* candidate, int error) {
    Observation& o = of(context);
    if (o.phase != Phase::library) return;
    o.explanation->search.candidates.push_back({candidate, error});
}

void onSearchStarted(void* context, const char* dir, const char* prefix, int error) {
    Observation& o = of(context);
    if (o.phase != Phase::library) return;
    Search s;
    s.dir = dir;
    s.prefix = prefix;
    s.error = error;
    o.explanation->search.searches.push_back(std::move(s));
}

void onSearchEntry(void* context, const char* name, EntryVerdict verdict, int folder) {
    Observation& o = of(context);
    std::vector<Search>& searches = o.explanation->search.searches;
    // Without a started search there is nothing to add to, and back() on an empty vector is
    // undefined.
    if (o.phase != Phase::library || searches.empty()) return;
    SearchEntry entry;
    entry.name = name;
    entry.verdict = verdict;
    entry.folder = folder;
    searches.back().entries.push_back(std::move(entry));
}

// The library file check's line, which loadLibrary gives the observer; the
// toolkit's libraries report through onToolkitLibrary, and the companion
// library is opened by the helper, which keeps the loader's text itself.
void onLoaderText(void* context, const char*, const char* loaderText) {
    Observation& o = of(context);
    if (o.phase == Phase::fileCheck) o.explanation->fileCheck = std::string(loaderText);
}

void onToolkitLibrary(void* context, const char* file, const char* failure) {
    Observation& o = of(context);
    if (o.phase != Phase::toolkit) return;
    ToolkitLibrary library{file, std::nullopt};
    if (failure != nullptr) library.failure = std::string(failure);
    o.explanation->report.toolkitLibraries.push_back(std::move(library));
}

void onToolkitName(void* context, const char* file, const char* name) {
    Observation& o = of(context);
    if (o.phase != Phase::toolkit) return;
    o.explanation->report.missingName = std::string(name);
    o.explanation->report.missingNameFile = file;
}

}  // namespace

LaunchObserver observerFor(Observation& observation) {
    return LaunchObserver{
        &observation,  onLaunchStep,    onPathEntry,     onFileTest,    onResolved,   onConfigFile,     onConfigLine,
        onOptionTaken, onPathCandidate, onSearchStarted, onSearchEntry, onLoaderText, onToolkitLibrary, onToolkitName,
    };
}

}  // namespace doctor
