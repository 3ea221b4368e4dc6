// SPDX-License-Identifier: MIT
// The dependency resolver. It follows the loader's documented search: a name
// with a slash is a path; otherwise the run paths of the needing object and
// of the objects that loaded it (DT_RPATH, unless the needing object has a
// DT_RUNPATH), LD_LIBRARY_PATH, the needing object's own DT_RUNPATH, the
// loader's cache, and the platform's folders. A candidate of another class or
// machine is passed over and the search goes on; any other file the loader
// cannot load ends the search there, as it ends the loader's. The ELF files
// are read with bounded reads into the <elf.h> types, in the file's byte
// order, so a damaged or hostile file gives a problem, never a read past it.
#include <ctype.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <type_traits>
#include <utility>

#include "dependencies.h"
#include "ldCache.h"

namespace doctor {

namespace {

// What the loader of one platform is like.
struct Platform {
    int elfClass;
    int machine;
    int data;                 // the byte order its loader takes
    const char* name;
    const char* triplet;      // Debian's multiarch folder name
    const char* interpreter;  // the loader's own path, which programs name in PT_INTERP
};

const Platform platforms[] = {
    {ELFCLASS32, EM_386, ELFDATA2LSB, "x86", "i386-linux-gnu", "/lib/ld-linux.so.2"},
    {ELFCLASS64, EM_X86_64, ELFDATA2LSB, "x86_64", "x86_64-linux-gnu", "/lib64/ld-linux-x86-64.so.2"},
    {ELFCLASS32, EM_X86_64, ELFDATA2LSB, "x32", "x86_64-linux-gnux32", "/libx32/ld-linux-x32.so.2"},
    {ELFCLASS64, EM_AARCH64, ELFDATA2LSB, "aarch64", "aarch64-linux-gnu", "/lib/ld-linux-aarch64.so.1"},
    {ELFCLASS32, EM_ARM, ELFDATA2LSB, "armhf", "arm-linux-gnueabihf", "/lib/ld-linux-armhf.so.3"},
    {ELFCLASS64, EM_S390, ELFDATA2MSB, "s390x", "s390x-linux-gnu", "/lib/ld64.so.1"},
    {ELFCLASS64, EM_PPC64, ELFDATA2LSB, "ppc64el", "powerpc64le-linux-gnu", "/lib64/ld64.so.2"},
    {ELFCLASS64, EM_RISCV, ELFDATA2LSB, "riscv64", "riscv64-linux-gnu", "/lib/ld-linux-riscv64-lp64d.so.1"},
};

const Platform* findPlatform(int elfClass, int machine) {
    for (const Platform& platform : platforms)
        if (platform.elfClass == elfClass && platform.machine == machine) return &platform;
    return nullptr;
}

std::string bitsName(int elfClass) {
    return elfClass == ELFCLASS64 ? "64-bit" : elfClass == ELFCLASS32 ? "32-bit" : "class " + std::to_string(elfClass);
}

std::string platformName(int elfClass, int machine) {
    const Platform* platform = findPlatform(elfClass, machine);
    return platform != nullptr ? platform->name : "machine " + std::to_string(machine);
}

// Expands the tokens of a run path entry or a needed name; a null origin is
// one the query does not know. Returns nullopt, and names the token, when
// the text holds one that cannot be expanded here.
std::optional<std::string> expandTokens(const std::string& text, const std::string* origin, std::string* unknownToken) {
    // A token is $NAME, not followed by a letter, digit or underscore, or ${NAME}.
    auto tokenAt = [&](size_t at, const char* name) -> size_t {
        const size_t length = strlen(name);
        if (text.compare(at, 2, "${") == 0)
            return text.compare(at + 2, length, name) == 0 && text.compare(at + 2 + length, 1, "}") == 0 ? length + 3 : 0;
        if (text.compare(at + 1, length, name) != 0) return 0;
        const size_t next = at + 1 + length;
        if (next < text.size() && (isalnum(static_cast<unsigned char>(text[next])) || text[next] == '_')) return 0;
        return length + 1;
    };
    std::string out;
    for (size_t at = 0; at < text.size();) {
        if (text[at] != '$') {
            out += text[at++];
            continue;
        }
        size_t length = 0;
        const char* found = nullptr;
        for (const char* token : {"ORIGIN", "PLATFORM", "LIB"}) {
            if ((length = tokenAt(at, token)) != 0) {
                found = token;
                break;
            }
        }
        if (found == nullptr) {
            out += text[at++];  // a '$' that starts no token stands for itself
            continue;
        }
        if (origin == nullptr || strcmp(found, "ORIGIN") != 0) {
            if (unknownToken != nullptr) *unknownToken = std::string("$") + found;
            return std::nullopt;
        }
        out += *origin;
        at += length;
    }
    return out;
}

// ---- Bounded reads of ELF files --------------------------------------------------

// Where an ELF image comes from: its size, and a read of length bytes at
// offset that lies inside it (the caller checks that); false when it fails.
struct Source {
    uint64_t size;
    std::function<bool(uint64_t offset, size_t length, unsigned char* out)> read;
};

template <typename T>
T inOrder(T value, bool swap) {
    if (!swap) return value;
    using U = std::make_unsigned_t<T>;
    U bits = static_cast<U>(value);
    if constexpr (sizeof(U) == 2) bits = __builtin_bswap16(bits);
    else if constexpr (sizeof(U) == 4) bits = __builtin_bswap32(bits);
    else if constexpr (sizeof(U) == 8) bits = __builtin_bswap64(bits);
    return static_cast<T>(bits);
}

// Reads a record of type T at offset; false when it does not lie inside the source.
template <typename T>
bool readRecord(const Source& source, uint64_t offset, T& record) {
    if (offset > source.size || source.size - offset < sizeof(T)) return false;
    return source.read(offset, sizeof(T), reinterpret_cast<unsigned char*>(&record));
}

// The file offset of a virtual address, through the segment that maps it from the file.
template <typename Phdr>
std::optional<uint64_t> fileOffset(const std::vector<Phdr>& segments, uint64_t address) {
    for (const Phdr& segment : segments) {
        if (segment.p_type != PT_LOAD) continue;
        if (address >= segment.p_vaddr && address - segment.p_vaddr < segment.p_filesz)
            return segment.p_offset + (address - segment.p_vaddr);
    }
    return std::nullopt;
}

template <typename Ehdr, typename Phdr, typename Dyn>
void readTyped(const Source& source, ElfObject& object, bool swap, int machine) {
    Ehdr header;
    if (!readRecord(source, 0, header)) {
        object.problem = "it is too short to be an ELF object";
        return;
    }
    object.type = inOrder(header.e_type, swap);
    object.machine = inOrder(header.e_machine, swap);
    if (inOrder(header.e_version, swap) != EV_CURRENT) {
        object.problem = "its ELF version is not the current one";
        return;
    }
    if (object.machine != machine) {
        // Like the class, another machine only sends the search on.
        object.otherPlatform = true;
        object.problem = "it is built for " + platformName(object.elfClass, object.machine) + ", the process for " +
                         platformName(object.elfClass, machine);
        return;
    }
    if (object.type != ET_DYN && object.type != ET_EXEC) {
        object.problem = object.type == ET_REL ? "it is an object file, not a shared object"
                                               : "it is not a shared object (ELF type " + std::to_string(object.type) + ")";
        return;
    }
    if (inOrder(header.e_phentsize, swap) != sizeof(Phdr)) {
        object.problem = "its program headers are not of the size its class has";
        return;
    }
    std::vector<Phdr> segments(inOrder(header.e_phnum, swap));
    const uint64_t phoff = inOrder(header.e_phoff, swap);
    for (size_t i = 0; i < segments.size(); ++i) {
        if (!readRecord(source, phoff + i * sizeof(Phdr), segments[i])) {
            object.problem = "its program headers lie beyond its end";
            return;
        }
        Phdr& s = segments[i];
        s.p_type = inOrder(s.p_type, swap);
        s.p_offset = inOrder(s.p_offset, swap);
        s.p_vaddr = inOrder(s.p_vaddr, swap);
        s.p_filesz = inOrder(s.p_filesz, swap);
        s.p_memsz = inOrder(s.p_memsz, swap);
    }
    const Phdr* dynamic = nullptr;
    bool loadable = false;
    for (const Phdr& segment : segments) {
        if (segment.p_type == PT_LOAD) {
            loadable = true;
            if (segment.p_offset > source.size || source.size - segment.p_offset < segment.p_filesz) {
                object.problem = "it is cut short: a segment needs " +
                                 std::to_string(uint64_t{segment.p_offset} + segment.p_filesz) +
                                 " bytes, the file holds " + std::to_string(source.size) +
                                 ", and the loader would crash on the missing part";
                return;
            }
        } else if (segment.p_type == PT_DYNAMIC) {
            dynamic = &segment;
        } else if (segment.p_type == PT_INTERP && segment.p_filesz > 0 && segment.p_filesz < 4096 &&
                   segment.p_offset <= source.size && source.size - segment.p_offset >= segment.p_filesz) {
            std::string text(segment.p_filesz, '\0');
            if (source.read(segment.p_offset, text.size(), reinterpret_cast<unsigned char*>(text.data())))
                object.interpreter = text.substr(0, text.find('\0'));
        }
    }
    object.program = object.type == ET_EXEC;
    if (!loadable) {
        object.problem = "it has no loadable segments";
        return;
    }
    if (dynamic == nullptr) {
        object.problem = "it has no dynamic section";
        return;
    }
    if (dynamic->p_offset > source.size || source.size - dynamic->p_offset < dynamic->p_filesz) {
        object.problem = "its dynamic section lies beyond its end";
        return;
    }
    // The loader reads up to DT_NULL; a hostile file's list is cut off well past any real one's.
    const size_t count = std::min<uint64_t>(dynamic->p_filesz / sizeof(Dyn), 1 << 16);
    uint64_t strtab = 0, strsz = 0, flags1 = 0;
    bool haveStrtab = false;
    std::vector<uint64_t> needed;
    std::optional<uint64_t> soname, rpath, runpath;
    for (size_t i = 0; i < count; ++i) {
        Dyn entry;
        if (!readRecord(source, dynamic->p_offset + i * sizeof(Dyn), entry)) break;
        const int64_t tag = inOrder(entry.d_tag, swap);
        const uint64_t value = inOrder(entry.d_un.d_val, swap);
        if (tag == DT_NULL) break;
        switch (tag) {
        case DT_STRTAB: strtab = value; haveStrtab = true; break;
        case DT_STRSZ: strsz = value; break;
        case DT_NEEDED: needed.push_back(value); break;
        case DT_SONAME: soname = value; break;
        case DT_RPATH: rpath = value; break;
        case DT_RUNPATH: runpath = value; break;
        case DT_FLAGS_1: flags1 = value; break;
        default: break;
        }
    }
    object.program = object.program || (flags1 & DF_1_PIE) != 0;
    object.noDefaultLib = (flags1 & DF_1_NODEFLIB) != 0;
    if (needed.empty() && !soname && !rpath && !runpath) return;
    const std::optional<uint64_t> strings = haveStrtab ? fileOffset(segments, strtab) : std::nullopt;
    if (!strings || *strings > source.size || source.size - *strings < strsz) {
        object.problem = "its dynamic string table lies outside the file";
        return;
    }
    std::string table(strsz, '\0');
    if (!source.read(*strings, table.size(), reinterpret_cast<unsigned char*>(table.data()))) {
        object.problem = "its dynamic string table cannot be read";
        return;
    }
    auto text = [&](uint64_t offset, std::string& out) {
        if (offset >= table.size()) return false;
        const size_t end = table.find('\0', offset);
        if (end == std::string::npos) return false;
        out = table.substr(offset, end - offset);
        return true;
    };
    std::string value;
    for (uint64_t offset : needed) {
        if (!text(offset, value)) {
            object.problem = "one of its DT_NEEDED entries lies outside its string table";
            return;
        }
        object.needed.push_back(value);
    }
    const std::pair<std::optional<uint64_t>*, std::optional<std::string>*> paths[] = {{&rpath, &object.rpath},
                                                                                      {&runpath, &object.runpath}};
    for (auto [offset, out] : paths) {
        if (!*offset) continue;
        if (!text(**offset, value)) {
            object.problem = "its run path lies outside its string table";
            return;
        }
        *out = value;
    }
    if (soname && text(*soname, value)) object.soname = value;
}

ElfObject readObject(const Source& source, int elfClass, int machine) {
    ElfObject object;
    unsigned char ident[EI_NIDENT];
    if (source.size < EI_NIDENT || !source.read(0, EI_NIDENT, ident)) {
        object.problem = "it is too short to be an ELF object";
        return object;
    }
    if (memcmp(ident, ELFMAG, SELFMAG) != 0) {
        object.problem = "it is not an ELF file";
        return object;
    }
    object.elfClass = ident[EI_CLASS];
    object.data = ident[EI_DATA];
    if (object.elfClass != elfClass) {
        // The loader passes over an object of the other class and goes on looking.
        object.otherPlatform = true;
        object.problem = "it is a " + bitsName(object.elfClass) + " object, the process is " + bitsName(elfClass);
        return object;
    }
    const Platform* platform = findPlatform(elfClass, machine);
    if (object.data != ELFDATA2LSB && object.data != ELFDATA2MSB) {
        object.problem = "its byte order is not given";
        return object;
    }
    if (platform != nullptr && object.data != platform->data) {
        object.problem = std::string("it is ") + (object.data == ELFDATA2MSB ? "big" : "little") +
                         "-endian, the process is not";
        return object;
    }
    if (ident[EI_VERSION] != EV_CURRENT) {
        object.problem = "its ELF version is not the current one";
        return object;
    }
    if (ident[EI_OSABI] != ELFOSABI_SYSV && ident[EI_OSABI] != ELFOSABI_GNU) {
        object.problem = "it is built for another operating system (OS ABI " + std::to_string(ident[EI_OSABI]) + ")";
        return object;
    }
    const bool swap = (object.data == ELFDATA2MSB) != (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__);
    if (elfClass == ELFCLASS64) readTyped<Elf64_Ehdr, Elf64_Phdr, Elf64_Dyn>(source, object, swap, machine);
    else readTyped<Elf32_Ehdr, Elf32_Phdr, Elf32_Dyn>(source, object, swap, machine);
    if (!object.problem.empty()) {
        // An object that cannot be read brings nothing in.
        object.program = false;
        object.needed.clear();
        object.rpath.reset();
        object.runpath.reset();
    } else if (object.program) {
        object.problem = object.type == ET_EXEC ? "it is an executable, not a shared object"
                                                : "it is a position-independent executable, which the loader does "
                                                  "not open as a library";
    }
    return object;
}

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) close(fd);
    }
};

