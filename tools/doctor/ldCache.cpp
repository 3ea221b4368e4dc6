// SPDX-License-Identifier: MIT
// Reading the loader's cache. The file holds a 48-byte header
// ("glibc-ld.so.cache1.1", the entry count, the size of the string table and
// a byte-order flag), then 24-byte entries (flags, the offsets of the name
// and of the path, an unused word and the hardware capabilities), then the
// strings, whose offsets count from the header's start. Older ldconfig
// versions put a table of the retired "ld.so-1.7.0" format in front; it is
// stepped over to the new table behind it.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "corvanePlatform.h"
#include "dependencies.h"
#include "ldCache.h"
#include "owners.h"
#include "regularFile.h"

namespace doctor {

namespace {

constexpr char oldMagic[] = "ld.so-1.7.0";
constexpr size_t oldHeaderSize = 16;  // the magic, padding, and the entry count at offset 12
constexpr size_t oldEntrySize = 12;
constexpr char newMagic[] = "glibc-ld.so.cache1.1";
constexpr size_t newHeaderSize = 48;
constexpr size_t newEntrySize = 24;
constexpr size_t countOffset = 20;
constexpr size_t stringsSizeOffset = 24;
constexpr size_t byteOrderOffset = 28;
constexpr off_t largestCache = 64 << 20;   // far more than any system's cache; a bigger file is not read

enum ByteOrderFlag { orderUnset = 0, orderInvalid = 1, orderLittle = 2, orderBig = 3 };

struct Bytes {
    const unsigned char* data;
    size_t size;
};

uint32_t word32(Bytes bytes, size_t at, bool big) {
    const unsigned char* p = bytes.data + at;
    return big ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
               : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
}

uint64_t word64(Bytes bytes, size_t at, bool big) {
    const uint64_t first = word32(bytes, at, big);
    const uint64_t second = word32(bytes, at + 4, big);
    return big ? first << 32 | second : second << 32 | first;
}

bool hasMagic(Bytes bytes, size_t at, const char* magic) {
    const size_t length = strlen(magic);
    return at <= bytes.size && bytes.size - at >= length && memcmp(bytes.data + at, magic, length) == 0;
}

// Whether a table of count entries fits in the bytes after its header at base.
bool tableFits(Bytes bytes, size_t base, uint64_t count) {
    return bytes.size - base >= newHeaderSize && (bytes.size - base - newHeaderSize) / newEntrySize >= count;
}

// The NUL-terminated string at offset from base; false when it does not end inside the bytes.
bool stringAt(Bytes bytes, size_t base, uint32_t offset, std::string& out) {
    if (offset >= bytes.size - base) return false;
    const unsigned char* start = bytes.data + base + offset;
    const void* end = memchr(start, '\0', bytes.size - base - offset);
    if (end == nullptr) return false;
    out.assign(reinterpret_cast<const char*>(start), static_cast<const unsigned char*>(end) - start);
    return true;
}

// The byte order of the table at base when its flag leaves it unset (ldconfig
// before the flag existed): the order under which the header fits the file.
bool guessBigEndian(Bytes bytes, size_t base) {
    auto score = [&](bool big) {
        const uint64_t count = word32(bytes, base + countOffset, big);
        if (!tableFits(bytes, base, count)) return 0;
        const uint64_t strings = word32(bytes, base + stringsSizeOffset, big);
        const uint64_t tableEnd = newHeaderSize + count * newEntrySize;
        return bytes.size - base - tableEnd >= strings ? 2 : 1;
    };
    return score(true) > score(false);
}

LdCache parseNewTable(Bytes bytes, size_t base) {
    LdCache cache;
    switch (bytes.data[base + byteOrderOffset] & 3) {
    case orderLittle: cache.bigEndian = false; break;
    case orderBig: cache.bigEndian = true; break;
    case orderInvalid:
        cache.error = "its byte-order flag is invalid";
        return cache;
    default: cache.bigEndian = guessBigEndian(bytes, base);
    }
    const uint32_t count = word32(bytes, base + countOffset, cache.bigEndian);
    if (!tableFits(bytes, base, count)) {
        cache.error = "it lists " + std::to_string(count) + " entries, more than its " +
                      std::to_string(bytes.size) + " bytes hold";
        return cache;
    }
    cache.entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = base + newHeaderSize + size_t{i} * newEntrySize;
        LdCacheEntry entry;
        entry.flags = static_cast<int32_t>(word32(bytes, at, cache.bigEndian));
        entry.hwcap = word64(bytes, at + 16, cache.bigEndian);
        // The loader passes over an entry whose strings lie outside the file; so does this reader.
        if (!stringAt(bytes, base, word32(bytes, at + 4, cache.bigEndian), entry.name) ||
            !stringAt(bytes, base, word32(bytes, at + 8, cache.bigEndian), entry.path))
            continue;
        cache.entries.push_back(std::move(entry));
    }
    return cache;
}

}  // namespace

