// SPDX-License-Identifier: MIT
// Runs loadGtk once in a fresh process and prints what became of the record
// gtk, for the binding tests that start it with a chosen LD_LIBRARY_PATH. With
// the argument "stale", every pointer member first gets a marker address, as
// if an earlier attempt had bound it, so that the test sees what a new attempt
// leaves of it. Output, one item a line:
//   result <loadGtk's result>
//   not_initialized <value>
//   <member> null | <member> <file name of the defining library> <symbol at that address>
#include <dlfcn.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "corvaneCommon.h"
#include "corvaneGtk.h"

namespace {

struct Member {
    const char* name;  // the member, named after its symbol
    size_t offset;     // its place in GTK_PTRS
};

// Every pointer member: the bound ones from the list of bound names, and
// g_object_new, which no table fills.
#define TOOLKIT_NAME(file, member) {#member, offsetof(GTK_PTRS, member)},
const Member members[] = {
#include "toolkitNames.inc"
    {"g_object_new", offsetof(GTK_PTRS, g_object_new)},
};
#undef TOOLKIT_NAME

void* readMember(const Member& m) {
    void* value;
    memcpy(&value, reinterpret_cast<const char*>(&gtk) + m.offset, sizeof value);
    return value;
}

void writeMember(const Member& m, void* value) {
    memcpy(reinterpret_cast<char*>(&gtk) + m.offset, &value, sizeof value);
}

int staleMarker;  // its address stands for a symbol bound by an earlier attempt

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "stale") == 0) {
        for (const Member& m : members) writeMember(m, &staleMarker);
    }

    int result = loadGtk();
    printf("result %d\n", result);
    printf("not_initialized %d\n", gtk.not_initialized);
    for (const Member& m : members) {
        void* value = readMember(m);
        Dl_info info;
        if (value == nullptr) {
            printf("%s null\n", m.name);
        } else if (value == &staleMarker) {
            printf("%s stale\n", m.name);
        } else if (dladdr(value, &info) != 0 && info.dli_fname != nullptr && info.dli_sname != nullptr) {
            const char* slash = strrchr(info.dli_fname, '/');
            printf("%s %s %s\n", m.name, slash != nullptr ? slash + 1 : info.dli_fname, info.dli_sname);
        } else {
            printf("%s unknown\n", m.name);
        }
    }
    return 0;
}
