// Each kind of base line: detected, its near miss not detected, unsupported and
// malformed lines skipped and counted without stopping the load.
#include "BaseFiles.h"
#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using EngineTest::BaseInstance;
using EngineTest::BasesFolder;
using EngineTest::DigestHex;
using EngineTest::DigestKind;
using EngineTest::Hex;
using EngineTest::ScannerInstance;

const std::string LongName = "Good.Long." + std::string(100, 'x');

// Lines the engine must skip, each counted once.
const char* const SkippedHashLines[] = {
    "zz0150983cd24fb0d6963f7d28e17f72:3:Bad.HexDigit",
    "900150983cd24fb0d6963f7d28e17f7:3:Bad.ShortDigest",
    "900150983cd24fb0d6963f7d28e17f72:3",
    "900150983cd24fb0d6963f7d28e17f72:x3:Bad.Size",
    "900150983cd24fb0d6963f7d28e17f72:-3:Bad.NegativeSize",
    "900150983cd24fb0d6963f7d28e17f72:3:Bad.Fields:1:2:3",
    "900150983cd24fb0d6963f7d28e17f72::Bad.EmptySize",
    "900150983cd24fb0d6963f7d28e17f72:3::",
};
const char* const SkippedSha256Lines[] = {
    "a9993e364706816aba3e25717850c26c9cd0d89:3:Bad.OddDigestLength",
    "a9993e364706816aba3e25717850c26c9cd0d89d00:3:Bad.DigestLength",
};
const char* const SkippedBodyLines[] = {
    "Bad.Target:8:*:41424344",
    "Bad.EntryPoint:0:EP+0:41424344",
    "Bad.Section:0:S1+4:41424344",
    "Bad.Offset:0:x:41424344",
    "Bad.Range:0:*:4142[1-2]4344",        // a range needs a single byte on one side
    "Bad.RangeWide:0:*:41[0-33]42434445", // of at most 32 bytes
    "Bad.RangeBackward:0:*:41[3-1]42434445",
    "Bad.RangeOpen:0:*:41[1-]42434445",
    "Bad.RangeInside:0:*:4142{2}43[0-2]4445", // the single byte ends its part
    "Bad.RangeAlternative:0:*:41424344[0-2](45|46)",
    "Bad.Boundary:0:*:4142(B)4344",
    "Bad.OddHex:0:*:414",
    "Bad.NotHex:0:*:4142gg",
    "Bad.LeadingGap:0:*:*41424344",
    "Bad.TrailingGap:0:*:41424344{2}",
    "Bad.NoAnchor:0:*:41??42??43",
    "Bad.Unclosed:0:*:4142(43|44",
    "Bad.MixedLength:0:*:4142(43|4445)4647",
    "Bad.BackwardRange:0:*:4142{5-2}4344",
    "Bad.Short:0:*",
    ":0:*:41424344",
};

