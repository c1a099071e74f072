// tavrix-scan with the product's engine over names Windows would trim or refuse: names
// ending in a dot or a blank (a threat hidden beside its clean twin), a path of 300
// characters, named folders that exclusions cover, the quarantine folder of a drive,
// and containers on the removable drive that name another drive or an unsafe path.
#include "QuarantineListing.h"
#include "QuarantineTestSupport.h"
#include "Samples.h"
#include "ScannerProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using ConsoleTest::Fields;
using ConsoleTest::kEicar;
using ConsoleTest::RunResult;
using ConsoleTest::RunScanner;
using TestSupport::Exists;
using TestSupport::Lower;
using TestSupport::Narrow;
using TestSupport::ReadBytes;
using TestSupport::TempDir;
using TestSupport::WriteBytes;

namespace {

// The paths of the threat lines, sorted.
std::vector<std::wstring> ThreatPaths(const RunResult& result) {
    std::vector<std::wstring> paths;
    for (const auto& line : result.OutLines()) {
        if (line.find(L'\t') != std::wstring::npos) {
            paths.push_back(Fields(line)[0]);
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<std::wstring> Sorted(std::vector<std::wstring> paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The "Checked:" count of a report, or -1.
int Checked(const RunResult& result) {
    for (const auto& line : result.OutLines()) {
        if (line.rfind(L"Checked:", 0) == 0) {
            return _wtoi(line.c_str() + 8);
        }
    }
    return -1;
}

// --list --all, by lower-cased original path.
std::map<std::wstring, ConsoleTest::ListedEntry> Listed() {
    return ConsoleTest::ListQuarantine({L"--list", L"--all"});
}

void MakeFolder(const std::wstring& path) {
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + path).c_str(), nullptr)) << Narrow(path);
}

class ExactNames : public ::testing::Test {
protected:
    void TearDown() override { QuarantineTest::ClearQuarantineFolders(); }
    TempDir dir{L"D:\\", L"names"};
};

TEST_F(ExactNames, TrailingDotsAndBlanksAreFoundByAWalkAndByName) {
    // "evil " holds the threat, its twin "evil" is clean: opened without the exact name,
    // the first would be read as the second.
    WriteBytes(dir / L"evil", "clean");
    WriteBytes(dir / L"evil ", kEicar);
    WriteBytes(dir / L"trailing.dot.", kEicar);
    MakeFolder(dir / L"folder.");
    MakeFolder(dir / L"blank ");
    WriteBytes(dir / L"folder.\\inner.com", kEicar);
    WriteBytes(dir / L"blank \\name. . ", kEicar);
    const std::vector<std::wstring> threats =
        Sorted({dir / L"evil ", dir / L"trailing.dot.", dir / L"folder.\\inner.com",
                dir / L"blank \\name. . "});

    const RunResult walked = RunScanner({dir.path()});
    EXPECT_EQ(walked.exitCode, 1u) << Narrow(walked.err);
    EXPECT_EQ(ThreatPaths(walked), threats) << Narrow(walked.out);
    EXPECT_EQ(Checked(walked), 5) << Narrow(walked.out);

    const RunResult named = RunScanner(threats);
    EXPECT_EQ(named.exitCode, 1u) << Narrow(named.err);
    EXPECT_EQ(ThreatPaths(named), threats) << Narrow(named.out);

    const RunResult folders = RunScanner({dir / L"folder.", dir / L"blank \\"});
    EXPECT_EQ(ThreatPaths(folders),
              Sorted({dir / L"folder.\\inner.com", dir / L"blank \\name. . "}))
        << Narrow(folders.out) << Narrow(folders.err);

    const RunResult twin = RunScanner({dir / L"evil"});
    EXPECT_EQ(twin.exitCode, 0u) << Narrow(twin.out);

    // Deleted and restored under its own name; the twin is never touched.
    const RunResult deleted = RunScanner({L"--delete-untreated", dir / L"evil "});
    EXPECT_EQ(deleted.exitCode, 1u) << Narrow(deleted.err);
    EXPECT_FALSE(Exists(dir / L"evil "));
    EXPECT_EQ(ReadBytes(dir / L"evil"), "clean");
    const auto guids = Listed();
    const auto found = guids.find(Lower(dir / L"evil "));
    ASSERT_NE(found, guids.end()) << "the copy keeps the name with its blank";
    const RunResult restored = RunScanner({L"--restore", found->second.guid});
    EXPECT_EQ(restored.exitCode, 0u) << Narrow(restored.err);
    EXPECT_EQ(ReadBytes(dir / L"evil "), kEicar);
    EXPECT_EQ(ReadBytes(dir / L"evil"), "clean");
}

TEST_F(ExactNames, ACopyOfATrailingNameRestoresBesideItsTrimmedTwin) {
    // Written from the byte format: the original ends in ". . ", its trimmed twin holds
    // other bytes and must keep them.
    const std::wstring original = dir / L"report. . ";
    WriteBytes(dir / L"report", "the user's own report");
    const std::wstring folder = QuarantineTest::FolderOf(L'D');
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring guid = L"8c0e3c26-0d3f-4a7e-9d0b-5a1f3b7e2c41";
    WriteBytes(folder + L"\\" + guid + L".tqr",
               QuarantineTest::ContainerBytes(L"?" + original.substr(1),
                                              QuarantineTest::Scrambled("kept bytes")));

    const RunResult restored = RunScanner({L"--restore", guid});

    EXPECT_EQ(restored.exitCode, 0u) << Narrow(restored.err);
    EXPECT_EQ(ReadBytes(original), "kept bytes");
    EXPECT_EQ(ReadBytes(dir / L"report"), "the user's own report");
}

TEST_F(ExactNames, APathOf300CharactersIsScannedQuarantinedAndRestored) {
    const std::wstring path = QuarantineTest::LongFilePath(dir.path(), 300);
    ASSERT_EQ(path.size(), 300u);
    WriteBytes(path, kEicar);

    const RunResult named = RunScanner({path});
    EXPECT_EQ(named.exitCode, 1u) << Narrow(named.err);
    EXPECT_EQ(ThreatPaths(named), std::vector<std::wstring>{path}) << Narrow(named.out);

    const RunResult deleted = RunScanner({L"--delete-untreated", dir.path()});
    EXPECT_EQ(deleted.exitCode, 1u) << Narrow(deleted.err);
    EXPECT_EQ(ThreatPaths(deleted), std::vector<std::wstring>{path}) << Narrow(deleted.out);
    EXPECT_FALSE(Exists(path));
    const auto guids = Listed();
    const auto found = guids.find(Lower(path));
    ASSERT_NE(found, guids.end());
    const RunResult restored = RunScanner({L"--restore", found->second.guid});
    EXPECT_EQ(restored.exitCode, 0u) << Narrow(restored.err);
    EXPECT_EQ(ReadBytes(path), kEicar);
}

TEST_F(ExactNames, ANamedFolderThatExclusionsCoverIsScannedWhole) {
    const std::wstring named = dir / L"build";
    for (const wchar_t* folder : {L"build", L"build\\sub", L"build\\sub\\build", L"build\\cache"}) {
        MakeFolder(dir / folder);
    }
    WriteBytes(dir / L"build\\top.com", kEicar);
    WriteBytes(dir / L"build\\sub\\build\\deep.com", kEicar);
    WriteBytes(dir / L"build\\cache\\cached.com", kEicar);
    WriteBytes(dir / L"outside.com", kEicar);

    // A path above the named folder, the named folder's own path and its name: none cuts
    // into it. A pattern for a folder inside it still applies there.
    for (const std::wstring& covering : {dir.path(), named, std::wstring(L"build")}) {
        SCOPED_TRACE(Narrow(covering));
        const RunResult result = RunScanner(
            {L"--exclude-dir", covering, L"--exclude-dir", L"cache", named, dir / L"outside.com"});
        EXPECT_EQ(result.exitCode, 1u) << Narrow(result.err);
        EXPECT_EQ(ThreatPaths(result),
                  Sorted({dir / L"build\\top.com", dir / L"build\\sub\\build\\deep.com",
                          dir / L"outside.com"}))
            << Narrow(result.out);
    }
}

TEST_F(ExactNames, AScanOfADrivePassesOverItsQuarantineFolder) {
    // A: is the one test drive that no test running beside this one writes on: a scan of
    // a whole drive would count their files and hold them open while they are written.
    TempDir other(L"A:\\", L"names");
    WriteBytes(other / L"found.com", kEicar);
    const std::wstring folder = QuarantineTest::FolderOf(L'A');
    CreateDirectoryW(folder.c_str(), nullptr);
    const RunResult before = RunScanner({L"A:\\"});
    const auto paths = ThreatPaths(before);
    EXPECT_NE(std::find(paths.begin(), paths.end(), other / L"found.com"), paths.end())
        << Narrow(before.out);

    for (int i = 0; i < 3; ++i) {
        WriteBytes(folder + L"\\planted-" + std::to_wstring(i) + L".com", kEicar);
    }
    const RunResult after = RunScanner({L"A:\\"});
    EXPECT_EQ(Checked(after), Checked(before)) << Narrow(after.out);
    EXPECT_EQ(ThreatPaths(after), paths) << Narrow(after.out);
}

// Containers that a prepared stick brings along in its own quarantine folder.
TEST_F(ExactNames, CopiesOnTheRemovableDriveGoBackOntoItOnly) {
    const std::wstring folder = QuarantineTest::FolderOf(L'F');
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring planted = dir / L"Startup\\planted.exe";
    const std::wstring guid = L"0b7f3e52-7a55-4d0a-b7a1-2c9d5e3f6a10";
    WriteBytes(folder + L"\\" + guid + L".tqr",
               QuarantineTest::ContainerBytes(planted, QuarantineTest::Scrambled("MZ planted")));

    ASSERT_EQ(Listed().count(Lower(planted)), 1u) << "listed as it is";
    const RunResult inPlace = RunScanner({L"--restore", guid});
    EXPECT_EQ(inPlace.exitCode, 2u) << Narrow(inPlace.out);
    EXPECT_NE(inPlace.err.find(L"Quarantine error: "), std::wstring::npos) << Narrow(inPlace.err);
    EXPECT_FALSE(Exists(planted));
    const RunResult elsewhere = RunScanner({L"--restore", guid, L"--to", dir / L"out"});
    EXPECT_EQ(elsewhere.exitCode, 2u) << Narrow(elsewhere.out);
    EXPECT_FALSE(Exists(dir / L"out\\planted.exe"));

    TempDir stick(L"F:\\", L"restored");
    const RunResult onItsDrive = RunScanner({L"--restore", guid, L"--to", stick.path()});
    EXPECT_EQ(onItsDrive.exitCode, 0u) << Narrow(onItsDrive.err);
    EXPECT_EQ(ReadBytes(stick / L"planted.exe"), "MZ planted");
}

TEST_F(ExactNames, ContainersNamingUnsafePathsAreRefusedWhenRead) {
    const std::wstring folder = QuarantineTest::FolderOf(L'F');
    CreateDirectoryW(folder.c_str(), nullptr);
    const struct {
        const wchar_t* guid;
        std::wstring original;
        const wchar_t* reason;
    } cases[] = {
        {L"11111111-0d3f-4a7e-9d0b-5a1f3b7e2c41", L"?:\\dir\\..\\..\\startup.exe",
         L"relative name"},
        {L"22222222-0d3f-4a7e-9d0b-5a1f3b7e2c41", L"?:\\notes.txt:payload", L"stream"},
        {L"33333333-0d3f-4a7e-9d0b-5a1f3b7e2c41",
         L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\x.exe", L"device form"},
        {L"44444444-0d3f-4a7e-9d0b-5a1f3b7e2c41", L"\\\\.\\C:\\x.exe", L"device form"},
    };
    for (const auto& c : cases) {
        WriteBytes(folder + L"\\" + c.guid + L".tqr",
                   QuarantineTest::ContainerBytes(c.original, QuarantineTest::Scrambled("x")));
    }
    const auto listed = Listed();
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.original));
        for (const auto& [path, entry] : listed) {
            EXPECT_NE(entry.guid, c.guid) << "listed as " << Narrow(path);
        }
        const RunResult restore = RunScanner({L"--restore", c.guid});
        EXPECT_EQ(restore.exitCode, 2u) << Narrow(restore.out);
        EXPECT_NE(restore.err.find(c.reason), std::wstring::npos) << Narrow(restore.err);
    }
}

} // namespace
