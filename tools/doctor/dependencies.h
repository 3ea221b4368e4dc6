// SPDX-License-Identifier: MIT
// The libraries a library needs, found the way the dynamic loader finds them
// but without running any code: each DT_NEEDED entry of the library, and of
// what it needs in turn, is looked for in the run paths, LD_LIBRARY_PATH, the
// loader's cache and the platform's folders, in the loader's order, and each
// candidate is judged as the loader judges it. Files are only read, never
// mapped or opened as libraries. The answer is the graph of what the loader
// would load, so that later checks can read each object of it.
#ifndef CORVANE_DOCTOR_DEPENDENCIES_H
#define CORVANE_DOCTOR_DEPENDENCIES_H

#include <stddef.h>

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "loaderFacts.h"

struct CorvanePlatform;

namespace doctor {

// The platform table's row of this class and machine (corvanePlatform.h), or null.
const CorvanePlatform* findPlatform(int elfClass, int machine);
// The table's word for a machine ("x86", "arm", ...), or "machine N" for one the launcher is not built for.
std::string machineName(int machine);
// "x86 (32-bit)", "x86_64 (64-bit)" and the like, for a class and machine.
std::string describePlatform(int elfClass, int machine);

struct DependencyQuery {
    int elfClass = 0;                            // ELFCLASS32 or ELFCLASS64 of the process that loads the library
    int machine = 0;                             // its e_machine
    std::string libraryPath;                     // the library the process opens, as it opens it
    std::string programPath;                     // the program that opens it with dlopen; empty: none. Its own
                                                 // needs are loaded before the library, and its DT_RPATH ends
                                                 // every chain of run paths
    std::string ldLibraryPath;                   // the process's LD_LIBRARY_PATH; empty when unset
    std::string cachePath = "/etc/ld.so.cache";  // the loader's cache; a file that cannot be read is no cache
    std::vector<std::string> defaultFolders;     // the loader's own folders; empty: the platform's
    LoaderFacts loader;                          // the subfolders and tokens the loader itself gave; by default
                                                 // none and unknown
};

enum class DependencyStatus {
    found,       // a file the loader takes
    notFound,    // no file of that name anywhere the loader looks
    notChecked,  // the search depends on what only the running loader knows
    wrongObject  // the loader reaches a file it refuses, and gives up there
};

// How the loader found a need.
enum class Via {
    none,           // it did not
    path,           // the name is a path
    rpath,          // a DT_RPATH entry of the needing object or of one that loaded it
    ldLibraryPath,  // an entry of LD_LIBRARY_PATH
    runpath,        // a DT_RUNPATH entry of the needing object
    cache,          // the loader's cache
    defaultFolder,  // one of the loader's own folders
    program,        // an object loaded with the program already
    loader,         // the dynamic loader itself
};

// A file of the name that the loader passes over on its way, going on to look further.
struct PassedOver {
    enum class Why {
        otherPlatform,  // an object of another ELF class or machine
        cannotOpen,     // it may not be examined or read
        featureEntry,   // a cache entry for particular processor features, which only the running loader weighs
        ruledOut,       // a cache entry in one of the loader's own folders, which -z nodefaultlib rules out
    };
    std::string path;
    Why why = Why::otherPlatform;
    std::string words;  // why, in a sentence part
    std::string text() const { return path + ": " + words; }
};

// A folder the loader looks in for a need, as it would open the name there.
struct SearchedFolder {
    std::string folder;  // the entry with its tokens expanded, without trailing '/'; "" for the working directory
    Via via = Via::none; // which list it comes from: rpath, LD_LIBRARY_PATH, runpath or the loader's own folders
    std::string whose;   // for a run path, " of " and the object whose run path it is; else empty
};

struct Dependency {
    std::string name{};                  // the DT_NEEDED entry as written
    std::string neededBy{};              // the path of the object whose entry it is
    int depth = 1;                      // 1 for what the library needs itself, 2 for what those need, ...
    DependencyStatus status = DependencyStatus::notFound;
    std::string path{};                  // the file found, or the file refused for wrongObject
    Via via = Via::none;                 // how it was found, or the refused file reached
    std::string reason{};                // for any status but found: why, in a sentence part
    std::vector<PassedOver> rejected{};  // candidates passed over on the way, in order
    std::vector<SearchedFolder> folders{};  // every folder looked in, in order; the one that holds it last when
                                            // it was found in a folder
};

// A loadable segment: where its bytes lie in memory and in the file.
struct Segment {
    uint64_t address = 0;  // p_vaddr
    uint64_t offset = 0;   // p_offset
    uint64_t size = 0;     // p_filesz
};

// Where the dynamic section says the tables that the loader binds with lie,
// as addresses; 0 for a table the object does not have.
struct DynamicTables {
    uint64_t symbols = 0;         // DT_SYMTAB
    uint64_t strings = 0;         // DT_STRTAB
    uint64_t stringsSize = 0;     // DT_STRSZ
    uint64_t hash = 0;            // DT_HASH, which gives the number of symbols
    uint64_t gnuHash = 0;         // DT_GNU_HASH, which gives it too
    uint64_t versions = 0;        // DT_VERSYM: each symbol's version index
    uint64_t needed = 0;          // DT_VERNEED
    uint64_t neededCount = 0;     // DT_VERNEEDNUM
    uint64_t defined = 0;         // DT_VERDEF
    uint64_t definedCount = 0;    // DT_VERDEFNUM
    uint64_t rel = 0;             // DT_REL, bound when the object is loaded
    uint64_t relSize = 0;         // DT_RELSZ
    uint64_t rela = 0;            // DT_RELA, bound when the object is loaded
    uint64_t relaSize = 0;        // DT_RELASZ
    uint64_t plt = 0;             // DT_JMPREL, bound when a function is first called, unless bound now
    uint64_t pltSize = 0;         // DT_PLTRELSZ
    bool pltRela = false;         // DT_PLTREL is DT_RELA
};

// What the loader reads of an ELF file before it maps it: the header, the
// program headers and the dynamic section, found through the segments as the
// loader finds it (section headers play no part).
struct ElfObject {
    std::string problem;        // why the loader refuses it for good; empty when it may take it
    bool otherPlatform = false; // refused because of its class or machine, and the search goes on
    int elfClass = 0;
    int data = 0;               // ELFDATA2LSB or ELFDATA2MSB
    int machine = 0;
    int type = 0;
    std::string interpreter;    // PT_INTERP, for a program
    std::string soname;
    std::vector<std::string> needed;
    std::optional<std::string> rpath;
    std::optional<std::string> runpath;
    bool noDefaultLib = false;  // DF_1_NODEFLIB: its needs are not looked for in the cache's or the loader's own folders
    bool program = false;       // an executable (ET_EXEC, or a PIE), which the loader starts but never opens as a
                                // library; its problem says so, and the rest is read all the same
    std::vector<Segment> segments;  // the loadable segments, in order
    DynamicTables tables;       // the tables the loader binds symbols with
    bool bindNow = false;       // DT_BIND_NOW, DF_BIND_NOW or DF_1_NOW: every function is bound when it is loaded
    bool executableStack = false;  // a PT_GNU_STACK segment that asks for an executable stack
};

// One object that the loader would have in the process.
struct LoadedObject {
    std::string path;    // as the loader opened it
    std::string origin;  // what $ORIGIN stands for in its run paths
    ElfObject object;
    int loadedBy = -1;   // index of the object whose need brought it in; -1 for the program and the library
    int depth = 0;       // 0 for the program and the library, 1 for what they need, ...
};

// What the loader would load for the query's library.
struct DependencyGraph {
    std::vector<LoadedObject> objects;     // the program and its needs, then the library and its needs, each
                                           // once, in the order the loader loads them; empty when the
                                           // library itself is refused
    std::optional<LoadedObject> loader;    // the dynamic loader, which is in every process, when it can be read
    size_t library = 0;                    // the library's index in objects, when there are objects
    std::vector<Dependency> dependencies;  // every need of the library and of what it loads, each name once,
                                           // in the loader's breadth-first order
};

// Reads an ELF image held in memory and judges it for a process of elfClass and machine.
ElfObject parseElfObject(const unsigned char* data, size_t size, int elfClass, int machine);
// The same for a file; a file that cannot be opened or read has a problem.
ElfObject readElfObject(const std::string& path, int elfClass, int machine);

// Replaces $ORIGIN and ${ORIGIN} in text by origin. Returns nullopt when the
// text holds a token that only the running loader can expand ($LIB,
// $PLATFORM), and names it in unknownToken.
std::optional<std::string> expandOrigin(const std::string& text, const std::string& origin,
                                        std::string* unknownToken = nullptr);
// The same, with $LIB and $PLATFORM as the loader said it expands them; a
// null origin is one that is not known.
std::optional<std::string> expandTokens(const std::string& text, const std::string* origin, const LoaderFacts& loader,
                                        std::string* unknownToken = nullptr);

// Pure: the NUL-ended string at offset in an ELF string table, into out;
// false, and out untouched, when offset lies outside the table or the
// string does not end inside it.
bool stringAt(const std::string& table, uint64_t offset, std::string& out);

// Pure: the entries of a search list, split at every byte of separators.
// An empty entry stays, so "" gives one (in a run path or LD_LIBRARY_PATH
// it stands for the working directory).
std::vector<std::string> splitPath(const std::string& text, const char* separators);

// The loader's own folders for the platform, in its order.
std::vector<std::string> platformFolders(int elfClass, int machine);

// Every library the query's library needs, directly or not, and every object
// the loader would load.
DependencyGraph resolveDependencies(const DependencyQuery& query);

// Where the loader looks for a library that the query's program opens by
// name with dlopen (the query's libraryPath plays no part): the answer as a
// need of the program.
Dependency lookUpLibrary(const DependencyQuery& query, const std::string& name);

// "path", "rpath", "LD_LIBRARY_PATH", "runpath", "cache", "default", "program", "loader"; "" for none.
const char* viaName(Via via);
// "found", "not found", "not checked", "wrong object".
const char* dependencyStatusName(DependencyStatus status);

}  // namespace doctor

#endif
