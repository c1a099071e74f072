// tavrix-scan where a scan could not look or a file could not be kept, with the product's
// engine: a quarantine folder that cannot be made, a path too long for a container, bases
// that hold no signature, targets that are not there, and report-only scans.
#include "JsonLine.h"
#include "Samples.h"
#include "ScannerProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using ConsoleTest::kEicar;
using ConsoleTest::RunResult;
using ConsoleTest::RunScanner;
using TestSupport::Exists;
using TestSupport::Narrow;
using TestSupport::ReadBytes;
using TestSupport::TempDir;
using TestSupport::WriteBytes;

namespace {

bool HasLine(const std::wstring& text, const std::wstring& line) {
    const auto lines = ConsoleTest::Lines(text);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The product's engine alone in a folder of its own, with the given base files.
std::wstring EngineWith(const TempDir& dir,
                        const std::vector<std::pair<std::wstring, std::string>>& bases) {
    const std::wstring folder = dir / L"Bases";
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring own = ConsoleTest::ScannerPath();
    const std::wstring engine = own.substr(0, own.rfind(L'\\')) + L"\\Bases\\Quorin.DLL";
    EXPECT_TRUE(CopyFileW(engine.c_str(), (folder + L"\\Quorin.DLL").c_str(), FALSE));
    for (const auto& [name, text] : bases) {
        WriteBytes(folder + L"\\" + name, text);
    }
    return folder;
}

// Where no copy can be kept (a file holds the quarantine folder's name; a path longer
// than a container holds), --delete-untreated keeps the file, names it with the reason,
// counts it as failed and exits 2; the files that could be kept are deleted.
TEST(NoCopyNoDelete, DeleteUntreatedKeepsFilesOfWhichNoCopyCanBeKept) {
    TempDir dir(L"D:\\", L"nocopy");
    // 2,100 characters: more than the 2,047 of a container's path field.
    std::wstring deep = dir.path();
    while (deep.size() < 2100 - 20) {
        deep += L"\\" + std::wstring(200, L'd');
        ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr)) << GetLastError();
    }
    const std::wstring tooLong = deep + L"\\eicar.com";
    const std::wstring plain = dir / L"eicar.com";
    WriteBytes(tooLong, kEicar);
    WriteBytes(plain, kEicar);

    const RunResult longRun = RunScanner({L"--delete-untreated", tooLong, plain});

    EXPECT_EQ(longRun.exitCode, 2u) << Narrow(longRun.err);
    EXPECT_EQ(ReadBytes(tooLong), kEicar);
    EXPECT_FALSE(Exists(plain));
    EXPECT_NE(longRun.err.find(L"kept " + tooLong +
                               L": no copy of it could be kept in the quarantine, so it was not "
                               L"deleted (Quarantine error: 'OriginalPath' is too long)"),
              std::wstring::npos)
        << Narrow(longRun.err);
    EXPECT_TRUE(HasLine(longRun.out, L"Deleted:  1 file")) << Narrow(longRun.out);
    EXPECT_TRUE(HasLine(longRun.out, L"Failed:   1 file")) << Narrow(longRun.out);

    // A file where D:'s quarantine folder would be: no copy of anything on D:.
    WriteBytes(plain, kEicar);
    TestSupport::RemoveTree(L"D:\\TVR.QUAR");
    WriteBytes(L"D:\\TVR.QUAR", "not a folder");
    const RunResult blocked = RunScanner({L"--delete-untreated", L"--json", plain});
    TestSupport::RemoveTree(L"D:\\TVR.QUAR");

    EXPECT_EQ(blocked.exitCode, 2u) << Narrow(blocked.err);
    EXPECT_EQ(ReadBytes(plain), kEicar);
    EXPECT_NE(blocked.err.find(L"kept " + plain + L": no copy of it could be kept"),
              std::wstring::npos)
        << Narrow(blocked.err);
    bool sawSummary = false;
    for (const auto& line : ConsoleTest::Lines(blocked.out)) {
        const auto object = ConsoleTest::ParseJsonLine(line);
        ASSERT_TRUE(object) << Narrow(line);
        if (object->at("type").text == L"threat") {
            EXPECT_EQ(object->at("status").text, L"Skipped");
            EXPECT_EQ(object->at("quarantined").text, L"false");
        } else if (object->at("type").text == L"summary") {
            sawSummary = true;
            EXPECT_EQ(object->at("deleted").text, L"0");
            EXPECT_EQ(object->at("failed").text, L"1");
        }
    }
    EXPECT_TRUE(sawSummary) << Narrow(blocked.out);
}

