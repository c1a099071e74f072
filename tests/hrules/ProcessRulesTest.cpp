// Process events through ProcessEvent: the name filter, the script host and command
// interpreter rules, their order, and the files they look at on D: and F:.
#include "PluginFixture.h"

#include <userenv.h>

#include <vector>

namespace HRulesTest {
namespace {

// The name filter cases expect a hit with flags 0 and none with this bit, while the fresh-download
// and interpreter rules need it. Fresh | 1 still fires the interpreter rule, so the bit is tested
// there, not the whole value.
constexpr uint32_t Fresh = 0x80;

// One process event with the complete answer expected. Paths may hold placeholders such as {root},
// which Check expands. A null pointer is passed on as null and is a different input from an empty
// string. The pointers are borrowed, so a string whose c_str() fills a row must outlive the table.
struct ProcCase {
    const char* what;
    const wchar_t* process;
    const wchar_t* related;
    const wchar_t* commandLine;
    uint32_t flags;
    // In these tables 4 goes with a name filter hit, 3 with a script host or interpreter hit, 2
    // with lsass.exe and svchost.exe in System32, and 1 with the remaining events.
    int32_t code;
    std::vector<std::wstring> calls;
    std::vector<std::wstring> whiteList = {}; // paths the host white-lists
};

class ProcessRulesTest : public PluginTest {
protected:
    // gtest finds this static function by name in the fixture class, where it hides the base
    // version, so the base setup has to be called from here.
    static void SetUpTestSuite() {
        PluginTest::SetUpTestSuite();
        MakeFolder(Expand(L"{root}\\Temp"));
        MakeFolder(Expand(L"{root}\\scripts"));
        MakeFolder(Expand(L"{f}\\my files"));
        MakeFile(Expand(L"{root}\\Temp\\x.exe"), Day::Today);
        MakeFile(Expand(L"{root}\\Temp\\old.exe"), Day::Yesterday);
        // Dated yesterday, and still part of a download hit: that rule looks at the date of the
        // related program, not of the script.
        MakeFile(Expand(L"{root}\\scripts\\get.js"), Day::Yesterday);
        MakeFile(Expand(L"{root}\\scripts\\notes.txt"), Day::Today);
        // The space in the folder name forces quotes on the command line, so the rows using this
        // file also cover quoted tokens.
        MakeFile(Expand(L"{f}\\my files\\run.vbs"), Day::Yesterday);
    }

