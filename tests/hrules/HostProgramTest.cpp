// The reference host end to end: hips-host.exe run on an event file, its report
// read back from standard output.
#include "HostRunner.h"
#include "PluginHost.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace HRulesTest {
namespace {

HostRun RunHost(const TestSupport::TempDir& folder, const std::wstring& arguments,
                const std::wstring& input = {}) {
    return HRulesTest::RunHost(folder.path(),
                               {.arguments = arguments, .input = input, .folder = {}});
}

std::string Utf8(const std::wstring& text) {
    return TestSupport::Narrow(text);
}

TEST(HostProgram, ReportsResultsQueriesAndNoticesInOrder) {
    TestSupport::TempDir folder(L"D:\\", L"hh");
    TestSupport::TempDir removable(L"F:\\", L"hh");
    const std::wstring fresh = folder / L"fresh.exe";
    const std::wstring trusted = folder / L"trusted.exe";
    const std::wstring script = removable / L"run \u0444.vbs";
    MakeFile(fresh, Day::Today);
    MakeFile(trusted, Day::Today);
    MakeFile(script, Day::Yesterday);
    const std::wstring run = L"\\REGISTRY\\USER\\S-1-5-21-7\\Software\\Microsoft\\Windows\\"
                             L"CurrentVersion\\Run\\";
    const std::wstring events =
        L"# registry events\n"
        L"reg\t" +
        fresh + L"\t" + run +
        L"\tupdater\t2\n"
        L"regex\t" +
        trusted + L"\t" + run +
        L"\tupdater\t0x3\n"
        L"reg\t<null>\t" +
        run +
        L"\tx\t2\n"
        L"\n"
        L"proc\tD:\\svch0st.exe\t<null>\t<null>\t0\r\n"
        L"procex\tC:\\Windows\\System32\\wscript.exe\tD:\\any.exe\twscript \"" +
        script +
        L"\"\t0\n"
        L"bogus\tline\n"
        L"reg\tD:\\a.exe\tk\tv\tnot-a-number\n"
        L"netconnect\n"
        L"netdata\n";
    const std::wstring eventFile = folder / L"events.txt";
    TestSupport::WriteBytes(eventFile, Utf8(events));

    const HostRun result = RunHost(
        folder, L"--trust \"" + trusted + L"\" --white D:\\SVCH0ST.EXE \"" + eventFile + L"\"");
    const std::string upperScript = Utf8(Upper(script));
    const std::vector<std::string> expected = {
        "init 1",
        "event 1 (line 2): reg",
        "  query CheckFileTrust \"" + Utf8(fresh) + "\" capacity 1025 -> 0",
        "  notice \"" + Utf8(fresh) + "\" HIPS:Trojan.AutoRunUSER.Win32.1 kind 2",
        "  result 4 (threat)",
        "event 2 (line 3): regex",
        "  query CheckFileTrust \"" + Utf8(trusted) + "\" capacity 1025 -> 1",
        "  result 1 (nothing found)",
        "event 3 (line 4): reg",
        "  result 1 (nothing found)",
        "event 4 (line 6): proc",
        "  query CheckWhiteListEntry \"D:\\svch0st.exe\" -> 1",
        "  result 1 (nothing found)",
        "event 5 (line 7): procex",
        "  query CheckWhiteListEntry \"" + upperScript + "\" -> 0",
        "  notice \"" + upperScript + "\" HIPS:Worm.AutoRun.Script.1 kind 2",
        "  result 3 (rule matched, notices sent)",
        "event 6 (line 10): netconnect",
        "  result 0 (not examined)",
        "event 7 (line 11): netdata",
        "  result 0 (not examined)",
    };
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_EQ(Lines(result.err), (std::vector<std::string>{
                                     "hips-host: line 8: unknown event \"bogus\"",
                                     "hips-host: line 9: not a 32-bit number: \"not-a-number\""}));
}

TEST(HostProgram, ReadsStandardInputWithoutAnEventFile) {
    TestSupport::TempDir folder(L"D:\\", L"hh");
    const std::wstring input = folder / L"input.txt";
    TestSupport::WriteBytes(input, "\xEF\xBB\xBFproc\tD:\\svch0st.exe\t\t\t0x80\n");
    const HostRun result = RunHost(folder, L"", input);
    EXPECT_EQ(result.out, (std::vector<std::string>{"init 1", "event 1 (line 1): proc",
                                                    "  result 1 (nothing found)"}));
    EXPECT_EQ(result.exitCode, 0u);
}

TEST(HostProgram, SendsNoEventWithoutAWorkingPlugin) {
    TestSupport::TempDir folder(L"D:\\", L"hh");
    const std::wstring eventFile = folder / L"events.txt";
    TestSupport::WriteBytes(eventFile, "netdata\n");
    struct Case {
        std::wstring arguments;
        std::vector<std::string> out;
    };
    const Case cases[] = {
        {L"--record-size 7", {"init 0"}},
        {L"--dll \"" + (folder / L"missing.dll") + L"\"", {}},
        // A library without the seven exports is refused as a whole.
        {L"--dll kernel32.dll", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.arguments));
        const HostRun result = RunHost(folder, c.arguments + L" \"" + eventFile + L"\"");
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.exitCode, 1u);
        EXPECT_FALSE(result.err.empty());
    }
}

