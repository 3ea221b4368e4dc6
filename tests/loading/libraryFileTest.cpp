// SPDX-License-Identifier: MIT
// The library file check: the verdict on made-up headers and program header
// tables of this build's kind and of other kinds, the ARM float ABI against
// the real loader, on real special files, links and truncations of a real
// companion library, and the reason's text.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvaneCommon.h"
#include "corvaneLibraryFile.h"
#include "corvaneObserver.h"
#include "corvanePlatform.h"
#include "elfFiles.h"
#include "files.h"
#include "launcher.h"
#include "scratch.h"

namespace {

using support::ElfHeader;
using support::ElfProgramHeader;
using support::Segment;

const unsigned long long headerSize = sizeof(ElfHeader);
const unsigned long long entrySize = sizeof(ElfProgramHeader);

LibraryFileCheck checkBytes(const std::string& bytes) {
    return checkLibraryBytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), bytes.size());
}

// ---- Made-up files -----------------------------------------------------------

// A file of fileSize bytes whose table of these segments follows the header.
std::string withSegments(const std::vector<Segment>& segments, size_t fileSize) {
    return support::madeUpElf(segments, headerSize, fileSize);
}

// The same file with one byte of its header changed.
std::string withHeaderByte(size_t offset, unsigned char value) {
    std::string bytes = withSegments({{PT_LOAD, 0, 1 << 20}}, 4096);
    bytes[offset] = static_cast<char>(value);
    return bytes;
}

struct BytesCase {
    const char* title;
    std::string bytes;
    LibraryFileProblem problem;
    unsigned long long needed;
};
void PrintTo(const BytesCase& c, std::ostream* out) { *out << c.title; }

const unsigned long long tableEnd1 = headerSize + entrySize;      // the end of a table of one entry
const unsigned long long tableEnd3 = headerSize + 3 * entrySize;  // and of three
// The largest file offset the build's ELF types hold, and that offset plus a
// size as the check counts it: held whole in 32-bit types, and ULLONG_MAX
// where the sum of two 64-bit offsets does not fit.
const unsigned long long maxOffset = static_cast<decltype(ElfProgramHeader::p_offset)>(~0ULL);
unsigned long long pastMaxOffset(unsigned long long size) {
    return sizeof(ElfProgramHeader::p_offset) == 8 ? ULLONG_MAX : maxOffset + size;
}

const BytesCase bytesCases[] = {
    // Files that are no ELF object of this build's kind are the loader's to refuse.
    {"empty", "", libraryFileOk, 0},
    {"text", "not a shared library\n", libraryFileOk, 0},
    {"shorter_than_a_header", withSegments({}, 0).substr(0, 40), libraryFileOk, 0},
    {"other_class", withHeaderByte(EI_CLASS, sizeof(void*) == 8 ? ELFCLASS32 : ELFCLASS64), libraryFileOk, 0},
    {"other_byte_order",
     withHeaderByte(EI_DATA, __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2MSB : ELFDATA2LSB), libraryFileOk, 0},
    {"other_machine", withHeaderByte(offsetof(ElfHeader, e_machine), CORVANE_ELF_MACHINE == EM_386 ? EM_ARM : EM_386),
     libraryFileOk, 0},
    {"other_entry_size", withHeaderByte(offsetof(ElfHeader, e_phentsize), entrySize - 4), libraryFileOk, 0},
    {"bad_magic", withHeaderByte(1, 'e'), libraryFileOk, 0},
    // The header and the table.
    {"header_alone_without_table", withSegments({}, 0), libraryFileOk, headerSize},
    {"header_alone_with_a_table_of_three", withSegments({{}, {}, {}}, 0).substr(0, headerSize), libraryFileTooShort,
     tableEnd3},
    {"table_one_byte_short", withSegments({{}, {}, {}}, 0).substr(0, tableEnd3 - 1), libraryFileTooShort, tableEnd3},
    {"table_beyond_every_offset", withSegments({{}}, 0).replace(offsetof(ElfHeader, e_phoff), sizeof(ElfHeader::e_phoff), sizeof(ElfHeader::e_phoff), '\xff'),
     libraryFileTooShort, pastMaxOffset(entrySize)},
    // Loadable segments.
    {"segment_within", withSegments({{PT_LOAD, 0, 300}}, 400), libraryFileOk, 300},
    {"segment_to_the_last_byte", withSegments({{PT_LOAD, 100, 300}}, 400), libraryFileOk, 400},
    {"segment_one_byte_past", withSegments({{PT_LOAD, 100, 301}}, 400), libraryFileTooShort, 401},
    {"segment_far_past", withSegments({{PT_LOAD, 0, 4096}, {PT_LOAD, 1 << 20, 1 << 20}}, 4096), libraryFileTooShort,
     2 << 20},
    {"first_of_two_segments_past", withSegments({{PT_LOAD, 0, 8192}, {PT_LOAD, 4096, 1}}, 4200), libraryFileTooShort,
     8192},
    {"offset_and_size_overflow", withSegments({{PT_LOAD, maxOffset - 10, 100}}, 400), libraryFileTooShort,
     pastMaxOffset(90)},
    {"segment_of_zero_filled_memory_past", withSegments({{PT_LOAD, 1 << 20, 0}}, 400), libraryFileOk, tableEnd1},
    {"other_segment_types_past",
     withSegments({{PT_NOTE, 1 << 20, 10}, {PT_DYNAMIC, 0, 1 << 20}, {PT_LOAD, 0, 300}}, 400), libraryFileOk, 300},
};

