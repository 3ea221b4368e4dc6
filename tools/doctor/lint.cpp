// SPDX-License-Identifier: MIT
// The lint of the configuration file: each line read with what the reader
// and the option scan made of it, and a finding for a line that does not do
// what it seems to. Warnings are for lines that are probably not what the
// author meant; what is merely worth knowing (VM arguments, an option that
// the command line overrides) is info, so that a stock file draws no warning.
#include <string>

#include "corvaneMain.h"
#include "doctor.h"

namespace doctor {

namespace {

bool namesLauncherOption(const std::string& s) {
    for (const char* option : launcherOptions) {
        if (isLauncherOption(s.c_str(), option)) return true;
    }
    return false;
}

std::string lineList(const std::vector<int>& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += ", ";
        out += std::to_string(lines[i]);
    }
    return out;
}

// An option-like line with a blank that is not part of a "-name=value" value:
// "-Xmx1g -Xms1g" looks like two arguments, "--greeting=Hello there" does not.
bool looksLikeTwoArguments(const std::string& argument) {
    if (argument.empty() || argument[0] != '-') return false;
    const size_t blank = argument.find_first_of(" \t");
    if (blank == std::string::npos) return false;
    return argument.find('=') > blank;
}

struct LineLint {
    Explanation& e;
    std::string where(const ConfigLine& line) const {
        return e.configuration.file + ":" + std::to_string(line.number);
    }
    Finding& add(const ConfigLine& line, Tag tag, std::string message) {
        return addFinding(e, tag, std::move(message), where(line));
    }
};

void lintByteOrderMark(LineLint& l, const ConfigLine& first) {
    if (!startsWith(first.text, "\xEF\xBB\xBF")) return;
    std::string message = "the file starts with a byte-order mark, which becomes part of the first argument";
    const std::string rest = first.text.substr(3);
    if (!rest.empty() && rest[0] == '#') {
        message += ": this comment is read as an argument";
    } else if (first.kind == ConfigLineKind::argument && namesLauncherOption(rest.substr(0, first.kept - 3))) {
        message += ": it is not taken for the option " + rest.substr(0, first.kept - 3);
    }
    l.add(first, Tag::iniByteOrderMark, message);
}

// What the launcher does with each argument line by itself.
void lintLine(LineLint& l, const ConfigLine& line) {
    const size_t nul = line.text.find('\0');
    if (nul != std::string::npos) {
        l.add(line, Tag::iniNulByte, "a NUL byte at column " + std::to_string(nul + 1) + ": the rest of the line is dropped");
    }
    if (line.kind != ConfigLineKind::argument) return;
    const std::string argument = line.text.substr(0, line.kept);
    size_t blanks = 0;
    while (blanks < argument.size() && (argument[blanks] == ' ' || argument[blanks] == '\t')) ++blanks;
    if (blanks > 0) {
        std::string message = "leading blanks are kept: the argument starts with " + std::to_string(blanks) +
                              (blanks == 1 ? " blank" : " blanks");
        if (namesLauncherOption(argument.substr(blanks))) message += ", so it is not the option " + argument.substr(blanks);
        l.add(line, Tag::iniLeadingBlanks, message);
    }
    if (looksLikeTwoArguments(argument)) {
        l.add(line, Tag::iniTwoArguments, "looks like two arguments, but lines are never split: this is one argument");
    }
    if (isLauncherOption(argument.c_str(), iniOption)) {
        l.add(line, Tag::iniLauncherIni,
              "--launcher.ini has no effect in the file: only the command line names the configuration file");
    }
}

// The lines after the file's -vmargs (at line fileVmargs) are VM arguments,
// unless the command line's own -vmargs drops them.
void lintVmArguments(LineLint& l, int fileVmargs, int commandVmargs) {
    const Configuration& c = l.e.configuration;
    std::vector<int> after;
    for (const ConfigLine& line : c.lines) {
        if (line.number <= fileVmargs || line.kind != ConfigLineKind::argument) continue;
        after.push_back(line.number);
        if (commandVmargs < 0 && namesLauncherOption(line.text.substr(0, line.kept))) {
            l.add(line, Tag::iniOptionAfterVmargs,
                  "after the file's -vmargs (line " + std::to_string(fileVmargs) +
                      "): a VM argument, so this launcher option has no effect");
        }
    }
    if (after.empty()) return;
    const ConfigLine& vmargsLine = c.lines[static_cast<size_t>(fileVmargs - 1)];
    if (commandVmargs >= 0) {
        l.add(vmargsLine, Tag::vmargsOverridden,
              "the command line's -vmargs (entry " + std::to_string(commandVmargs) +
                  ") overrides it: the file's VM arguments (lines " + lineList(after) + ") are dropped");
    } else {
        l.add(vmargsLine, Tag::iniVmArguments,
              std::string(after.size() == 1 ? "line " : "lines ") + lineList(after) +
                  " after -vmargs are VM arguments: run receives them apart from its argument vector");
    }
}

// The command line's scan comes second, so its last use of an option is the
// one that counts; for -vmargs the first, where its scan stops.
std::vector<const OptionUse*> commandLineUses(const Options& o) {
    std::vector<const OptionUse*> uses;
    for (const OptionUse& use : o.uses) {
        if (use.from.fromFile) continue;
        bool known = false;
        for (const OptionUse*& seen : uses) {
            if (seen->option == use.option) {
                known = true;
                if (use.option != vmargsOption) seen = &use;
            }
        }
        if (!known) uses.push_back(&use);
    }
    return uses;
}

// What the option scan made of the file's options.
void lintOptions(LineLint& l) {
    const Configuration& c = l.e.configuration;
    const std::vector<const OptionUse*> commandLine = commandLineUses(l.e.options);
    for (const OptionUse& use : l.e.options.uses) {
        if (!use.from.fromFile) continue;
        const ConfigLine& line = c.lines[static_cast<size_t>(use.from.position - 1)];
        const bool takesValue = use.option == nameOption || use.option == libraryOption;
        if (takesValue && !use.value) {
            l.add(line, Tag::iniOptionWithoutValue, use.option + " on the last line has no value line: it clears the value")
                .fix = "put " + use.option + "'s value on the line after it, or remove the line";
        } else if (takesValue && namesLauncherOption(*use.value)) {
            l.add(line, Tag::iniValueIsOption,
                  "the next line, " + *use.value + ", is taken as " + use.option + "'s value, not as an option")
                .fix = "put " + use.option + "'s value on the line after it";
        }
        if (use.option == suppressErrorsOption || use.option == vmargsOption) continue;
        for (const OptionUse* later : commandLine) {
            if (later->option != use.option) continue;
            l.add(line, Tag::optionOverridden,
                  "the command line's " + later->spelt + " (entry " + std::to_string(later->from.position) +
                      ") overrides it");
        }
    }
}

}  // namespace

void lint(Explanation& e) {
    const Configuration& c = e.configuration;
    if (c.lines.empty()) return;
    LineLint l{e};
    lintByteOrderMark(l, c.lines.front());
    for (const ConfigLine& line : c.lines) {
        if (line.kind == ConfigLineKind::comment || line.kind == ConfigLineKind::empty) continue;
        lintLine(l, line);
    }
    int fileVmargs = -1, commandVmargs = -1;
    for (const OptionUse& use : e.options.uses) {
        if (use.option != vmargsOption) continue;
        if (use.from.fromFile) fileVmargs = use.from.position;
        else commandVmargs = use.from.position;
    }
    if (fileVmargs > 0) lintVmArguments(l, fileVmargs, commandVmargs);
    lintOptions(l);
}

}  // namespace doctor
