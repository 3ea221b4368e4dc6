// SPDX-License-Identifier: MIT
// The binding check. Each object's dynamic symbol table (its length from
// DT_HASH or DT_GNU_HASH), its version tables and its relocations are read
// with libelf's bounded reads from the addresses its dynamic section gives,
// translated to file offsets through its loadable segments. A name matches a
// definition as the loader's lookup matches one: a global or weak,
// non-hidden symbol with a value (or an absolute or TLS one) of a type the
// lookup takes, whose version is the one asked for, or, for a name asked for
// without a version, any definition that is not a hidden version.
#include <elf.h>
#include <gelf.h>
#include <libelf.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "owners.h"
#include "regularFile.h"
#include "symbols.h"

namespace doctor {

namespace {

const uint64_t symbolsAtMost = 1 << 22;       // a symbol table longer than this is taken for a damaged one
const uint64_t versionBytesAtMost = 1 << 20;  // bytes of version tables read at most

// One entry of a dynamic symbol table.
struct Symbol {
    std::string name{};
    bool defined = false;        // st_shndx is not SHN_UNDEF
    bool matchable = false;      // a definition the lookup takes, versions aside
    int bind = STB_LOCAL;
    int type = STT_NOTYPE;
    uint16_t version = 1;        // the version index, its hidden bit cleared; 1 without DT_VERSYM
    bool hiddenVersion = false;  // the version's hidden bit
};

// A version that an object requires of a needed library.
struct Required {
    std::string file{};  // the needed library's name
    std::string version{};
    bool weak = false;   // VER_FLG_WEAK: its absence is no failure
    uint16_t index = 0;  // the index its names carry
};

// What the loader binds with, of one object.
struct Tables {
    std::string problem{};                           // why they could not be read; empty when they were
    std::vector<Symbol> symbols{};
    bool versioned = false;                          // the object has DT_VERSYM
    std::map<uint16_t, std::string> versionNames{};  // every index's name, from DT_VERDEF and DT_VERNEED
    std::map<uint16_t, std::string> versionFiles{};  // the needed library of an index from DT_VERNEED
    std::vector<std::string> defined{};              // the versions it defines (DT_VERDEF), its own name first
    std::vector<Required> required{};
    std::vector<uint32_t> atLoad{};                  // symbol indexes that relocations bind when it is loaded
    std::vector<uint32_t> lazy{};                    // those that only function calls bind, unless bound now
};

uint32_t read32(const unsigned char* p, bool big) {
    return big ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
               : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
}

uint16_t read16(const unsigned char* p, bool big) {
    return static_cast<uint16_t>(big ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]));
}

// Reads the tables of one object from its open file.
class Reader {
public:
    Reader(Elf* elf, const ElfObject& object, uint64_t fileSize)
        : elf_(elf), object_(object), size_(fileSize), big_(object.data == ELFDATA2MSB) {}

    Tables read() {
        Tables t;
        const DynamicTables& d = object_.tables;
        if (d.symbols == 0 || d.strings == 0) return t;  // nothing to bind with
        const std::optional<std::string> strings = bytes(d.strings, d.stringsSize);
        if (!strings) return fail(t, "its dynamic string table lies outside the file");
        strings_ = &*strings;
        readRelocations(t);
        if (!t.problem.empty()) return t;
        uint64_t count = 0, hashed = 0;
        if (!symbolCount(t, count, hashed)) return t;
        const size_t entrySize = gelf_fsize(elf_, ELF_T_SYM, 1, EV_CURRENT);
        Elf_Data* data = count == 0 ? nullptr : chunk(d.symbols, count * entrySize, ELF_T_SYM);
        if (count > 0 && data == nullptr) return fail(t, "its dynamic symbol table lies outside the file");
        std::vector<uint16_t> versions;
        if (d.versions != 0 && count > 0) {
            Elf_Data* v = chunk(d.versions, count * 2, ELF_T_HALF);
            if (v == nullptr) return fail(t, "its symbol versions lie outside the file");
            t.versioned = true;
            const uint16_t* halves = static_cast<const uint16_t*>(v->d_buf);
            versions.assign(halves, halves + count);
        }
        t.symbols.resize(count);
        for (uint64_t i = 0; i < count; ++i) {
            GElf_Sym s;
            if (gelf_getsym(data, static_cast<int>(i), &s) == nullptr) return fail(t, "its symbols cannot be read");
            Symbol& symbol = t.symbols[i];
            if (!text(s.st_name, symbol.name)) return fail(t, "a symbol's name lies outside its string table");
            symbol.defined = s.st_shndx != SHN_UNDEF;
            symbol.bind = GELF_ST_BIND(s.st_info);
            symbol.type = GELF_ST_TYPE(s.st_info);
            const int visibility = GELF_ST_VISIBILITY(s.st_other);
            const bool takenType = symbol.type == STT_NOTYPE || symbol.type == STT_OBJECT || symbol.type == STT_FUNC ||
                                   symbol.type == STT_COMMON || symbol.type == STT_TLS ||
                                   symbol.type == STT_GNU_IFUNC;
            const bool hasValue = s.st_value != 0 || s.st_shndx == SHN_ABS || symbol.type == STT_TLS;
            symbol.matchable = i < hashed && symbol.defined && hasValue && takenType && symbol.bind != STB_LOCAL &&
                               visibility != STV_HIDDEN && visibility != STV_INTERNAL;
            if (!versions.empty()) {
                symbol.version = versions[i] & 0x7fff;
                symbol.hiddenVersion = (versions[i] & 0x8000) != 0;
            }
        }
        readDefinedVersions(t);
        if (t.problem.empty()) readRequiredVersions(t);
        return t;
    }

private:
    Tables& fail(Tables& t, const std::string& problem) {
        t.problem = problem;
        return t;
    }
    bool failed(Tables& t, const std::string& problem) {
        t.problem = problem;
        return false;
    }

