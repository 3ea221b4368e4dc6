// SPDX-License-Identifier: MIT
// What the loader checks once it has found every object of a library's
// load, and before it runs any of their code: each version that an object
// requires of a needed library (DT_VERNEED) among the versions that library
// defines (DT_VERDEF), and each name that it binds when it opens the library
// (every relocation of DT_REL and DT_RELA, the functions of DT_JMPREL too
// when the object or the environment asks for binding now) among the
// definitions of the objects in the lookup scope: the program and what it
// loaded, then the library and what it needs. A lazily bound function that
// nobody defines is no failure until it is called, as the loader has it.
// The tables are read through the dynamic section and the segments, as the
// loader reads them; every offset and count is checked against the file.
#ifndef CORVANE_DOCTOR_SYMBOLS_H
#define CORVANE_DOCTOR_SYMBOLS_H

#include <string>
#include <vector>

#include "dependencies.h"

namespace doctor {

// One thing the loader would refuse, or warn of, in a library's load.
struct BindingProblem {
    enum class Kind {
        versionMissing,   // a required version that the needed library does not define
        symbolUndefined,  // a name bound at load that no object in the scope defines
        notChecked,       // an object's tables could not be read, so its names were not checked
        executableStack,  // an object that asks for an executable stack
    };
    Kind kind = Kind::symbolUndefined;
    std::string object{};    // the path of the object it concerns
    std::string name{};      // the name or the version
    std::string file{};      // the needed library's name (DT_VERNEED's file), for a version or a versioned name
    std::string version{};   // a name's version, when it has one
    std::string provider{};  // for a version: the path of the library that lacks it
    std::string highest{};   // for a version: the highest of its family that the library defines; "" for none
    bool function = false;   // the name is a function's
    bool data = false;       // the name is data's
    bool bindNow = false;    // it is a function bound at load because the object or the environment asks for it
    std::string why{};       // for notChecked: why; for symbolUndefined with bindNow: what asks for it
    size_t more = 0;         // for symbolUndefined: how many more names of the object no object defines
};

// Pure: the highest version of the family of version ("GLIBC_" of
// "GLIBC_2.99": all before its last '_', and it) among names, by the numbers
// between the dots; "" when none of names is of that family.
std::string highestOfFamily(const std::vector<std::string>& names, const std::string& version);

// Checks every object of the graph from its library on. environmentBindNow:
// LD_BIND_NOW is set to a non-empty value.
std::vector<BindingProblem> checkBindings(const DependencyGraph& graph, bool environmentBindNow);

}  // namespace doctor

#endif
