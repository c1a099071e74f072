// Every format read through libarchive and libmspack, damaged 2,000 ways each from a valid
// sample: truncation, bit flips, lying size and offset fields, copied stretches, garbage.
// Each scan ends with a verdict of the contract, names only a threat the bases hold, and
// nothing crashes or hangs.
#include "ArchiveMutator.h"
#include "EngineHarness.h"
#include "FormatSamples.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using EngineTest::ScanOutcome;
namespace Samples = EngineTest::Samples;

constexpr int kMutationsPerFormat = 2000;

// One sample of each format and variant that reads differently.
const char* const Seeds[] = {
    "ustar.tar",
    "gnu.tar",
    "pax.tar",
    "bin.cpio",
    "newc.cpio",
    "odc.cpio",
    "lzma.7z",
    "lzma2.7z",
    "ppmd.7z",
    "bcj2.7z",
    "bzip2.7z",
    "rar.rar",
    "rar5_solid.rar",
    "rar5_stored.rar",
    "joliet.iso",
    "lha_lh6.lzh",
    "lha_header2.lzh",
    "lh5-short-blocks.lzh",
    "sample.xar",
    "sample.a",
    "stream.bz2",
    "stream.xz",
    "stream.lzma",
    "stream.zst",
    "stream.Z",
    "nested.tar.xz",
    "mszip.cab",
    "mszip_lzx_qtm.cab",
    "szdd.bin_",
    "f02.kwj",
    "f04.kwj",
    "zip-BZip2.zip",
    "zip-LZMA.zip",
    "zip-XZ.zip",
    "zip-Deflate64.zip",
    "zip-Deflate64-far.zip",
    "zip-imploded.zip",
    "chm-section0.chm",
    "chm-lzx.chm",
};

TEST(LibraryFormatMutation, EveryDamagedContainerEndsWithAContractVerdict) {
    // A container metadata line that matches no entry: every entry's records are read
    // and matched all the same.
    auto files = Samples::BaseFiles();
    files.emplace_back(L"metadata.cdb",
                       "Library.Sample.Metadata:*:*:^never-a-name-[0-9]{3}$:*:*:*:*:*:*\n");
    EngineTest::LoadedBases bases(files);
    EngineTest::ScannerInstance scanner;
    EngineTest::ArchiveMutator mutator(20261221);
    for (const char* seed : Seeds) {
        SCOPED_TRACE(seed);
        const std::string valid = Samples::Named(seed).Bytes();
        std::set<std::int32_t> seen;
        for (int i = 0; i < kMutationsPerFormat; ++i) {
            // Large samples (the ISO image) are damaged where their content lies.
            std::string bytes = mutator.Mutate(valid, i % 5);
            ScanOutcome outcome = scanner.ScanMemory(bytes);
            ASSERT_GE(outcome.verdict, 0) << i;
            ASSERT_LE(outcome.verdict, 3) << i;
            if (outcome.verdict == 1 || outcome.verdict == 2) {
                ASSERT_EQ(outcome.name.rfind("Library.Sample.", 0), 0u) << i << " " << outcome.name;
            } else {
                ASSERT_EQ(outcome.name, "") << i;
            }
            seen.insert(outcome.verdict);
        }
        // The damage reached the reader: some copies were given up on, or still gave up
        // their threat.
        EXPECT_TRUE(seen.count(2) || seen.count(3));
    }
}

} // namespace
