// SPDX-License-Identifier: MIT
// Feeds arbitrary command lines and configuration vectors through the
// launcher's option steps: the look-up of --launcher.ini, and the step of the
// launch sequence that scans the configuration vector (when it was read) and
// the command line and merges them. Every result is checked against a plain
// model of the option rules, and the merged vector against its layout:
// null-terminated at its count, and made only of pointers to the input
// strings, none of them copied or changed.
//
// Input: entries separated by NUL bytes. An entry that is the single byte
// 0x1e ends the command line; the entries after it are the configuration
// vector, as a successful read would return it. Without that entry no
// configuration file was read.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "corvaneCommon.h"
#include "corvaneMain.h"

namespace {

const char vectorSeparator[] = "\x1e";

// An argument vector as the platform or the reader hands it over: an array
// of exactly count + 1 entries and a new string for each entry.
struct Vector {
    std::vector<std::string> texts;  // the entries' contents as received
    char** array = nullptr;          // count + 1 entries, the last one null
    int count = 0;
    char** original = nullptr;       // a copy of the array as received, for the checks

    void build() {
        count = static_cast<int>(texts.size());
        array = static_cast<char**>(malloc(sizeof(char*) * (texts.size() + 1)));
        original = static_cast<char**>(malloc(sizeof(char*) * (texts.size() + 1)));
        for (size_t i = 0; i < texts.size(); ++i) array[i] = strdup(texts[i].c_str());
        array[texts.size()] = nullptr;
        memcpy(original, array, sizeof(char*) * (texts.size() + 1));
    }
    void release() {
        for (size_t i = 0; i < texts.size(); ++i) free(original[i]);
        free(original);
        free(array);
    }
};

bool isOption(const char* entry, const char* option) {
    for (; *entry != '\0' && *option != '\0'; ++entry, ++option) {
        char a = *entry, b = *option;
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return *entry == *option;
}

// What the scans must leave behind.
struct Expected {
    char* name = nullptr;
    char* library = nullptr;
    int suppress = 0;
    char** vmArgs = nullptr;
};

// One scan by the option rules; returns the count the vector is cut to.
int modelScan(char** array, int count, Expected& expected) {
    for (int index = 0; index < count; ++index) {
        const char* entry = array[index];
        if (isOption(entry, "-vmargs")) {
            expected.vmArgs = &array[index + 1];
            return index;
        }
        if (isOption(entry, "-name")) {
            ++index;
            expected.name = array[index];
        } else if (isOption(entry, "--launcher.library")) {
            ++index;
            expected.library = array[index];
        } else if (isOption(entry, "--launcher.suppressErrors")) {
            expected.suppress = 1;
        }
    }
    return count;
}

void check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Vector command, config;
    bool configRead = false;
    const uint8_t* end = data + size;
    while (data < end) {
        const uint8_t* nul = static_cast<const uint8_t*>(memchr(data, 0, static_cast<size_t>(end - data)));
        const uint8_t* entryEnd = nul != nullptr ? nul : end;
        std::string text(reinterpret_cast<const char*>(data), static_cast<size_t>(entryEnd - data));
        data = nul != nullptr ? nul + 1 : end;
        if (!configRead && text == vectorSeparator) {
            configRead = true;
            continue;
        }
        (configRead ? config : command).texts.push_back(text);
    }
    // The launcher stands in a single empty entry for a received vector of count 0.
    if (command.texts.empty()) command.texts.push_back("");
    command.build();
    config.build();

    resetLauncherState();
    initialArgc = command.count;
    initialArgv = static_cast<char**>(malloc(sizeof(char*) * (command.count + 1)));
    memcpy(initialArgv, command.array, sizeof(char*) * (command.count + 1));

    // --launcher.ini: the first one among all entries but the last, on the vector as received.
    char* expectedIni = nullptr;
    for (int i = 0; i + 1 < command.count; ++i) {
        if (isOption(command.array[i], "--launcher.ini")) {
            expectedIni = command.array[i + 1];
            break;
        }
    }
    check(checkForIni(command.count, command.array) == expectedIni);

    Expected expected;
    int expectedConfigCount = config.count;
    if (configRead) expectedConfigCount = modelScan(config.original, config.count, expected);
    const int expectedCommandCount = modelScan(command.original, command.count, expected);

    int argc = command.count;
    char** argv = command.array;
    takeLauncherOptions(configRead ? 0 : -3, &config.count, config.array, &argc, &argv);
    check(config.count == expectedConfigCount);

    check(name == expected.name);
    check(corvaneLibrary == expected.library);
    check(suppressErrors == expected.suppress);
    // The VM arguments are a tail of one of the two arrays, at the same place as in the model.
    if (expected.vmArgs == nullptr) {
        check(userVMarg == nullptr);
    } else {
        const bool fromCommand = expected.vmArgs >= command.original && expected.vmArgs <= command.original + command.texts.size();
        char** base = fromCommand ? command.array : config.array;
        char** modelBase = fromCommand ? command.original : config.original;
        check(userVMarg == base + (expected.vmArgs - modelBase));
    }
    // Each scanned array ends at its new count and keeps its entries before it.
    for (Vector* vector : {&command, &config}) {
        const int count = vector == &command ? expectedCommandCount : config.count;
        check(vector->array[count] == nullptr);
        for (int i = 0; i < count; ++i) check(vector->array[i] == vector->original[i]);
    }

    char** merged = nullptr;
    if (config.count > 0) {
        merged = argv;
        check(merged != command.array && merged != config.array);
        // A command line cut to nothing by a leading -vmargs still gives the
        // merged vector its program entry, the first entry as received.
        const int commandPart = expectedCommandCount > 0 ? expectedCommandCount : 1;
        check(argc == config.count + commandPart);
        check(merged[argc] == nullptr);
        check(merged[0] == command.original[0]);
        for (int i = 0; i < config.count; ++i) check(merged[1 + i] == config.original[i]);
        for (int i = 1; i < expectedCommandCount; ++i) check(merged[config.count + i] == command.original[i]);
    } else {
        // Nothing to merge: run receives the scanned command line itself.
        check(argv == command.array && argc == expectedCommandCount);
    }

    // No string was copied into the results or changed in place.
    std::set<const char*> inputs;
    for (Vector* vector : {&command, &config}) {
        for (size_t i = 0; i < vector->texts.size(); ++i) {
            inputs.insert(vector->original[i]);
            check(vector->texts[i] == vector->original[i]);
        }
    }
    if (merged != nullptr) {
        for (char** entry = merged; *entry != nullptr; ++entry) check(inputs.count(*entry) == 1);
    }
    check(name == nullptr || inputs.count(name) == 1);
    check(corvaneLibrary == nullptr || inputs.count(corvaneLibrary) == 1);

    free(merged);
    free(initialArgv);
    resetLauncherState();
    command.release();
    config.release();
    return 0;
}
