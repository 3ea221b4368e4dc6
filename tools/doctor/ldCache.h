// SPDX-License-Identifier: MIT
// The dynamic loader's cache (/etc/ld.so.cache) read as data: the table of
// library names and the files they stand for, with the flags that say which
// platform each file is built for. The file's byte order is that of the
// machine whose ldconfig wrote it, which need not be this program's: it is
// taken from the file. Every offset and length in it is checked against the
// bytes at hand; a damaged file gives an error, never a read outside them.
#ifndef CORVANE_DOCTOR_LD_CACHE_H
#define CORVANE_DOCTOR_LD_CACHE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace doctor {

struct LdCacheEntry {
    int32_t flags = 0;   // the kind of file and its platform, as ldconfig wrote them
    uint64_t hwcap = 0;  // the processor features the file needs; 0 for the baseline
    std::string name{};  // the name a needing object asks for (its soname)
    std::string path{};  // the file the loader opens for it
};

struct LdCache {
    bool bigEndian = false;             // the byte order the file was written in
    std::vector<LdCacheEntry> entries{};  // in the file's order
    std::string error{};                // why the bytes are no cache the loader reads; empty when they are
};

// The cache entry flags that ldconfig writes for the libraries of this ELF
// class and machine, which its loader takes; -1 when the platform is not
// known here.
int ldCacheFlagsFor(int elfClass, int machine);

// Reads the bytes of a cache file.
LdCache parseLdCache(const unsigned char* data, size_t size);

// Reads the file at path; a file that cannot be read gives an error.
LdCache readLdCache(const std::string& path);

// The entry the loader takes for name on this platform: the first of that
// name whose flags that loader takes (a 64-bit one its own flags alone) and
// that needs no processor feature. Null when there
// is none. Entries of that name passed over because they are meant for
// particular processor features are appended to featureEntries when given.
const LdCacheEntry* lookupLdCache(const LdCache& cache, const std::string& name, int elfClass, int machine,
                                  std::vector<const LdCacheEntry*>* featureEntries = nullptr);

}  // namespace doctor

#endif