class Bytes : public testing::TestWithParam<BytesCase> {};

TEST_P(Bytes, Verdict) {
    const LibraryFileCheck check = checkBytes(GetParam().bytes);
    EXPECT_EQ(check.problem, GetParam().problem);
    EXPECT_EQ(check.needed, GetParam().needed);
    EXPECT_EQ(check.present, GetParam().bytes.size());
}

INSTANTIATE_TEST_SUITE_P(LibraryFile, Bytes, testing::ValuesIn(bytesCases), support::ByTitle());

// Bytes beyond the first `length` are not looked at: a table that lies past
// them cannot be judged from them, and one in them can.
TEST(LibraryFile, OnlyTheGivenBytesAreRead) {
    const std::string file = withSegments({{PT_LOAD, 0, 8192}}, 4096);
    const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
    EXPECT_EQ(checkLibraryBytes(bytes, tableEnd1, file.size()).problem, libraryFileTooShort);
    const LibraryFileCheck partial = checkLibraryBytes(bytes, tableEnd1 - 1, file.size());
    EXPECT_EQ(partial.problem, libraryFileOk);
    EXPECT_EQ(partial.needed, tableEnd1);
    // A length beyond the file counts only the file's bytes.
    EXPECT_EQ(checkLibraryBytes(bytes, file.size(), 100).problem, libraryFileTooShort);
}

// ---- The ARM float ABI ----------------------------------------------------------

// An ARM object's header flags and whether the loader of each float ABI takes
// it: only version 5 of the EABI marks the float ABI, and a mark of the other
// one is refused, also beside the right one.
struct FloatAbiCase {
    const char* title;
    unsigned flags;  // e_flags
    bool hardFloatLoads;
    bool softFloatLoads;
};
void PrintTo(const FloatAbiCase& c, std::ostream* out) { *out << c.title; }

const FloatAbiCase floatAbiCases[] = {
    {"eabi5_hard_float", EF_ARM_EABI_VER5 | EF_ARM_ABI_FLOAT_HARD, true, false},
    {"eabi5_soft_float", EF_ARM_EABI_VER5 | EF_ARM_ABI_FLOAT_SOFT, false, true},
    {"eabi5_unmarked", EF_ARM_EABI_VER5, true, true},
    {"eabi5_marked_both", EF_ARM_EABI_VER5 | EF_ARM_ABI_FLOAT_SOFT | EF_ARM_ABI_FLOAT_HARD, false, false},
    {"eabi4_soft_float_bit", EF_ARM_EABI_VER4 | EF_ARM_SOFT_FLOAT, true, true},
    {"eabi4_vfp_bit", EF_ARM_EABI_VER4 | EF_ARM_VFP_FLOAT, true, true},
    {"old_abi_soft_float_bit", EF_ARM_SOFT_FLOAT, true, true},
};

const bool buildIsArm = CORVANE_ELF_MACHINE == EM_ARM;
#ifdef __ARM_PCS_VFP
const bool buildHardFloat = true;
#else
const bool buildHardFloat = false;
#endif

class FloatAbi : public testing::TestWithParam<FloatAbiCase> {};

TEST_P(FloatAbi, AsTheLoaderDecides) {
    EXPECT_EQ(floatAbiFits(GetParam().flags, true), GetParam().hardFloatLoads);
    EXPECT_EQ(floatAbiFits(GetParam().flags, false), GetParam().softFloatLoads);
}

// Only an ARM build looks at the flags, which mean nothing for another machine.
TEST_P(FloatAbi, TheCheckRefusesWhatThisBuildsLoaderRefuses) {
    const std::string bytes = support::withElfFlags(withSegments({{PT_LOAD, 0, 300}}, 400), GetParam().flags);
    const bool loads = !buildIsArm || (buildHardFloat ? GetParam().hardFloatLoads : GetParam().softFloatLoads);
    const LibraryFileCheck check = checkBytes(bytes);
    EXPECT_EQ(check.problem, loads ? libraryFileOk : libraryFileOtherFloatAbi);
}

