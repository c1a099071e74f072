// Scan tasks, the file filter, the quick and full scan targets and the bases folder.
#include "BasesFolder.h"
#include "BootEnvironment.h"
#include "BootNames.h"
#include "FixedDrives.h"
#include "ScanExclusions.h"
#include "ScanFilter.h"
#include "ScanTask.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Targets = std::vector<std::wstring>;

TEST(ScanTask, StartsEmptyWithItsType) {
    AvScanTask task(ScanType::Custom);
    EXPECT_EQ(task.type, ScanType::Custom);
    EXPECT_EQ(task.scanner, nullptr);
    EXPECT_TRUE(task.targets.empty());
    EXPECT_TRUE(task.extensions.empty());
    EXPECT_EQ(task.stats.checked + task.stats.found + task.stats.cured + task.stats.deleted +
                  task.stats.total,
              0);
    EXPECT_FALSE(task.stats.countingDone);
}

TEST(PotentiallyDangerousExtensions, IsSixtyOneLowerCaseEntriesEndingInADot) {
    std::wstring list = PotentiallyDangerousExtensions;
    ASSERT_EQ(list.front(), L'.');
    ASSERT_EQ(list.back(), L'.');
    std::vector<std::wstring> entries;
    for (size_t at = 1; at < list.size();) {
        size_t dot = list.find(L'.', at);
        entries.push_back(list.substr(at, dot - at));
        at = dot + 1;
    }
    EXPECT_EQ(entries.size(), 61u);
    for (const auto& entry : entries) {
        EXPECT_FALSE(entry.empty());
        for (wchar_t c : entry) {
            EXPECT_TRUE((c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9'))
                << TestSupport::Narrow(entry);
        }
    }
    EXPECT_EQ(entries.front(), L"inf");
    EXPECT_EQ(entries.back(), L"xlsx");
}

TEST(ExtensionMatches, MatchesWholeExtensionsOfTheLastComponentOnly) {
    struct Case {
        const wchar_t* path;
        bool matches;
    };
    const Case cases[] = {
        {L"D:\\a\\b.EXE", true},
        {L"D:\\a\\b.exe", true},
        {L"D:\\a\\b.exe.bak", false},
        {L"D:\\a\\README", true},
        {L"D:\\a.dir\\file", true},
        {L"D:\\a.exe\\notes.txt", false},
        {L"D:\\a\\Report.PDF", true},
        {L"D:\\a\\page.htm", true},
        {L"D:\\a\\page.ht", true},
        {L"D:\\a\\page.h", false},
        {L"D:\\a\\archive.tar.gz", false},
        {L"D:\\a\\name.", false},
        {L"D:\\a\\.exe", true},
        {L"D:\\a\\x.docxx", false},
        {L"D:\\a\\x.xe", false},
        {L"D:\\a\\x.verylongextensionthatisnotinthelist", false},
        {L"D:/a/b.Dll", true},
        {L"b.vbs", true},
        {L"", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExtensionMatches(PotentiallyDangerousExtensions, c.path), c.matches)
            << TestSupport::Narrow(c.path);
        EXPECT_TRUE(ExtensionMatches(L"", c.path)) << TestSupport::Narrow(c.path);
    }
    AvScanTask task(ScanType::Custom);
    EXPECT_TRUE(ExtensionMatches(task, L"D:\\x.gz"));
    task.extensions = PotentiallyDangerousExtensions;
    EXPECT_FALSE(ExtensionMatches(task, L"D:\\x.gz"));
    EXPECT_TRUE(ExtensionMatches(task, L"D:\\x.JS"));
}

// Drive answers for the letters of a chosen machine; the real prefix cannot be given a
// fixed Z: (it is the host's root).
UINT WINAPI DrivesCDEZFixed(LPCWSTR root) {
    switch (root[0]) {
    case L'C':
    case L'D':
    case L'E':
    case L'Z':
        return DRIVE_FIXED;
    case L'A':
    case L'B':
        ADD_FAILURE() << "A: and B: are never looked at";
        return DRIVE_FIXED;
    case L'F':
        return DRIVE_REMOVABLE;
    default:
        return DRIVE_NO_ROOT_DIR;
    }
}

TEST(ScanExclusions, PatternsMatchWholeNamesAndPathPrefixesOnComponentBounds) {
    ScanExclusions none;
    EXPECT_TRUE(none.Empty());
    EXPECT_FALSE(none.ExcludesFile(L"D:\\a.exe"));
    EXPECT_FALSE(none.ExcludesFolder(L"D:\\a"));

    ScanExclusions exclusions;
    exclusions.AddFilePattern(L"*.TMP");
    exclusions.AddFilePattern(L"report-??.doc");
    exclusions.AddFilePattern(L"*a*b*c");
    exclusions.AddFolderPattern(L"node_modules");
    exclusions.AddFolderPattern(L"D:/Users/Ann/");
    exclusions.AddFolderPattern(L"");
    EXPECT_FALSE(exclusions.Empty());
    struct Case {
        const wchar_t* path;
        bool file;
        bool excluded;
    };
    const Case cases[] = {
        {L"D:\\x\\old.tmp", true, true},       {L"D:\\x\\old.tmp.exe", true, false},
        {L"D:\\x.tmp\\old.exe", true, false}, // only the name counts
        {L"D:\\x\\REPORT-12.DOC", true, true}, {L"D:\\x\\report-123.doc", true, false},
        {L"D:\\x\\xaxxbxxxc", true, true},     {L"D:\\x\\abcx", true, false},
        {L"D:\\x\\node_modules", false, true}, {L"D:\\x\\node_modules2", false, false},
        {L"D:\\users\\ann", false, true},      {L"D:\\Users\\Ann\\Docs", false, true},
        {L"D:\\Users\\Anna", false, false},    {L"D:\\Users", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(TestSupport::Narrow(c.path));
        EXPECT_EQ(c.file ? exclusions.ExcludesFile(c.path) : exclusions.ExcludesFolder(c.path),
                  c.excluded);
    }
}

TEST(WildcardMatches, HandlesStarsAndQuestionMarksWithBacktracking) {
    struct Case {
        const wchar_t* pattern;
        const wchar_t* name;
        bool matches;
    };
    const Case cases[] = {
        {L"*", L"", true},      {L"*", L"abc", true},      {L"?", L"", false},
        {L"a?c", L"abc", true}, {L"a?c", L"ac", false},    {L"*.*", L"readme", false},
        {L"*ab", L"aab", true}, {L"a*b*a", L"abba", true}, {L"a*b*a", L"abbab", false},
        {L"**x", L"yyx", true}, {L"abc", L"abcd", false},  {L"", L"", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WildcardMatches(c.pattern, c.name), c.matches)
            << TestSupport::Narrow(c.pattern) << " ~ " << TestSupport::Narrow(c.name);
    }
}

TEST(AddFixedDrives, TakesFixedDrivesInOrderAndLeavesCAndZOutInTheBootEnvironment) {
    AvScanTask normal(ScanType::Quick);
    AddFixedDrives(normal, &DrivesCDEZFixed, false);
    EXPECT_EQ(normal.targets, (Targets{L"C:\\", L"D:\\", L"E:\\", L"Z:\\"}));

    AvScanTask boot(ScanType::Quick);
    AddFixedDrives(boot, &DrivesCDEZFixed, true);
    EXPECT_EQ(boot.targets, (Targets{L"D:\\", L"E:\\"}));

    AvScanTask appended(ScanType::Custom);
    appended.targets.push_back(L"F:\\x");
    AddFixedDrives(appended, &DrivesCDEZFixed, true);
    EXPECT_EQ(appended.targets, (Targets{L"F:\\x", L"D:\\", L"E:\\"}));
}

class BootEnvironmentQueries : public testing::Test {
protected:
    void TearDown() override { SetBootEnvironmentQueries(nullptr, nullptr); }
};

TEST_F(BootEnvironmentQueries, TheTestPrefixHasFixedDrivesCDE) {
    AvScanTask task(ScanType::Full);
    AddFixedDrives(task);
    EXPECT_EQ(task.targets, (Targets{L"C:\\", L"D:\\", L"E:\\"}));

    SetBootEnvironmentQueries(&BootComputerName, &BootUserName);
    AvScanTask boot(ScanType::Full);
    AddFixedDrives(boot);
    EXPECT_EQ(boot.targets, (Targets{L"D:\\", L"E:\\"}));
}

TEST(GetBasesFolder, IsBasesBesideTheProgram) {
    EXPECT_EQ(GetBasesFolder(), TestSupport::ModuleDir() + L"Bases");
}

} // namespace