// ---- The search --------------------------------------------------------------------

// One object in the loader's list.
struct Loaded {
    std::string path;    // as the loader opened it
    std::string origin;  // what $ORIGIN stands for in its run paths
    ElfObject object;
    int loadedBy;        // index of the object whose need brought it in; -1 for the library itself
    int depth;
};

enum class Outcome { absent, passedOver, refused, taken };

struct Resolver {
    const DependencyQuery& query;
    std::string workingDir{};                // for relative paths and empty folder entries
    LdCache cache{};
    std::vector<std::string> defaults{};     // the loader's own folders
    std::vector<Loaded> loaded{};            // the library first, then what the loader would load, in order
    std::map<std::string, int> names{};      // every name an object is known by, to its index
    std::map<std::pair<dev_t, ino_t>, int> files{};  // the file of each object, to its index
    std::set<std::string> listed{};          // names already given a dependency record
    std::string interpreter{};               // the dynamic loader's path
    std::optional<std::string> programOrigin{};  // the program's folder, for $ORIGIN in LD_LIBRARY_PATH
};

std::string originOf(const Resolver& r, const std::string& path) {
    std::string absolute = path[0] == '/' ? path : r.workingDir + "/" + path;
    const size_t slash = absolute.rfind('/');
    return slash == 0 ? "/" : absolute.substr(0, slash);
}