INSTANTIATE_TEST_SUITE_P(LibraryFile, FloatAbi, testing::ValuesIn(floatAbiCases), support::ByTitle());

// ---- Reasons -----------------------------------------------------------------

TEST(LibraryFile, ReasonsAndTheirCut) {
    char buffer[128];
    const LibraryFileCheck notRegular{libraryFileNotRegular, 0, 0};
    describeLibraryFileCheck(&notRegular, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "not a regular file");
    const LibraryFileCheck tooShort{libraryFileTooShort, ULLONG_MAX, ULLONG_MAX - 1};
    describeLibraryFileCheck(&tooShort, buffer, sizeof buffer);
    EXPECT_STREQ(buffer,
                 "file too short: its segments need 18446744073709551615 bytes, the file has 18446744073709551614");
    const LibraryFileCheck ok{libraryFileOk, 10, 10};
    describeLibraryFileCheck(&ok, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "");
    const LibraryFileCheck otherAbi{libraryFileOtherFloatAbi, 0, 10};
    describeLibraryFileCheck(&otherAbi, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, buildHardFloat ? "built for soft-float ARM, this launcher is hard-float"
                                        : "built for hard-float ARM, this launcher is soft-float");

    char small[9];
    memset(small, 'x', sizeof small);
    describeLibraryFileCheck(&tooShort, small, 5);
    EXPECT_STREQ(small, "file");
    EXPECT_EQ(small[5], 'x');
    describeLibraryFileCheck(&tooShort, small, 0);
    EXPECT_EQ(small[0], 'f');
}

// ---- Real files --------------------------------------------------------------

class LibraryFileOnDisk : public support::ScratchTest {
protected:
    void TearDown() override {
        alarm(0);
        if (writer >= 0) close(writer);
        support::ScratchTest::TearDown();
    }

    // Checks path under an alarm that ends the test program should it block.
    LibraryFileCheck check(const std::string& path, int expectedResult) {
        alarm(10);
        LibraryFileCheck result{libraryFileTooShort, 1, 1};
        EXPECT_EQ(checkLibraryFile(path.c_str(), &result), expectedResult) << path;
        alarm(0);
        return result;
    }

    int writer = -1;  // holds a FIFO open for writing, when a case needs it
};

// Every file that is not a regular file, also through a link; a path that
// cannot be opened at all is the loader's to explain.
TEST_F(LibraryFileOnDisk, SpecialFilesAreNotRegular) {
    support::makeFifo(root + "/fifo.so");
    support::makeFifo(root + "/written.so");
    writer = open((root + "/written.so").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    support::makeSocket(root + "/socket.so");
    support::makeDir(root + "/folder.so");
    support::makeSymlink(root + "/fifo.so", root + "/link.so");
    for (const std::string& path : {root + "/fifo.so", root + "/written.so", root + "/socket.so", root + "/folder.so",
                                   root + "/link.so", std::string("/dev/zero"), std::string("/dev/urandom"),
                                   std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(check(path, -1).problem, libraryFileNotRegular);
    }
    EXPECT_EQ(check(root + "/absent.so", 0).problem, libraryFileOk);
    support::makeSymlink(root + "/nowhere", root + "/dangling.so");
    EXPECT_EQ(check(root + "/dangling.so", 0).problem, libraryFileOk);
}

// A real companion library, stripped as packages install one, and its
// truncations at the points that matter.
TEST_F(LibraryFileOnDisk, TruncationsOfARealLibrary) {
    const std::string whole = support::readFile(STRIPPED_RECORDER);
    const support::ElfLayout layout = support::elfLayout(whole);
    ASSERT_TRUE(layout.valid);
    ASSERT_LT(layout.tableEnd, whole.size());
    ASSERT_LE(layout.loadEnd, whole.size());

    const std::string intact = root + "/intact.so";
    support::writeFile(intact, whole);
    const LibraryFileCheck ok = check(intact, 0);
    EXPECT_EQ(ok.problem, libraryFileOk);
    EXPECT_EQ(ok.needed, layout.loadEnd);
    support::makeSymlink(intact, root + "/link.so");
    EXPECT_EQ(check(root + "/link.so", 0).problem, libraryFileOk);

    const std::vector<support::Truncation> cuts = support::truncations(whole);
    ASSERT_FALSE(cuts.empty()) << "the stripped library's half still holds every segment";
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.title);
        const std::string path = root + "/" + cut.title + ".so";
        support::writeFile(path, whole.substr(0, cut.size));
        const LibraryFileCheck c = check(path, -1);
        EXPECT_EQ(c.problem, libraryFileTooShort);
        EXPECT_EQ(c.needed, cut.needed);
        EXPECT_EQ(c.present, cut.size);
    }
    support::writeFile(root + "/empty.so", "");
    EXPECT_EQ(check(root + "/empty.so", 0).problem, libraryFileOk);
}

