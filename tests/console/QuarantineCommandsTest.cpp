// tavrix-scan's quarantine commands over several runs: copies of files on the removable
// and the network drive, entries of other tags, and why a restore failed.
#include "QuarantineListing.h"
#include "QuarantineTestSupport.h"
#include "ScannerProcess.h"
#include "TestEngine.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <map>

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

// Every program run sees the machine's drives: the copy of a file on the network drive
// goes to the first fixed drive, which in the test prefix is C:.
class QuarantineCommands : public ::testing::Test {
protected:
    void SetUp() override {
        CreateDirectoryW(program_.c_str(), nullptr);
        ASSERT_TRUE(CopyFileW(ConsoleTest::ScannerPath().c_str(), Program().c_str(), FALSE));
        TestEngine::Install(program_ + L"\\Bases");
    }
    void TearDown() override {
        for (const wchar_t* folder : {L"C:\\TVR.QUAR", L"F:\\TVR.QUAR", L"N:\\TVR.QUAR"}) {
            TestSupport::RemoveTree(folder);
        }
    }

    std::wstring Program() const { return program_ + L"\\tavrix-scan.exe"; }

    TempDir dir_{L"D:\\", L"commands"};
    const std::wstring program_ = dir_ / L"program";
};

TEST_F(QuarantineCommands, CopiesOfRemovableAndNetworkFilesAreListedAndRestoredLater) {
    TempDir removable(L"F:\\", L"commands");
    TempDir network(L"N:\\", L"commands");
    const std::string infected =
        TestEngine::File().Verdict(1).Name("Worm.Far").Curable().CureWrite("cured").Text();
    const std::wstring paths[] = {removable / L"a.exe", network / L"b.exe"};
    for (const auto& path : paths) {
        WriteBytes(path, infected);
    }
    const RunResult scan = RunScanner({paths[0], paths[1]}, Program());
    EXPECT_EQ(scan.exitCode, 1u) << Narrow(scan.err);
    EXPECT_FALSE(Exists(L"N:\\TVR.QUAR"));

    const auto guids = ListQuarantine({L"--list"});
    for (const auto& path : paths) {
        SCOPED_TRACE(Narrow(path));
        ASSERT_EQ(ReadBytes(path), "cured");
        const auto found = guids.find(Lower(path));
        ASSERT_NE(found, guids.end());
        const RunResult restore = RunScanner({L"--restore", found->second.guid});
        EXPECT_EQ(restore.exitCode, 0u) << Narrow(restore.err);
        EXPECT_EQ(ReadBytes(path), infected);
    }
    const auto after = ListQuarantine({L"--list"});
    for (const auto& path : paths) {
        EXPECT_FALSE(after.count(Lower(path))) << Narrow(path);
    }
}

// Entries the scanner did not make (another tag) are listed with --all only; a restore
// that the store refuses says why.
TEST_F(QuarantineCommands, ListAllShowsOtherTagsAndAFailedRestoreSaysWhy) {
    TempDir folder(L"D:\\", L"tags");
    const std::wstring foreign = folder / L"foreign.exe";
    const std::wstring notAFile = folder / L"not-a-file";
    CreateDirectoryW(L"D:\\TVR.QUAR", nullptr);
    const std::wstring guids[] = {L"0c5c9a3e-1d6f-4b7a-9e2d-3f8a1b2c4d01",
                                  L"0c5c9a3e-1d6f-4b7a-9e2d-3f8a1b2c4d02"};
    const std::wstring containers[] = {L"D:\\TVR.QUAR\\" + guids[0] + L".tqr",
                                       L"D:\\TVR.QUAR\\" + guids[1] + L".tqr"};
    const std::string content = "from another product";
    WriteBytes(containers[0], QuarantineTest::HeaderBytes(L"Other.Tag", 1000, 7) +
                                  QuarantineTest::RecordBytes(0, 1, content.size(), foreign) +
                                  QuarantineTest::Scrambled(content));
    WriteBytes(containers[1], QuarantineTest::ContainerBytes(notAFile, "x", 1000, 2));

    EXPECT_FALSE(ListQuarantine({L"--list"}).count(Lower(foreign)));
    const auto all = ListQuarantine({L"--list", L"--all"});
    ASSERT_TRUE(all.count(Lower(foreign)));
    EXPECT_EQ(all.at(Lower(foreign)).guid, guids[0]);

    const RunResult restore = RunScanner({L"--restore", guids[1]});
    EXPECT_EQ(restore.exitCode, 2u);
    EXPECT_NE(restore.err.find(L"Cannot restore object of this type"), std::wstring::npos)
        << Narrow(restore.err);
    EXPECT_FALSE(Exists(notAFile));
    for (const auto& container : containers) {
        TestSupport::RemoveTree(container);
    }
}

// --restore --to puts the file into a folder under its own name: a different file of that
// name there is someone else's and stays unless --overwrite is given. A restore in place,
// or into the file's own folder, replaces the original as it always did.
TEST_F(QuarantineCommands, RestoreToAFolderReplacesAnUnrelatedFileOnlyWithOverwrite) {
    TempDir folder(L"D:\\", L"restore-to");
    const std::wstring original = folder / L"report.doc";
    const std::wstring elsewhere = folder / L"elsewhere";
    const std::wstring unrelated = elsewhere + L"\\report.doc";
    CreateDirectoryW(L"D:\\TVR.QUAR", nullptr);
    CreateDirectoryW(elsewhere.c_str(), nullptr);
    const std::string kept = "the quarantined bytes";
    const std::wstring guids[] = {L"0c5c9a3e-1d6f-4b7a-9e2d-3f8a1b2c4d11",
                                  L"0c5c9a3e-1d6f-4b7a-9e2d-3f8a1b2c4d12"};
    for (const auto& guid : guids) {
        WriteBytes(L"D:\\TVR.QUAR\\" + guid + L".tqr",
                   QuarantineTest::HeaderBytes(L"Worm.Doc", 1000, 100) +
                       QuarantineTest::RecordBytes(0, 1, kept.size(), original) +
                       QuarantineTest::Scrambled(kept));
    }
    WriteBytes(unrelated, "someone else's report");
    WriteBytes(original, "the cured original");

    const RunResult refused = RunScanner({L"--restore", guids[0], L"--to", elsewhere});
    EXPECT_EQ(refused.exitCode, 2u);
    EXPECT_NE(refused.err.find(unrelated + L" already exists (give --overwrite to replace it)"),
              std::wstring::npos)
        << Narrow(refused.err);
    EXPECT_TRUE(refused.out.empty()) << Narrow(refused.out);
    EXPECT_EQ(ReadBytes(unrelated), "someone else's report");
    EXPECT_TRUE(ListQuarantine({L"--list"}).count(Lower(original)));

    // Into the file's own folder it takes the place of the original, as in place.
    const RunResult own = RunScanner({L"--restore", guids[1], L"--to", folder.path() + L"\\"});
    EXPECT_EQ(own.exitCode, 0u) << Narrow(own.err);
    EXPECT_EQ(ReadBytes(original), kept);

    const RunResult replaced =
        RunScanner({L"--restore", guids[0], L"--to", elsewhere, L"--overwrite"});
    EXPECT_EQ(replaced.exitCode, 0u) << Narrow(replaced.err);
    EXPECT_EQ(replaced.out, L"Restored\t" + unrelated + L"\n");
    EXPECT_EQ(ReadBytes(unrelated), kept);
    EXPECT_FALSE(ListQuarantine({L"--list"}).count(Lower(original)));
}

} // namespace
