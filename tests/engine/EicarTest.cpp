// The built-in test file, by the standard's rules, with or without any bases.
#include "EngineHarness.h"

#include <gtest/gtest.h>

namespace {

const std::string Eicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

class EicarFile : public testing::Test {
protected:
    EngineTest::BasesFolder folder_; // empty: the test file needs no bases
    EngineTest::BaseInstance base_{folder_.path()};
    EngineTest::ScannerInstance scanner_;
    TestSupport::TempDir dir_{L"E:\\", L"eicar"};
};

TEST_F(EicarFile, DetectedByTheStandardsRulesOnly) {
    struct Case {
        std::string content;
        bool detected;
    };
    const Case cases[] = {
        {Eicar, true},
        {Eicar + "\r\n", true},
        {Eicar + " \t\r\n\x1a", true},
        {Eicar + std::string(128 - 68, ' '), true},
        {Eicar + std::string(129 - 68, ' '), false}, // longer than 128 bytes
        {Eicar + "x", false},
        {Eicar + "\r\n" + "x", false},
        {" " + Eicar, false},
        {Eicar.substr(0, 67), false},
        {Eicar.substr(0, 67) + "_", false},
        {Eicar + std::string(1, '\0'), false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        TestSupport::WriteBytes(dir_ / L"eicar.com", cases[i].content);
        EngineTest::ScanOutcome outcome = scanner_.Scan(dir_ / L"eicar.com");
        EXPECT_EQ(outcome.verdict, cases[i].detected ? 1 : 0);
        EXPECT_EQ(outcome.name, cases[i].detected ? "EICAR-Test-File" : "");
        EXPECT_EQ(outcome.result.curable, 0);
    }
}

TEST_F(EicarFile, IsNotCuredAndStaysUnchanged) {
    TestSupport::WriteBytes(dir_ / L"eicar.com", Eicar);
    EngineTest::ScanOutcome cure = scanner_.Scan(dir_ / L"eicar.com", Quorin::CoreModeCure);
    EXPECT_EQ(cure.result.actionDone, 0);
    EXPECT_EQ(TestSupport::ReadBytes(dir_ / L"eicar.com"), Eicar);
}

} // namespace
