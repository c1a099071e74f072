// tavrix-scan with the product's engine and default base (bin/Bases) over a tree of
// harmless samples: the detections and summary, then the quarantine's copies of the
// cured files listed, restored in place and into a folder, and deleted.
#include "QuarantineListing.h"
#include "Samples.h"
#include "ScannerProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <regex>

using ConsoleTest::ListedEntry;
using ConsoleTest::ListQuarantine;
using ConsoleTest::RunResult;
using ConsoleTest::RunScanner;
using TestSupport::Exists;
using TestSupport::Lower;
using TestSupport::Narrow;
using TestSupport::ReadBytes;
using TestSupport::TempDir;
using TestSupport::WriteBytes;

namespace {

using ConsoleTest::kEicar;
using ConsoleTest::ZipSample;

// The tag gives each sample different bytes, so a restore that brought back the wrong container's
// content would fail the comparison. The cure test later searches for the marker in capitals to
// see whether the file was changed.
std::string CurableSample(const std::string& tag) {
    return "MZ a harmless stand-in " + tag + " TAVRIX-CURABLE-SAMPLE and its tail\n";
}

// What must come back from the quarantine: content, times and attributes.
struct FileState {
    std::string bytes;
    FILETIME created{};
    FILETIME written{};
    DWORD attributes = 0;
};

// Takes a snapshot for later comparison. Last-access time is left out, since merely reading the
// file may move it. The check is an EXPECT because gtest's ASSERT macros need a void function; if
// the query fails, times and attributes stay zero.
FileState ReadState(const std::wstring& path) {
    FileState state;
    state.bytes = ReadBytes(path);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    EXPECT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
    state.created = data.ftCreationTime;
    state.written = data.ftLastWriteTime;
    state.attributes = data.dwFileAttributes;
    return state;
}

// A file with content, a last-write time years back and extra attributes.
FileState Plant(const std::wstring& path, const std::string& bytes, DWORD attributes) {
    // Content goes first: writing it after SetFileTime would set a new last-write time.
    WriteBytes(path, bytes);
    // The fields run year, month, day of week, day, hour, minute, so this is 1 June 2015, 08:30
    // UTC. SystemTimeToFileTime ignores the day of week, here 0.
    SYSTEMTIME when{2015, 6, 0, 1, 8, 30, 0, 0};
    FILETIME time{};
    SystemTimeToFileTime(&when, &time);
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    // Creation and last-write time both get the old date; the null pointer leaves last-access time
    // alone. A restore that merely wrote a new file would show today's date in both.
    EXPECT_TRUE(SetFileTime(file, &time, nullptr, &time));
    CloseHandle(file);
    EXPECT_TRUE(SetFileAttributesW(path.c_str(), attributes));
    // Read back from the disk rather than built from the arguments, so the expected state is what
    // the file system really stored.
    return ReadState(path);
}

// A failed ASSERT leaves only this helper, not the test that called it; it spares the comparisons
// below when the file is missing. The trace adds the path to every failure reported from here.
void ExpectSameState(const std::wstring& path, const FileState& expected) {
    SCOPED_TRACE(Narrow(path));
    ASSERT_TRUE(Exists(path));
    const FileState actual = ReadState(path);
    EXPECT_EQ(actual.bytes, expected.bytes);
    EXPECT_EQ(CompareFileTime(&actual.written, &expected.written), 0);
    EXPECT_EQ(CompareFileTime(&actual.created, &expected.created), 0);
    EXPECT_EQ(actual.attributes, expected.attributes);
}

// The state is static because gtest builds a new fixture object for each test while the scan runs
// once. `listed_` is a snapshot taken right after that scan: it still holds entries that a test
// has since restored or deleted, so a test that checks for removal calls ListQuarantine again.
class SampleTree : public ::testing::Test {
protected:
    // One scan of the whole tree serves every test; each test works on files of its own.
    static void SetUpTestSuite() {
        tree_ = std::make_unique<TempDir>(L"D:\\", L"samples");
        const TempDir& dir = *tree_;
        CreateDirectoryW((dir / L"docs").c_str(), nullptr);
        WriteBytes(dir / L"docs\\report.txt", "Quarterly report.\n");
        WriteBytes(dir / L"docs\\notes.doc", "Meeting notes.\n");
        WriteBytes(dir / L"tool.exe", "MZ a harmless program\n");
        WriteBytes(dir / L"eicar.com", kEicar);
        WriteBytes(dir / L"Зразок-ünï-日本.com", kEicar);
        WriteBytes(dir / L"archive.zip", ZipSample());
        // An archive within an archive: the detected text is two levels down, at
        // inner.zip/member.txt.
        WriteBytes(dir / L"nested.zip",
                   EngineTest::ZipWriter().Add("inner.zip", ZipSample()).Finish());
        const DWORD extra = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
        // The states must be taken before the scan, because the cure rewrites these files and the
        // tests compare against the content, times and attributes from before it.
        restoreHere_ = Plant(dir / L"restore-here.exe", CurableSample("here"), extra);
        restoreThere_ = Plant(dir / L"відновити-there.exe", CurableSample("there"), extra);
        deleteMe_ = Plant(dir / L"delete-me.exe", CurableSample("gone"), FILE_ATTRIBUTE_ARCHIVE);
        // The listing has to follow the scan, which is what fills the quarantine with the copies
        // of the cured files.
        scan_ = RunScanner({L"--all-types", dir.path()});
        listed_ = ListQuarantine();
    }

