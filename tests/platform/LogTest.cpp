#include "Log.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(Log, WritesPrefixedLinesWithoutTimeStamp) {
    TestSupport::CaptureWcout capture;
    Tavrix::LogDebug(L"CCoreProxy created");
    Tavrix::LogWarn(L"something odd");
    EXPECT_EQ(capture.text(), L"[DEBUG] CCoreProxy created\n[WARN] something odd\n");
}

TEST(Log, LinesFromManyThreadsStayWhole) {
    TestSupport::CaptureWcout capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i) {
                Tavrix::LogDebug(L"0123456789abcdef");
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 800u);
    for (const auto& line : lines) {
        EXPECT_EQ(line, L"[DEBUG] 0123456789abcdef");
    }
}
