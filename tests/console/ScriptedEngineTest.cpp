// tavrix-scan with the scripted engine: exit status, engine failures, the diagnostic
// log, printable output and Ctrl+C.
#include "Handles.h"
#include "JsonLine.h"
#include "QuarantineListing.h"
#include "ScannerProcess.h"
#include "TestEngine.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace std::chrono_literals;
using ConsoleTest::RunScanner;
using ConsoleTest::ScannerProcess;
using TestSupport::Exists;
using TestSupport::TempDir;
using TestSupport::WriteBytes;

namespace {

// A copy of the program with the scripted engine in the "Bases" folder beside it, and
// a folder for the files to scan.
class ScriptedScanner : public ::testing::Test {
protected:
    void SetUp() override {
        CreateDirectoryW(program_.c_str(), nullptr);
        CreateDirectoryW(data_.c_str(), nullptr);
        ASSERT_TRUE(CopyFileW(ConsoleTest::ScannerPath().c_str(), Program().c_str(), FALSE));
    }

    std::wstring Program() const { return program_ + L"\\tavrix-scan.exe"; }
    std::wstring Bases() const { return program_ + L"\\Bases"; }
    std::wstring Data(const std::wstring& name) const { return data_ + L"\\" + name; }
    const std::wstring& DataFolder() const { return data_; }

    TempDir dir_{L"D:\\", L"console"};
    const std::wstring program_ = dir_ / L"program";
    const std::wstring data_ = dir_ / L"data";
};

TEST_F(ScriptedScanner, ExitStatusTellsWhetherAnythingWasFound) {
    struct Case {
        const char* name;
        std::string script;
        std::string content;
        DWORD exitCode;
        const wchar_t* summaryLine;
    };
    const Case cases[] = {
        {"clean", "version = 8.1.0.2\nrecords = 4242\n", "nothing here", 0, L"Found:    0 threats"},
        {"threat", "", TestEngine::File().Verdict(1).Name("Trojan.Test").Text(), 1,
         L"Found:    1 threat"},
        {"engine refuses to start", "base-init = 0\n", "nothing here", 2, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestEngine::Install(Bases(), c.script);
        WriteBytes(Data(L"sample.exe"), c.content);

        const auto result = RunScanner({DataFolder()}, Program());

        EXPECT_EQ(result.exitCode, c.exitCode) << TestSupport::Narrow(result.err);
        const auto lines = result.OutLines();
        if (c.script.find("version") != std::string::npos) {
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[0], L"Antivirus core: 8.1.0.2");
            EXPECT_EQ(lines[1], L"Virus base: 4242 records");
        }
        if (c.summaryLine != nullptr) {
            EXPECT_NE(std::find(lines.begin(), lines.end(), c.summaryLine), lines.end())
                << TestSupport::Narrow(result.out);
        } else {
            EXPECT_TRUE(result.out.empty()) << TestSupport::Narrow(result.out);
            EXPECT_NE(result.err.find(L"Error loading antivirus engine!"), std::wstring::npos);
        }
    }
}

// A second file beside one that makes an error: only a threat wins over the error.
struct BesideCase {
    const char* name;
    std::string content;
    DWORD exitCode;
};

std::vector<BesideCase> BesideAnError() {
    return {{"beside a clean file", "nothing here", 2},
            {"beside a threat, which matters more", TestEngine::File().Verdict(1).Text(), 1}};
}

TEST_F(ScriptedScanner, AMissingPathIsAnErrorNotACleanFile) {
    TestEngine::Install(Bases());
    const std::wstring missing = Data(L"no-such-file.exe");
    for (const auto& c : BesideAnError()) {
        SCOPED_TRACE(c.name);
        WriteBytes(Data(L"sample.exe"), c.content);

        const auto result = RunScanner({missing, Data(L"sample.exe")}, Program());

        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_NE(result.err.find(L"cannot find or read " + missing), std::wstring::npos)
            << TestSupport::Narrow(result.err);
        // The other path is still scanned; the missing one is not counted as checked.
        const auto lines = result.OutLines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), L"Checked:  1 file"), lines.end())
            << TestSupport::Narrow(result.out);
    }
}

