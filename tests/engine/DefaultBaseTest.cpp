// The default base shipped in bin\Bases detects the harmless samples that
// engine/README.md describes, with the names and cure behaviour given there.
#include "EngineHarness.h"
#include "ZipWriter.h"

#include <gtest/gtest.h>

namespace {

std::string Lines(const std::string& line, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += line;
    }
    return out;
}

TEST(DefaultBase, DetectsTheDocumentedSamples) {
    EngineTest::BaseInstance base(EngineTest::DefaultBasesFolder());
    EXPECT_EQ(base.records(), 6u);
    EXPECT_EQ(base.Query(CoreQuerySkippedLines), 0u);
    EngineTest::ScannerInstance scanner;
    TestSupport::TempDir dir(L"E:\\", L"samples");

    struct Sample {
        const wchar_t* file;
        std::string content;
        std::int32_t verdict;
        const char* name;
        std::int32_t curable;
    };
    const Sample samples[] = {
        {L"eicar.com", "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*", 1,
         "EICAR-Test-File", 0},
        {L"hash-sample.txt", "TAVRIX-HASH-SAMPLE\n", 1, "Tavrix.Sample.Hash", 0},
        {L"sha256-sample.txt", "TAVRIX-SHA256-SAMPLE\n", 1, "Tavrix.Sample.Sha256", 0},
        {L"curable-sample.txt", "This harmless file holds TAVRIX-CURABLE-SAMPLE\n", 1,
         "Tavrix.Sample.Curable", 1},
        {L"wildcard-sample.txt", "TAVRIX-BODY sample--A!END\n", 1, "Tavrix.Sample.Wildcard", 0},
        {L"header-sample.bin", "TVRXHDR1 harmless header sample\n", 1, "Tavrix.Sample.Header", 0},
        {L"zip-sample.zip",
         EngineTest::ZipWriter()
             .Add("member.txt", Lines("TAVRIX-ZIP-MEMBER-SAMPLE\n", 100))
             .Finish(),
         2, "Tavrix.Sample.ZipMember", 0},
        {L"clean.txt", "TAVRIX-BODY sample--C!END TVRXHDR3\n", 0, "", 0},
    };
    for (const Sample& sample : samples) {
        SCOPED_TRACE(TestSupport::Narrow(sample.file));
        TestSupport::WriteBytes(dir / sample.file, sample.content);
        EngineTest::ScanOutcome outcome = scanner.Scan(dir / sample.file);
        EXPECT_EQ(outcome.verdict, sample.verdict);
        EXPECT_EQ(outcome.name, sample.name);
        EXPECT_EQ(outcome.result.curable, sample.curable);
    }
    EngineTest::ScanOutcome cure = scanner.Scan(dir / L"curable-sample.txt", Quorin::CoreModeCure);
    EXPECT_EQ(cure.result.actionDone, 1);
    EXPECT_EQ(scanner.Scan(dir / L"curable-sample.txt").verdict, 0);
}

} // namespace