// The loader itself is in every process, whatever its file is called.
bool isLoaderName(const Resolver& r, const std::string& name) {
    if (!r.interpreter.empty() && name == r.interpreter.substr(r.interpreter.rfind('/') + 1)) return true;
    return name.rfind("ld-linux", 0) == 0 && name.find(".so") != std::string::npos;
}

struct Candidate {
    Outcome outcome = Outcome::absent;
    std::string why;     // for passedOver and refused
    ElfObject object;    // for taken
};

Candidate judge(const DependencyQuery& query, const std::string& path) {
    Candidate c;
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return c;
        c.outcome = Outcome::passedOver;
        c.why = std::string("it cannot be examined: ") + strerror(errno);
        return c;
    }
    if (S_ISDIR(info.st_mode)) {
        c.outcome = Outcome::refused;
        c.why = "it is a folder, not a file";
        return c;
    }
    if (!S_ISREG(info.st_mode)) {
        // The loader would open it, and a FIFO could keep it waiting; the doctor does not.
        c.outcome = Outcome::refused;
        c.why = "it is not a regular file";
        return c;
    }
    if (access(path.c_str(), R_OK) != 0) {
        c.outcome = Outcome::passedOver;
        c.why = std::string("it cannot be opened: ") + strerror(errno);
        return c;
    }
    c.object = readElfObject(path, query.elfClass, query.machine);
    if (c.object.problem.empty()) c.outcome = Outcome::taken;
    else {
        c.outcome = c.object.otherPlatform ? Outcome::passedOver : Outcome::refused;
        c.why = c.object.problem;
    }
    return c;
}