// A file that could not be scanned is named on standard error with the reason and
// counted in the summary; it makes the exit status 2 unless a threat was found.
TEST_F(ScriptedScanner, AFileThatCouldNotBeScannedIsNoCleanFile) {
    TestEngine::Install(Bases(), "unopenable = 4\n");
    const std::wstring locked = Data(L"locked.exe");
    WriteBytes(locked, "held");
    const Tavrix::unique_hfile holder(
        CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder);
    for (const auto& c : BesideAnError()) {
        SCOPED_TRACE(c.name);
        WriteBytes(Data(L"sample.exe"), c.content);

        const auto result = RunScanner({DataFolder()}, Program());

        EXPECT_EQ(result.exitCode, c.exitCode) << TestSupport::Narrow(result.err);
        const auto errors = ConsoleTest::Lines(result.err);
        EXPECT_NE(
            std::find(errors.begin(), errors.end(), locked + L"\tCannot open or read the file"),
            errors.end())
            << TestSupport::Narrow(result.err);
        const auto lines = result.OutLines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), L"Not scanned: 1 file"), lines.end())
            << TestSupport::Narrow(result.out);
    }
}

TEST_F(ScriptedScanner, WithoutAnEngineLibraryNothingIsScanned) {
    const auto result = RunScanner({DataFolder()}, Program());

    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_NE(result.err.find(L"Error loading antivirus engine!"), std::wstring::npos);
    EXPECT_TRUE(result.out.empty());
}

TEST_F(ScriptedScanner, ControlCharactersCannotSplitALineOrReachTheTerminal) {
    TestEngine::Install(Bases());
    WriteBytes(Data(L"sample.exe"),
               TestEngine::File().Verdict(1).Name("Evil\tName\x1b[2J\rend").Text());

    const auto result = RunScanner({Data(L"sample.exe")}, Program());

    EXPECT_EQ(result.exitCode, 1u);
    const auto lines = result.OutLines();
    // After the engine's two lines.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2], Data(L"sample.exe") + L"\tEvil?Name?[2J?end\tSkipped\tnot quarantined");

    // A JSON string carries the name as it is, escaped; quotes and backslashes too.
    const std::wstring odd = Data(L"odd ünï.exe");
    WriteBytes(odd, TestEngine::File().Verdict(1).Name("Evil\tName\x1b[2J\rend\\\"").Text());
    const auto json = RunScanner({L"--json", L"--no-summary", odd}, Program());
    const auto jsonLines = json.OutLines();
    ASSERT_EQ(jsonLines.size(), 1u) << TestSupport::Narrow(json.out);
    EXPECT_EQ(jsonLines[0].find_first_of(L"\t\r\x1b"), std::wstring::npos);
    const auto object = ConsoleTest::ParseJsonLine(jsonLines[0]);
    ASSERT_TRUE(object) << TestSupport::Narrow(jsonLines[0]);
    EXPECT_EQ(object->at("threat").text, L"Evil\tName\x1b[2J\rend\\\"");
    EXPECT_EQ(object->at("path").text, odd);
}

TEST_F(ScriptedScanner, DiagnosticLogGoesToStandardErrorOnlyWhenAsked) {
    TestEngine::Install(Bases());
    WriteBytes(Data(L"sample.exe"), TestEngine::File().Verdict(1).Name("Trojan.Test").Text());

    const auto quiet = RunScanner({DataFolder()}, Program());
    const auto verbose = RunScanner({L"--verbose", DataFolder()}, Program());

    EXPECT_EQ(quiet.exitCode, 1u);
    EXPECT_EQ(verbose.exitCode, 1u);
    // Redirected, standard error carries no progress either.
    EXPECT_TRUE(quiet.err.empty()) << TestSupport::Narrow(quiet.err);
    // Lines written while the program ends, after the scan, are kept too.
    for (const wchar_t* line :
         {L"[DEBUG] CAvCoreScannerImpl created\n", L"[DEBUG] CAvCoreScannerImpl destroyed\n"}) {
        EXPECT_NE(verbose.err.find(line), std::wstring::npos) << TestSupport::Narrow(verbose.err);
    }
    // The results are the same, up to the timing.
    const auto untimed = [](const std::wstring& out) {
        return out.substr(0, out.find(L"Elapsed:"));
    };
    EXPECT_EQ(untimed(verbose.out), untimed(quiet.out));
    EXPECT_EQ(verbose.out.find(L"[DEBUG]"), std::wstring::npos);
    EXPECT_EQ(quiet.out.find(L"[DEBUG]"), std::wstring::npos);
}

