// Cure mode: curable body signatures have their matched bytes overwritten with zeros,
// the file then scans clean, and the attributes a cure must clear are put back.
#include "EngineHarness.h"

#include <gtest/gtest.h>

namespace {

using EngineTest::Hex;
using EngineTest::ScanOutcome;

class Cure : public testing::Test {
protected:
    static void SetUpTestSuite() {
        bases_ = std::make_unique<EngineTest::LoadedBases>(
            std::vector<std::pair<std::wstring, std::string>>{
                {L"cure.ndb", "Cure.Plain:0:*:" + Hex("CURE-ME-PLAIN") + "\n" +
                                  "Cure.Gap:0:*:" + Hex("GAP-A") + "{2-6}" + Hex("GAP-B") + "\n" +
                                  "Cure.Zeros:0:*:" + std::string(40, '0') + "\n" +
                                  "Keep.Body:0:*:" + Hex("NOT-CURABLE-BODY") + "\n"},
                {L"cure.hdb", "eb1e7c9241b0f29ea10d1519fc1c8d91:14:Keep.Hash\n"},
                {L"cure.qcure", "Cure.Plain\nCure.Gap\r\nCure.Zeros\nKeep.Hash\nUnknown.Name\n"}});
    }
    static void TearDownTestSuite() { bases_.reset(); }

    std::wstring Plant(const std::string& content) {
        std::wstring path = dir_ / L"infected.bin";
        TestSupport::WriteBytes(path, content);
        return path;
    }

    static inline std::unique_ptr<EngineTest::LoadedBases> bases_;
    EngineTest::ScannerInstance scanner_;
    TestSupport::TempDir dir_{L"E:\\", L"cure"};
};

std::string Zeros(std::size_t n) {
    return std::string(n, '\0');
}

TEST_F(Cure, OverwritesTheMatchedBytesWithZerosAndTheFileRescansClean) {
    struct Case {
        std::string content;
        std::string cured;
    };
    const Case cases[] = {
        {"head CURE-ME-PLAIN tail", "head " + Zeros(13) + " tail"},
        {"CURE-ME-PLAIN and CURE-ME-PLAIN", Zeros(13) + " and " + Zeros(13)},
        {"xxGAP-A1234GAP-Bxx", "xx" + Zeros(5) + "1234" + Zeros(5) + "xx"},
        // The first GAP-A is too far from GAP-B to be part of a match.
        {"xxGAP-A1GAP-A12GAP-Bxx", "xxGAP-A1" + Zeros(5) + "12" + Zeros(5) + "xx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        std::wstring path = Plant(c.content);
        ScanOutcome detect = scanner_.Scan(path);
        EXPECT_EQ(detect.verdict, 1);
        EXPECT_EQ(detect.result.curable, 1);

        ScanOutcome cure = scanner_.Scan(path, Quorin::CoreModeCure);
        EXPECT_EQ(cure.result.actionDone, Quorin::CoreModeCure);
        EXPECT_EQ(cure.verdict, 0);
        EXPECT_EQ(TestSupport::ReadBytes(path), c.cured);
        EXPECT_EQ(scanner_.Scan(path).verdict, 0);
    }
}

TEST_F(Cure, PutsReadOnlyHiddenAndSystemBack) {
    std::wstring path = Plant("MZ CURE-ME-PLAIN");
    const DWORD marked = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), marked));

    EXPECT_EQ(scanner_.Scan(path).result.curable, 1);
    EXPECT_EQ(scanner_.Scan(path, Quorin::CoreModeCure).result.actionDone, 1);

    EXPECT_EQ(GetFileAttributesW(path.c_str()) & ~DWORD{FILE_ATTRIBUTE_ARCHIVE}, marked);
    EXPECT_EQ(TestSupport::ReadBytes(path), "MZ " + Zeros(13));
}

TEST_F(Cure, LeavesFilesAloneThatCannotBeCured) {
    struct Case {
        std::string content;
        const char* name;
    };
    const Case cases[] = {
        {"NOT-CURABLE-BODY", "Keep.Body"},
        {"hash-md5-sized", "Keep.Hash"},             // hash signatures are never curable
        {"text" + Zeros(20) + "text", "Cure.Zeros"}, // zeroing would change nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring path = Plant(c.content);
        ScanOutcome detect = scanner_.Scan(path);
        EXPECT_EQ(detect.verdict, 1);
        EXPECT_EQ(detect.name, c.name);
        EXPECT_EQ(detect.result.curable, 0);
        EXPECT_EQ(scanner_.Scan(path, Quorin::CoreModeCure).result.actionDone, 0);
        EXPECT_EQ(TestSupport::ReadBytes(path), c.content);
    }
}

TEST_F(Cure, ReportsNothingDoneWhenTheFileCannotBeWritten) {
    std::wstring path = Plant("CURE-ME-PLAIN");
    HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    ScanOutcome cure = scanner_.Scan(path, Quorin::CoreModeCure);
    CloseHandle(reader);
    EXPECT_EQ(cure.result.actionDone, 0);
    EXPECT_EQ(TestSupport::ReadBytes(path), "CURE-ME-PLAIN");
}

} // namespace
