// tavrix-scan's command line: what it refuses and what --help tells. Nothing here
// opens the quarantine or loads an engine.
#include "ScannerProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using ConsoleTest::RunScanner;

namespace {

TEST(CommandLine, BadArgumentsAreRefused) {
    struct Case {
        std::vector<std::wstring> args;
        const wchar_t* reason;
    };
    const Case cases[] = {
        {{}, L"nothing to do"},
        {{L"--frobnicate"}, L"unknown option '--frobnicate'"},
        {{L"--quick", L"--full"}, L"cannot be combined"},
        {{L"--quick", L"D:\\x"}, L"take no paths"},
        {{L"--list", L"--delete", L"abc"}, L"choose one of"},
        {{L"--restore"}, L"--restore needs a value"},
        {{L"--to", L"D:\\x", L"--list"}, L"--to applies to --restore only"},
        {{L"--all", L"D:\\x"}, L"--all applies to --list only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(TestSupport::Narrow(c.reason));
        const auto result = RunScanner(c.args);
        EXPECT_EQ(result.exitCode, 2u);
        EXPECT_NE(result.err.find(c.reason), std::wstring::npos) << TestSupport::Narrow(result.err);
        EXPECT_TRUE(result.out.empty());
    }
}

TEST(CommandLine, HelpDescribesEveryMode) {
    const auto result = RunScanner({L"--help"});

    EXPECT_EQ(result.exitCode, 0u);
    for (const wchar_t* option : {L"--all-types", L"--quick", L"--full", L"--list", L"--all",
                                  L"--restore", L"--to", L"--delete", L"Exit status"}) {
        EXPECT_NE(result.out.find(option), std::wstring::npos) << TestSupport::Narrow(option);
    }
}

} // namespace