    void Check(const std::vector<ProcCase>& cases, TProcessEvent send = nullptr) {
        for (const ProcCase& c : cases) {
            SCOPED_TRACE(c.what);
            host.Reset();
            // The set holds exact strings, so a row spells a path the way the rules will ask for
            // it: as passed for the name filter, in upper case for scripts.
            for (const std::wstring& path : c.whiteList) {
                host.whiteList.insert(Expand(path));
            }
            // The expanded text stays in locals until the export returns, since it gets bare
            // pointers into it. A null field becomes an empty string here, so the call tests the
            // field again to pass null on.
            const std::wstring process = c.process ? Expand(c.process) : std::wstring();
            const std::wstring related = c.related ? Expand(c.related) : std::wstring();
            const std::wstring commandLine = c.commandLine ? Expand(c.commandLine) : std::wstring();
            const int32_t code = (send ? send : plugin().ProcessEvent)(
                c.process ? process.c_str() : nullptr, c.related ? related.c_str() : nullptr,
                c.commandLine ? commandLine.c_str() : nullptr, c.flags, 0, 0);
            EXPECT_EQ(code, c.code);
            std::vector<std::wstring> calls;
            for (const std::wstring& call : c.calls) {
                calls.push_back(Expand(call));
            }
            EXPECT_EQ(host.calls, calls);
        }
    }
};

std::wstring White(const std::wstring& path) {
    return L"white " + path;
}

// The threat name tells the three kinds of hit apart: Generic1 for a look-alike name, Generic2 for
// a system name in a foreign folder, Generic3 for a program directly in a shared folder. A hit
// asks the host white list before it sends its notice; if the host lists the path, the event ends
// as 1 with the query as its only call.
TEST_F(ProcessRulesTest, NameFilterFindsLookAlikesAndMisplacedSystemPrograms) {
    const wchar_t* fake = L"D:\\svch0st.exe";
    const std::vector<ProcCase> cases = {
        {"look-alike name",
         fake,
         nullptr,
         nullptr,
         0,
         4,
         {White(fake), Notice(fake, "HIPS:Trojan.Generic1.Win32.1")}},
        {"look-alike name with the fresh-program flag", fake, nullptr, nullptr, Fresh, 1, {}},
        {"look-alike name with another flag", fake, nullptr, nullptr, 1, 1, {}},
        {"the host white list overrides a name hit",
         fake,
         nullptr,
         nullptr,
         0,
         1,
         {White(fake)},
         {fake}},
        {"related path equal to the program", fake, fake, nullptr, 0, 1, {}},
        {"system name in a foreign folder",
         L"C:\\Temp\\Sub\\lsass.exe",
         nullptr,
         nullptr,
         0,
         4,
         {White(L"C:\\Temp\\Sub\\lsass.exe"),
          Notice(L"C:\\Temp\\Sub\\lsass.exe", "HIPS:Trojan.Generic2.Win32.2")}},
        {"system name in its place",
         L"C:\\Windows\\System32\\lsass.exe",
         nullptr,
         nullptr,
         0,
         2,
         {}},
        {"system name in SysWOW64",
         L"C:\\Windows\\SysWOW64\\spoolsv.exe",
         nullptr,
         nullptr,
         0,
         1,
         {}},
        {"explorer in the Windows folder",
         L"C:\\Windows\\explorer.exe",
         nullptr,
         nullptr,
         0,
         1,
         {}},
        {"explorer in System32",
         L"C:\\Windows\\System32\\explorer.exe",
         nullptr,
         nullptr,
         0,
         1,
         {}},
        {"explorer elsewhere",
         L"C:\\Temp\\explorer.exe",
         nullptr,
         nullptr,
         0,
         4,
         {White(L"C:\\Temp\\explorer.exe"),
          Notice(L"C:\\Temp\\explorer.exe", "HIPS:Trojan.Generic2.Win32.11")}},
        {"svchost directly in the Windows folder",
         L"C:\\Windows\\svchost.exe",
         nullptr,
         nullptr,
         0,
         4,
         {White(L"C:\\Windows\\svchost.exe"),
          Notice(L"C:\\Windows\\svchost.exe", "HIPS:Trojan.Generic2.Win32.1")}},
        {"directly in Program Files",
         L"{pf}\\setup.exe",
         nullptr,
         nullptr,
         0,
         4,
         {White(L"{pf}\\setup.exe"), Notice(L"{pf}\\setup.exe", "HIPS:Trojan.Generic3.Win32.1")}},
        {"Program Files with a trailing separator twice",
         L"{pf}\\\\setup.exe",
         nullptr,
         nullptr,
         0,
         1,
         {}},
        {"in a subfolder of Program Files", L"{pf}\\App\\setup.exe", nullptr, nullptr, 0, 1, {}},
        {"directly in the all-users folder",
         L"{users}\\run.exe",
         nullptr,
         nullptr,
         0,
         4,
         {White(L"{users}\\run.exe"), Notice(L"{users}\\run.exe", "HIPS:Trojan.Generic3.Win32.1")}},
        {"no folder at all", L"svch0st.exe", nullptr, nullptr, 0, 1, {}},
        {"a root-relative program", L"\\setup.exe", nullptr, nullptr, 0, 1, {}},
        {"shorter than four characters", L"C:\\a", nullptr, nullptr, 0, 1, {}},
        {"an ordinary program", L"D:\\Tools\\app.exe", nullptr, nullptr, 0, 1, {}},
        {"empty program", L"", L"D:\\x.exe", nullptr, 0, 1, {}},
        {"null program", nullptr, L"D:\\x.exe", nullptr, 0, 1, {}},
        {"null program and related path", nullptr, nullptr, nullptr, 0, 1, {}},
        {"white-listed program",
         L"C:\\Windows\\System32\\svchost.exe",
         L"D:\\x.exe",
         L"svchost -k",
         0,
         2,
         {}},
    };
    Check(cases);
}

TEST_F(ProcessRulesTest, ProgramDirectlyInTheProfilesFolder) {
    wchar_t profiles[MAX_PATH] = {};
    DWORD units = MAX_PATH;
    ASSERT_TRUE(GetProfilesDirectoryW(profiles, &units));
    // One separator exactly: a doubled one would miss the folder match, as the Program Files rows
    // show.
    const std::wstring program = std::wstring(profiles) + L"\\setup.exe";
    const std::wstring nested = std::wstring(profiles) + L"\\Public\\setup.exe";
    Check({
        {"directly in the profiles folder",
         program.c_str(),
         nullptr,
         nullptr,
         0,
         4,
         {White(program), Notice(program, "HIPS:Trojan.Generic3.Win32.1")}},
        {"in a profile", nested.c_str(), nullptr, nullptr, 0, 1, {}},
    });
}

TEST_F(ProcessRulesTest, EveryLookAlikeNameReportsItsOwnThreat) {
    // The position gives the expected threat number: svch0st.exe at index 0 must report
    // Generic1.Win32.1 and svchost..exe at index 11 must report Generic1.Win32.12. A name inserted
    // in the middle shifts the expectation of those after it.
    const wchar_t* names[] = {L"svch0st.exe",       L"system.com",   L"scvhost.com",
                              L"ctfmon.com",        L"scvhost.exe",  L"sdra64.exe",
                              L"New Folder.exe",    L"svhost.exe",   L"svchoss.exe",
                              L"WindowsUpdate.exe", L"recycler.exe", L"svchost..exe"};
    for (size_t row = 0; row < std::size(names); ++row) {
        // Also in the system folder: these names match wherever they lie.
        for (const std::wstring folder : {L"E:\\Games\\", L"C:\\Windows\\System32\\"}) {
            host.Reset();
            const std::wstring path = folder + names[row];
            EXPECT_EQ(plugin().ProcessEvent(path.c_str(), nullptr, nullptr, 0, 0, 0), 4);
            const std::string threat = "HIPS:Trojan.Generic1.Win32." + std::to_string(row + 1);
            EXPECT_EQ(host.calls, (std::vector<std::wstring>{White(path), Notice(path, threat)}));
        }
    }
}

// Two rules meet here, both answering 3. A script on the removable drive counts with or without
// the fresh flag, but needs a non-empty related path, an existing file and a place after the first
// token. A script elsewhere counts only together with the fresh flag and a related program dated
// today.
TEST_F(ProcessRulesTest, ScriptHostRunsScriptsFromRemovableDrivesAndDownloads) {
    const wchar_t* wscript = L"C:\\Windows\\System32\\wscript.exe";
    const wchar_t* onF = L"wscript.exe \"{f}\\my files\\run.vbs\"";
    // Upper runs after Expand because it would also change the letters of the placeholder.
    const std::wstring script = Upper(Expand(L"{f}\\my files\\run.vbs"));
    const std::wstring downloaded = L"{root}\\Temp\\x.exe";
    const std::wstring localScript = Upper(Expand(L"{root}\\scripts\\get.js"));
    // The removable drive rule asks the host about the script, the download rule about the
    // downloaded program. A download hit sends two notices after its one query, for the script and
    // then for the program. In the last row both rules match: the first hit does not end the
    // examination, and three notices lead to one result of 3.
    const std::vector<ProcCase> cases = {
        {"script on the removable drive",
         wscript,
         L"D:\\any.exe",
         onF,
         0,
         3,
         {White(script), Notice(script, "HIPS:Worm.AutoRun.Script.1")}},
        {"without a related path", wscript, L"", onF, 0, 1, {}},
        {"with a null related path", wscript, nullptr, onF, 0, 1, {}},
        {"console script host in SysWOW64",
         L"c:\\windows\\syswow64\\CSCRIPT.EXE",
         L"D:\\any.exe",
         L"cscript //nologo \"{f}\\my files\\run.vbs\" arg",
         Fresh,
         3,
         {White(script), Notice(script, "HIPS:Worm.AutoRun.Script.1")}},
        {"the host white-lists the script",
         wscript,
         L"D:\\any.exe",
         onF,
         0,
         1,
         {White(script)},
         {script}},
        {"a script that does not exist",
         wscript,
         L"D:\\any.exe",
         L"wscript \"{f}\\my files\\none.vbs\"",
         0,
         1,
         {}},
        {"only the command line token counts",
         wscript,
         L"D:\\any.exe",
         L"\"{f}\\my files\\run.vbs\"",
         0,
         1,
         {}},
        {"a script host outside the system folder",
         L"D:\\wscript.exe",
         L"D:\\any.exe",
         onF,
         0,
         1,
         {}},
        {"a fresh download beside a script",
         wscript,
         downloaded.c_str(),
         L"wscript {root}\\scripts\\get.js",
         Fresh,
         3,
         {White(downloaded), Notice(localScript, "HIPS:Downloader.Agent.Script.1"),
          Notice(downloaded, "HIPS:Trojan.Agent.Win32.1")}},
        {"a download of yesterday",
         wscript,
         L"{root}\\Temp\\old.exe",
         L"wscript {root}\\scripts\\get.js",
         Fresh,
         1,
         {}},
        {"a fresh download without the fresh-program flag",
         wscript,
         downloaded.c_str(),
         L"wscript {root}\\scripts\\get.js",
         0,
         1,
         {}},
        {"a file that is not a script",
         wscript,
         downloaded.c_str(),
         L"wscript {root}\\scripts\\notes.txt",
         Fresh,
         1,
         {}},
        {"removable script and fresh download",
         wscript,
         downloaded.c_str(),
         onF,
         Fresh,
         3,
         {White(script), Notice(script, "HIPS:Worm.AutoRun.Script.1"), White(downloaded),
          Notice(script, "HIPS:Downloader.Agent.Script.1"),
          Notice(downloaded, "HIPS:Trojan.Agent.Win32.1")}},
    };
    Check(cases);
}

// A hit takes the fresh flag, a /c switch before or after the program, and a related program dated
// today that also stands on the command line. The host is asked last, so the rows lacking one of
// these expect no query.
TEST_F(ProcessRulesTest, CommandInterpreterRunningAFreshProgram) {
    const wchar_t* cmd = L"C:\\Windows\\System32\\cmd.exe";
    const std::wstring related = Upper(Expand(L"{root}\\Temp\\x.exe"));
    const std::wstring hidden = Notice(related, "HIPS:Trojan.HiddenRun.Win32.1");
    // Tokens are counted with the interpreter as number 1. In "cmd a b c d e f g /c x.exe" the
    // switch is token 9 and the program token 10, which is still examined; adding h moves the
    // program to 11 and the hit is gone. Runs of spaces add no tokens. Token 1 is skipped, so a
    // line starting with the program does not match.
    const std::vector<ProcCase> cases = {
        {"cmd /c of a program of today",
         cmd,
         related.c_str(),
         L"cmd /c {root}\\Temp\\x.exe",
         Fresh,
         3,
         {White(related), hidden}},
        {"the switch after the program",
         cmd,
         related.c_str(),
         L"cmd \"{root}\\Temp\\x.exe\" /C",
         Fresh | 1,
         3,
         {White(related), hidden}},
        {"cmd in SysWOW64",
         L"C:\\Windows\\SysWOW64\\cmd.exe",
         related.c_str(),
         L"cmd.exe /c {root}\\Temp\\x.exe",
         Fresh,
         3,
         {White(related), hidden}},
        {"without /c", cmd, related.c_str(), L"cmd /k {root}\\Temp\\x.exe", Fresh, 1, {}},
        {"a program of yesterday",
         cmd,
         L"{root}\\Temp\\old.exe",
         L"cmd /c {root}\\Temp\\old.exe",
         Fresh,
         1,
         {}},
        {"flags 0", cmd, related.c_str(), L"cmd /c {root}\\Temp\\x.exe", 0, 1, {}},
        {"the interpreter token itself is not examined",
         cmd,
         related.c_str(),
         L"{root}\\Temp\\x.exe /c",
         Fresh,
         1,
         {}},
        {"the related program is not on the command line",
         cmd,
         related.c_str(),
         L"cmd /c {root}\\Temp\\old.exe",
         Fresh,
         1,
         {}},
        {"the host white-lists the program",
         cmd,
         related.c_str(),
         L"cmd /c {root}\\Temp\\x.exe",
         Fresh,
         1,
         {White(related)},
         {related}},
        {"the tenth token is examined",
         cmd,
         related.c_str(),
         L"cmd a b c d e f g /c {root}\\Temp\\x.exe",
         Fresh,
         3,
         {White(related), hidden}},
        {"the eleventh token is not",
         cmd,
         related.c_str(),
         L"cmd a b c d e f g h /c {root}\\Temp\\x.exe",
         Fresh,
         1,
         {}},
        {"spaces do not make tokens",
         cmd,
         related.c_str(),
         L"  cmd    a   b c d e f g    /c   {root}\\Temp\\x.exe   ",
         Fresh,
         3,
         {White(related), hidden}},
        {"the program equals the related path",
         related.c_str(),
         related.c_str(),
         L"cmd /c {root}\\Temp\\x.exe",
         Fresh,
         1,
         {}},
    };
    Check(cases);
}

TEST_F(ProcessRulesTest, ExtendedExportAnswersAsTheShortOne) {
    const wchar_t* fake = L"D:\\svch0st.exe";
    EXPECT_EQ(plugin().ProcessEventEx(fake, nullptr, nullptr, 0, 9, 9, 9, 9, 9, 9, 9), 4);
    EXPECT_EQ(host.calls, (std::vector<std::wstring>{
                              White(fake), Notice(fake, "HIPS:Trojan.Generic1.Win32.1")}));
    host.Reset();
    // The same program name raises no white-list query here, since registry events are judged by
    // key. The value name may be null because this key matches with any value.
    EXPECT_EQ(plugin().RegEventEx(fake, L"\\REGISTRY\\MACHINE\\SOFTWARE\\XWCMT\\", nullptr, 5, 1, 2,
                                  3, 4, 5),
              4);
    EXPECT_EQ(host.calls, (std::vector<std::wstring>{Notice(fake, "HIPS:Trojan.Kovter.Win32.1")}));
}

} // namespace
} // namespace HRulesTest
