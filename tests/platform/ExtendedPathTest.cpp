// The "\\?\" form of paths and the exact full path: names ending in dots and blanks
// survive, "." and ".." are resolved within the root, namespace forms pass unchanged.
#include "ExtendedPath.h"

#include "TestSupport.h"

#include <windows.h>

#include <gtest/gtest.h>

using TestSupport::Narrow;

TEST(ExtendedPath, DrivesAndSharesGetTheirLongFormAndKeepEveryName) {
    const struct {
        const wchar_t* path;
        const wchar_t* extended;
    } cases[] = {
        {L"D:\\a\\evil ", L"\\\\?\\D:\\a\\evil "},
        {L"D:\\dir.\\name. . ", L"\\\\?\\D:\\dir.\\name. . "},
        {L"D:/a//b/", L"\\\\?\\D:\\a\\b\\"},
        {L"D:\\", L"\\\\?\\D:\\"},
        {L"d:\\a\\.\\b\\..\\c", L"\\\\?\\d:\\a\\c"},
        {L"D:\\..\\..\\x", L"\\\\?\\D:\\x"},
        {L"D:\\...", L"\\\\?\\D:\\..."},
        {L"\\\\server\\share\\dir\\f.", L"\\\\?\\UNC\\server\\share\\dir\\f."},
        {L"\\\\server\\share\\..\\..\\x", L"\\\\?\\UNC\\server\\share\\x"},
        {L"//server/share", L"\\\\?\\UNC\\server\\share\\"},
        // Already in a namespace form, or not full: unchanged.
        {L"\\\\?\\D:\\a.", L"\\\\?\\D:\\a."},
        {L"\\\\?\\GLOBALROOT\\Device\\X", L"\\\\?\\GLOBALROOT\\Device\\X"},
        {L"\\\\.\\PhysicalDrive0", L"\\\\.\\PhysicalDrive0"},
        {L"\\??\\C:\\x", L"\\??\\C:\\x"},
        {L"relative\\x", L"relative\\x"},
        {L"D:", L"D:"},
        {L"", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Tavrix::ExtendedPath(c.path), c.extended) << Narrow(c.path);
    }
}

TEST(ExtendedPath, PlainFormUndoesTheLongFormOfDrivesAndSharesOnly) {
    EXPECT_EQ(Tavrix::PlainPath(L"\\\\?\\D:\\a. "), L"D:\\a. ");
    EXPECT_EQ(Tavrix::PlainPath(L"\\\\?\\unc\\s\\share\\x"), L"\\\\s\\share\\x");
    EXPECT_EQ(Tavrix::PlainPath(L"\\\\?\\GLOBALROOT\\x"), L"\\\\?\\GLOBALROOT\\x");
    EXPECT_EQ(Tavrix::PlainPath(L"D:\\x"), L"D:\\x");
}

TEST(ExtendedPath, ExactFullPathsStartAtTheCurrentFolderAndTrimNothing) {
    TestSupport::TempDir dir(L"D:\\", L"exact");
    wchar_t previous[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryW(dir.path().c_str()));
    const struct {
        std::wstring path;
        std::wstring full;
    } cases[] = {
        {L"evil ", dir / L"evil "},
        {L"sub.\\name.", dir / L"sub.\\name."},
        {L".\\a\\..\\b ", dir / L"b "},
        {L"\\top.", L"D:\\top."},
        {L"D:rel.", dir / L"rel."},
        {L"E:\\x. ", L"E:\\x. "},
        {L"\\\\?\\E:\\y.", L"E:\\y."},
        {L"folder\\", dir / L"folder\\"},
        {L"\\\\.\\pipe\\x", L"\\\\.\\pipe\\x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Tavrix::ExactFullPath(c.path), c.full) << Narrow(c.path);
    }
    SetCurrentDirectoryW(previous);
}
