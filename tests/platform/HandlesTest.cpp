#include "Handles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

TEST(Handles, FileHandleIsClosedAndEmptyIsInvalidHandleValue) {
    TestSupport::TempDir dir(L"D:\\", L"handles");
    std::wstring path = dir / L"a.bin";
    {
        Tavrix::unique_hfile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr,
                                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file);
        // Without sharing, a second open fails while the first handle lives.
        HANDLE second = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_EQ(second, INVALID_HANDLE_VALUE);
    }
    Tavrix::unique_hfile again(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_TRUE(again);

    Tavrix::unique_hfile empty;
    EXPECT_FALSE(empty);
    EXPECT_EQ(empty.get(), INVALID_HANDLE_VALUE);
}

TEST(Handles, MoveTransfersOwnershipAndReleaseGivesItUp) {
    Tavrix::unique_handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(event);
    HANDLE raw = event.get();
    Tavrix::unique_handle moved(std::move(event));
    EXPECT_FALSE(event);
    EXPECT_EQ(moved.get(), raw);
    HANDLE released = moved.release();
    EXPECT_FALSE(moved);
    EXPECT_TRUE(CloseHandle(released));
}
