// tavrix-scan's command line: what it refuses and what --help tells. Nothing here
// opens the quarantine or loads an engine.
#include "ScannerProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using ConsoleTest::RunScanner;

namespace {

// Runs the scanner with one argument list after another and checks its exit code, standard output
// and standard error. A refusal must give exit code 2, its reason on standard error and nothing on
// standard output, while help and version end with 0. Refusals are table-driven: the first table
// holds arguments that are wrong in themselves, the second holds well-formed ones whose files or
// folders turn out to be unusable. The GUID here is well formed, so the cases that use it fail for
// the reason they name and not for its format.
const std::wstring kGuid = L"12345678-1234-1234-1234-1234567890ab";

TEST(CommandLine, BadArgumentsAreRefused) {
    struct Case {
        std::vector<std::wstring> args;
        // A fragment looked for inside the error text, not the whole message, so the wording
        // around it may change.
        const wchar_t* reason;
    };
    // Some rows pin down finer rules. An empty value, as in --exclude=, counts as a missing one. A
    // GUID with only a closing brace is refused, and so is one in braces whose last group has 11
    // digits instead of 12. --file-list counts as giving paths, so it clashes with --quick.
    // Exclusions alone leave nothing to scan. Repeating --log is refused even when both values are
    // the same.
    const Case cases[] = {
        {{}, L"nothing to do"},
        {{L"--frobnicate"}, L"unknown option '--frobnicate'"},
        {{L"--quick", L"--full"}, L"cannot be combined"},
        {{L"--quick", L"D:\\x"}, L"take no paths"},
        {{L"--list", L"--delete", L"abc"}, L"choose one of"},
        {{L"--restore"}, L"--restore needs a value"},
        {{L"--to", L"D:\\x", L"--list"}, L"--to applies to --restore only"},
        {{L"--all", L"D:\\x"}, L"--all applies to --list only"},
        {{L"--exclude=", L"D:\\x"}, L"--exclude needs a value"},
        {{L"D:\\x", L"--exclude-dir"}, L"--exclude-dir needs a value"},
        {{L"--quiet=yes", L"D:\\x"}, L"--quiet takes no value"},
        {{L"--restore", L"xyz"}, L"'xyz' is not a GUID"},
        {{L"--delete=12345678-1234-1234-1234-1234567890ab}"}, L"is not a GUID"},
        {{L"--delete", L"{12345678-1234-1234-1234-1234567890a}"}, L"is not a GUID"},
        {{L"--json", L"--list"}, L"--json applies to a scan only"},
        {{L"--log", L"D:\\x.log", L"--delete", L"12345678-1234-1234-1234-1234567890ab"},
         L"--log applies to a scan only"},
        {{L"--bases", L"D:\\b", L"--list"}, L"--bases applies to a scan and --version only"},
        {{L"--delete-untreated", L"--quarantine-untreated", L"D:\\x"}, L"cannot be combined"},
        {{L"--all-types", L"--dangerous-only", L"D:\\x"}, L"cannot be combined"},
        {{L"--full", L"--dangerous-only"}, L"--dangerous-only applies to a scan of given paths"},
        {{L"--quick", L"--file-list", L"-"}, L"take no paths"},
        {{L"--exclude", L"*.tmp"}, L"no files or folders to scan"},
        {{L"--version", L"--list"}, L"choose one of --version, --list"},
        {{L"--no-cure", L"--delete-untreated", L"D:\\x"},
         L"--no-cure and --delete-untreated cannot be combined"},
        {{L"--quarantine-untreated", L"--no-cure", L"D:\\x"},
         L"--no-cure and --quarantine-untreated cannot be combined"},
        {{L"--no-cure", L"--list"}, L"--no-cure applies to a scan only"},
        {{L"--overwrite", L"--list"}, L"--overwrite applies to --restore only"},
        // A value given twice is refused, not silently replaced by the second one.
        {{L"--restore", kGuid, L"--to", L"D:\\a", L"--to=D:\\b"}, L"--to may be given only once"},
        {{L"--restore", kGuid, L"--restore", kGuid}, L"--restore may be given only once"},
        {{L"--delete", kGuid, L"--delete", kGuid}, L"--delete may be given only once"},
        {{L"--restore", kGuid, L"--delete", kGuid}, L"choose one of --restore, --delete"},
        {{L"--log", L"D:\\a.log", L"--log", L"D:\\a.log", L"D:\\x"},
         L"--log may be given only once"},
        {{L"--bases=D:\\b", L"--bases=D:\\c", L"D:\\x"}, L"--bases may be given only once"},
        {{L"--file-list", L"-", L"--file-list", L"D:\\l"}, L"--file-list may be given only once"},
    };
    for (const auto& c : cases) {
        // Names the failing row by its expected reason, since all rows share the same checks.
        SCOPED_TRACE(TestSupport::Narrow(c.reason));
        const auto result = RunScanner(c.args);
        EXPECT_EQ(result.exitCode, 2u);
        EXPECT_NE(result.err.find(c.reason), std::wstring::npos) << TestSupport::Narrow(result.err);
        // The reason belongs on standard error alone, so a caller that reads standard output never
        // takes a refusal for a result.
        EXPECT_TRUE(result.out.empty());
    }
}

TEST(CommandLine, HelpDescribesEveryMode) {
    const auto result = RunScanner({L"--help"});

    EXPECT_EQ(result.exitCode, 0u);
    // The list is kept by hand, so a new option is checked only once it is added here. Besides
    // options it holds plain words the help must contain, such as the file list encoding and the
    // section on exit status.
    for (const wchar_t* option : {L"--all-types",
                                  L"--dangerous-only",
                                  L"--quick",
                                  L"--full",
                                  L"--list",
                                  L"--all",
                                  L"--restore",
                                  L"--to",
                                  L"--delete",
                                  L"--delete-untreated",
                                  L"--quarantine-untreated",
                                  L"--exclude",
                                  L"--exclude-dir",
                                  L"--log",
                                  L"--quiet",
                                  L"--no-summary",
                                  L"--json",
                                  L"--version",
                                  L"--bases",
                                  L"--file-list",
                                  L"UTF-16",
                                  L"--no-cure",
                                  L"--overwrite",
                                  L"-V, --version",
                                  L"--opt=value",
                                  L"Skipped",
                                  L"Exit status"}) {
        EXPECT_NE(result.out.find(option), std::wstring::npos) << TestSupport::Narrow(option);
    }
}

// -V is --version, as many programs spell it.
TEST(CommandLine, ShortVersionOptionPrintsTheVersions) {
    // Two separate runs whose results are compared, so the test needs no particular version
    // number.
    const auto longForm = RunScanner({L"--version"});
    const auto shortForm = RunScanner({L"-V"});

    EXPECT_EQ(shortForm.exitCode, 0u) << TestSupport::Narrow(shortForm.err);
    // Together with the check above, this also requires the long form to end with 0.
    EXPECT_EQ(shortForm.exitCode, longForm.exitCode);
    // Without this, two outputs that were equally empty would pass the comparison below.
    EXPECT_NE(shortForm.out.find(L"Antivirus core:"), std::wstring::npos)
        << TestSupport::Narrow(shortForm.out);
    EXPECT_EQ(shortForm.out, longForm.out);
}

// Values that only the run can judge: each is refused before anything is scanned.
TEST(CommandLine, ValuesThatCannotBeUsedAreRefusedBeforeTheScan) {
    // A real, existing folder, so in each row only the one value under test is unusable.
    TestSupport::TempDir dir(L"D:\\", L"cli");
    struct Case {
        std::vector<std::wstring> args;
        // A string of its own, not a pointer as in the first table, because it contains the
        // temporary folder's path and is put together at run time.
        std::wstring reason;
    };
    // The / operator binds tighter than +, so each path is joined first and then appended to the
    // message. A folder given as the file list must fail like a missing file. The --log and
    // --bases rows also name an existing folder to scan, so the run has valid work and can be
    // refused only for the bad value.
    const Case cases[] = {
        {{L"--file-list", dir / L"missing.lst"},
         L"cannot read the file list " + dir / L"missing.lst"},
        {{L"--file-list", dir.path()}, L"cannot read the file list " + dir.path()},
        {{L"--log", dir / L"no\\such\\folder.log", dir.path()},
         L"cannot open the log file " + dir / L"no\\such\\folder.log"},
        {{L"--bases", dir / L"nowhere", dir.path()}, L"Error loading antivirus engine!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(TestSupport::Narrow(c.reason));
        const auto result = RunScanner(c.args);
        EXPECT_EQ(result.exitCode, 2u);
        EXPECT_NE(result.err.find(c.reason), std::wstring::npos) << TestSupport::Narrow(result.err);
        // Empty output shows that no scan result was printed before the refusal, for instance
        // before the log file failed to open.
        EXPECT_TRUE(result.out.empty()) << TestSupport::Narrow(result.out);
    }
    // An empty list names nothing to scan.
    const auto empty = ConsoleTest::RunScannerWithInput({L"--file-list=-"}, "\r\n\n");
    // The list is read from standard input because of the dash. It holds two blank lines, one
    // ending in CR LF and one in LF; neither may count as a path, so the run is refused like any
    // other without a target.
    EXPECT_EQ(empty.exitCode, 2u);
    EXPECT_NE(empty.err.find(L"names no files or folders"), std::wstring::npos)
        << TestSupport::Narrow(empty.err);
}

} // namespace