// On ARM the rule is the loader's own: a real companion library with each
// row's flags, opened by the loader of this process (of the build's float
// ABI), loads exactly when floatAbiFits says so, and the check follows.
TEST_F(LibraryFileOnDisk, FloatAbiAsTheRealLoaderDecides) {
    if (!buildIsArm) GTEST_SKIP() << "only an ARM object has a float ABI, and this build is for another machine";
    const std::string whole = support::readFile(STRIPPED_RECORDER);
    for (const FloatAbiCase& c : floatAbiCases) {
        SCOPED_TRACE(c.title);
        const std::string path = root + "/" + c.title + ".so";
        support::writeFile(path, support::withElfFlags(whole, c.flags));
        const bool fits = floatAbiFits(c.flags, buildHardFloat);
        void* handle = dlopen(path.c_str(), RTLD_LAZY);
        EXPECT_EQ(handle != nullptr, fits) << (handle == nullptr ? dlerror() : "the loader opened it");
        if (handle != nullptr) dlclose(handle);
        EXPECT_EQ(check(path, fits ? 0 : -1).problem, fits ? libraryFileOk : libraryFileOtherFloatAbi);
    }
}

// A table that lies beyond the bytes read first is read in parts; a segment
// in its last entry still counts, and so does a table cut short.
TEST_F(LibraryFileOnDisk, TableFarIntoTheFile) {
    std::vector<Segment> segments(70, Segment{PT_NOTE, 0, 16});
    const unsigned long long tableOffset = 8192;
    const unsigned long long tableEnd = tableOffset + segments.size() * entrySize;
    const std::string path = root + "/far.so";

    support::writeFile(path, support::madeUpElf(segments, tableOffset, 0));
    EXPECT_EQ(check(path, 0).needed, tableEnd);

    segments.back() = Segment{PT_LOAD, 0, tableEnd + 1};
    support::writeFile(path, support::madeUpElf(segments, tableOffset, 0));
    const LibraryFileCheck past = check(path, -1);
    EXPECT_EQ(past.problem, libraryFileTooShort);
    EXPECT_EQ(past.needed, tableEnd + 1);

    support::writeFile(path, support::madeUpElf(segments, tableOffset, 0).substr(0, tableEnd - 1));
    EXPECT_EQ(check(path, -1).needed, tableEnd);
}

// ---- loadLibrary -------------------------------------------------------------

std::vector<std::string> loaderTexts;  // what the observer of the loadLibrary tests received, in order

const LaunchObserver textObserver = [] {
    LaunchObserver o{};
    o.context = &loaderTexts;
    o.loaderText = [](void* context, const char*, const char* text) {
        static_cast<std::vector<std::string>*>(context)->emplace_back(text);
    };
    return o;
}();

class LoadLibrary : public support::ScratchTest {
protected:
    void SetUp() override {
        support::ScratchTest::SetUp();
        loaderTexts.clear();
        launchObserver = &textObserver;
        const std::string whole = support::readFile(STRIPPED_RECORDER);
        cut = whole.substr(0, whole.size() / 2);
        support::writeFile(root + "/cut.so", cut);
    }
    void TearDown() override {
        launchObserver = nullptr;
        support::ScratchTest::TearDown();
    }
    std::string cut;  // the first half of the stripped companion library, in root/cut.so
};

// A path is checked, and the check's line stands in for the loader's text.
TEST_F(LoadLibrary, CheckedPathGetsTheChecksLine) {
    const std::string path = root + "/cut.so";
    EXPECT_EQ(loadLibrary(path.c_str()), nullptr);
    ASSERT_EQ(loaderTexts.size(), 1u);
    const std::string needed = std::to_string(support::elfLayout(support::readFile(STRIPPED_RECORDER)).loadEnd);
    EXPECT_EQ(loaderTexts[0],
              path + ": file too short: its segments need " + needed + " bytes, the file has " + std::to_string(cut.size()));
}

// A bare name is the loader's to search for in its own folders, never in the
// working directory, so the file of that name there is not looked at.
TEST_F(LoadLibrary, BareNameIsTheLoadersToSearch) {
    enter(root);
    EXPECT_EQ(loadLibrary("cut.so"), nullptr);
    ASSERT_EQ(loaderTexts.size(), 1u);
    EXPECT_EQ(loaderTexts[0].find("file too short"), std::string::npos) << loaderTexts[0];
    EXPECT_NE(loaderTexts[0].find("cut.so"), std::string::npos) << loaderTexts[0];
}

}  // namespace