// Writes `events` (UTF-8) to a file of `folder` and gives its quoted path.
std::wstring EventFile(const TestSupport::TempDir& folder, const std::string& events) {
    const std::wstring path = folder / L"events.txt";
    TestSupport::WriteBytes(path, events);
    return L"\"" + path + L"\"";
}

std::vector<std::string> ResultLines(const std::vector<std::string>& out) {
    std::vector<std::string> results;
    for (const std::string& line : out) {
        if (line.starts_with("  result ")) {
            results.push_back(line);
        }
    }
    return results;
}

TEST(HostProgram, NamesEveryResultAfterItsNumber) {
    TestSupport::TempDir folder(L"D:\\", L"hh");
    const std::string events =
        "reg\tD:\\x.exe\t\\REGISTRY\\MACHINE\\SOFTWARE\\XWCMT\\\tv\t2\n"
        "reg\tD:\\x.exe\t\\REGISTRY\\MACHINE\\SOFTWARE\\Microsoft\\Windows "
        "NT\\CurrentVersion\\Winlogon\\\tShell\t4\n"
        "regex\tC:\\Windows\\System32\\smss.exe\t\\REGISTRY\\MACHINE\\SOFTWARE\\XWCMT\\\tv\t2\n"
        "reg\tD:\\x.exe\t\\REGISTRY\\MACHINE\\SOFTWARE\\XWCMT\\\tv\t1\n"
        "procex\tC:\\Windows\\System32\\winlogon.exe\t\t\t0\n"
        "proc\tD:\\sdra64.exe\t\t\t0\n"
        "proc\tD:\\sdra64.exe\t\t\t1\n"
        "netconnect\n";
    const HostRun run = RunHost(folder, EventFile(folder, events));
    EXPECT_EQ(ResultLines(run.out), (std::vector<std::string>{
                                        "  result 4 (threat)",
                                        "  result 3 (rule matched, no notice)",
                                        "  result 2 (white-listed)",
                                        "  result 1 (nothing found)",
                                        "  result 2 (white-listed)",
                                        "  result 4 (threat)",
                                        "  result 1 (nothing found)",
                                        "  result 0 (not examined)",
                                    }));
    EXPECT_EQ(run.exitCode, 0u);
}