    // The file offset of length bytes at an address, inside one loadable segment's file part.
    std::optional<uint64_t> offsetOf(uint64_t address, uint64_t length) const {
        for (const Segment& s : object_.segments) {
            if (address < s.address || address - s.address >= s.size) continue;
            if (s.size - (address - s.address) < length) return std::nullopt;
            const uint64_t offset = s.offset + (address - s.address);
            if (offset > size_ || size_ - offset < length) return std::nullopt;
            return offset;
        }
        return std::nullopt;
    }

    Elf_Data* chunk(uint64_t address, uint64_t length, Elf_Type type) const {
        const std::optional<uint64_t> offset = offsetOf(address, length);
        if (!offset || length == 0) return nullptr;
        Elf_Data* data = elf_getdata_rawchunk(elf_, static_cast<int64_t>(*offset), length, type);
        return data != nullptr && data->d_buf != nullptr ? data : nullptr;
    }

    std::optional<std::string> bytes(uint64_t address, uint64_t length) const {
        if (length == 0) return std::string();
        Elf_Data* data = chunk(address, length, ELF_T_BYTE);
        if (data == nullptr) return std::nullopt;
        return std::string(static_cast<const char*>(data->d_buf), data->d_size);
    }

    // The bytes from address to the end of its segment's file part, at most limit of them.
    std::optional<std::string> rest(uint64_t address, uint64_t limit) const {
        for (const Segment& s : object_.segments) {
            if (address < s.address || address - s.address >= s.size) continue;
            return bytes(address, std::min(limit, s.size - (address - s.address)));
        }
        return std::nullopt;
    }

    bool text(uint64_t offset, std::string& out) const { return stringAt(*strings_, offset, out); }

    std::optional<uint32_t> word(uint64_t address) const {
        const std::optional<std::string> b = bytes(address, 4);
        if (!b) return std::nullopt;
        return read32(reinterpret_cast<const unsigned char*>(b->data()), big_);
    }