// --bases loads the engine of another folder, for a scan and for --version; the
// program's own "Bases" is not touched.
TEST_F(ScriptedScanner, BasesChoosesTheEngineFolder) {
    TestEngine::Install(Bases(), "version = 8.1.0.2\nrecords = 4242\n");
    WriteBytes(Data(L"sample.exe"), TestEngine::File().Verdict(1).Name("Trojan.Elsewhere").Text());

    const auto scan = RunScanner({L"--bases", Bases(), Data(L"sample.exe")});
    const auto version = RunScanner({L"--version", L"--bases=" + Bases()});
    const auto own = RunScanner({L"--version"});
    const auto nowhere = RunScanner({L"--bases", Data(L"no-such-folder"), DataFolder()});

    EXPECT_EQ(scan.exitCode, 1u) << TestSupport::Narrow(scan.err);
    const auto lines = scan.OutLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], L"Antivirus core: 8.1.0.2");
    EXPECT_EQ(lines[1], L"Virus base: 4242 records");
    EXPECT_EQ(lines[2], Data(L"sample.exe") + L"\tTrojan.Elsewhere\tSkipped\tnot quarantined");
    EXPECT_EQ(version.exitCode, 0u);
    EXPECT_EQ(version.OutLines(),
              (std::vector<std::wstring>{L"tavrix-scan 1.0.0.0", L"Antivirus core: 8.1.0.2",
                                         L"Virus base: 4242 records"}));
    // The program's own folder holds the product's engine and its default base.
    EXPECT_EQ(own.exitCode, 0u);
    EXPECT_NE(own.out.find(L"Virus base: 6 records"), std::wstring::npos)
        << TestSupport::Narrow(own.out);
    EXPECT_EQ(nowhere.exitCode, 2u);
    EXPECT_NE(nowhere.err.find(L"Error loading antivirus engine! (from \"" +
                               Data(L"no-such-folder") + L"\")"),
              std::wstring::npos)
        << TestSupport::Narrow(nowhere.err);
    EXPECT_TRUE(nowhere.out.empty());
}

// A curable file whose cure changed nothing is untreated but already kept: deleted
// without a second copy.
TEST_F(ScriptedScanner, AnUntreatedFileAlreadyKeptIsDeletedWithoutASecondCopy) {
    TestEngine::Install(Bases());
    const std::wstring sample = Data(L"stubborn.exe");
    WriteBytes(sample, TestEngine::File().Verdict(1).Name("Trojan.Stubborn").Curable().Text());

    const auto result = RunScanner({L"--delete-untreated", sample}, Program());

    EXPECT_EQ(result.exitCode, 1u) << TestSupport::Narrow(result.err);
    EXPECT_EQ(result.OutLines().at(2), sample + L"\tTrojan.Stubborn\tDeleted\tquarantined");
    EXPECT_FALSE(Exists(sample));
    // The list names the original path in lower case.
    const std::wstring lowered = TestSupport::Lower(sample);
    std::vector<std::wstring> guids;
    const auto list = RunScanner({L"--list"}, Program());
    for (const auto& line : list.OutLines()) {
        if (line.size() > lowered.size() &&
            line.compare(line.size() - lowered.size(), lowered.size(), lowered) == 0) {
            guids.push_back(line.substr(0, line.find(L'\t')));
        }
    }
    EXPECT_EQ(guids.size(), 1u) << TestSupport::Narrow(list.out);
    for (const auto& guid : guids) {
        EXPECT_EQ(RunScanner({L"--delete", guid}, Program()).exitCode, 0u);
    }
}