TEST(HostProgram, CheckWarnsOfFormsThatCanNeverMatchAndSendsTheEventsUnchanged) {
    TestSupport::TempDir folder(L"D:\\", L"hh");
    const std::string machine = "\\REGISTRY\\MACHINE\\SOFTWARE\\XWCMT\\";
    const std::string user = "\\REGISTRY\\USER\\S-1-5-21-7\\Software\\Locky\\";
    struct Case {
        std::string line;
        std::vector<std::string> warnings; // after "hips-host: line N: warning: "
    };
    const Case cases[] = {
        // Sound forms: no warning.
        {"reg\tD:\\a.exe\t" + machine + "\tv\t2", {}},
        {"regex\t\\\\server\\share\\a.exe\t" + user + "\tv\t5", {}},
        {"proc\tC:\\Windows\\System32\\cmd.exe\tD:\\x.exe\tcmd /c D:\\x.exe\t0x80", {}},
        {"netdata", {}},
        // Keys not in the native form, with the native root named for the usual ones.
        {"reg\tD:\\a.exe\tHKEY_LOCAL_MACHINE\\SOFTWARE\\XWCMT\\\tv\t2",
         {"the key \"HKEY_LOCAL_MACHINE\\SOFTWARE\\XWCMT\\\" is not in the native form "
          "\"\\REGISTRY\\MACHINE\\...\\\" or \"\\REGISTRY\\USER\\S-...\\...\\\"; write "
          "\"\\REGISTRY\\MACHINE\\\" in place of \"HKEY_LOCAL_MACHINE\\\""}},
        {"reg\tD:\\a.exe\thkcu\\Software\\Locky\\\tv\t2",
         {"the key \"hkcu\\Software\\Locky\\\" is not in the native form "
          "\"\\REGISTRY\\MACHINE\\...\\\" or \"\\REGISTRY\\USER\\S-...\\...\\\"; write "
          "\"\\REGISTRY\\USER\\S-...\\\" in place of \"hkcu\\\", with the user's security "
          "identifier"}},
        {"reg\tD:\\a.exe\t<null>\tv\t2",
         {"the key is empty: the rules read only keys of the form "
          "\"\\REGISTRY\\MACHINE\\...\\\" or \"\\REGISTRY\\USER\\S-...\\...\\\""}},
        {"reg\tD:\\a.exe\t\\REGISTRY\\USER\\.DEFAULT\\Software\\Locky\\\tv\t2",
         {"the user hive \".DEFAULT\" is not named by a security identifier: the rules read "
          "only \"\\REGISTRY\\USER\\S-...\\\" keys"}},
        // Lower-case hive names, and keys without their final backslash.
        {"reg\tD:\\a.exe\t\\Registry\\Machine\\SOFTWARE\\XWCMT\\\tv\t2",
         {"the hive name must be in upper case: the key begins \"\\Registry\\Machine\", the "
          "rules read \"\\REGISTRY\\MACHINE\""}},
        {"reg\tD:\\a.exe\t\\REGISTRY\\USER\\s-1-5-21-7\\Software\\Locky\\\tv\t2",
         {"the hive name must be in upper case: the key begins \"\\REGISTRY\\USER\\s-\", the "
          "rules read \"\\REGISTRY\\USER\\S-\""}},
        {"reg\tD:\\a.exe\t\\REGISTRY\\MACHINE\\SOFTWARE\\XWCMT\tv\t2",
         {"the key does not end with \"\\\": the rules name whole keys with their final \"\\\""}},
        {"reg\tD:\\a.exe\t\\REGISTRY\\USER\\S-1-5-18\tv\t2",
         {"the key names a user hive and no key in it: the rules read the keys after "
          "\"\\REGISTRY\\USER\\S-...\\\""}},
        {"reg\tD:\\a.exe\t" + machine + "\tv\t6",
         {"operation 6 reaches no rule: 2 and 3 reach the autorun and black registry rules, 4 "
          "and 5 the black registry alone"}},
        // Process paths that are not absolute, empty, or equal to the related path.
        {"proc\tsvch0st.exe\t\t\t0",
         {"the process path \"svch0st.exe\" is not absolute (a drive letter or "
          "\\\\server\\share, then \"\\\"): the rules expect the full path of the program's "
          "image"}},
        {"procex\t\\??\\C:\\x\\svch0st.exe\t\t\t0",
         {"the process path \"\\??\\C:\\x\\svch0st.exe\" is not absolute (a drive letter or "
          "\\\\server\\share, then \"\\\"): the rules expect the full path of the program's "
          "image"}},
        {"reg\t\t" + machine + "\tv\t2",
         {"the process path is empty: the plug-in examines no event without one"}},
        {"proc\tD:\\svch0st.exe\tD:\\svch0st.exe\t\t0",
         {"the process path equals the related path: the plug-in examines no such event"}},
        // Several warnings for one event, in the order of its fields.
        {"reg\ta.exe\t\\registry\\machine\\SOFTWARE\\XWCMT\tv\t1",
         {"the process path \"a.exe\" is not absolute (a drive letter or \\\\server\\share, "
          "then \"\\\"): the rules expect the full path of the program's image",
          "the hive name must be in upper case: the key begins \"\\registry\\machine\", the "
          "rules read \"\\REGISTRY\\MACHINE\"",
          "the key does not end with \"\\\": the rules name whole keys with their final \"\\\"",
          "operation 1 reaches no rule: 2 and 3 reach the autorun and black registry rules, 4 "
          "and 5 the black registry alone"}},
    };
    std::string events;
    std::vector<std::string> expected;
    size_t lineNumber = 0;
    for (const Case& c : cases) {
        events += c.line + "\n";
        ++lineNumber;
        for (const std::string& warning : c.warnings) {
            expected.push_back("hips-host: line " + std::to_string(lineNumber) +
                               ": warning: " + warning);
        }
    }
    const std::wstring file = EventFile(folder, events);
    const HostRun checked = RunHost(folder, L"--check " + file);
    EXPECT_EQ(Lines(checked.err), expected);
    EXPECT_EQ(checked.exitCode, 0u);
    // The warnings change nothing that is sent or answered.
    const HostRun plain = RunHost(folder, file);
    EXPECT_TRUE(plain.err.empty());
    EXPECT_EQ(checked.out, plain.out);
    EXPECT_EQ(ResultLines(checked.out).size(), std::size(cases));
}