    // The number of symbols the loader's lookup can find in the object
    // (hashed): DT_HASH's chain count, or one past the highest index that
    // DT_GNU_HASH's chains reach; and the number to read (count), which
    // reaches the highest index a relocation names too: the GNU hash table
    // covers the definitions alone, and its count is no more than a bound
    // when there are none.
    bool symbolCount(Tables& t, uint64_t& count, uint64_t& hashed) {
        const DynamicTables& d = object_.tables;
        if (d.hash != 0) {
            const std::optional<uint32_t> chains = word(d.hash + 4);
            if (!chains) return failed(t, "its hash table lies outside the file");
            count = *chains;
        } else if (d.gnuHash != 0) {
            const std::optional<std::string> header = bytes(d.gnuHash, 16);
            if (!header) return failed(t, "its GNU hash table lies outside the file");
            const unsigned char* h = reinterpret_cast<const unsigned char*>(header->data());
            const uint32_t buckets = read32(h, big_), offset = read32(h + 4, big_), bloom = read32(h + 8, big_);
            const uint64_t bucketsAt = d.gnuHash + 16 + uint64_t{bloom} * (object_.elfClass == ELFCLASS64 ? 8 : 4);
            const std::optional<std::string> table = bytes(bucketsAt, uint64_t{buckets} * 4);
            if (!table) return failed(t, "its GNU hash table lies outside the file");
            uint32_t last = 0;
            for (uint32_t i = 0; i < buckets; ++i)
                last = std::max(last, read32(reinterpret_cast<const unsigned char*>(table->data()) + 4 * i, big_));
            count = offset;
            if (last >= offset) {
                // The chain of the highest bucket ends with the last symbol: its hash has the low bit set.
                const uint64_t from = bucketsAt + uint64_t{buckets} * 4 + (uint64_t{last} - offset) * 4;
                const std::optional<std::string> chain = rest(from, symbolsAtMost * 4);
                if (!chain) return failed(t, "its GNU hash table lies outside the file");
                const unsigned char* hashes = reinterpret_cast<const unsigned char*>(chain->data());
                size_t at = 0;
                while (at + 4 <= chain->size() && (read32(hashes + at, big_) & 1) == 0) at += 4;
                if (at + 4 > chain->size()) return failed(t, "its GNU hash table has no end inside the file");
                count = uint64_t{last} + at / 4 + 1;
            }
        }
        hashed = count;
        for (uint32_t index : t.atLoad) count = std::max<uint64_t>(count, uint64_t{index} + 1);
        for (uint32_t index : t.lazy) count = std::max<uint64_t>(count, uint64_t{index} + 1);
        if (count > symbolsAtMost) return failed(t, "its symbol table is too long to be real");
        return true;
    }

    // The symbol indexes of the relocations in a range, which are REL or RELA ones.
    bool relocations(Tables& t, uint64_t address, uint64_t size, bool rela, std::vector<uint32_t>& into) {
        if (address == 0 || size == 0) return true;
        const Elf_Type type = rela ? ELF_T_RELA : ELF_T_REL;
        const size_t entrySize = gelf_fsize(elf_, type, 1, EV_CURRENT);
        const uint64_t count = size / entrySize;
        Elf_Data* data = count == 0 ? nullptr : chunk(address, count * entrySize, type);
        if (count > 0 && data == nullptr) return failed(t, "its relocations lie outside the file");
        for (uint64_t i = 0; i < count; ++i) {
            uint64_t info = 0;
            if (rela) {
                GElf_Rela r;
                if (gelf_getrela(data, static_cast<int>(i), &r) == nullptr) return failed(t, "its relocations cannot be read");
                info = r.r_info;
            } else {
                GElf_Rel r;
                if (gelf_getrel(data, static_cast<int>(i), &r) == nullptr) return failed(t, "its relocations cannot be read");
                info = r.r_info;
            }
            const uint64_t symbol = GELF_R_SYM(info);
            if (symbol != 0) into.push_back(static_cast<uint32_t>(symbol));
        }
        return true;
    }

    void readRelocations(Tables& t) {
        const DynamicTables& d = object_.tables;
        uint64_t relSize = d.relSize, relaSize = d.relaSize;
        // A DT_REL or DT_RELA range that ends where DT_JMPREL ends holds it, as the loader sees it.
        if (d.plt != 0) {
            uint64_t& size = d.pltRela ? relaSize : relSize;
            const uint64_t start = d.pltRela ? d.rela : d.rel;
            if (start != 0 && start + size == d.plt + d.pltSize && size >= d.pltSize) size -= d.pltSize;
        }
        if (!relocations(t, d.rel, relSize, false, t.atLoad)) return;
        if (!relocations(t, d.rela, relaSize, true, t.atLoad)) return;
        relocations(t, d.plt, d.pltSize, d.pltRela, t.lazy);
    }

    void readDefinedVersions(Tables& t) {
        const DynamicTables& d = object_.tables;
        if (d.defined == 0) return;
        const std::optional<std::string> b = rest(d.defined, versionBytesAtMost);
        if (!b) return (void)failed(t, "its version definitions lie outside the file");
        const unsigned char* p = reinterpret_cast<const unsigned char*>(b->data());
        uint64_t at = 0;
        for (uint64_t n = 0; n < std::max<uint64_t>(d.definedCount, 1) && n < 65536; ++n) {
            if (b->size() < 20 || at > b->size() - 20) return (void)failed(t, "its version definitions are cut short");
            const uint16_t index = read16(p + at + 4, big_) & 0x7fff;
            const uint16_t auxCount = read16(p + at + 6, big_);
            const uint32_t aux = read32(p + at + 12, big_), next = read32(p + at + 16, big_);
            if (auxCount > 0) {
                if (b->size() < 8 || at + aux > b->size() - 8) return (void)failed(t, "its version definitions are cut short");
                std::string name;
                if (!text(read32(p + at + aux, big_), name)) return (void)failed(t, "a version's name lies outside its string table");
                t.versionNames[index] = name;
                t.defined.push_back(name);
            }
            if (next == 0) break;
            at += next;
        }
    }