// One file named twice in two letter cases is one file: one copy is kept, it is deleted
// once, and the second name is no error.
TEST_F(ScriptedScanner, OneFileNamedInTwoLetterCasesIsCopiedAndDeletedOnce) {
    TestEngine::Install(Bases());
    const std::wstring sample = Data(L"Twice.exe");
    WriteBytes(sample, TestEngine::File().Verdict(1).Name("Worm.Twice").Text());

    const auto result = RunScanner({L"--delete-untreated", sample, Data(L"TWICE.EXE")}, Program());

    EXPECT_EQ(result.exitCode, 1u) << TestSupport::Narrow(result.err);
    EXPECT_EQ(result.err, L"");
    EXPECT_FALSE(Exists(sample));
    std::size_t deleted = 0;
    for (const auto& line : result.OutLines()) {
        deleted += line.find(L"\tWorm.Twice\tDeleted\t") != std::wstring::npos;
    }
    EXPECT_EQ(deleted, 1u) << TestSupport::Narrow(result.out);
    const auto listed = ConsoleTest::ListQuarantine();
    EXPECT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed.count(TestSupport::Lower(sample)), 1u);
}

// Two hard links of one file are two names: each is reported, as a walk of their folder
// would report them.
TEST_F(ScriptedScanner, TwoHardLinksOfOneFileAreBothReported) {
    TestEngine::Install(Bases());
    const std::wstring first = Data(L"linked-a.exe");
    const std::wstring second = Data(L"linked-b.exe");
    WriteBytes(first, TestEngine::File().Verdict(1).Name("Worm.Linked").Text());
    ASSERT_TRUE(CreateHardLinkW(second.c_str(), first.c_str(), nullptr));

    const auto result = RunScanner({first, second}, Program());

    EXPECT_EQ(result.exitCode, 1u) << TestSupport::Narrow(result.err);
    std::size_t found = 0;
    for (const auto& line : result.OutLines()) {
        found += line.find(L"\tWorm.Linked\t") != std::wstring::npos;
    }
    EXPECT_EQ(found, 2u) << TestSupport::Narrow(result.out);
}

// A curable file whose copy cannot be kept is not cured, and standard error says why;
// --delete-untreated then keeps it too. --no-cure leaves a curable file as it is, with
// no copy, and says nothing of it.
TEST_F(ScriptedScanner, ACurableFileLeftUncuredSaysWhyAndNoCureChangesNothing) {
    TestEngine::Install(Bases());
    const std::wstring sample = Data(L"curable.exe");
    const std::string infected =
        TestEngine::File().Verdict(1).Name("Trojan.Curable").Curable().CureWrite("cured").Text();
    WriteBytes(sample, infected);
    TestSupport::RemoveTree(L"D:\\TVR.QUAR");

    const auto reportOnly = RunScanner({L"--no-cure", sample}, Program());
    EXPECT_EQ(reportOnly.exitCode, 1u) << TestSupport::Narrow(reportOnly.err);
    EXPECT_EQ(reportOnly.OutLines().at(2), sample + L"\tTrojan.Curable\tSkipped\tnot quarantined");
    EXPECT_TRUE(reportOnly.err.empty()) << TestSupport::Narrow(reportOnly.err);
    EXPECT_EQ(TestSupport::ReadBytes(sample), infected);
    EXPECT_FALSE(Exists(L"D:\\TVR.QUAR"));

    WriteBytes(L"D:\\TVR.QUAR", "not a folder");
    const auto kept = RunScanner({L"--delete-untreated", sample}, Program());
    TestSupport::RemoveTree(L"D:\\TVR.QUAR");
    EXPECT_EQ(kept.exitCode, 2u) << TestSupport::Narrow(kept.err);
    EXPECT_NE(kept.err.find(L"not cured: " + sample +
                            L": no copy of it could be kept in the quarantine, and a cure "
                            L"without one could cost the original"),
              std::wstring::npos)
        << TestSupport::Narrow(kept.err);
    EXPECT_NE(kept.err.find(L"kept " + sample + L": no copy of it could be kept"),
              std::wstring::npos)
        << TestSupport::Narrow(kept.err);
    EXPECT_EQ(TestSupport::ReadBytes(sample), infected);
}

