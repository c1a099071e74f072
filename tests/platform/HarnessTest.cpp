// The Wine prefix the tests run in: its drive letters and their types.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

TEST(Harness, TestDrivesHaveTheirTypes) {
    struct Case {
        const wchar_t* root;
        UINT type;
    };
    const Case cases[] = {
        {L"C:\\", DRIVE_FIXED},     {L"D:\\", DRIVE_FIXED},  {L"E:\\", DRIVE_FIXED},
        {L"F:\\", DRIVE_REMOVABLE}, {L"N:\\", DRIVE_REMOTE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetDriveTypeW(c.root), c.type) << std::string(c.root, c.root + 3);
    }
    EXPECT_EQ(GetDriveTypeA("F:\\"), static_cast<UINT>(DRIVE_REMOVABLE));
}

TEST(Harness, TheHostRootIsNeverAFixedDrive) {
    EXPECT_NE(GetDriveTypeW(L"Z:\\"), static_cast<UINT>(DRIVE_FIXED));
}
