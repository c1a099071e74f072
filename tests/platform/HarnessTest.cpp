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

namespace {

// Volume serial number and file index of a folder; empty when it cannot be opened.
std::string FolderIdentity(const std::wstring& path) {
    HANDLE folder = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        return {};
    }
    BY_HANDLE_FILE_INFORMATION information{};
    const bool read = GetFileInformationByHandle(folder, &information) != FALSE;
    CloseHandle(folder);
    return read ? std::to_string(information.dwVolumeSerialNumber) + ":" +
                      std::to_string(information.nFileIndexHigh) + ":" +
                      std::to_string(information.nFileIndexLow)
                : std::string();
}

std::wstring Variable(const wchar_t* name) {
    wchar_t value[1024] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, 1024);
    return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

} // namespace

// A quick or full scan of the prefix walks C:\users: none of its folders may lead to the
// developer's own files.
TEST(Harness, TheUserFoldersAreEmptyFoldersOfThePrefix) {
    const std::wstring profile = Variable(L"USERPROFILE");
    ASSERT_FALSE(profile.empty());
    std::wstring home = Variable(L"HOME");
    for (wchar_t& c : home) {
        c = c == L'/' ? L'\\' : c;
    }
    const std::string homeIdentity = home.empty() ? std::string() : FolderIdentity(L"Z:" + home);
    for (const wchar_t* name :
         {L"Desktop", L"Documents", L"Downloads", L"Music", L"Pictures", L"Videos"}) {
        const std::wstring folder = profile + L"\\" + name;
        const std::string shown(folder.begin(), folder.end());
        const DWORD attributes = GetFileAttributesW(folder.c_str());
        ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << shown;
        EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY) << shown;
        EXPECT_FALSE(attributes & FILE_ATTRIBUTE_REPARSE_POINT) << shown;
        if (!homeIdentity.empty()) {
            EXPECT_NE(FolderIdentity(folder), homeIdentity) << shown << " is the home folder";
        }
        WIN32_FIND_DATAW entry;
        HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
        ASSERT_NE(search, INVALID_HANDLE_VALUE) << shown;
        int others = 0;
        do {
            const std::wstring found = entry.cFileName;
            others += found == L"." || found == L".." ? 0 : 1;
        } while (FindNextFileW(search, &entry));
        FindClose(search);
        EXPECT_EQ(others, 0) << shown << " is not empty";
    }
}
