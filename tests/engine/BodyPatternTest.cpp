// Body signature patterns and offsets, as a table: every signature is loaded at once,
// and each one must match its own data and nothing else, and miss its near miss.
#include "EngineHarness.h"

#include <gtest/gtest.h>

namespace {

using EngineTest::ScannerInstance;

struct PatternCase {
    const char* offset;
    const char* pattern;
    std::string match;
    std::string miss;
};

std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) {
        s += static_cast<char>(b);
    }
    return s;
}

const std::string Junk = "...."; // bytes no signature uses

const PatternCase Cases[] = {
    {"*", "41424344", Junk + "ABCD" + Junk, Junk + "ABCE" + Junk},
    {"*", "4546??4748", "EF\x01GH", "EF\x01GI"},
    {"*", "5a5b4?5c", "Z[A\\", "Z[a\\"},
    {"*", "5d5e?15f", "]^Q_", "]^R_"},
    {"*", "6162*6364", "ab" + std::string(3000, ' ') + "cd", "cd....ab"},
    {"*", "6566{3}6768", "ef123gh", "ef12gh"},
    {"*", "6970{2-4}6a6b", "ip123jk", "ip12345jk"},
    {"*", "6c6d{-2}6e6f", "lm1no", "lm123no"},
    {"*", "7172{3-}7374", "qr123456st", "qr12st"},
    {"*", "7576(77|78)797a", "uvxyz", "uvayz"},
    {"*", "f0f1(f2f3|f4f5)f6f7", B({0xf0, 0xf1, 0xf4, 0xf5, 0xf6, 0xf7}),
     B({0xf0, 0xf1, 0xf2, 0xf5, 0xf6, 0xf7})},
    {"*", "e0e1!(e2|e3)e4e5", B({0xe0, 0xe1, 0xe9, 0xe4, 0xe5}), B({0xe0, 0xe1, 0xe3, 0xe4, 0xe5})},
    {"*", "d8d9(d?|0a)dadb", B({0xd8, 0xd9, 0xd3, 0xda, 0xdb}), B({0xd8, 0xd9, 0x3d, 0xda, 0xdb})},
    {"4", "d0d1d2", "1234" + B({0xd0, 0xd1, 0xd2}), "12345" + B({0xd0, 0xd1, 0xd2})},
    {"2,3", "c0c1c2", "12345" + B({0xc0, 0xc1, 0xc2}), "123456" + B({0xc0, 0xc1, 0xc2})},
    {"EOF-5", "b0b1b2", "1234" + B({0xb0, 0xb1, 0xb2}) + "12",
     "1234" + B({0xb0, 0xb1, 0xb2}) + "123"},
    {"EOF-3", "b4b5b6", "1234" + B({0xb4, 0xb5, 0xb6}), "1234" + B({0xb4, 0xb5})},
    {"0", "a0??a1", B({0xa0, 0x00, 0xa1}) + "tail", "x" + B({0xa0, 0x00, 0xa1})},
    {"*", "9091*92939495", B({0x90, 0x91, 0x7f, 0x92, 0x93, 0x94, 0x95}),
     B({0x92, 0x93, 0x94, 0x95, 0x90, 0x91})},
    {"*", "8081{1-2}82*8384{-1}8586",
     B({0x80, 0x81, 0x00, 0x82, 0x01, 0x02, 0x83, 0x84, 0x85, 0x86}),
     B({0x80, 0x81, 0x00, 0x00, 0x00, 0x82, 0x83, 0x84, 0x85, 0x86})},
    // The anchor occurs twice; only the second occurrence completes the match.
    {"*", "c8c9cacbcc{0-2}cdce",
     B({0xc8, 0xc9, 0xca, 0xcb, 0xcc}) + "...." +
         B({0xc8, 0xc9, 0xca, 0xcb, 0xcc, 0x2e, 0xcd, 0xce}),
     B({0xc8, 0xc9, 0xca, 0xcb, 0xcc}) + "..." + B({0xcd, 0xce})},
    // Unbounded gaps over anchors that occur before the match can complete: the early
    // hits fail, a later one matches.
    {"*", "10111213*1415161718191a",
     B({0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x2e, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19,
        0x1a, 0x10, 0x11, 0x12, 0x13, 0x2e, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a}),
     B({0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x10,
        0x11, 0x12, 0x13})},
    {"*", "1b1c1d1e1f*2122232425*262728292a2b",
     B({0x26, 0x27, 0x28, 0x29, 0x2a, 0x2b, 0x21, 0x22, 0x23, 0x24, 0x25,
        0x1b, 0x1c, 0x1d, 0x1e, 0x1f, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x2b,
        0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x2b}),
     B({0x26, 0x27, 0x28, 0x29, 0x2a, 0x2b, 0x21, 0x22, 0x23, 0x24, 0x25,
        0x1b, 0x1c, 0x1d, 0x1e, 0x1f, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x2b})},
};

class BodyPatterns : public testing::Test {
protected:
    static void SetUpTestSuite() {
        std::vector<std::pair<std::wstring, std::string>> files;
        std::string lines;
        for (std::size_t i = 0; i < std::size(Cases); ++i) {
            lines +=
                "P" + std::to_string(i) + ":0:" + Cases[i].offset + ":" + Cases[i].pattern + "\n";
        }
        files.emplace_back(L"patterns.ndb", lines);
        bases_ = std::make_unique<EngineTest::LoadedBases>(files);
    }
    static void TearDownTestSuite() { bases_.reset(); }

    std::string Detect(const std::string& content) {
        EngineTest::ScanOutcome outcome = scanner_.ScanMemory(content);
        return outcome.verdict == 1 ? outcome.name : std::string();
    }

    static inline std::unique_ptr<EngineTest::LoadedBases> bases_;
    ScannerInstance scanner_;
};

TEST_F(BodyPatterns, EverySignatureIsLoaded) {
    EXPECT_EQ(bases_->base().records(), std::size(Cases));
    EXPECT_EQ(bases_->base().Query(CoreQuerySkippedLines), 0u);
}

TEST_F(BodyPatterns, EachSignatureMatchesOnlyItsOwnData) {
    for (std::size_t i = 0; i < std::size(Cases); ++i) {
        SCOPED_TRACE("P" + std::to_string(i) + " " + Cases[i].pattern);
        EXPECT_EQ(Detect(Cases[i].match), "P" + std::to_string(i));
        EXPECT_EQ(Detect(Cases[i].miss), "");
    }
}

TEST_F(BodyPatterns, MatchesAtTheVeryStartAndEndOfTheObject) {
    EXPECT_EQ(Detect("ABCD"), "P0");
    EXPECT_EQ(Detect(std::string(1 << 20, '.') + "ABCD"), "P0");
    EXPECT_EQ(Detect(std::string(1 << 20, '.') + "ABC"), "");
    // An unbounded gap wider than any verification budget of positions.
    EXPECT_EQ(Detect("ab" + std::string(6u << 20, '.') + "cd"), "P4");
    EXPECT_EQ(Detect("cd" + std::string(6u << 20, '.') + "ab"), "");
}

TEST_F(BodyPatterns, FileScanAgreesWithMemoryScan) {
    TestSupport::TempDir dir(L"E:\\", L"patterns");
    for (std::size_t i = 0; i < std::size(Cases); i += 5) {
        TestSupport::WriteBytes(dir / L"m.bin", Cases[i].match);
        EngineTest::ScanOutcome outcome = scanner_.Scan(dir / L"m.bin");
        EXPECT_EQ(outcome.verdict, 1);
        EXPECT_EQ(outcome.name, "P" + std::to_string(i));
    }
}

} // namespace