// The entry flags each platform's loader takes are a field of the platform
// table; a test holds them to the real loader's choice on the machine's cache.
int ldCacheFlagsFor(int elfClass, int machine) {
    const CorvanePlatform* platform = findPlatform(elfClass, machine);
    return platform != nullptr ? platform->cacheFlags : -1;
}

LdCache parseLdCache(const unsigned char* data, size_t size) {
    const Bytes bytes{data, size};
    if (hasMagic(bytes, 0, newMagic)) {
        if (size < newHeaderSize) return LdCache{.error = "it ends inside its header"};
        return parseNewTable(bytes, 0);
    }
    if (!hasMagic(bytes, 0, oldMagic)) return LdCache{.error = "it does not start like a loader's cache"};
    if (size < oldHeaderSize) return LdCache{.error = "it ends inside its header"};
    // The old table has no byte-order flag; its count is tried both ways, and
    // the new table after it starts at the next multiple of 8 (of 4 where
    // ldconfig was built for 32-bit x86).
    for (bool big : {false, true}) {
        const uint64_t count = word32(bytes, 12, big);
        const uint64_t end = oldHeaderSize + count * oldEntrySize;
        for (uint64_t alignment : {8, 4}) {
            const uint64_t base = (end + alignment - 1) / alignment * alignment;
            if (base < size && size - base >= newHeaderSize && hasMagic(bytes, base, newMagic))
                return parseNewTable(bytes, base);
        }
    }
    return LdCache{.error = "it holds only the retired format \"ld.so-1.7.0\""};
}

LdCache readLdCache(const std::string& path) {
    struct stat info;
    const Descriptor file(openRegularFile(path.c_str(), &info));
    if (file.fd < 0 && (errno == EISDIR || errno == ENXIO)) return LdCache{.error = "it is not a regular file"};
    if (file.fd < 0) return LdCache{.error = std::string("it cannot be opened: ") + strerror(errno)};
    if (info.st_size > largestCache) return LdCache{.error = "it is too large to be a loader's cache"};
    std::vector<unsigned char> data(static_cast<size_t>(info.st_size));
    size_t got = 0;
    while (got < data.size()) {
        const ssize_t n = pread(file.fd, data.data() + got, data.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return LdCache{.error = std::string("it cannot be read: ") + strerror(errno)};
        if (n == 0) break;  // it shrank while being read: what was read is all there is
        got += static_cast<size_t>(n);
    }
    return parseLdCache(data.data(), got);
}

const LdCacheEntry* lookupLdCache(const LdCache& cache, const std::string& name, int elfClass, int machine,
                                  std::vector<const LdCacheEntry*>* featureEntries) {
    const CorvanePlatform* platform = findPlatform(elfClass, machine);
    for (const LdCacheEntry& entry : cache.entries) {
        if (entry.name != name) continue;
        if (platform != nullptr && entry.flags != platform->cacheFlags &&
            (platform->cacheFlagsAlso == 0 || entry.flags != platform->cacheFlagsAlso))
            continue;
        if (entry.hwcap != 0) {
            if (featureEntries != nullptr) featureEntries->push_back(&entry);
            continue;
        }
        return &entry;
    }
    return nullptr;
}

}  // namespace doctor
