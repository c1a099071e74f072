// Archives and base lines derived from valid ones by truncation, bit flips, random
// sizes and offsets, spliced and garbled stretches: every scan ends with a verdict the
// contract names, every base line is either loaded or skipped and counted, and nothing
// crashes or hangs.
#include "ArchiveMutator.h"
#include "EngineHarness.h"
#include "ZipWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace {

using EngineTest::Hex;
using EngineTest::ScanOutcome;
using EngineTest::ZipWriter;

constexpr int kMutations = 3000;

std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

const std::string Threat = Repeat("ZIP-MEMBER-THREAT\n", 20);
const std::string Clean = Repeat("nothing to see here\n", 20);
const std::string Eicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

// The names a detection may carry: the base's and the built-in test file's.
bool KnownThreat(const std::string& name) {
    return name == "Zip.Member" || name == "Zip.Gap" || name == "EICAR-Test-File";
}

TEST(EngineMutation, EveryDamagedArchiveEndsWithAContractVerdict) {
    EngineTest::LoadedBases bases(
        {{L"mutation.ndb", "Zip.Member:0:*:" + Hex("ZIP-MEMBER-THREAT") + "\n" +
                               "Zip.Gap:0:*:" + Hex("ZIP-") + "*" + Hex("-THREAT") + "{0-40}" +
                               Hex("\nZIP") + "\n"}});
    EngineTest::ScannerInstance scanner;
    ZipWriter::Layout stub;
    stub.stub = "MZ" + Repeat("program ", 40);
    ZipWriter::Layout zip64;
    zip64.zip64 = true;
    const std::string inner = ZipWriter().Add("x.txt", Threat).Add("e.com", Eicar).Finish();
    const std::vector<std::string> seeds = {
        ZipWriter()
            .Add("clean.txt", Clean, ZipWriter::Method::Stored)
            .Add("bad.txt", Threat)
            .Add("inner.zip", inner)
            .Finish(),
        ZipWriter().Add("a.txt", Clean).Add("b.txt", Threat).Finish(stub),
        ZipWriter(true).Add("a.txt", Clean).Add("b.txt", Threat).Finish(zip64),
        ZipWriter().Add("dir/", "", ZipWriter::Method::Stored).Add("b.txt", Clean).Finish(3),
        EngineTest::Gzip(Threat, "name.txt"),
        EngineTest::Gzip(Clean) + EngineTest::Gzip(Threat) + EngineTest::Gzip(""),
        EngineTest::Gzip(inner, "inner.zip"),
    };
    EngineTest::ArchiveMutator mutator(20261221);
    std::set<std::int32_t> seen;
    for (int i = 0; i < kMutations; ++i) {
        const std::string bytes = mutator.Mutate(seeds[mutator.Below(seeds.size())], i % 5);
        ScanOutcome outcome = scanner.ScanMemory(bytes);
        ASSERT_GE(outcome.verdict, 0) << i;
        ASSERT_LE(outcome.verdict, 3) << i;
        if (outcome.verdict == 1 || outcome.verdict == 2) {
            ASSERT_TRUE(KnownThreat(outcome.name)) << i << " " << outcome.name;
        } else {
            ASSERT_EQ(outcome.name, "") << i;
        }
        seen.insert(outcome.verdict);
    }
    // The damage was varied enough to reach both ends: members still found, and none.
    EXPECT_TRUE(seen.count(0) && seen.count(2));
}

TEST(EngineMutation, EveryDamagedBaseLineIsLoadedOrSkippedAndCounted) {
    const std::vector<std::string> hashSeeds = {
        "eb1e7c9241b0f29ea10d1519fc1c8d91:14:Good.Md5",
        "f8fed6e0aad6e2bb6f7a813d733ba581:*:Good.Md5Any:0:255",
    };
    const std::vector<std::string> shaSeeds = {
        "8abefdf7c3608b1aaf019ec3508a5f476a09a916b035a584782ada183ee2cd55:17:Good.Sha256",
    };
    const std::vector<std::string> bodySeeds = {
        "Body.Plain:0:*:" + Hex("body-signature-sample"),
        "Body.Wild:0:*:4546??47484?495a{2-4}5b5c*5d5e(5f60|6162)!(63|64)6566",
        "Body.Offset:0:EOF-10,4:a0a1a2{-3}a3a4",
        "Body.Start:0:16:b0b1(b2|b3)b4{10-}b5b6",
        "Body.Gaps:0:*:4343{0-1000}4141{0-10}4141*4242{5}42424242",
    };
    EngineTest::ArchiveMutator mutator(1221);
    std::string hdb;
    std::string hsb;
    std::string ndb;
    std::size_t lines = 0;
    auto add = [&](std::string& file, std::string line) {
        // Line breaks would make two lines of one; empty and comment lines count as none.
        for (char& c : line) {
            if (c == '\n' || c == '\r') {
                c = ' ';
            }
        }
        if (line.empty() || line.front() == '#') {
            return;
        }
        file += line + "\n";
        ++lines;
    };
    const char special[] = "*{}()|!?:-,0123456789abcdefABCDEF";
    for (int i = 0; i < kMutations; ++i) {
        int which = i % 4;
        const std::vector<std::string>& seeds = which == 0   ? hashSeeds
                                                : which == 1 ? shaSeeds
                                                             : bodySeeds;
        std::string line = seeds[mutator.Below(seeds.size())];
        if (i % 3 == 0 && !line.empty()) {
            // A character of the pattern language in a random place.
            line[mutator.Below(line.size())] = special[mutator.Below(sizeof special - 1)];
        } else {
            line = mutator.Mutate(line, i % 5 == 2 ? 0 : i % 5);
        }
        add(which == 0 ? hdb : which == 1 ? hsb : ndb, line);
    }
    add(ndb, "Body.TooLong:0:*:" + std::string(300u << 10, 'a'));
    EngineTest::LoadedBases bases({{L"m.hdb", hdb}, {L"m.hsb", hsb}, {L"m.ndb", ndb}});
    EXPECT_EQ(bases.base().records() + bases.base().Query(CoreQuerySkippedLines), lines);
    EXPECT_GT(bases.base().records(), lines / 10);
    EXPECT_GT(bases.base().Query(CoreQuerySkippedLines), lines / 10);

    // Whatever was loaded, scanning with it ends with a contract verdict.
    EngineTest::ScannerInstance scanner;
    const std::vector<std::string> contents = {
        "xx body-signature-sample yy",
        std::string(16, '\0') + "\xb0\xb1\xb3\xb4" + std::string(20, 'z') + "\xb5\xb6",
        "CC" + std::string(200, 'A') + "AABBBBBBBBBBBBBBBB",
        Repeat("EF\x01GHIJZ[\\]^_`ab", 400),
        std::string(64u << 10, 'A'),
    };
    for (const std::string& content : contents) {
        ScanOutcome outcome = scanner.ScanMemory(content);
        EXPECT_GE(outcome.verdict, 0);
        EXPECT_LE(outcome.verdict, 3);
    }
}

} // namespace