    void readRequiredVersions(Tables& t) {
        const DynamicTables& d = object_.tables;
        if (d.needed == 0) return;
        const std::optional<std::string> b = rest(d.needed, versionBytesAtMost);
        if (!b) return (void)failed(t, "its version needs lie outside the file");
        const unsigned char* p = reinterpret_cast<const unsigned char*>(b->data());
        uint64_t at = 0;
        for (uint64_t n = 0; n < std::max<uint64_t>(d.neededCount, 1) && n < 65536; ++n) {
            if (b->size() < 16 || at > b->size() - 16) return (void)failed(t, "its version needs are cut short");
            const uint16_t auxCount = read16(p + at + 2, big_);
            std::string file;
            if (!text(read32(p + at + 4, big_), file)) return (void)failed(t, "a needed file's name lies outside its string table");
            uint64_t aux = at + read32(p + at + 8, big_);
            const uint32_t next = read32(p + at + 12, big_);
            for (uint16_t k = 0; k < auxCount; ++k) {
                if (aux > b->size() - 16) return (void)failed(t, "its version needs are cut short");
                Required r{.file = file, .weak = (read16(p + aux + 4, big_) & VER_FLG_WEAK) != 0,
                           .index = static_cast<uint16_t>(read16(p + aux + 6, big_) & 0x7fff)};
                if (!text(read32(p + aux + 8, big_), r.version)) return (void)failed(t, "a version's name lies outside its string table");
                t.versionNames[r.index] = r.version;
                t.versionFiles[r.index] = file;
                t.required.push_back(r);
                const uint32_t step = read32(p + aux + 12, big_);
                if (step == 0) break;
                aux += step;
            }
            if (next == 0) break;
            at += next;
        }
    }

    Elf* elf_;
    const ElfObject& object_;
    uint64_t size_;
    bool big_;
    const std::string* strings_ = nullptr;
};

Tables readTables(const LoadedObject& o) {
    Tables t;
    struct stat info;
    const Descriptor file(openRegularFile(o.path.c_str(), &info));
    if (file.fd < 0) {
        t.problem = std::string("it cannot be read again: ") + strerror(errno);
        return t;
    }
    elf_version(EV_CURRENT);
    // ELF_C_READ reads what is asked for, when it is asked: nothing of the file is mapped.
    const ElfHandle elf(elf_begin(file.fd, ELF_C_READ, nullptr));
    if (elf.elf == nullptr) {
        t.problem = std::string("libelf cannot read it: ") + elf_errmsg(-1);
        return t;
    }
    return Reader(elf.elf, o.object, static_cast<uint64_t>(info.st_size)).read();
}

// The numbers of a version after its family's prefix, for ordering.
std::vector<long> versionNumbers(const std::string& text) {
    std::vector<long> numbers;
    for (size_t at = 0; at <= text.size();) {
        const size_t dot = std::min(text.find('.', at), text.size());
        numbers.push_back(strtol(text.substr(at, dot - at).c_str(), nullptr, 10));
        at = dot + 1;
    }
    return numbers;
}

// A definition in the scope, as the lookup sees it.
struct Definition {
    const Tables* tables;
    const Symbol* symbol;
};

// Whether a definition satisfies a reference asking for version (empty for none).
bool satisfies(const Definition& d, const std::string& version) {
    const Tables& t = *d.tables;
    const Symbol& s = *d.symbol;
    if (!t.versioned) return true;
    const auto named = t.versionNames.find(s.version);
    const std::string own = named == t.versionNames.end() || s.version < 2 ? std::string() : named->second;
    if (!version.empty()) return own == version || (own.empty() && !s.hiddenVersion);
    // Asked for without a version: the base definitions, or one that is not hidden.
    return s.version < 3 || !s.hiddenVersion;
}

}  // namespace

std::string highestOfFamily(const std::vector<std::string>& names, const std::string& version) {
    const size_t underscore = version.rfind('_');
    const std::string family = underscore == std::string::npos ? std::string() : version.substr(0, underscore + 1);
    std::string best;
    for (const std::string& name : names) {
        if (family.empty() || name.compare(0, family.size(), family) != 0 || name.size() == family.size()) continue;
        if (best.empty() || versionNumbers(best.substr(family.size())) < versionNumbers(name.substr(family.size())))
            best = name;
    }
    return best;
}

