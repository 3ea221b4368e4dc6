// SPDX-License-Identifier: MIT
// What the dynamic loader itself says about its search, for the dependency
// resolver: the subfolders it tries below every folder it searches (the
// glibc-hwcaps ones this processor supports, then the legacy ones: tls, the
// platform's, the processor features'), in its order, and what the tokens
// $LIB and $PLATFORM stand for. None of it is written down here: a program
// of this platform is started with LD_DEBUG=libs and an LD_LIBRARY_PATH of
// marker folders, and the loader's own account of where it looks for that
// program's C library gives it all.
#ifndef CORVANE_DOCTOR_LOADER_FACTS_H
#define CORVANE_DOCTOR_LOADER_FACTS_H

#include <optional>
#include <string>
#include <vector>

namespace doctor {

struct LoaderFacts {
    std::vector<std::string> subfolders{""};  // tried below every search folder, in order; "" is the folder itself
    std::optional<std::string> lib{};         // what $LIB stands for; nullopt when the loader expands it to nothing
    std::optional<std::string> platform{};    // what $PLATFORM stands for; nullopt likewise
    std::string error{};                      // why the loader could not be asked; empty when it answered
};

// The LD_LIBRARY_PATH of the probe: a marker folder alone, one with $LIB
// and one with $PLATFORM, none of which exists.
extern const char* const loaderProbePath;

// Pure: the facts from the loader's LD_DEBUG=libs output for a start with
// loaderProbePath as LD_LIBRARY_PATH; an error when it holds no search of it.
LoaderFacts parseLoaderSearch(const std::string& debugOutput);

// Starts program (a program of the platform that needs the C library and
// ends at once) with environment, less LD_PRELOAD, LD_AUDIT and
// LD_DEBUG_OUTPUT, and with LD_DEBUG=libs and the probe's LD_LIBRARY_PATH,
// and reads the loader's answer. Nothing but the program and its C library
// is loaded; the program gets no argument but its name and arguments.
LoaderFacts askLoader(const std::string& program, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment);

}  // namespace doctor

#endif