TEST(HostProgram, NamesTabsAsTheSeparatorOfABlankSeparatedLine) {
    TestSupport::TempDir folder(L"D:\\", L"hh");
    const std::string events = "reg D:\\a.exe \\REGISTRY\\MACHINE\\SOFTWARE\\XWCMT\\ v 2\n"
                               "proc  D:\\svch0st.exe\n"
                               "netdata \n"
                               "reg\tD:\\a b.exe \\REGISTRY\\MACHINE\\SOFTWARE\\XWCMT\\\tv 2\n"
                               "reg\tD:\\a.exe\n"
                               "regs\tD:\\a.exe\n"
                               "netdata\n";
    const HostRun run = RunHost(folder, EventFile(folder, events));
    EXPECT_EQ(Lines(run.err),
              (std::vector<std::string>{
                  "hips-host: line 1: \"reg\" is followed by blanks: fields are separated by tab "
                  "characters, one tab before each of its 4 fields",
                  "hips-host: line 2: \"proc\" is followed by blanks: fields are separated by tab "
                  "characters, one tab before each of its 4 fields",
                  "hips-host: line 3: \"netdata\" is followed by blanks: fields are separated by "
                  "tab characters, and it takes none",
                  "hips-host: line 4: \"reg\" takes 4 tab-separated fields, this line has 2 "
                  "(blanks do not separate fields: use one tab character)",
                  "hips-host: line 5: \"reg\" takes 4 tab-separated fields, this line has 1",
                  "hips-host: line 6: unknown event \"regs\"",
              }));
    EXPECT_EQ(run.out, (std::vector<std::string>{"init 1", "event 1 (line 7): netdata",
                                                 "  result 0 (not examined)"}));
    EXPECT_EQ(run.exitCode, 2u);
}

TEST(HostProgram, DebugOptionShowsThePluginsDebugLinesWhereTheyAreWritten) {
    TestSupport::TempDir folder(L"D:\\", L"hh");
    const std::wstring file = EventFile(folder, "proc\tD:\\svch0st.exe\t\t\t0\n"
                                                "proc\tD:\\x\\svch0st.exe\t\t\t0\n");
    const HostRun run = RunHost(folder, L"--debug --white D:\\x\\SVCH0ST.EXE " + file);
    EXPECT_EQ(run.out,
              (std::vector<std::string>{
                  "init 1",
                  "event 1 (line 1): proc",
                  "  debug ==HIPSCheckWhiteListEntry: Check for white list D:\\svch0st.exe",
                  "  query CheckWhiteListEntry \"D:\\svch0st.exe\" -> 0",
                  "  debug ==HIPSCheckWhiteListEntry: Checked. Result=0",
                  "  notice \"D:\\svch0st.exe\" HIPS:Trojan.Generic1.Win32.1 kind 2",
                  "  result 4 (threat)",
                  "event 2 (line 2): proc",
                  "  debug ==HIPSCheckWhiteListEntry: Check for white list D:\\x\\svch0st.exe",
                  "  query CheckWhiteListEntry \"D:\\x\\svch0st.exe\" -> 1",
                  "  debug ==HIPSCheckWhiteListEntry: Checked. Result=1",
                  "  result 1 (nothing found)",
              }));
    // Without the option the lines go to the system's debug output, not to the report.
    const HostRun quiet = RunHost(folder, L"--white D:\\x\\SVCH0ST.EXE " + file);
    std::vector<std::string> withoutDebug;
    std::ranges::copy_if(run.out, std::back_inserter(withoutDebug),
                         [](const std::string& line) { return !line.starts_with("  debug "); });
    EXPECT_EQ(quiet.out, withoutDebug);
    // Without a CheckWhiteListEntry callback the plug-in writes the first line alone.
    const HostRun onlyOnThreat = RunHost(folder, L"--debug --record-size 8 " + file);
    ASSERT_GE(onlyOnThreat.out.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(onlyOnThreat.out.begin() + 1, onlyOnThreat.out.begin() + 5),
              (std::vector<std::string>{
                  "event 1 (line 1): proc",
                  "  debug ==HIPSCheckWhiteListEntry: Check for white list D:\\svch0st.exe",
                  "  notice \"D:\\svch0st.exe\" HIPS:Trojan.Generic1.Win32.1 kind 2",
                  "  result 4 (threat)",
              }));
}

} // namespace
} // namespace HRulesTest
