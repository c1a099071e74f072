// A file over 8 MB is read in windows. With nothing but body signatures to decide, its
// first pass (the anchor search) goes only as far ahead of the deciding pass as that one
// needs, so that the first detection ends the reading; when digests decide first (a hash
// signature of the file's size), it runs to the end first. Both name the same detection,
// on the workers and on the scanning thread alone, and find what the same bytes read
// whole give.
#include "BaseFiles.h"
#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using EngineTest::Hex;

// Windows of 4 MB (512 KB on the workers); the files go up to 12 MB.
constexpr std::size_t Edge = 4u << 20;
constexpr std::size_t WorkerEdge = 512u << 10;
constexpr std::size_t LargeSize = 3 * Edge + 4096;

struct Outcome {
    std::int32_t verdict;
    std::string name;
};

// `workers` sets the instance's number of workers (null: one per processor).
Outcome ScanFile(const std::wstring& path, const char* workers = nullptr) {
    SetEnvironmentVariableA("QUORIN_WORKERS", workers);
    EngineTest::ScannerInstance scanner;
    auto outcome = scanner.Scan(path);
    SetEnvironmentVariableA("QUORIN_WORKERS", nullptr);
    return {outcome.verdict, outcome.name};
}

TEST(LargeFileBodies, TheFirstPassAheadNamesWhatTheWholeFirstPassNames) {
    std::mt19937 random(20261222);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    const char* const words[] = {"ALFA", "BRAVO", "CHARLIE", "DELTA", "ECHO"};
    const std::string padding(12, '\0');
    TestSupport::TempDir dir(L"D:\\", L"largebody");
    const std::wstring path = dir / L"large.bin";
    int detected = 0;
    int clean = 0;
    constexpr int Rounds = 16;
    for (int round = 0; round < Rounds; ++round) {
        // Signatures that share their words and runs of padding, so that their anchors hit
        // often and several match close together; in some rounds one may match far
        // before its anchor (then the first pass always runs to the end).
        std::string lines;
        const bool unbounded = round % 4 == 3;
        for (int s = 0; s < 8; ++s) {
            const std::string a = Hex(words[pick(5)]);
            const std::string b = Hex(words[pick(5)]);
            std::string body;
            switch (pick(unbounded ? 6 : 4)) {
            case 0:
                body = a + b;
                break;
            case 1:
                body = a.substr(0, 4) + "??" + a.substr(6) + b;
                break;
            case 2:
                body = a + "{0-16}" + b;
                break;
            case 3:
                body = a + Hex(padding) + b.substr(0, 2) + "??" + b.substr(4);
                break;
            case 4:
                body = a + "*" + b;
                break;
            default:
                body = Hex("x") + "*" + a + Hex(padding);
                break;
            }
            lines += "Large.S" + std::to_string(s) + ":0:*:" + body + "\n";
        }
        std::string bytes(LargeSize, '\0');
        for (std::size_t k = 0; k < LargeSize; k += 64 + pick(4096)) {
            bytes[k] = static_cast<char>('a' + pick(26)); // letters among the padding
        }
        const std::size_t count = pick(10);
        for (std::size_t k = 0; k < count; ++k) {
            std::string text = words[pick(5)];
            text += pick(2) == 0 ? std::string(words[pick(5)]) : padding + words[pick(5)];
            const std::size_t edge =
                pick(2) == 0 ? Edge * (1 + pick(2)) : WorkerEdge * (1 + pick(20));
            const std::size_t at = pick(3) == 0 ? pick(LargeSize - 64) : edge - pick(24);
            bytes.replace(at, text.size(), text);
        }
        TestSupport::WriteBytes(path, bytes);
        SCOPED_TRACE(lines);
        Outcome ahead;
        Outcome aheadAlone;
        Outcome whole;
        {
            EngineTest::LoadedBases bases({{L"r.ndb", lines}});
            ahead = ScanFile(path);
            aheadAlone = ScanFile(path, "1");
            EngineTest::ScannerInstance scanner;
            whole = {scanner.ScanMemory(bytes).verdict, ""};
        }
        // A hash signature of another file of this size: the digests come first.
        EngineTest::LoadedBases hashed(
            {{L"r.ndb", lines},
             {L"h.hdb",
              "0123456789abcdef0123456789abcdef:" + std::to_string(LargeSize) + ":Large.Hash\n"}});
        const Outcome toTheEnd = ScanFile(path);
        EXPECT_EQ(ahead.verdict, aheadAlone.verdict);
        EXPECT_EQ(ahead.name, aheadAlone.name);
        EXPECT_EQ(ahead.verdict, toTheEnd.verdict);
        EXPECT_EQ(ahead.name, toTheEnd.name);
        EXPECT_EQ(ahead.verdict, whole.verdict);
        detected += ahead.verdict == 1 ? 1 : 0;
        clean += ahead.verdict == 0 ? 1 : 0;
    }
    // The seed gives detections and clean files both.
    EXPECT_GT(detected, 0);
    EXPECT_GT(clean, 0);
    std::printf("random large files: %d detected, %d clean of %d\n", detected, clean, Rounds);
}

// A signature that reaches far before its anchor, with its first bytes long behind the
// place the deciding pass has reached when its anchor is met: the first pass is that far
// ahead, so its match is found whole.
TEST(LargeFileBodies, ASignatureReachingFarBeforeItsAnchorIsFoundWithTheFirstPassAhead) {
    TestSupport::TempDir dir(L"D:\\", L"largebody");
    std::string bytes(LargeSize, '\0');
    // A decoy near the start (its parts too far apart) keeps the deciding pass going
    // along the file; the match starts just before its first window ends.
    bytes.replace(4096, 5, "DELTA");
    bytes.replace(4096 + 100, 4, "ZULU");
    const std::size_t at = Edge - 10000;
    bytes.replace(at, 4, "ALFA");
    bytes.replace(at + 150000, 7, "CHARLIE");
    bytes.replace(at + 900000, 2, "EC");
    TestSupport::WriteBytes(dir / L"large.bin", bytes);
    const std::string lines = "Large.Decoy:0:*:" + Hex("DELTA") + "{0-10}" + Hex("ZULU") + "\n" +
                              "Large.Far:0:*:" + Hex("AL") + "??" + Hex("A") + "{0-200000}" +
                              Hex("CHARLIE") + "*" + Hex("EC") + "\n";
    EngineTest::LoadedBases bases({{L"r.ndb", lines}});
    for (const char* workers : {static_cast<const char*>(nullptr), "1"}) {
        const Outcome outcome = ScanFile(dir / L"large.bin", workers);
        EXPECT_EQ(outcome.verdict, 1);
        EXPECT_EQ(outcome.name, "Large.Far");
    }
}

// A signature for programs only is not looked for in a large file that is none, wherever
// its anchor hits.
TEST(LargeFileBodies, AProgramSignatureIsNotLookedForInOtherFiles) {
    TestSupport::TempDir dir(L"D:\\", L"largebody");
    std::string bytes(LargeSize, '\0');
    for (std::size_t at : {std::size_t{4096}, Edge - 3, 2 * Edge + 100}) {
        bytes.replace(at, 11, "PROGRAMONLY");
    }
    TestSupport::WriteBytes(dir / L"large.bin", bytes);
    EngineTest::LoadedBases bases({{L"p.ndb", "Large.Program:1:*:" + Hex("PROGRAMONLY") + "\n"}});
    EXPECT_EQ(ScanFile(dir / L"large.bin").verdict, 0);
    EngineTest::ScannerInstance scanner;
    EXPECT_EQ(scanner.ScanMemory(bytes).verdict, 0);
}

} // namespace