class SignatureFormats : public testing::Test {
protected:
    static void SetUpTestSuite() {
        std::vector<std::pair<std::wstring, std::string>> files;
        std::string md5;
        for (const char* line : SkippedHashLines) {
            md5 += std::string(line) + "\n";
        }
        md5 += "# a comment line and an empty line are not signatures\n\n";
        md5 += "eb1e7c9241b0f29ea10d1519fc1c8d91:14:Good.Md5\n";
        md5 += "f8fed6e0aad6e2bb6f7a813d733ba581:*:Good.Md5Any\n";
        md5 += "57c8a13c5ddf9e458fa20a8bbef7379c:20:Good.Md5WrongSize\n";
        md5 += "377078F92CA2649756C5C35306EB6915:14:Good.Md5Upper:0:255\n";
        // Either hash file holds any of the three digests, told apart by their lengths.
        md5 += DigestHex(DigestKind::Sha1, "sha1-in-hdb") + ":11:Good.Sha1InHdb\n";
        md5 += DigestHex(DigestKind::Sha256, "sha256-in-hdb") + ":*:Good.Sha256InHdb\n";
        files.emplace_back(L"formats.hdb", md5);

        std::string sha256;
        for (const char* line : SkippedSha256Lines) {
            sha256 += std::string(line) + "\r\n";
        }
        sha256 +=
            "8abefdf7c3608b1aaf019ec3508a5f476a09a916b035a584782ada183ee2cd55:17:Good.Sha256\r\n";
        sha256 += "2914451956618c495ef4d45e173f7c629ece4b8912c2b06b40e3877d3b270422:*:Good."
                  "Sha256Any:73\r\n";
        sha256 += DigestHex(DigestKind::Md5, "md5-in-hsb") + ":10:Good.Md5InHsb\r\n";
        sha256 += DigestHex(DigestKind::Sha1, "sha1-in-hsb") + ":*:Good.Sha1InHsb";
        files.emplace_back(L"formats.HSB", sha256);

        std::string body;
        for (const char* line : SkippedBodyLines) {
            body += std::string(line) + "\n";
        }
        body += "Good.Body:0:*:" + Hex("body-signature-sample") + "\n";
        body += "Good.BodyLevel:0:*:" + Hex("leveled-body") + ":51:255\n";
        body += LongName + ":0:*:" + Hex("long-name-sample") + "\n";
        // Byte ranges: a single byte at the edge, 0 to 32 bytes from the rest.
        body += "Good.RangeAfter:0:*:" + Hex("byte-range") + "[1-3]" + Hex("!") + "\n";
        body += "Good.RangeBefore:0:*:" + Hex("<") + "[2]" + Hex("exact-range") + "\n";
        body += "Good.RangeBoth:0:*:" + Hex("[") + "[0-1]" + Hex("both-sides") + "[0-32]" +
                Hex("]") + "\n";
        files.emplace_back(L"formats.ndb", body);
        files.emplace_back(L"ignored.txt", "Bad.NotABaseFile:0:*:41424344\n");

        bases_ = std::make_unique<EngineTest::LoadedBases>(files);
    }
    static void TearDownTestSuite() { bases_.reset(); }

    std::string Detect(const std::string& content) {
        TestSupport::WriteBytes(samples_ / L"sample.bin", content);
        EngineTest::ScanOutcome outcome = scanner_.Scan(samples_ / L"sample.bin");
        EXPECT_TRUE(outcome.verdict == 0 || outcome.verdict == 1) << outcome.verdict;
        return outcome.verdict == 1 ? outcome.name : std::string();
    }

    static inline std::unique_ptr<EngineTest::LoadedBases> bases_;
    TestSupport::TempDir samples_{L"E:\\", L"formats"};
    ScannerInstance scanner_;
};

TEST_F(SignatureFormats, EachLineDetectsItsOwnDataAndNotItsNearMiss) {
    struct Case {
        std::string content;
        const char* expected; // "" for clean
    };
    const Case cases[] = {
        {"hash-md5-sized", "Good.Md5"},
        {"hash-md5-sizeD", ""},
        {"hash-md5-any", "Good.Md5Any"},
        {"hash-md5-anx", ""},
        {"hash-md5-wrong-size", ""}, // right digest, the line names another size
        {"hash-md5-upper", "Good.Md5Upper"},
        {"hash-sha256-sized", "Good.Sha256"},
        {"hash-sha256-sizeD", ""},
        {"hash-sha256-any", "Good.Sha256Any"},
        {"xx body-signature-sample yy", "Good.Body"},
        {"body-signature-sampl", ""},
        {"body-signature-sample", "Good.Body"},
        {"leveled-body", "Good.BodyLevel"},
        {"sha1-in-hdb", "Good.Sha1InHdb"},
        {"sha1-in-hdB", ""},
        {"sha256-in-hdb", "Good.Sha256InHdb"},
        {"md5-in-hsb", "Good.Md5InHsb"},
        {"md5-in-hsB", ""},
        {"sha1-in-hsb", "Good.Sha1InHsb"},
        {"byte-range..!", "Good.RangeAfter"},
        {"byte-range!", ""},
        {"byte-range....!", ""},
        {"<..exact-range", "Good.RangeBefore"},
        {"<.exact-range", ""},
        {"[both-sides" + std::string(32, '.') + "]", "Good.RangeBoth"},
        {"[both-sides" + std::string(33, '.') + "]", ""},
        {"ABCD", ""},
        {"AB\x01\x02"
         "CD",
         ""},
        {"AB\x01\x02"
         "CD"
         "ABgg"
         "414",
         ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Detect(c.content), c.expected) << "content: " << c.content;
    }
}

