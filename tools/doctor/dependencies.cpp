// SPDX-License-Identifier: MIT
// The dependency resolver. It follows the loader's documented search: a name
// with a slash is a path; otherwise the run paths of the needing object and
// of the objects that loaded it (DT_RPATH, unless the needing object has a
// DT_RUNPATH), LD_LIBRARY_PATH, the needing object's own DT_RUNPATH, the
// loader's cache, and the platform's folders. A candidate of another class or
// machine is passed over and the search goes on; any other file the loader
// cannot load ends the search there, as it ends the loader's. The ELF files
// are read with libelf, through their program headers as the loader reads
// them; every offset and size is checked against the file first, so a
// damaged or hostile file gives a problem, never a read past it.
#include <ctype.h>
#include <elf.h>
#include <errno.h>
#include <gelf.h>
#include <libelf.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "corvaneLibraryFile.h"
#include "corvanePlatform.h"
#include "dependencies.h"
#include "ldCache.h"
#include "owners.h"
#include "regularFile.h"

namespace doctor {

namespace {

std::string bitsName(int elfClass) {
    return elfClass == ELFCLASS64 ? "64-bit" : elfClass == ELFCLASS32 ? "32-bit" : "class " + std::to_string(elfClass);
}

// What a text with tokens becomes.
struct Expansion {
    std::optional<std::string> text;  // the text with its tokens expanded; nullopt when it could not be
    std::string token;                // the token that could not be expanded
    bool dropped = false;             // the loader said it expands that token to nothing, and drops the entry
};

// Expands the tokens of a run path entry or a needed name: $ORIGIN to origin
// (null when the query does not know it), $LIB and $PLATFORM as the loader
// said.
Expansion expandText(const std::string& text, const std::string* origin, const LoaderFacts& loader) {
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
    Expansion result;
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
        const std::optional<std::string>* value = strcmp(found, "LIB") == 0 ? &loader.lib : &loader.platform;
        const bool known = strcmp(found, "ORIGIN") == 0 ? origin != nullptr : loader.error.empty();
        if (!known || (strcmp(found, "ORIGIN") != 0 && !value->has_value())) {
            result.token = std::string("$") + found;
            result.dropped = known;
            return result;
        }
        out += strcmp(found, "ORIGIN") == 0 ? *origin : **value;
        at += length;
    }
    result.text = out;
    return result;
}

// ---- Reading ELF objects ------------------------------------------------------------

// The file offset of a virtual address, through the segment that maps it from the file.
std::optional<uint64_t> fileOffset(const std::vector<GElf_Phdr>& segments, uint64_t address) {
    for (const GElf_Phdr& segment : segments) {
        if (segment.p_type != PT_LOAD) continue;
        if (address >= segment.p_vaddr && address - segment.p_vaddr < segment.p_filesz)
            return segment.p_offset + (address - segment.p_vaddr);
    }
    return std::nullopt;
}

// Whether length bytes at offset lie inside a file of size bytes.
bool inside(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && size - offset >= length; }

// The bytes of the file at offset, as libelf reads them; nullopt when it cannot.
std::optional<std::string> bytesAt(Elf* elf, uint64_t offset, uint64_t length) {
    if (length == 0) return std::string();
    Elf_Data* data = elf_getdata_rawchunk(elf, static_cast<int64_t>(offset), length, ELF_T_BYTE);
    if (data == nullptr || data->d_buf == nullptr) return std::nullopt;
    return std::string(static_cast<const char*>(data->d_buf), data->d_size);
}

// What the loader reads after the identification: the header, the segments,
// the dynamic section and the strings it names; sets a problem where it
// would refuse the file.
void readSegments(Elf* elf, uint64_t size, ElfObject& object, int machine) {
    GElf_Ehdr header;
    const size_t headerSize = object.elfClass == ELFCLASS64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
    if (size < headerSize) {
        object.problem = "it is too short to be an ELF object";
        return;
    }
    if (elf == nullptr || elf_kind(elf) != ELF_K_ELF || gelf_getehdr(elf, &header) == nullptr) {
        object.problem = std::string("its ELF header cannot be read: ") + elf_errmsg(-1);
        return;
    }
    object.type = header.e_type;
    object.machine = header.e_machine;
    if (header.e_version != EV_CURRENT) {
        object.problem = "its ELF version is not the current one";
        return;
    }
    if (object.machine != machine) {
        // Like the class, another machine only sends the search on.
        object.otherPlatform = true;
        object.problem = "it is built for " + machineName(object.machine) + ", the process for " + machineName(machine);
        return;
    }
    // The table's 32-bit ARM is the hard-float one; the loader passes over an
    // object of the other float ABI as it passes over another machine's.
    if (machine == EM_ARM && !floatAbiFits(static_cast<unsigned>(header.e_flags), true)) {
        object.otherPlatform = true;
        object.problem = "it is built for soft-float ARM, the process is hard-float";
        return;
    }
    if (object.type != ET_DYN && object.type != ET_EXEC) {
        object.problem = object.type == ET_REL ? "it is an object file, not a shared object"
                                               : "it is not a shared object (ELF type " + std::to_string(object.type) + ")";
        return;
    }
    const size_t entrySize = gelf_fsize(elf, ELF_T_PHDR, 1, EV_CURRENT);
    if (header.e_phentsize != entrySize) {
        object.problem = "its program headers are not of the size its class has";
        return;
    }
    // The loader takes e_phnum as it stands.
    if (!inside(header.e_phoff, uint64_t{header.e_phnum} * entrySize, size)) {
        object.problem = "its program headers lie beyond its end";
        return;
    }
    std::vector<GElf_Phdr> segments(header.e_phnum);
    for (size_t i = 0; i < segments.size(); ++i) {
        if (gelf_getphdr(elf, static_cast<int>(i), &segments[i]) == nullptr) {
            object.problem = std::string("its program headers cannot be read: ") + elf_errmsg(-1);
            return;
        }
    }
    const GElf_Phdr* dynamic = nullptr;
    bool loadable = false;
    for (const GElf_Phdr& segment : segments) {
        if (segment.p_type == PT_GNU_STACK) object.executableStack = (segment.p_flags & PF_X) != 0;
        if (segment.p_type == PT_LOAD) {
            loadable = true;
            object.segments.push_back({segment.p_vaddr, segment.p_offset, segment.p_filesz});
            if (!inside(segment.p_offset, segment.p_filesz, size)) {
                object.problem = "it is cut short: a segment needs " +
                                 std::to_string(segment.p_offset + segment.p_filesz) + " bytes, the file holds " +
                                 std::to_string(size) + ", and the loader would crash on the missing part";
                return;
            }
        } else if (segment.p_type == PT_DYNAMIC) {
            dynamic = &segment;
        } else if (segment.p_type == PT_INTERP && segment.p_filesz > 0 && segment.p_filesz < 4096 &&
                   inside(segment.p_offset, segment.p_filesz, size)) {
            if (const std::optional<std::string> text = bytesAt(elf, segment.p_offset, segment.p_filesz))
                object.interpreter = text->substr(0, text->find('\0'));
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
    if (!inside(dynamic->p_offset, dynamic->p_filesz, size)) {
        object.problem = "its dynamic section lies beyond its end";
        return;
    }
    // The loader reads whole entries up to DT_NULL; a hostile file's list is cut off well past any real one's.
    const size_t dynSize = gelf_fsize(elf, ELF_T_DYN, 1, EV_CURRENT);
    const size_t count = std::min<uint64_t>(dynamic->p_filesz / dynSize, 1 << 16);
    Elf_Data* entries = count == 0 ? nullptr
                                   : elf_getdata_rawchunk(elf, static_cast<int64_t>(dynamic->p_offset),
                                                          count * dynSize, ELF_T_DYN);
    if (count > 0 && entries == nullptr) {
        object.problem = std::string("its dynamic section cannot be read: ") + elf_errmsg(-1);
        return;
    }
    uint64_t strtab = 0, strsz = 0, flags = 0, flags1 = 0;
    bool haveStrtab = false;
    std::vector<uint64_t> needed;
    std::optional<uint64_t> soname, rpath, runpath;
    DynamicTables& t = object.tables;
    for (size_t i = 0; i < count; ++i) {
        GElf_Dyn entry;
        if (gelf_getdyn(entries, static_cast<int>(i), &entry) == nullptr || entry.d_tag == DT_NULL) break;
        const uint64_t value = entry.d_un.d_val;
        switch (entry.d_tag) {
        case DT_STRTAB: strtab = value; haveStrtab = true; break;
        case DT_STRSZ: strsz = value; break;
        case DT_NEEDED: needed.push_back(value); break;
        case DT_SONAME: soname = value; break;
        case DT_RPATH: rpath = value; break;
        case DT_RUNPATH: runpath = value; break;
        case DT_FLAGS: flags = value; break;
        case DT_FLAGS_1: flags1 = value; break;
        case DT_BIND_NOW: object.bindNow = true; break;
        case DT_SYMTAB: t.symbols = value; break;
        case DT_HASH: t.hash = value; break;
        case DT_GNU_HASH: t.gnuHash = value; break;
        case DT_VERSYM: t.versions = value; break;
        case DT_VERNEED: t.needed = value; break;
        case DT_VERNEEDNUM: t.neededCount = value; break;
        case DT_VERDEF: t.defined = value; break;
        case DT_VERDEFNUM: t.definedCount = value; break;
        case DT_REL: t.rel = value; break;
        case DT_RELSZ: t.relSize = value; break;
        case DT_RELA: t.rela = value; break;
        case DT_RELASZ: t.relaSize = value; break;
        case DT_JMPREL: t.plt = value; break;
        case DT_PLTRELSZ: t.pltSize = value; break;
        case DT_PLTREL: t.pltRela = value == DT_RELA; break;
        default: break;
        }
    }
    t.strings = strtab;
    t.stringsSize = strsz;
    object.program = object.program || (flags1 & DF_1_PIE) != 0;
    object.noDefaultLib = (flags1 & DF_1_NODEFLIB) != 0;
    object.bindNow = object.bindNow || (flags & DF_BIND_NOW) != 0 || (flags1 & DF_1_NOW) != 0;
    if (needed.empty() && !soname && !rpath && !runpath) return;
    const std::optional<uint64_t> strings = haveStrtab ? fileOffset(segments, strtab) : std::nullopt;
    if (!strings || !inside(*strings, strsz, size)) {
        object.problem = "its dynamic string table lies outside the file";
        return;
    }
    const std::optional<std::string> table = bytesAt(elf, *strings, strsz);
    if (!table) {
        object.problem = "its dynamic string table cannot be read";
        return;
    }
    auto text = [&](uint64_t offset, std::string& out) { return stringAt(*table, offset, out); };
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

// Judges an ELF image of size bytes for a process of elfClass and machine:
// first its identification bytes (ident, of which identSize could be read),
// as the loader checks them, then what libelf reads of the rest (elf, null
// when libelf could not begin).
ElfObject readObject(Elf* elf, const unsigned char* ident, size_t identSize, uint64_t size, int elfClass, int machine) {
    ElfObject object;
    if (identSize < EI_NIDENT) {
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
    const CorvanePlatform* platform = findPlatform(elfClass, machine);
    if (object.data != ELFDATA2LSB && object.data != ELFDATA2MSB) {
        object.problem = "its byte order is not given";
        return object;
    }
    if (platform != nullptr && object.data != platform->elfData) {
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
    readSegments(elf, size, object, machine);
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

// ---- The search --------------------------------------------------------------------

enum class Outcome { absent, passedOver, refused, taken };

struct Resolver {
    const DependencyQuery& query;
    std::string workingDir{};                // for relative paths and empty folder entries
    LdCache cache{};
    std::vector<std::string> defaults{};     // the loader's own folders
    std::vector<LoadedObject> loaded{};      // the program and its needs, then the library and its needs, in order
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

// The loader itself is in every process, whatever its file is called: by
// the program's PT_INTERP, or by the platform's own name.
bool isLoaderName(const Resolver& r, const std::string& name) {
    const CorvanePlatform* platform = findPlatform(r.query.elfClass, r.query.machine);
    for (const std::string& loader : {r.interpreter, std::string(platform != nullptr ? platform->loader : "")}) {
        if (!loader.empty() && name == loader.substr(loader.rfind('/') + 1)) return true;
    }
    return false;
}

// What the loader makes of one file it tries.
struct FileVerdict {
    Outcome outcome = Outcome::absent;
    PassedOver::Why passedFor = PassedOver::Why::cannotOpen;  // for passedOver
    std::string why;     // for passedOver and refused
    ElfObject object;    // for taken
};

FileVerdict judge(const DependencyQuery& query, const std::string& path) {
    FileVerdict c;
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
        if (c.object.otherPlatform) c.passedFor = PassedOver::Why::otherPlatform;
        c.why = c.object.problem;
    }
    return c;
}

std::string joinPath(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// One search of one name, kept while it runs.
struct NameSearch {
    Resolver& r;
    Dependency& dependency;
    std::vector<std::string> searched{};  // the places looked in, for a name not found
    std::string uncertainty{};            // the first folder entry that only the running loader can expand
    std::optional<FileVerdict> result{};  // the candidate that ended the search
    std::set<std::string> tried{};        // folders already searched for this name
};

// Tries one file; true when the search ends with it.
bool tryFile(NameSearch& s, const std::string& path, Via via) {
    FileVerdict c = judge(s.r.query, path);
    if (c.outcome == Outcome::absent) return false;
    if (c.outcome == Outcome::passedOver) {
        s.dependency.rejected.push_back({path, c.passedFor, c.why});
        return false;
    }
    s.dependency.path = path;
    s.dependency.via = via;
    s.result = std::move(c);
    return true;
}

// Searches the entries of a folder list; true when the search ends in one of them.
bool tryFolders(NameSearch& s, const std::vector<std::string>& folders, const std::string* origin,
                Via via, const std::string& whose) {
    const LoaderFacts& loader = s.r.query.loader;
    for (const std::string& entry : folders) {
        Expansion expansion = expandText(entry, origin, loader);
        if (expansion.dropped) continue;  // the loader expands the token to nothing and skips the entry
        if (!expansion.text) {
            if (s.uncertainty.empty()) {
                s.uncertainty = "the " + std::string(viaName(via)) + " entry \"" + entry + "\"" + whose + " holds " +
                                expansion.token + ", which " +
                                (expansion.token == "$ORIGIN" ? "stands for the folder of a program that was not found"
                                                              : "the loader was not asked about: " + loader.error);
            }
            continue;
        }
        std::string& folder = *expansion.text;
        // An empty entry is the working directory: the loader opens the bare name.
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        if (!s.tried.insert(folder).second) continue;
        s.searched.push_back(folder.empty() ? "the working directory " + s.r.workingDir + " (an empty entry)" : folder);
        s.dependency.folders.push_back({folder, via, whose});
        // Below each folder the loader tries its subfolders first, the folder itself last.
        for (const std::string& below : loader.subfolders) {
            const std::string place = below.empty() ? folder : joinPath(folder, below);
            if (tryFile(s, joinPath(place, s.dependency.name), via)) return true;
        }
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
bool searchFolders(NameSearch& s, int needer) {
    Resolver& r = s.r;
    const LoadedObject& n = r.loaded[needer];
    const std::string& name = s.dependency.name;
    if (!n.object.runpath) {
        // The run paths of the needing object, then of the object that loaded
        // it, and so on up to the library; one with a DT_RUNPATH has no DT_RPATH.
        for (int at = needer; at != -1; at = r.loaded[at].loadedBy) {
            const LoadedObject& o = r.loaded[at];
            if (!o.object.rpath || o.object.runpath) continue;
            if (tryFolders(s, splitPath(*o.object.rpath, ":"), &o.origin, Via::rpath, " of " + o.path)) return true;
        }
    }
    // $ORIGIN in LD_LIBRARY_PATH is the program's folder, unknown when the query names no program.
    if (!r.query.ldLibraryPath.empty() &&
        tryFolders(s, splitPath(r.query.ldLibraryPath, ":;"), r.programOrigin ? &*r.programOrigin : nullptr,
                   Via::ldLibraryPath, ""))
        return true;
    if (n.object.runpath &&
        tryFolders(s, splitPath(*n.object.runpath, ":"), &n.origin, Via::runpath, " of " + n.path))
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
            s.dependency.rejected.push_back({special->path, PassedOver::Why::featureEntry,
                                             "the cache lists it for particular processor features, which only the "
                                             "running loader weighs"});
        s.searched.push_back("the cache " + r.query.cachePath);
        if (entry != nullptr) {
            if (n.object.noDefaultLib && inDefaultFolder(r, entry->path))
                s.dependency.rejected.push_back({entry->path, PassedOver::Why::ruledOut,
                                                 "it lies in one of the loader's own folders, which " + n.path +
                                                     " rules out"});
            else if (tryFile(s, entry->path, Via::cache))
                return true;
        }
    }
    if (n.object.noDefaultLib) return false;
    return tryFolders(s, r.defaults, nullptr, Via::defaultFolder, "");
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
    r.loaded.push_back(LoadedObject{
        .path = path, .origin = originOf(r, path), .object = std::move(object), .loadedBy = loadedBy, .depth = depth});
    return index;
}

// Resolves one name needed by object needer; appends a new object when the loader would load one.
Dependency resolveName(Resolver& r, const std::string& name, int needer) {
    const int depth = r.loaded[needer].depth + 1;
    const std::string origin = r.loaded[needer].origin;
    Dependency dependency{.name = name, .neededBy = r.loaded[needer].path, .depth = depth};
    if (isLoaderName(r, name)) {
        dependency.status = DependencyStatus::found;
        dependency.via = Via::loader;
        dependency.path = r.interpreter;
        return dependency;
    }
    NameSearch s{r, dependency};
    const Expansion expansion = expandText(name, &origin, r.query.loader);
    const std::optional<std::string>& expanded = expansion.text;
    if (expansion.dropped) {
        dependency.status = DependencyStatus::notFound;
        dependency.reason = "the name holds " + expansion.token + ", which the loader expands to nothing";
        return dependency;
    }
    if (!expanded) {
        dependency.status = DependencyStatus::notChecked;
        dependency.reason = "the name holds " + expansion.token + ", which the loader was not asked about: " +
                            r.query.loader.error;
        return dependency;
    }
    if (expanded->find('/') != std::string::npos) {
        // A name with a slash is a path, and the loader looks nowhere else.
        FileVerdict c = judge(r.query, *expanded);
        dependency.path = *expanded;
        dependency.via = Via::path;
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
        std::string places;
        for (const std::string& place : s.searched) places += (places.empty() ? "" : ", ") + place;
        if (!r.query.loader.error.empty()) {
            // Without the loader's subfolders, a file below a folder may have been missed.
            dependency.status = DependencyStatus::notChecked;
            dependency.reason = "it is in none of " + places + ", but the loader was not asked which subfolders it "
                                "searches below them: " + r.query.loader.error;
            return dependency;
        }
        dependency.status = DependencyStatus::notFound;
        dependency.reason = "none of the places the loader looks holds it: " + places;
        return dependency;
    }
    FileVerdict& c = *s.result;
    // A path without '/' at its start lies in the working directory, where an empty entry leads.
    const std::string shown = !dependency.path.empty() && dependency.path[0] != '/'
                                  ? r.workingDir + "/" + dependency.path + " (in the working directory)"
                                  : dependency.path;
    if (c.outcome == Outcome::refused) {
        dependency.status = DependencyStatus::wrongObject;
        dependency.reason = "the loader would stop at " + shown + ": " + c.why;
    } else {
        dependency.status = DependencyStatus::found;
    }
    if (!s.uncertainty.empty()) {
        dependency.reason = s.uncertainty + "; after it, the loader would " +
                            (c.outcome == Outcome::refused ? "stop at " : "take ") + shown;
        dependency.status = DependencyStatus::notChecked;
    }
    if (c.outcome != Outcome::taken) return dependency;
    r.names[name] = addObject(r, dependency.path, std::move(c.object), needer, depth);
    return dependency;
}

// The resolver for a query, with the program and everything it needs
// loaded, as they are before the program opens anything; the program's index,
// or -1 when the query names none.
int loadProgram(Resolver& r) {
    const DependencyQuery& query = r.query;
    char cwd[4096];
    r.workingDir = getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
    r.defaults = query.defaultFolders.empty() ? platformFolders(query.elfClass, query.machine) : query.defaultFolders;
    const CorvanePlatform* platform = findPlatform(query.elfClass, query.machine);
    r.interpreter = platform != nullptr ? platform->loader : "";
    r.cache = readLdCache(query.cachePath);
    // The loader reads its cache in its own byte order only, and takes one
    // written in the other (by another machine's ldconfig for this one's
    // root, or the host's cache under an emulator) for no cache at all.
    if (r.cache.error.empty() && platform != nullptr && r.cache.bigEndian != (platform->elfData == ELFDATA2MSB))
        r.cache = LdCache{.error = std::string("it is written in the other byte order (") +
                                   (r.cache.bigEndian ? "big" : "little") +
                                   "-endian), which the loader takes for no cache"};
    if (query.programPath.empty()) return -1;
    ElfObject program = readElfObject(query.programPath, query.elfClass, query.machine);
    if (!program.program && !program.problem.empty()) return -1;
    if (!program.interpreter.empty()) r.interpreter = program.interpreter;
    r.programOrigin = originOf(r, query.programPath);
    const int opener = addObject(r, query.programPath, std::move(program), -1, 0);
    std::set<std::string> tried;
    for (size_t next = 0; next < r.loaded.size(); ++next) {
        const std::vector<std::string> needed = r.loaded[next].object.needed;
        for (const std::string& name : needed)
            if (r.names.count(name) == 0 && tried.insert(name).second) resolveName(r, name, static_cast<int>(next));
    }
    return opener;
}

}  // namespace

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

bool stringAt(const std::string& table, uint64_t offset, std::string& out) {
    if (offset >= table.size()) return false;
    const size_t end = table.find('\0', offset);
    if (end == std::string::npos) return false;
    out = table.substr(offset, end - offset);
    return true;
}

std::string machineName(int machine) {
    for (const CorvanePlatform& platform : corvanePlatforms)
        if (platform.elfMachine == machine) return platform.name;
    return "machine " + std::to_string(machine);
}

std::string describePlatform(int elfClass, int machine) {
    return machineName(machine) + " (" + bitsName(elfClass) + ")";
}

const CorvanePlatform* findPlatform(int elfClass, int machine) {
    for (const CorvanePlatform& platform : corvanePlatforms)
        if (platform.elfClass == elfClass && platform.elfMachine == machine) return &platform;
    return nullptr;
}

ElfObject parseElfObject(const unsigned char* data, size_t size, int elfClass, int machine) {
    // libelf may convert in place what it reads from memory: it gets a copy.
    std::vector<char> copy(data, data + size);
    elf_version(EV_CURRENT);
    const ElfHandle elf(size > 0 ? elf_memory(copy.data(), copy.size()) : nullptr);
    return readObject(elf.elf, data, size, size, elfClass, machine);
}

ElfObject readElfObject(const std::string& path, int elfClass, int machine) {
    ElfObject object;
    // Only a regular file is opened: a FIFO would keep the open waiting, and a device may act when it is opened.
    struct stat info;
    const Descriptor file(openRegularFile(path.c_str(), &info));
    if (file.fd < 0) {
        object.problem = errno == EISDIR || errno == ENXIO ? std::string("it is not a regular file")
                                                           : std::string("it cannot be opened: ") + strerror(errno);
        return object;
    }
    unsigned char ident[EI_NIDENT];
    const ssize_t got = pread(file.fd, ident, sizeof ident, 0);
    if (got < 0) {
        object.problem = std::string("it cannot be read: ") + strerror(errno);
        return object;
    }
    elf_version(EV_CURRENT);
    // ELF_C_READ reads what is asked for, when it is asked: nothing of the file is mapped.
    const ElfHandle elf(elf_begin(file.fd, ELF_C_READ, nullptr));
    return readObject(elf.elf, ident, static_cast<size_t>(got), static_cast<uint64_t>(info.st_size), elfClass, machine);
}

std::optional<std::string> expandOrigin(const std::string& text, const std::string& origin, std::string* unknownToken) {
    return expandTokens(text, &origin, LoaderFacts{.error = "not asked"}, unknownToken);
}

std::optional<std::string> expandTokens(const std::string& text, const std::string* origin, const LoaderFacts& loader,
                                        std::string* unknownToken) {
    const Expansion expansion = expandText(text, origin, loader);
    if (!expansion.text && unknownToken != nullptr) *unknownToken = expansion.token;
    return expansion.text;
}

std::vector<std::string> platformFolders(int elfClass, int machine) {
    const CorvanePlatform* platform = findPlatform(elfClass, machine);
    if (platform == nullptr) return {"/lib", "/usr/lib"};
    std::vector<std::string> folders = splitPath(platform->loaderFolders, ":");
    return folders;
}

DependencyGraph resolveDependencies(const DependencyQuery& query) {
    DependencyGraph graph;
    if (query.libraryPath.empty()) return graph;
    ElfObject libraryObject = readElfObject(query.libraryPath, query.elfClass, query.machine);
    // What the library itself lacks is the library check's to report.
    if (!libraryObject.problem.empty()) return graph;
    Resolver r{.query = query};
    // The program and everything it needs are loaded before it opens the library.
    const int opener = loadProgram(r);
    const int programObjects = static_cast<int>(r.loaded.size());
    const int library = addObject(r, query.libraryPath, std::move(libraryObject), opener, 0);
    // The program itself, or one of its own: nothing more is loaded.
    if (library >= programObjects) {
        // Breadth first, as the loader maps them: every need of one object before the needs of the next.
        for (size_t next = static_cast<size_t>(library); next < r.loaded.size(); ++next) {
            const std::vector<std::string> needed = r.loaded[next].object.needed;
            for (const std::string& name : needed) {
                if (!r.listed.insert(name).second) continue;
                const auto known = r.names.find(name);
                if (known == r.names.end()) {
                    graph.dependencies.push_back(resolveName(r, name, static_cast<int>(next)));
                } else if (known->second < programObjects) {
                    // Loaded with the program already; the loader takes that object.
                    const LoadedObject& object = r.loaded[known->second];
                    graph.dependencies.push_back(Dependency{.name = name,
                                                            .neededBy = r.loaded[next].path,
                                                            .depth = r.loaded[next].depth + 1,
                                                            .status = DependencyStatus::found,
                                                            .path = object.path,
                                                            .via = Via::program});
                }
            }
        }
    }
    graph.library = static_cast<size_t>(library);
    graph.objects = std::move(r.loaded);
    if (!r.interpreter.empty()) {
        ElfObject loader = readElfObject(r.interpreter, query.elfClass, query.machine);
        if (loader.problem.empty())
            graph.loader = LoadedObject{.path = r.interpreter, .origin = originOf(r, r.interpreter), .object = std::move(loader)};
    }
    return graph;
}

Dependency lookUpLibrary(const DependencyQuery& query, const std::string& name) {
    Resolver r{.query = query};
    int opener = loadProgram(r);
    // Without a program, a process of no needs and no run paths of its own opens it.
    if (opener < 0) opener = addObject(r, "", ElfObject{}, -1, 0);
    Dependency dependency = resolveName(r, name, opener);
    dependency.depth = 1;
    return dependency;
}

const char* viaName(Via via) {
    switch (via) {
    case Via::none: return "";
    case Via::path: return "path";
    case Via::rpath: return "rpath";
    case Via::ldLibraryPath: return "LD_LIBRARY_PATH";
    case Via::runpath: return "runpath";
    case Via::cache: return "cache";
    case Via::defaultFolder: return "default";
    case Via::program: return "program";
    case Via::loader: return "loader";
    }
    return "";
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
