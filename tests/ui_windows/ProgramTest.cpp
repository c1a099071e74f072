// TavrixLiveScanner.exe itself, worked from outside by window-driver: it starts with the
// product's engine and the store, shows its main window, and ends by itself once that
// window closes. (scripts/run drives a whole scan this way in its demo prefix; here C:
// is the test prefix's own drive, too large for a full scan in a test.)
#include "ScannerProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

TEST(Program, StartsWithTheEngineShowsItsMainWindowAndEndsByItselfWhenItCloses) {
    const std::wstring bin = TestSupport::ModuleDir();
    const std::wstring shots =
        bin.substr(0, bin.find_last_of(L'\\', bin.size() - 2)) + L"\\screenshots\\Program";
    const auto result =
        ConsoleTest::RunScanner({L"--start-only", bin + L"TavrixLiveScanner.exe", shots},
                                bin + L"window-driver.exe", std::chrono::seconds(120));
    const auto lines = result.OutLines();
    EXPECT_EQ(result.exitCode, 0u) << result.out;
    ASSERT_GE(lines.size(), 3u) << result.out;
    EXPECT_EQ(lines[0], L"== Main window: \"Tavrix! Scanner\"");
    // The product engine and its default base, from Bases beside the program.
    EXPECT_EQ(lines[1].rfind(L"    Antivirus core: ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[1].find(L"????"), std::wstring::npos) << lines[1];
    EXPECT_EQ(lines[2].rfind(L"    Virus base: ", 0), 0u) << lines[2];
    EXPECT_NE(lines[2].find(L" records"), std::wstring::npos) << lines[2];
    EXPECT_EQ(std::find(lines.begin(), lines.end(), L"The program did not end; it is stopped."),
              lines.end());
    EXPECT_TRUE(TestSupport::Exists(shots + L"\\1-main-window.png"));
}
