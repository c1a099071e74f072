// CFileVersionInfo against modules built for the test, one per translation table, and
// against the program's own version resource.
#include "FileVersionInfo.h"
#include "TestSupport.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

std::wstring Module(const wchar_t* name) {
    return TestSupport::ModuleDir() + name + L".dll";
}

TEST(VersionInfo, TheTranslationFollowsTheUsersLanguage) {
    struct Case {
        const wchar_t* module;
        LANGID user;
        DWORD translation; // language | code page << 16
        const wchar_t* productVersion;
        const wchar_t* company;
    };
    const Case cases[] = {
        // One translation: read whatever the user's language.
        {L"version_en", 0x0409, 0x04B00409, L"english", L"Tavrix"},
        {L"version_en", 0x0807, 0x04B00409, L"english", L"Tavrix"},
        {L"version_en", 0x0411, 0x04B00409, L"english", L"Tavrix"},
        // German and English: no exact match for Swiss German, the primary language
        // (low 8 bits) picks German; an English user gets English; a Japanese user
        // falls back to English (language 9).
        {L"version_de_en", 0x0807, 0x04B00407, L"german", L"Tavrix GmbH"},
        {L"version_de_en", 0x0409, 0x04B00409, L"english", L"Tavrix"},
        {L"version_de_en", 0x0411, 0x04B00409, L"english", L"Tavrix"},
        // English and neutral: a Russian user gets the neutral block before English.
        {L"version_en_neutral", 0x0419, 0x04B00000, L"neutral", L"Tavrix"},
        {L"version_en_neutral", 0x0809, 0x04E40409, L"english", L"Tavrix"},
    };
    for (const auto& c : cases) {
        CFileVersionInfo info;
        ASSERT_TRUE(info.Create(Module(c.module), c.user)) << c.module;
        EXPECT_EQ(info.GetChosenTranslation(), c.translation) << c.module << " " << c.user;
        EXPECT_EQ(info.GetProductVersion(), c.productVersion) << c.module << " " << c.user;
        EXPECT_EQ(info.GetCompanyName(), c.company) << c.module << " " << c.user;
        // Keys the module does not have stay empty.
        EXPECT_EQ(info.GetComments(), L"");
        EXPECT_EQ(info.GetFixedInfo().dwFileVersionMS, 0x00020003u);
        EXPECT_EQ(info.GetFixedInfo().dwProductVersionLS, 0x00080009u);
    }
}

TEST(VersionInfo, AFileWithoutVersionLeavesTheObjectEmpty) {
    CFileVersionInfo info;
    ASSERT_TRUE(info.Create(Module(L"version_de_en"), 0x0407));
    EXPECT_EQ(info.GetProductVersion(), L"german");
    const std::wstring none = TestSupport::ModuleDir() + L"no-such-module.dll";
    EXPECT_FALSE(info.Create(none));
    EXPECT_EQ(info.GetProductVersion(), L"");
    EXPECT_EQ(info.GetCompanyName(), L"");
    EXPECT_EQ(info.GetFixedInfo().dwSignature, 0u);

    TestSupport::TempDir folder(L"D:\\", L"ver");
    TestSupport::WriteBytes(folder / L"plain.txt", "no resources here");
    EXPECT_FALSE(info.Create(folder / L"plain.txt"));
}

TEST(VersionInfo, TheProgramsOwnVersionBlockHasEveryText) {
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    CFileVersionInfo info;
    ASSERT_TRUE(info.Create(path));
    EXPECT_EQ(info.GetProductVersion(), L"1.0.0.0");
    EXPECT_EQ(info.GetFileVersion(), L"1.0.0.0");
    EXPECT_EQ(info.GetProductName(), L"Tavrix! Scanner");
    EXPECT_EQ(info.GetCompanyName(), L"Tavrix");
    EXPECT_EQ(info.GetOriginalFileName(), L"TavrixLiveScanner.exe");
    EXPECT_EQ(info.GetLegalCopyright(), L"Copyright \u00A9 2026 Tavrix");
    EXPECT_EQ(info.GetFixedInfo().dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(info.GetFixedInfo().dwProductVersionMS, 0x00010000u);
    info.Reset();
    EXPECT_EQ(info.GetProductVersion(), L"");
    EXPECT_EQ(info.GetFixedInfo().dwSignature, 0u);
}

} // namespace