    static void TearDownTestSuite() { tree_.reset(); }

    static std::wstring Path(const std::wstring& name) { return *tree_ / name; }

    // The listed entry of a file of the tree; fails the test when it is not listed.
    static ListedEntry Listed(const std::wstring& name) {
        // The map's keys are lower-cased paths, so the lookup must lower the name in the same way.
        const auto found = listed_.find(Lower(Path(name)));
        EXPECT_NE(found, listed_.end()) << Narrow(name);
        // The EXPECT above records the failure but does not stop, so an empty entry is returned
        // instead of dereferencing end().
        return found == listed_.end() ? ListedEntry{} : found->second;
    }

    // A container is named after its entry's GUID and lies on the drive of the scanned tree,
    // outside the temporary folder.
    static std::wstring Container(const ListedEntry& entry) {
        return L"D:\\TVR.QUAR\\" + entry.guid + L".tqr";
    }

    static std::unique_ptr<TempDir> tree_;
    static FileState restoreHere_;
    static FileState restoreThere_;
    static FileState deleteMe_;
    static RunResult scan_;
    static std::map<std::wstring, ListedEntry> listed_;
};

std::unique_ptr<TempDir> SampleTree::tree_;
FileState SampleTree::restoreHere_;
FileState SampleTree::restoreThere_;
FileState SampleTree::deleteMe_;
RunResult SampleTree::scan_;
std::map<std::wstring, ListedEntry> SampleTree::listed_;

TEST_F(SampleTree, ScanReportsEveryDetectionAndTheSummary) {
    // Exit code 1 means that threats were found, even though three of them were cured.
    EXPECT_EQ(scan_.exitCode, 1u) << Narrow(scan_.err);
    const auto lines = scan_.OutLines();
    const std::wstring skipped = L"\tSkipped\tnot quarantined";
    const std::wstring cured = L"\tCured\tquarantined";
    const std::vector<std::wstring> expected = {
        Path(L"eicar.com") + L"\tEICAR-Test-File" + skipped,
        Path(L"Зразок-ünï-日本.com") + L"\tEICAR-Test-File" + skipped,
        Path(L"archive.zip") + L"\tTavrix.Sample.ZipMember" + skipped + L"\t" +
            Path(L"archive.zip") + L"/member.txt",
        // A threat in nested archives is named by the innermost object.
        Path(L"nested.zip") + L"\tTavrix.Sample.ZipMember" + skipped + L"\t" + Path(L"nested.zip") +
            L"/inner.zip/member.txt",
        Path(L"restore-here.exe") + L"\tTavrix.Sample.Curable" + cured,
        Path(L"відновити-there.exe") + L"\tTavrix.Sample.Curable" + cured,
        Path(L"delete-me.exe") + L"\tTavrix.Sample.Curable" + cured,
    };
    std::vector<std::wstring> threats;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(threats),
                 [](const std::wstring& line) { return line.find(L'\t') != std::wstring::npos; });
    // Equal counts plus the search for each expected line prove the two sets equal: the seven
    // expected lines differ, so an extra or missing detection fails one of the checks. The order
    // of the report is left open.
    EXPECT_EQ(threats.size(), expected.size()) << Narrow(scan_.out);
    for (const auto& line : expected) {
        EXPECT_NE(std::find(threats.begin(), threats.end(), line), threats.end())
            << "missing: " << Narrow(line) << "\n"
            << Narrow(scan_.out);
    }

    // The summary is the last seven lines. The min keeps the iterator from moving before begin()
    // when the report is shorter; the ASSERT then fails on the size.
    const std::vector<std::wstring> summary(lines.end() - std::min<std::size_t>(7, lines.size()),
                                            lines.end());
    ASSERT_EQ(summary.size(), 7u);
    EXPECT_EQ(summary[0], L"Scanning finished");
    // Ten files were planted: three clean ones, two EICAR files, two archives and three curable
    // samples. An archive counts as one file whatever it holds. The seven threats are the ten
    // files less the clean three.
    EXPECT_EQ(summary[1], L"Checked:  10 files");
    EXPECT_EQ(summary[2], L"Found:    7 threats");
    EXPECT_EQ(summary[3], L"Cured:    3 threats");
    EXPECT_EQ(summary[4], L"Not scanned: 0 files");
    // Elapsed time and rate differ from run to run, so only their format is checked.
    EXPECT_TRUE(std::regex_match(Narrow(summary[5]), std::regex(R"(Elapsed:  \d+:\d\d:\d\d)")));
    EXPECT_TRUE(std::regex_match(Narrow(summary[6]), std::regex(R"(Rate:     \d+ files/sec)")));
}