// Bases that hold no signature leave nothing to look for: the scan is refused, and the
// skipped lines are counted. Lines skipped beside signatures are counted too.
TEST(EmptyBases, AScanWithNoSignatureIsRefusedAndSkippedLinesAreCounted) {
    TempDir dir(L"D:\\", L"bases");
    const std::wstring target = dir / L"eicar.com";
    WriteBytes(target, kEicar);
    const std::string garbage = "this is no signature\nnor:is:this:one:at:all\n\x01\x02\x03\n";
    struct Case {
        const char* name;
        std::vector<std::pair<std::wstring, std::string>> bases;
        std::wstring refusal;
    };
    const Case cases[] = {
        {"no base files", {}, L"hold no signature (0 lines skipped): nothing to scan for"},
        {"garbage lines",
         {{L"garbage.ndb", garbage}, {L"other.hdb", "junk\n"}},
         L"hold no signature (4 lines skipped): nothing to scan for"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir engine(dir.path(), L"engine");
        const std::wstring bases = EngineWith(engine, c.bases);

        const RunResult result = RunScanner({L"--bases", bases, target});

        EXPECT_EQ(result.exitCode, 2u) << Narrow(result.out);
        EXPECT_NE(result.err.find(c.refusal), std::wstring::npos) << Narrow(result.err);
        EXPECT_TRUE(HasLine(result.out, L"Virus base: 0 records")) << Narrow(result.out);
        EXPECT_EQ(result.out.find(L"Checked:"), std::wstring::npos) << Narrow(result.out);
    }

    TempDir engine(dir.path(), L"engine");
    const std::wstring bases = EngineWith(
        engine, {{L"mixed.ndb", garbage + "Tavrix.Test.Mixed:0:*:5441565249582d4d49584544\n"}});
    const std::wstring sample = dir / L"mixed.bin";
    WriteBytes(sample, "....TAVRIX-MIXED....");
    const RunResult mixed = RunScanner({L"--bases", bases, sample});
    EXPECT_EQ(mixed.exitCode, 1u) << Narrow(mixed.err);
    EXPECT_TRUE(HasLine(mixed.out, L"Virus base: 1 record")) << Narrow(mixed.out);
    EXPECT_TRUE(HasLine(mixed.out, L"Skipped:  3 base lines (unsupported or malformed)"))
        << Narrow(mixed.out);
    const RunResult version = RunScanner({L"--version", L"--bases", bases});
    EXPECT_EQ(version.exitCode, 0u);
    EXPECT_TRUE(HasLine(version.out, L"Skipped:  3 base lines (unsupported or malformed)"))
        << Narrow(version.out);
}

// A named target that is not there is a not-scanned object of the JSON stream, and is
// counted in the summary.
TEST(MissingTarget, IsANotScannedObjectWithItsReason) {
    TempDir dir(L"D:\\", L"missing");
    const std::wstring missing = dir / L"gone.exe";
    const std::wstring present = dir / L"clean.txt";
    WriteBytes(present, "nothing here");

    const RunResult result = RunScanner({L"--json", missing, present});

    EXPECT_EQ(result.exitCode, 2u);
    std::vector<ConsoleTest::JsonObject> objects;
    for (const auto& line : result.OutLines()) {
        const auto object = ConsoleTest::ParseJsonLine(line);
        ASSERT_TRUE(object) << Narrow(line);
        objects.push_back(*object);
    }
    ASSERT_EQ(objects.size(), 2u) << Narrow(result.out);
    EXPECT_EQ(objects[0].at("type").text, L"not-scanned");
    EXPECT_EQ(objects[0].at("path").text, missing);
    EXPECT_EQ(objects[0].at("reason").text, L"Cannot find the file or folder");
    EXPECT_EQ(objects[1].at("type").text, L"summary");
    EXPECT_EQ(objects[1].at("checked").text, L"1");
    EXPECT_EQ(objects[1].at("not_scanned").text, L"1");
}

// --no-cure reports and changes nothing: no copy, no container, no quarantine folder.
TEST(NoCure, ReportsWithoutCopyingOrChangingAnything) {
    TempDir dir(L"D:\\", L"nocure");
    const std::wstring eicar = dir / L"eicar.com";
    WriteBytes(eicar, kEicar);
    TestSupport::RemoveTree(L"D:\\TVR.QUAR");

    const RunResult result = RunScanner({L"--no-cure", dir.path()});

    EXPECT_EQ(result.exitCode, 1u) << Narrow(result.err);
    EXPECT_TRUE(HasLine(result.out, eicar + L"\tEICAR-Test-File\tSkipped\tnot quarantined"))
        << Narrow(result.out);
    EXPECT_TRUE(result.err.empty()) << Narrow(result.err);
    EXPECT_EQ(ReadBytes(eicar), kEicar);
    EXPECT_FALSE(Exists(L"D:\\TVR.QUAR"));
}

} // namespace
