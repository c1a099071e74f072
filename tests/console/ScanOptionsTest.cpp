// tavrix-scan's scan options with the product's engine and default base, each over a
// small tree of its own: what a folder scan looks at, the object inside, untreated files
// deleted or kept, exclusions, the log, JSON lines, quiet output and file lists.
#include "Handles.h"
#include "JsonLine.h"
#include "Samples.h"
#include "QuarantineListing.h"
#include "ScannerProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

using ConsoleTest::Fields;
using ConsoleTest::JsonObject;
using ConsoleTest::kEicar;
using ConsoleTest::ListQuarantine;
using ConsoleTest::RunResult;
using ConsoleTest::RunScanner;
using ConsoleTest::ZipSample;
using TestSupport::Exists;
using TestSupport::Lower;
using TestSupport::Narrow;
using TestSupport::ReadBytes;
using TestSupport::TempDir;
using TestSupport::WriteBytes;

namespace {

// The threat lines of a report (those with tabs), sorted.
std::vector<std::wstring> ThreatLines(const std::wstring& report) {
    // Sorting lets a test compare the whole result with an expected list, whatever order the scan
    // visited the files in.
    std::vector<std::wstring> threats;
    for (const auto& line : ConsoleTest::Lines(report)) {
        if (line.find(L'\t') != std::wstring::npos) {
            threats.push_back(line);
        }
    }
    std::sort(threats.begin(), threats.end());
    return threats;
}

// The paths of the threat lines, sorted.
std::vector<std::wstring> ThreatPaths(const std::wstring& report) {
    std::vector<std::wstring> paths;
    for (const auto& line : ThreatLines(report)) {
        // The path is the first field of a threat line, ahead of the threat's name, the status and
        // the quarantine note.
        paths.push_back(Fields(line)[0]);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Compares whole lines, not parts of them, so "Checked:  1 file" is not satisfied by "Checked:  10
// files".
bool HasLine(const RunResult& result, const std::wstring& line) {
    const auto lines = result.OutLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Takes its argument by value and sorts that copy, so a constant list such as a case's `found` can
// be passed.
std::vector<std::wstring> Sorted(std::vector<std::wstring> paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST(ScanScope, NamedFoldersAreScannedWholeUnlessDangerousOnlyIsAsked) {
    TempDir dir(L"D:\\", L"scope");
    const std::wstring com = dir / L"eicar.com";
    const std::wstring txt = dir / L"eicar.txt";
    const std::wstring zip = dir / L"archive.zip";
    WriteBytes(com, kEicar);
    WriteBytes(txt, kEicar);
    WriteBytes(zip, ZipSample());
    // One command line with the files it must report and its exact count line. `found` also gives
    // the expected number of threats.
    struct Case {
        std::vector<std::wstring> args;
        std::vector<std::wstring> found;
        const wchar_t* checked;
    };
    // All three files hold something detectable, so the counts show which were looked at: three
    // for a whole folder, but one with --dangerous-only, which passes over the .txt and .zip files
    // there.
    const Case cases[] = {
        {{dir.path()}, {com, txt, zip}, L"Checked:  3 files"},
        {{L"--all-types", dir.path()}, {com, txt, zip}, L"Checked:  3 files"},
        {{L"--dangerous-only", dir.path()}, {com}, L"Checked:  1 file"},
        // A file named on the command line is scanned whatever its type.
        {{L"--dangerous-only", txt}, {txt}, L"Checked:  1 file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.args.front()));
        const RunResult result = RunScanner(c.args);
        EXPECT_EQ(result.exitCode, 1u) << Narrow(result.err);
        EXPECT_EQ(ThreatPaths(result.out), Sorted(c.found)) << Narrow(result.out);
        EXPECT_TRUE(HasLine(result, c.checked)) << Narrow(result.out);
        // The noun follows the number: one file found gives "Found:    1 threat", three give
        // "Found:    3 threats".
        EXPECT_TRUE(HasLine(result, L"Found:    " + std::to_wstring(c.found.size()) +
                                        (c.found.size() == 1 ? L" threat" : L" threats")));
    }
}

TEST(InnerObject, TheMemberIsNamedInTheThreatLineAndTheJsonLine) {
    TempDir dir(L"D:\\", L"inner");
    const std::wstring zip = dir / L"архів.zip";
    WriteBytes(zip, ZipSample("dir/dropper.txt"));
    WriteBytes(dir / L"eicar.com", kEicar);
    // An object inside an archive is written as the archive's path, a forward slash and the
    // member's name as stored, here with a folder of its own.
    const std::wstring member = zip + L"/dir/dropper.txt";

    // Both runs can use the same tree because a plain scan leaves these files in place, as their
    // Skipped status says.
    const RunResult text = RunScanner({dir.path()});
    const RunResult json = RunScanner({L"--json", dir.path()});

    EXPECT_EQ(text.exitCode, 1u);
    // Only the archive's line has a fifth field; a file that is itself the threat ends at the
    // quarantine note.
    EXPECT_EQ(ThreatLines(text.out),
              Sorted({zip + L"\tTavrix.Sample.ZipMember\tSkipped\tnot quarantined\t" + member,
                      dir / L"eicar.com" + L"\tEICAR-Test-File\tSkipped\tnot quarantined"}));

    EXPECT_EQ(json.exitCode, 1u);
    // Keyed by path, so the test does not depend on the order in which the threats are written.
    std::map<std::wstring, JsonObject> threats;
    std::optional<JsonObject> summary;
    for (const auto& line : json.OutLines()) {
        const auto object = ConsoleTest::ParseJsonLine(line);
        // Must be an ASSERT: the lines below dereference the result, which is empty when the line
        // does not parse.
        ASSERT_TRUE(object) << "not a JSON object: " << Narrow(line);
        if (object->at("type").text == L"threat") {
            threats[object->at("path").text] = *object;
        } else {
            EXPECT_EQ(object->at("type").text, L"summary");
            summary = object;
        }
    }
    // The size is checked before operator[] is used, since that would itself add an empty object
    // for a missing path.
    ASSERT_EQ(threats.size(), 2u) << Narrow(json.out);
    const JsonObject& inZip = threats[zip];
    EXPECT_EQ(inZip.at("threat").text, L"Tavrix.Sample.ZipMember");
    EXPECT_EQ(inZip.at("object").text, member);
    EXPECT_EQ(inZip.at("status").text, L"Skipped");
    // `text` holds the value as text for booleans and numbers too, hence the comparisons with
    // "false" and "2".
    EXPECT_EQ(inZip.at("quarantined").text, L"false");
    // The key is present even when there is no inner object; its value is then null.
    EXPECT_EQ(threats[dir / L"eicar.com"].at("object").kind, ConsoleTest::JsonValue::Kind::Null);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->at("completed").text, L"true");
    EXPECT_EQ(summary->at("checked").text, L"2");
    EXPECT_EQ(summary->at("found").text, L"2");
    EXPECT_EQ(summary->at("cured").text, L"0");
    EXPECT_EQ(summary->at("not_scanned").text, L"0");
    // The duration cannot be foretold, so only its type is checked.
    EXPECT_EQ(summary->at("elapsed_ms").kind, ConsoleTest::JsonValue::Kind::Number);
}

TEST(Untreated, DeletedFilesLeaveAContainerEachAndComeBackByteExact) {
    TempDir dir(L"D:\\", L"untreated");
    const std::wstring eicar = dir / L"eicar.com";
    const std::wstring readOnly = dir / L"read-only.com";
    const std::wstring zip = dir / L"sub\\archive.zip";
    const std::string zipBytes = ZipSample("dir/dropper.txt");
    CreateDirectoryW((dir / L"sub").c_str(), nullptr);
    WriteBytes(eicar, kEicar);
    // The extra line end makes this file's bytes differ from eicar.com, so two containers mixed up
    // on restore would show.
    WriteBytes(readOnly, kEicar + "\r\n");
    WriteBytes(zip, zipBytes);
    // Windows refuses to delete a file with the read-only attribute, so this one covers the case
    // where a plain delete is not enough.
    ASSERT_TRUE(SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
    WriteBytes(dir / L"clean.txt", "nothing here");

    const RunResult result = RunScanner({L"--delete-untreated", dir.path()});

    EXPECT_EQ(result.exitCode, 1u) << Narrow(result.err);
    EXPECT_EQ(ThreatLines(result.out),
              Sorted({eicar + L"\tEICAR-Test-File\tDeleted\tquarantined",
                      readOnly + L"\tEICAR-Test-File\tDeleted\tquarantined",
                      zip + L"\tTavrix.Sample.ZipMember\tDeleted\tquarantined\t" + zip +
                          L"/dir/dropper.txt"}))
        << Narrow(result.out) << Narrow(result.err);
    // The summary counts files, not objects inside them: the archive with its detected member is
    // one of the three.
    EXPECT_TRUE(HasLine(result, L"Deleted:  3 files")) << Narrow(result.out);
    // The clean file beside them must survive, which shows that only detected files are deleted.
    for (const auto& path : {eicar, readOnly, zip}) {
        EXPECT_FALSE(Exists(path)) << Narrow(path);
    }
    EXPECT_TRUE(Exists(dir / L"clean.txt"));

    // One container per deleted file; each comes back as it was, by a GUID in braces.
    const auto guids = ListQuarantine();
    const std::pair<std::wstring, std::string> originals[] = {
        {eicar, kEicar}, {readOnly, kEicar + "\r\n"}, {zip, zipBytes}};
    for (const auto& [path, bytes] : originals) {
        SCOPED_TRACE(Narrow(path));
        const auto found = guids.find(Lower(path));
        // Stops here when the file is not listed, as the lines below use the entry's GUID.
        ASSERT_NE(found, guids.end());
        EXPECT_TRUE(Exists(L"D:\\TVR.QUAR\\" + found->second.guid + L".tqr"));
        const RunResult restore = RunScanner({L"--restore", L"{" + found->second.guid + L"}"});
        EXPECT_EQ(restore.exitCode, 0u) << Narrow(restore.err);
        EXPECT_EQ(ReadBytes(path), bytes);
    }
    // The attribute has to come back with the content: the restored file is read-only again.
    EXPECT_NE(GetFileAttributesW(readOnly.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST(Untreated, QuarantineUntreatedKeepsACopyAndLeavesTheFile) {
    TempDir dir(L"D:\\", L"keep");
    const std::wstring eicar = dir / L"eicar.com";
    WriteBytes(eicar, kEicar);

    const RunResult result = RunScanner({L"--quarantine-untreated", dir.path()});

    EXPECT_EQ(result.exitCode, 1u) << Narrow(result.err);
    // The status stays Skipped because the file itself was not treated; only the last field tells
    // that a copy was taken.
    EXPECT_EQ(ThreatLines(result.out),
              std::vector<std::wstring>{eicar + L"\tEICAR-Test-File\tSkipped\tquarantined"});
    EXPECT_TRUE(HasLine(result, L"Quarantined: 1 file")) << Narrow(result.out);
    EXPECT_EQ(ReadBytes(eicar), kEicar);
    const auto guids = ListQuarantine();
    // Checked ahead of at(), which throws for a missing key.
    ASSERT_EQ(guids.count(Lower(eicar)), 1u);
    const std::wstring guid = guids.at(Lower(eicar)).guid;
    EXPECT_TRUE(Exists(L"D:\\TVR.QUAR\\" + guid + L".tqr"));
    // Besides checking the exit code, this clears up: the container lies in D:\TVR.QUAR, outside
    // the temporary folder, and would otherwise stay behind after the test.
    EXPECT_EQ(RunScanner({L"--delete", guid}).exitCode, 0u);
}

TEST(Exclusions, PatternsLeaveFilesAndFoldersOutOfTheScanAndTheCount) {
    TempDir dir(L"D:\\", L"exclude");
    const std::wstring kept = dir / L"kept.com";
    WriteBytes(kept, kEicar);
    // The upper-case extension has to match the pattern *.tmp, so patterns ignore case.
    WriteBytes(dir / L"skipped.TMP", kEicar);
    // Parents come before their children, since CreateDirectoryW makes one level at a time.
    for (const wchar_t* folder :
         {L"a", L"a\\b", L"a\\b\\c", L"a\\b\\c\\Node_Modules", L"vendor", L"vendor\\lib"}) {
        CreateDirectoryW((dir / folder).c_str(), nullptr);
    }
    // Four levels down and in other letter case: a bare folder name given to --exclude-dir must
    // match at any depth.
    WriteBytes(dir / L"a\\b\\c\\Node_Modules\\deep.com", kEicar);
    WriteBytes(dir / L"vendor\\lib\\bundled.com", kEicar);
    // This file's name only begins like the excluded folder's. It must still be scanned, which a
    // match on the start of the path would prevent.
    const std::wstring sibling = dir / L"a\\b\\c\\node_modules.com";
    WriteBytes(sibling, kEicar);

    // Covers both ways of giving a value, after an equals sign and as the next argument, and both
    // kinds of folder exclusion: a bare name and a full path, here with a trailing backslash.
    const RunResult result = RunScanner({L"--exclude=*.tmp", L"--exclude-dir", L"node_modules",
                                         L"--exclude-dir=" + dir / L"vendor\\", dir.path()});

    EXPECT_EQ(result.exitCode, 1u) << Narrow(result.err);
    EXPECT_EQ(ThreatPaths(result.out), Sorted({kept, sibling})) << Narrow(result.out);
    // Only kept.com and node_modules.com are counted; the three excluded files are left out of the
    // total as well as out of the threats.
    EXPECT_TRUE(HasLine(result, L"Checked:  2 files")) << Narrow(result.out);
}

TEST(Report, TheLogHoldsTheWholeReportAndJsonLinesParse) {
    TempDir dir(L"D:\\", L"log");
    // The log is kept outside the scanned folder; inside it, the log would be one more file to
    // check and the count of one would no longer hold.
    TempDir logs(L"E:\\", L"logs");
    const std::wstring sample = dir / L"Зразок.com";
    WriteBytes(sample, kEicar);
    const std::wstring log = logs / L"scan.log";

    const RunResult text = RunScanner({L"--log", log, dir.path()});
    // The second run writes JSON to standard output but must still append the text report to the
    // same log.
    const RunResult json = RunScanner({L"--json", L"--log=" + log, dir.path()});

    EXPECT_EQ(text.exitCode, 1u);
    EXPECT_EQ(json.exitCode, 1u);
    // Two runs appended, each the whole text report after its own first line.
    const std::wstring logged = TestSupport::FromUtf8(ReadBytes(log));
    const auto lines = ConsoleTest::Lines(logged);
    const std::regex start(R"(Scan started \d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
    ASSERT_EQ(std::count_if(
                  lines.begin(), lines.end(),
                  [&](const std::wstring& line) { return std::regex_match(Narrow(line), start); }),
              2)
        << Narrow(logged);
    // The last start line marks where the second run begins, so this part comes from the --json
    // run alone.
    const std::wstring secondRun = logged.substr(logged.rfind(L"Scan started"));
    const std::wstring threat = sample + L"\tEICAR-Test-File\tSkipped\tnot quarantined";
    // The same checks run on the first run's output and the second run's log, which shows that
    // --json does not change what is logged.
    for (const std::wstring& report : {text.out, secondRun}) {
        EXPECT_EQ(ThreatLines(report), std::vector<std::wstring>{threat});
        for (const wchar_t* line : {L"Virus base: 6 records", L"Scanning finished",
                                    L"Checked:  1 file", L"Found:    1 threat"}) {
            EXPECT_NE(report.find(line), std::wstring::npos) << Narrow(line);
        }
    }
    // The first run's log is its standard output, line for line.
    const std::size_t firstReport = logged.find(L'\n') + 1;
    EXPECT_EQ(logged.substr(firstReport, logged.rfind(L"Scan started") - firstReport), text.out);
    // Standard output of --json holds JSON objects and nothing else.
    const auto jsonLines = json.OutLines();
    // One object for the threat and one for the summary; the header lines of the text report have
    // no counterpart here.
    ASSERT_EQ(jsonLines.size(), 2u) << Narrow(json.out);
    for (const auto& line : jsonLines) {
        EXPECT_TRUE(ConsoleTest::ParseJsonLine(line)) << Narrow(line);
    }
    EXPECT_EQ(ConsoleTest::ParseJsonLine(jsonLines[0])->at("path").text, sample);
}

// The engine's own log lines (here: a damaged packed database in the bases) belong to
// the diagnostic log: never on standard output, on standard error with --verbose.
TEST(Report, EngineLogLinesStayOffStandardOutput) {
    // A base folder of its own, so a damaged database can be added without touching the one the
    // other tests use.
    TempDir bases(L"E:\\", L"bases");
    TempDir dir(L"D:\\", L"damaged");
    const std::wstring own = TestSupport::ModuleDir() + L"Bases\\";
    for (const wchar_t* file : {L"Quorin.DLL", L"quorin.hdb", L"quorin.ndb"}) {
        ASSERT_TRUE(CopyFileW((own + file).c_str(), (bases / file).c_str(), FALSE)) << Narrow(file);
    }
    // A run of one repeated letter is no valid database, so the engine has to refuse the file and
    // log a warning.
    WriteBytes(bases / L"daily.cvd", std::string(600, 'x'));
    const std::wstring sample = dir / L"eicar.com";
    WriteBytes(sample, kEicar);

    // The two runs differ only in --verbose, so any difference on standard error comes from that
    // option.
    const RunResult json = RunScanner({L"--json", L"--bases", bases.path(), sample});
    const RunResult verbose =
        RunScanner({L"--json", L"--verbose", L"--bases", bases.path(), sample});

    for (const RunResult* run : {&json, &verbose}) {
        // The sample is still detected: one refused database does not stop the engine from using
        // the others in the folder.
        EXPECT_EQ(run->exitCode, 1u) << Narrow(run->err);
        const auto lines = run->OutLines();
        ASSERT_EQ(lines.size(), 2u) << Narrow(run->out);
        for (const auto& line : lines) {
            EXPECT_TRUE(ConsoleTest::ParseJsonLine(line)) << Narrow(line);
        }
    }
    EXPECT_EQ(json.err.find(L"Packed database"), std::wstring::npos) << Narrow(json.err);
    EXPECT_NE(verbose.err.find(L"[WARN] Packed database refused (unreadable, bad header or MD5 "
                               L"mismatch): daily.cvd\n"),
              std::wstring::npos)
        << Narrow(verbose.err);
}

// --quiet keeps threats, files not scanned and errors; --json with it keeps the objects
// of threats and of files not scanned.
TEST(Report, QuietAndNoSummaryLeaveOnlyWhatMatters) {
    TempDir dir(L"D:\\", L"quiet");
    const std::wstring sample = dir / L"eicar.com";
    WriteBytes(sample, kEicar);
    const std::wstring threat = sample + L"\tEICAR-Test-File\tSkipped\tnot quarantined\n";
    const std::wstring missing = dir / L"missing.com";
    const std::wstring locked = dir / L"locked.com";
    WriteBytes(locked, kEicar);
    // A share mode of 0 keeps every other process from opening the file while the handle lives.
    // The holder must therefore outlast all three runs below.
    const Tavrix::unique_hfile holder(
        CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder);

    // One detected, one unreadable and one absent target, to show what each leaves on the two
    // output streams.
    const RunResult quiet = RunScanner({L"--quiet", sample, locked, missing});
    const RunResult noSummary = RunScanner({L"--no-summary", sample});
    const RunResult quietJson = RunScanner({L"-q", L"--json", sample, locked});

    // The threat decides the exit code: it is 1 although two of the targets could not be scanned.
    EXPECT_EQ(quiet.exitCode, 1u);
    EXPECT_EQ(quiet.out, threat);
    // The absent target is reported first although it is named last on the command line. Neither
    // message may appear on standard output, which holds the threat line alone.
    EXPECT_EQ(quiet.err, L"tavrix-scan: cannot find or read " + missing + L"\n" + locked +
                             L"\tCannot open or read the file\n");
    EXPECT_EQ(noSummary.exitCode, 1u);
    // Without the summary, the two header lines still come before the threat.
    EXPECT_EQ(noSummary.out, L"Antivirus core: 1.0.0.0\nVirus base: 6 records\n" + threat);
    EXPECT_EQ(quietJson.exitCode, 1u);
    // Keyed by type, as one object of each is expected. Two types in all means that --quiet has
    // also dropped the summary object.
    std::map<std::wstring, JsonObject> byType;
    for (const auto& line : quietJson.OutLines()) {
        const auto object = ConsoleTest::ParseJsonLine(line);
        ASSERT_TRUE(object) << Narrow(line);
        byType[object->at("type").text] = *object;
    }
    ASSERT_EQ(byType.size(), 2u) << Narrow(quietJson.out);
    EXPECT_EQ(byType[L"threat"].at("path").text, sample);
    EXPECT_EQ(byType[L"not-scanned"].at("path").text, locked);
    EXPECT_EQ(byType[L"not-scanned"].at("reason").text, L"Cannot open or read the file");
}

TEST(FileList, TargetsAreReadFromStandardInputOrAFile) {
    TempDir dir(L"D:\\", L"list");
    const std::wstring first = dir / L"перший.txt";
    const std::wstring folder = dir / L"folder";
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring inFolder = folder + L"\\in-folder.bin";
    WriteBytes(first, kEicar);
    WriteBytes(inFolder, kEicar);
    // Lies in the same folder as the listed targets but is named nowhere, so it would show up if
    // more than the list were scanned.
    WriteBytes(dir / L"not-listed.com", kEicar);
    // A byte order mark, CR LF line ends and blank lines, as editors write lists.
    const std::string list = "\xEF\xBB\xBF" + Narrow(first) + "\r\n\r\n   \n" + Narrow(folder);
    const std::wstring listFile = dir / L"targets.lst";
    WriteBytes(listFile, list);

    const RunResult fromInput = ConsoleTest::RunScannerWithInput({L"--file-list", L"-"}, list);
    // The same bytes come once through standard input and once from a file, so both ways must give
    // the same targets.
    const RunResult fromFile = RunScanner({L"--file-list=" + listFile});

    // UTF-16 with its byte order mark, as Windows tools write lists, either byte order.
    const std::wstring wide = L"\xFEFF" + first + L"\r\n\r\n   \n" + folder;
    std::string little, big;
    // Splits each 16-bit unit into two bytes. The first letter of the name, U+043F, becomes 3F 04
    // in the little-endian list and 04 3F in the big-endian one. The mark U+FEFF becomes FF FE or
    // FE FF, which tells the reader the order.
    for (const wchar_t c : wide) {
        little += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
        big += {static_cast<char>(c >> 8), static_cast<char>(c & 0xFF)};
    }
    WriteBytes(dir / L"little.lst", little);
    WriteBytes(dir / L"big.lst", big);
    const RunResult fromLittle = RunScanner({L"--file-list", dir / L"little.lst"});
    const RunResult fromBig = ConsoleTest::RunScannerWithInput({L"--file-list", L"-"}, big);

    for (const RunResult* result : {&fromInput, &fromFile, &fromLittle, &fromBig}) {
        EXPECT_EQ(result->exitCode, 1u) << Narrow(result->err);
        // The listed folder is scanned whole, so the file in it is found without being named.
        EXPECT_EQ(ThreatPaths(result->out), Sorted({first, inFolder})) << Narrow(result->out);
    }
    // Half a character at the end is no list; a NUL inside a name would cut it short and
    // name another file.
    WriteBytes(dir / L"odd.lst", little + "x");
    const RunResult odd = RunScanner({L"--file-list", dir / L"odd.lst"});
    EXPECT_EQ(odd.exitCode, 2u);
    EXPECT_NE(odd.err.find(L"is UTF-16 of an odd number of bytes"), std::wstring::npos)
        << Narrow(odd.err);
    // The NUL is added as a string of length one, because a literal would end at it. Cut short
    // there, the line would name the folder itself, which exists and holds a detectable file.
    const RunResult nul = ConsoleTest::RunScannerWithInput(
        {L"--file-list", L"-"}, Narrow(folder) + std::string(1, '\0') + "\\in-folder.bin\n");
    EXPECT_EQ(nul.exitCode, 2u);
    EXPECT_NE(nul.err.find(L"names a path with a NUL character"), std::wstring::npos)
        << Narrow(nul.err);
    // The list is refused before anything is scanned or reported: not even the header lines
    // appear.
    EXPECT_TRUE(nul.out.empty()) << Narrow(nul.out);
}

} // namespace