std::vector<std::string> splitPath(const std::string& text, const char* separators) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t end = text.find_first_of(separators, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

std::string joinPath(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// One search of one name, kept while it runs.
struct Search {
    Resolver& r;
    Dependency& dependency;
    std::vector<std::string> searched{};  // the places looked in, for a name not found
    std::string uncertainty{};            // the first folder entry that only the running loader can expand
    std::optional<Candidate> result{};    // the candidate that ended the search
    std::set<std::string> tried{};        // folders already searched for this name
};

// Tries one file; true when the search ends with it.
bool tryFile(Search& s, const std::string& path, const char* via) {
    Candidate c = judge(s.r.query, path);
    if (c.outcome == Outcome::absent) return false;
    if (c.outcome == Outcome::passedOver) {
        s.dependency.rejected.push_back(path + ": " + c.why);
        return false;
    }
    s.dependency.path = path;
    s.dependency.via = via;
    s.result = std::move(c);
    return true;
}

// Searches the entries of a folder list; true when the search ends in one of them.
bool tryFolders(Search& s, const std::vector<std::string>& folders, const std::string* origin,
                const char* via, const std::string& whose) {
    for (const std::string& entry : folders) {
        std::string token;
        std::optional<std::string> folder = expandTokens(entry, origin, &token);
        if (!folder) {
            if (s.uncertainty.empty())
                s.uncertainty = "the " + std::string(via) + " entry \"" + entry + "\"" + whose + " holds " + token +
                                ", which only the running loader expands";
            continue;
        }
        // An empty entry is the working directory: the loader opens the bare name.
        while (folder->size() > 1 && folder->back() == '/') folder->pop_back();
        if (!s.tried.insert(*folder).second) continue;
        s.searched.push_back(folder->empty() ? "the working directory" : *folder);
        if (tryFile(s, joinPath(*folder, s.dependency.name), via)) return true;
    }
    return false;
}

bool inDefaultFolder(const Resolver& r, const std::string& path) {
    for (const std::string& folder : r.defaults) {
        const std::string prefix = joinPath(folder, "");
        if (!folder.empty() && path.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

// Runs the loader's search for the name needed by object needer.
bool searchFolders(Search& s, int needer) {
    Resolver& r = s.r;
    const Loaded& n = r.loaded[needer];
    const std::string& name = s.dependency.name;
    if (!n.object.runpath) {
        // The run paths of the needing object, then of the object that loaded
        // it, and so on up to the library; one with a DT_RUNPATH has no DT_RPATH.
        for (int at = needer; at != -1; at = r.loaded[at].loadedBy) {
            const Loaded& o = r.loaded[at];
            if (!o.object.rpath || o.object.runpath) continue;
            if (tryFolders(s, splitPath(*o.object.rpath, ":"), &o.origin, "rpath", " of " + o.path)) return true;
        }
    }
    // $ORIGIN in LD_LIBRARY_PATH is the program's folder, unknown when the query names no program.
    if (!r.query.ldLibraryPath.empty() &&
        tryFolders(s, splitPath(r.query.ldLibraryPath, ":;"), r.programOrigin ? &*r.programOrigin : nullptr,
                   "LD_LIBRARY_PATH", ""))
        return true;
    if (n.object.runpath &&
        tryFolders(s, splitPath(*n.object.runpath, ":"), &n.origin, "runpath", " of " + n.path))
        return true;
    if (n.object.noDefaultLib) {
        s.searched.push_back("not the loader's own folders, nor the cache's entries in them, since " + n.path +
                             " is linked with -z nodefaultlib");
    }
    if (!r.cache.error.empty()) {
        s.searched.push_back("no cache (" + r.query.cachePath + ": " + r.cache.error + ")");
    } else {
        std::vector<const LdCacheEntry*> featureEntries;
        const LdCacheEntry* entry = lookupLdCache(r.cache, name, r.query.elfClass, r.query.machine, &featureEntries);
        for (const LdCacheEntry* special : featureEntries)
            s.dependency.rejected.push_back(special->path +
                                            ": the cache lists it for particular processor features, which only "
                                            "the running loader weighs");
        s.searched.push_back("the cache " + r.query.cachePath);
        if (entry != nullptr) {
            if (n.object.noDefaultLib && inDefaultFolder(r, entry->path))
                s.dependency.rejected.push_back(entry->path + ": it lies in one of the loader's own folders, which " +
                                                n.path + " rules out");
            else if (tryFile(s, entry->path, "cache"))
                return true;
        }
    }
    if (n.object.noDefaultLib) return false;
    return tryFolders(s, r.defaults, nullptr, "default", "");
}

// Adds an object to the loader's list under its path and soname; returns its
// index, or that of the object already loaded from the same file.
int addObject(Resolver& r, const std::string& path, ElfObject object, int loadedBy, int depth) {
    struct stat info;
    const bool examined = stat(path.c_str(), &info) == 0;
    if (examined) {
        const auto known = r.files.find({info.st_dev, info.st_ino});
        if (known != r.files.end()) return known->second;
    }
    const int index = static_cast<int>(r.loaded.size());
    r.names[path] = index;
    if (!object.soname.empty()) r.names[object.soname] = index;
    if (examined) r.files[{info.st_dev, info.st_ino}] = index;
    r.loaded.push_back(
        Loaded{.path = path, .origin = originOf(r, path), .object = std::move(object), .loadedBy = loadedBy, .depth = depth});
    return index;
}

// Resolves one name needed by object needer; appends a new object when the loader would load one.
Dependency resolveName(Resolver& r, const std::string& name, int needer) {
    const int depth = r.loaded[needer].depth + 1;
    const std::string origin = r.loaded[needer].origin;
    Dependency dependency{.name = name, .neededBy = r.loaded[needer].path, .depth = depth};
    if (isLoaderName(r, name)) {
        dependency.status = DependencyStatus::found;
        dependency.via = "loader";
        dependency.path = r.interpreter;
        return dependency;
    }
    Search s{r, dependency};
    std::string token;
    const std::optional<std::string> expanded = expandTokens(name, &origin, &token);
    if (!expanded) {
        dependency.status = DependencyStatus::notChecked;
        dependency.reason = "the name holds " + token + ", which only the running loader expands";
        return dependency;
    }
    if (expanded->find('/') != std::string::npos) {
        // A name with a slash is a path, and the loader looks nowhere else.
        Candidate c = judge(r.query, *expanded);
        dependency.path = *expanded;
        dependency.via = "path";
        if (c.outcome == Outcome::absent) {
            dependency.status = DependencyStatus::notFound;
            dependency.reason = "the name is a path, and there is no file " + *expanded;
            return dependency;
        }
        // Another platform's object does not send a path's search on: there is none.
        if (c.outcome == Outcome::passedOver) c.outcome = Outcome::refused;
        s.result = std::move(c);
    } else {
        searchFolders(s, needer);
    }
    if (!s.result) {
        if (!s.uncertainty.empty()) {
            dependency.status = DependencyStatus::notChecked;
            dependency.reason = s.uncertainty + "; no other place holds it";
            return dependency;
        }
        dependency.status = DependencyStatus::notFound;
        std::string places;
        for (const std::string& place : s.searched) places += (places.empty() ? "" : ", ") + place;
        dependency.reason = "none of the places the loader looks holds it: " + places;
        return dependency;
    }
    Candidate& c = *s.result;
    if (c.outcome == Outcome::refused) {
        dependency.status = DependencyStatus::wrongObject;
        dependency.reason = "the loader would stop at " + dependency.path + ": " + c.why;
    } else {
        dependency.status = DependencyStatus::found;
    }
    if (!s.uncertainty.empty()) {
        dependency.reason = s.uncertainty + "; after it, the loader would " +
                            (c.outcome == Outcome::refused ? "stop at " : "take ") + dependency.path;
        dependency.status = DependencyStatus::notChecked;
    }
    if (c.outcome != Outcome::taken) return dependency;
    r.names[name] = addObject(r, dependency.path, std::move(c.object), needer, depth);
    return dependency;
}

}  // namespace

ElfObject parseElfObject(const unsigned char* data, size_t size, int elfClass, int machine) {
    const Source source{size, [data](uint64_t offset, size_t length, unsigned char* out) {
                            memcpy(out, data + offset, length);
                            return true;
                        }};
    return readObject(source, elfClass, machine);
}

ElfObject readElfObject(const std::string& path, int elfClass, int machine) {
    FdCloser file{open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    struct stat info;
    if (file.fd < 0 || fstat(file.fd, &info) != 0) {
        ElfObject object;
        object.problem = std::string("it cannot be opened: ") + strerror(errno);
        return object;
    }
    const Source source{static_cast<uint64_t>(info.st_size),
                        [fd = file.fd](uint64_t offset, size_t length, unsigned char* out) {
                            size_t got = 0;
                            while (got < length) {
                                const ssize_t n = pread(fd, out + got, length - got, static_cast<off_t>(offset + got));
                                if (n < 0 && errno == EINTR) continue;
                                if (n <= 0) return false;
                                got += static_cast<size_t>(n);
                            }
                            return true;
                        }};
    ElfObject object = readObject(source, elfClass, machine);
    return object;
}

std::optional<std::string> expandOrigin(const std::string& text, const std::string& origin, std::string* unknownToken) {
    return expandTokens(text, &origin, unknownToken);
}

std::vector<std::string> platformFolders(int elfClass, int machine) {
    const Platform* platform = findPlatform(elfClass, machine);
    std::vector<std::string> folders;
    if (platform != nullptr) {
        folders.push_back(std::string("/lib/") + platform->triplet);
        folders.push_back(std::string("/usr/lib/") + platform->triplet);
    }
    folders.push_back("/lib");
    folders.push_back("/usr/lib");
    return folders;
}

std::vector<Dependency> resolveDependencies(const DependencyQuery& query) {
    Resolver r{.query = query};
    char cwd[4096];
    r.workingDir = getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
    r.defaults = query.defaultFolders.empty() ? platformFolders(query.elfClass, query.machine) : query.defaultFolders;
    const Platform* platform = findPlatform(query.elfClass, query.machine);
    r.interpreter = platform != nullptr ? platform->interpreter : "";
    std::vector<Dependency> dependencies;
    if (query.libraryPath.empty()) return dependencies;
    ElfObject libraryObject = readElfObject(query.libraryPath, query.elfClass, query.machine);
    // What the library itself lacks is the library check's to report.
    if (!libraryObject.problem.empty()) return dependencies;
    r.cache = readLdCache(query.cachePath);

    // The program and everything it needs are loaded before it opens the library.
    int opener = -1;
    if (!query.programPath.empty()) {
        ElfObject program = readElfObject(query.programPath, query.elfClass, query.machine);
        if (program.program || program.problem.empty()) {
            if (!program.interpreter.empty()) r.interpreter = program.interpreter;
            r.programOrigin = originOf(r, query.programPath);
            opener = addObject(r, query.programPath, std::move(program), -1, 0);
            std::set<std::string> tried;
            for (size_t next = 0; next < r.loaded.size(); ++next) {
                const std::vector<std::string> needed = r.loaded[next].object.needed;
                for (const std::string& name : needed)
                    if (r.names.count(name) == 0 && tried.insert(name).second) resolveName(r, name, static_cast<int>(next));
            }
        }
    }
    const int programObjects = static_cast<int>(r.loaded.size());
    const int library = addObject(r, query.libraryPath, std::move(libraryObject), opener, 0);
    if (library < programObjects) return dependencies;  // the program itself, or one of its own

    // Breadth first, as the loader maps them: every need of one object before the needs of the next.
    for (size_t next = static_cast<size_t>(library); next < r.loaded.size(); ++next) {
        const std::vector<std::string> needed = r.loaded[next].object.needed;
        for (const std::string& name : needed) {
            if (!r.listed.insert(name).second) continue;
            const auto known = r.names.find(name);
            if (known == r.names.end()) {
                dependencies.push_back(resolveName(r, name, static_cast<int>(next)));
            } else if (known->second < programObjects) {
                // Loaded with the program already; the loader takes that object.
                const Loaded& object = r.loaded[known->second];
                dependencies.push_back(Dependency{.name = name,
                                                  .neededBy = r.loaded[next].path,
                                                  .depth = r.loaded[next].depth + 1,
                                                  .status = DependencyStatus::found,
                                                  .path = object.path,
                                                  .via = "program"});
            }
        }
    }
    return dependencies;
}

const char* dependencyStatusName(DependencyStatus status) {
    switch (status) {
    case DependencyStatus::found: return "found";
    case DependencyStatus::notFound: return "not found";
    case DependencyStatus::notChecked: return "not checked";
    case DependencyStatus::wrongObject: return "wrong object";
    }
    return "unknown";
}

}  // namespace doctor