TEST_F(SignatureFormats, RecordCountIsTheSignaturesLoadedAndSkippedLinesAreCounted) {
    EXPECT_EQ(bases_->base().records(), 16u);
    EXPECT_EQ(bases_->base().Query(CoreQueryRecordCount), 16u);
    EXPECT_EQ(bases_->base().Query(CoreQuerySkippedLines), std::size(SkippedHashLines) +
                                                               std::size(SkippedSha256Lines) +
                                                               std::size(SkippedBodyLines));
    EXPECT_EQ(bases_->base().version(), Quorin::EngineVersion);
}

TEST_F(SignatureFormats, ThreatNameIsCutToFitTheBufferAndTerminated) {
    TestSupport::WriteBytes(samples_ / L"long.bin", "long-name-sample");
    EngineTest::ScanOutcome outcome = scanner_.Scan(samples_ / L"long.bin");
    EXPECT_EQ(outcome.verdict, 1);
    EXPECT_EQ(outcome.name, LongName.substr(0, Quorin::ThreatNameSize - 1));
}

TEST_F(SignatureFormats, CleanScanLeavesAnEmptyNameAndUnreadableFileSaysSo) {
    Detect("body-signature-sample");
    EXPECT_EQ(Detect("nothing to see"), "");
    EngineTest::ScanOutcome missing = scanner_.Scan(samples_ / L"missing.bin");
    EXPECT_EQ(missing.verdict, Quorin::VerdictUnreadable);
    EXPECT_TRUE(missing.result.statusFlags & Quorin::CoreStatusReadError);
    EXPECT_EQ(missing.name, "");
}

TEST(BasesLoading, MissingFolderFailsAndEmptyFolderLoadsNothing) {
    std::uint32_t values[2] = {7, 7};
    std::wstring missing = L"D:\\no-such-bases-folder";
    CoreInitParams params{missing.c_str(), missing.c_str(), 0, nullptr, nullptr, 0, values};
    EXPECT_EQ(EngineTest::Engine().init(&params), 0);

    BasesFolder empty;
    BaseInstance base(empty.path());
    EXPECT_EQ(base.records(), 0u);
    EXPECT_EQ(base.Query(CoreQuerySkippedLines), 0u);
}

} // namespace

TEST(BasesLoading, AnOverlongLineIsSkippedAndCountedAndTheRestLoads) {
    BasesFolder folder;
    // A 100 MB body signature between two ordinary lines.
    std::string text = "Good.Before:0:*:" + Hex("before-the-long-line") + "\n";
    text += "Bad.Huge:0:*:" + std::string(100u << 20, 'a') + "\n";
    text += "Good.After:0:*:" + Hex("after-the-long-line") + "\n";
    folder.Write(L"long.ndb", text);
    text.clear();
    text.shrink_to_fit();
    BaseInstance base(folder.path());
    EXPECT_EQ(base.records(), 2u);
    EXPECT_EQ(base.Query(CoreQuerySkippedLines), 1u);
    ScannerInstance scanner;
    EXPECT_EQ(scanner.ScanMemory("xx after-the-long-line").name, "Good.After");
}