TEST_F(ScriptedScanner, CtrlCAbortsTheScanCleanly) {
    // The first file holds the engine until the test lets it go; two more wait behind it.
    const std::wstring reached = Data(L"reached");
    const std::wstring go = Data(L"go");
    TestEngine::Install(Bases());
    WriteBytes(Data(L"slow.exe"), TestEngine::File().Touch(reached).WaitFile(go).Text());
    WriteBytes(Data(L"second.exe"), TestEngine::File().Verdict(1).Name("Trojan.Late").Text());
    WriteBytes(Data(L"third.exe"), "clean");

    ScannerProcess scan(Program(), {Data(L"slow.exe"), Data(L"second.exe"), Data(L"third.exe")});
    ASSERT_TRUE(TestSupport::WaitFor([&] { return Exists(reached); }, 30s));
    ASSERT_TRUE(scan.SendCtrlC());
    ASSERT_TRUE(scan.WaitForErr(
        [](const std::wstring& err) { return err.find(L"Stopping") != std::wstring::npos; }, 10s));
    WriteBytes(go, "");
    const auto result = scan.Wait(30s);

    // The process left on its own, with an aborted summary, after freeing every engine
    // instance it made.
    ASSERT_NE(result.exitCode, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_EQ(result.exitCode, 2u) << TestSupport::Narrow(result.err);
    const auto lines = result.OutLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(std::find(lines.begin(), lines.end(), L"Scan aborted..."), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), L"Checked:  1 file"), lines.end());
    EXPECT_TRUE(TestEngine::CallsStartingWith(Bases(), "CoreFScan 1 0 " +
                                                           TestSupport::Narrow(Data(L"second.exe")))
                    .empty());
    EXPECT_EQ(TestEngine::CallsStartingWith(Bases(), "CoreFree").size(),
              TestEngine::CallsStartingWith(Bases(), "CoreInit").size());
}

TEST_F(ScriptedScanner, OnAConsoleProgressIsDrawnInPlaceAndNamesKeepTheirLetters) {
    const std::wstring reached = Data(L"reached");
    const std::wstring go = Data(L"go");
    const std::wstring sample = Data(L"Проба-ünï.exe");
    TestEngine::Install(Bases());
    WriteBytes(
        sample,
        TestEngine::File().Touch(reached).WaitFile(go).Verdict(1).Name("Trojan.Console").Text());

    ScannerProcess scan(Program(), {sample}, ScannerProcess::Output::Console);
    ASSERT_TRUE(TestSupport::WaitFor([&] { return Exists(reached); }, 30s));
    ASSERT_TRUE(scan.AttachToConsole());
    const auto contains = [](const std::vector<std::wstring>& rows, const std::wstring& text) {
        return std::any_of(rows.begin(), rows.end(), [&](const std::wstring& row) {
            return row.find(text) != std::wstring::npos;
        });
    };
    // While the engine holds the file, the progress line names it.
    const bool drawn = TestSupport::WaitFor(
        [&] { return contains(ConsoleTest::ReadScreen(), L"] " + sample); }, 10s);
    WriteBytes(go, "");
    const auto result = scan.Wait(30s);
    const auto rows = ConsoleTest::ReadScreen();
    FreeConsole();

    EXPECT_TRUE(drawn);
    EXPECT_EQ(result.exitCode, 1u);
    // The threat line, tabs expanded by the console, and the summary replace the
    // progress line, which leaves nothing behind.
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const std::wstring& row) {
        return row.rfind(sample, 0) == 0 && row.find(L"Trojan.Console") != std::wstring::npos;
    })) << TestSupport::Narrow(rows.empty() ? L"" : rows.front());
    EXPECT_TRUE(contains(rows, L"Scanning finished"));
    EXPECT_FALSE(contains(rows, L"] " + sample));
}

} // namespace