// Has to run before the restore and delete tests, which take away the containers and, for one
// file, the cured content expected here. By default gtest runs a suite's tests in the order they
// are defined.
TEST_F(SampleTree, CuredFilesAreListedWithTheirContainers) {
    for (const wchar_t* name : {L"restore-here.exe", L"відновити-there.exe", L"delete-me.exe"}) {
        SCOPED_TRACE(Narrow(name));
        const ListedEntry entry = Listed(name);
        // The listing gives GUIDs in lower case and without braces, in groups of 8, 4, 4, 4 and 12
        // digits.
        EXPECT_TRUE(std::regex_match(Narrow(entry.guid),
                                     std::regex("[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}")));
        EXPECT_TRUE(
            std::regex_match(Narrow(entry.date), std::regex(R"(\d\d:\d\d \d\d\.\d\d\.20\d\d)")));
        EXPECT_EQ(entry.threat, L"Tavrix.Sample.Curable");
        EXPECT_TRUE(Exists(Container(entry)));
        // The cure really changed the file: the copy is all that is left of it.
        EXPECT_EQ(ReadBytes(Path(name)).find("TAVRIX-CURABLE-SAMPLE"), std::string::npos);
    }
    // Nothing uncurable was copied.
    EXPECT_EQ(listed_.count(Lower(Path(L"eicar.com"))), 0u);
}

TEST_F(SampleTree, RestoreInPlaceBringsBackTheOriginal) {
    const ListedEntry entry = Listed(L"restore-here.exe");

    const RunResult result = RunScanner({L"--restore", entry.guid});

    EXPECT_EQ(result.exitCode, 0u) << Narrow(result.err);
    ExpectSameState(Path(L"restore-here.exe"), restoreHere_);
    // A successful restore uses up the entry: both its container and its line in a fresh listing
    // are gone.
    EXPECT_FALSE(Exists(Container(entry)));
    EXPECT_EQ(ListQuarantine().count(Lower(Path(L"restore-here.exe"))), 0u);
}

TEST_F(SampleTree, RestoreIntoAFolderKeepsTheNameAndLeavesTheCuredFile) {
    const ListedEntry entry = Listed(L"відновити-there.exe");
    // Read before the restore, to show later that restoring elsewhere leaves the cured file in the
    // tree untouched.
    const std::string cured = ReadBytes(Path(L"відновити-there.exe"));
    TempDir out(L"E:\\", L"restored");
    // Given in upper case and with a trailing backslash, into a folder still to be made.
    const std::wstring folder = out / L"new\\";
    std::wstring guid = entry.guid;
    // Converts the copy in place; the call takes a length, so it needs no terminator.
    CharUpperBuffW(guid.data(), static_cast<DWORD>(guid.size()));

    const RunResult result = RunScanner({L"--restore", guid, L"--to", folder});

    EXPECT_EQ(result.exitCode, 0u) << Narrow(result.err);
    ExpectSameState(out / L"new\\відновити-there.exe", restoreThere_);
    EXPECT_EQ(result.out, L"Restored\t" + out / L"new\\відновити-there.exe" + L"\n");
    EXPECT_EQ(ReadBytes(Path(L"відновити-there.exe")), cured);
    EXPECT_FALSE(Exists(Container(entry)));
}

TEST_F(SampleTree, DeleteRemovesTheEntryAndItsContainer) {
    const ListedEntry entry = Listed(L"delete-me.exe");
    const std::string cured = ReadBytes(Path(L"delete-me.exe"));

    const RunResult result = RunScanner({L"--delete", entry.guid});

    EXPECT_EQ(result.exitCode, 0u) << Narrow(result.err);
    EXPECT_FALSE(Exists(Container(entry)));
    EXPECT_EQ(ListQuarantine().count(Lower(Path(L"delete-me.exe"))), 0u);
    // Deleting concerns only the quarantine's copy; the cured file stays as it was.
    EXPECT_EQ(ReadBytes(Path(L"delete-me.exe")), cured);
    // The GUID is gone for good.
    const RunResult again = RunScanner({L"--restore", entry.guid});
    // An unknown GUID is an error, exit code 2, as distinct from 1 for threats found.
    EXPECT_EQ(again.exitCode, 2u);
    EXPECT_NE(again.err.find(L"no quarantine entry"), std::wstring::npos);
}

} // namespace