std::vector<BindingProblem> checkBindings(const DependencyGraph& graph, bool environmentBindNow) {
    std::vector<BindingProblem> problems;
    if (graph.objects.empty()) return problems;
    // The scope: every object of the process, the loader among them.
    std::vector<const LoadedObject*> scope;
    for (const LoadedObject& o : graph.objects) scope.push_back(&o);
    if (graph.loader) scope.push_back(&*graph.loader);
    std::vector<Tables> tables;
    tables.reserve(scope.size());
    std::string unreadable;  // an object of the scope whose definitions are unknown
    for (const LoadedObject* o : scope) {
        tables.push_back(readTables(*o));
        if (!tables.back().problem.empty() && unreadable.empty()) unreadable = o->path + ": " + tables.back().problem;
    }
    std::unordered_multimap<std::string, Definition> definitions;
    for (const Tables& t : tables)
        for (const Symbol& s : t.symbols)
            if (s.matchable) definitions.emplace(s.name, Definition{&t, &s});
    // Each needed library's name, to its object.
    std::map<std::string, size_t> byName;
    for (size_t i = 0; i < scope.size(); ++i) {
        if (!scope[i]->object.soname.empty()) byName.emplace(scope[i]->object.soname, i);
        const std::string& path = scope[i]->path;
        byName.emplace(path.substr(path.rfind('/') + 1), i);
    }
    for (const Dependency& d : graph.dependencies) {
        for (size_t i = 0; i < scope.size(); ++i)
            if (d.status == DependencyStatus::found && scope[i]->path == d.path) byName[d.name] = i;
    }

    for (size_t i = graph.library; i < graph.objects.size(); ++i) {
        const LoadedObject& o = graph.objects[i];
        const Tables& t = tables[i];
        if (o.object.executableStack)
            problems.push_back({.kind = BindingProblem::Kind::executableStack, .object = o.path});
        if (!t.problem.empty()) {
            problems.push_back({.kind = BindingProblem::Kind::notChecked, .object = o.path, .why = t.problem});
            continue;
        }
        // The versions first, as the loader checks them before it relocates.
        for (const Required& r : t.required) {
            const auto provider = byName.find(r.file);
            if (r.weak || provider == byName.end()) continue;
            const Tables& p = tables[provider->second];
            if (!p.problem.empty() || p.defined.empty()) continue;  // no version information: the loader takes it
            if (std::find(p.defined.begin(), p.defined.end(), r.version) != p.defined.end()) continue;
            problems.push_back({.kind = BindingProblem::Kind::versionMissing,
                                .object = o.path,
                                .name = r.version,
                                .file = r.file,
                                .provider = scope[provider->second]->path,
                                .highest = highestOfFamily(p.defined, r.version)});
        }
        const bool bindNow = environmentBindNow || o.object.bindNow;
        std::vector<std::pair<uint32_t, bool>> bound;  // the symbol, and whether it is bound as a function call
        for (uint32_t index : t.atLoad) bound.push_back({index, false});
        if (bindNow)
            for (uint32_t index : t.lazy) bound.push_back({index, true});
        std::set<std::string> missing;
        size_t first = 0;  // the index of the object's first undefined name among the problems; 0 for none yet
        for (const auto& [index, call] : bound) {
            const Symbol& s = t.symbols[index];
            if (s.defined || s.bind == STB_WEAK || s.name.empty() || missing.count(s.name) != 0) continue;
            const auto named = t.versionNames.find(s.version);
            const std::string version = t.versioned && s.version >= 2 && named != t.versionNames.end() ? named->second : "";
            const auto [from, to] = definitions.equal_range(s.name);
            if (std::any_of(from, to, [&](const auto& d) { return satisfies(d.second, version); })) continue;
            missing.insert(s.name);
            if (first != 0) {
                ++problems[first - 1].more;
                continue;
            }
            const auto file = t.versionFiles.find(s.version);
            problems.push_back({.kind = unreadable.empty() ? BindingProblem::Kind::symbolUndefined
                                                           : BindingProblem::Kind::notChecked,
                                .object = o.path,
                                .name = s.name,
                                .file = file != t.versionFiles.end() && !version.empty() ? file->second : "",
                                .version = version,
                                .function = call || s.type == STT_FUNC || s.type == STT_GNU_IFUNC,
                                .data = !call && (s.type == STT_OBJECT || s.type == STT_TLS || s.type == STT_COMMON),
                                .bindNow = call,
                                .why = !unreadable.empty()  ? "the definitions of " + unreadable + " could not be read"
                                       : environmentBindNow ? "LD_BIND_NOW is set"
                                                            : "it is linked with -z now"});
            first = problems.size();
        }
    }
    return problems;
}

}  // namespace doctor
