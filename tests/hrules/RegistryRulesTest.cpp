// Registry events through RegEvent: the black registry, the autorun rules, their
// order and the built-in white list, on programs the tests write on D:.
#include "PluginFixture.h"

#include <vector>

namespace HRulesTest {
namespace {

constexpr const wchar_t* User = L"\\REGISTRY\\USER\\S-1-5-21-11-22-33";
constexpr const wchar_t* Machine = L"\\REGISTRY\\MACHINE";
// The autorun rules need a file they can date or place, so with this program only the black
// registry can answer, even for operations 2 and 3.
constexpr const wchar_t* Unknown = L"D:\\Temp\\a.exe"; // never exists

struct RegCase {
    const char* what;
    const wchar_t* process;
    // Owned by the row, unlike the other texts, because the keys are mostly built by Key and a
    // pointer into its temporary result would dangle.
    std::wstring key;
    const wchar_t* value;
    // As the tables expect it, 2 and 3 reach the autorun rules and the black registry, 4 and 5
    // reach the black registry, and values outside 2 to 5 reach neither.
    int32_t operation;
    int32_t code;
    std::vector<std::wstring> calls;
    bool trusted = false; // the host trusts the acting program
};

// root comes without a final backslash and rest starts with one. A key meant to match must also
// end with one, since the rules compare it to its last character. Check does not expand
// placeholders in keys.
std::wstring Key(const wchar_t* root, const wchar_t* rest) {
    return std::wstring(root) + rest;
}

class RegistryRulesTest : public PluginTest {
protected:
    void Check(const std::vector<RegCase>& cases) {
        for (const RegCase& c : cases) {
            SCOPED_TRACE(c.what);
            host.Reset();
            const std::wstring process = c.process ? Expand(c.process) : std::wstring();
            // Listed in the expanded spelling, because the trust query is expected to carry the
            // program exactly as it was passed to the export.
            if (c.trusted) {
                host.trusted.insert(process);
            }
            EXPECT_EQ(plugin().RegEvent(c.process ? process.c_str() : nullptr, c.key.c_str(),
                                        c.value, c.operation),
                      c.code);
            std::vector<std::wstring> calls;
            for (const std::wstring& call : c.calls) {
                calls.push_back(Expand(call));
            }
            EXPECT_EQ(host.calls, calls);
            // Checked after each row, so a trust query with a wrong buffer is pinned to the event
            // that made it.
            EXPECT_EQ(host.badTrustBuffers, 0);
        }
    }

    static void SetUpTestSuite() {
        PluginTest::SetUpTestSuite();
        MakeFolder(Expand(L"{root}\\Tools"));
        MakeFolder(Expand(L"{pf}\\App"));
        // Together with the three files below this gives both dates in both places, inside and
        // outside Program Files, so a row can vary the date or the folder alone.
        MakeFile(Expand(L"{root}\\Tools\\fresh.exe"), Day::Today);
        MakeFile(Expand(L"{root}\\Tools\\old.exe"), Day::Yesterday);
        MakeFile(Expand(L"{pf}\\App\\fresh.exe"), Day::Today);
        MakeFile(Expand(L"{pf}\\App\\old.exe"), Day::Yesterday);
        // A Cyrillic name: on a code page without these letters the file can only be found through
        // wide-character calls. The escapes keep the name independent of the encoding of the
        // source.
        MakeFile(Expand(L"{root}\\Tools\\\u043d\u043e\u0432\u044b\u0439.exe"), Day::Today);
    }
};

// A key matches as a whole or not at all: dropping the final backslash or adding a subkey loses
// the hit. Verdicts differ in what the host sees. A threat row answers 4 and sends one notice, a
// verdict 1 row answers 3 and stays silent. No trust query is expected in either case.
TEST_F(RegistryRulesTest, BlackRegistryKeysAndTheirBounds) {
    const std::wstring locky = Key(User, L"\\Software\\Locky\\");
    const std::wstring lockyNotice = Notice(Unknown, "HIPS:Trojan.Locky.Win32.1");
    const std::vector<RegCase> cases = {
        {"user key with its final backslash", Unknown, locky, L"anything", 2, 4, {lockyNotice}},
        {"any value name, even none", Unknown, locky, nullptr, 2, 4, {lockyNotice}},
        {"user key without its final backslash",
         Unknown,
         Key(User, L"\\Software\\Locky"),
         L"x",
         2,
         1,
         {}},
        {"a subkey is another key",
         Unknown,
         Key(User, L"\\Software\\Locky\\Sub\\"),
         L"x",
         2,
         1,
         {}},
        {"operation 1 is not examined", Unknown, locky, L"x", 1, 1, {}},
        {"operation 3 reaches both rule sets", Unknown, locky, L"x", 3, 4, {lockyNotice}},
        {"operation 4 reaches the black registry", Unknown, locky, L"x", 4, 4, {lockyNotice}},
        {"operation 5 reaches the black registry", Unknown, locky, L"x", 5, 4, {lockyNotice}},
        {"operation 6 is not examined", Unknown, locky, L"x", 6, 1, {}},
        {"negative operation", Unknown, locky, L"x", -2, 1, {}},
        {"identifier without a key", Unknown, L"\\REGISTRY\\USER\\S-1-5-18", L"x", 2, 1, {}},
        {"identifier with an empty key", Unknown, L"\\REGISTRY\\USER\\S-1-5-18\\", L"x", 2, 1, {}},
        {"user hive not named by an identifier",
         Unknown,
         L"\\REGISTRY\\USER\\.DEFAULT\\Software\\Locky\\",
         L"x",
         2,
         1,
         {}},
        {"machine root in lower case",
         Unknown,
         L"\\Registry\\Machine\\SOFTWARE\\XWCMT\\",
         L"x",
         2,
         1,
         {}},
        {"machine key in mixed case",
         Unknown,
         Key(Machine, L"\\Software\\Xwcmt\\"),
         L"x",
         2,
         4,
         {Notice(Unknown, "HIPS:Trojan.Kovter.Win32.1")}},
        {"user key under the machine hive",
         Unknown,
         Key(Machine, L"\\Software\\Locky\\"),
         L"x",
         2,
         1,
         {}},
        {"verdict 1 sends no notice",
         Unknown,
         Key(User, L"\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced\\"),
         L"showsuperhidden",
         2,
         3,
         {}},
        {"verdict 1 row under the wrong hive",
         Unknown,
         Key(Machine, L"\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\EXPLORER\\ADVANCED\\"),
         L"showsuperhidden",
         2,
         1,
         {}},
        {"another value of a named-value row",
         Unknown,
         Key(User, L"\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced\\"),
         L"ShowSuperHidden2",
         2,
         1,
         {}},
        {"empty acting program", L"", locky, L"x", 2, 1, {}},
        {"null acting program", nullptr, locky, L"x", 2, 1, {}},
        {"null key", Unknown, L"", L"x", 2, 1, {}},
    };
    Check(cases);
}

// Each row matches its own key and value and reports its own verdict and name.
TEST_F(RegistryRulesTest, EveryBlackRegistryRowReportsItself) {
    const wchar_t* policies = L"\\Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System\\";
    const wchar_t* winlogon = L"\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon\\";
    struct Row {
        std::wstring key;
        const wchar_t* value;
        // Set where the rule ignores the value name. It decides what the last event of the loop
        // below expects for a name no row uses.
        bool anyValue;
        int32_t code;
        const char* threat; // verdict 2 rows
    };
    const Row rows[] = {
        {Key(User, L"\\Software\\Locky\\"), L"v", true, 4, "HIPS:Trojan.Locky.Win32.1"},
        {Key(User, L"\\Software\\XXXSYS\\"), L"v", true, 4, "HIPS:Trojan.Bitman.Win32.1"},
        {Key(User, L"\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced\\"),
         L"ShowSuperHidden", false, 3, nullptr},
        {Key(User, policies), L"DisableTaskMgr", false, 3, nullptr},
        {Key(User, policies), L"DisableRegistryTools", false, 3, nullptr},
        {Key(User, policies), L"EnableLUA", false, 3, nullptr},
        {Key(Machine, L"\\Software\\Classes\\exefile\\shell\\open\\command\\"), L"", true, 3,
         nullptr},
        {Key(Machine, winlogon), L"Shell", false, 3, nullptr},
        {Key(Machine, winlogon), L"Userinit", false, 3, nullptr},
        {Key(Machine, L"\\SOFTWARE\\XWCMT\\"), L"v", true, 4, "HIPS:Trojan.Kovter.Win32.1"},
        {Key(Machine, winlogon), L"SFCScan", false, 3, nullptr},
        {Key(Machine,
             L"\\Software\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon\\"),
         L"SFCDisable", false, 3, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(TestSupport::Narrow(row.key + L" " + row.value));
        // These four operations must agree for each row. That holds even for Userinit, which the
        // autorun rules also watch, because the acting program does not exist and they pass it
        // over.
        for (int32_t operation : {2, 3, 4, 5}) {
            host.Reset();
            EXPECT_EQ(plugin().RegEvent(Unknown, row.key.c_str(), row.value, operation), row.code);
            std::vector<std::wstring> notices;
            if (row.threat != nullptr) {
                notices.push_back(Notice(Unknown, row.threat));
            }
            EXPECT_EQ(host.calls, notices);
        }
        host.Reset();
        // A row bound to a value name must fall back to 1 here, although other rows share its key.
        EXPECT_EQ(plugin().RegEvent(Unknown, row.key.c_str(), L"other", 2),
                  row.anyValue ? row.code : 1);
    }
}

// The Run and RunOnce keys count only for a program dated today. Security Center and Userinit
// count for a program dated today or lying outside Program Files. Trust is asked about only after
// such a condition holds, so a program of yesterday writing to Run causes no host call at all.
TEST_F(RegistryRulesTest, AutoRunKeysCountForFreshOrStrayUntrustedPrograms) {
    const std::wstring userRun =
        Key(User, L"\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\");
    const std::wstring userRunOnce =
        Key(User, L"\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce\\");
    const std::wstring machineRun =
        Key(Machine, L"\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\");
    const std::wstring machineRunOnce =
        Key(Machine, L"\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce\\");
    const std::wstring center = Key(Machine, L"\\SOFTWARE\\Microsoft\\Security Center\\");
    const std::wstring winlogon =
        Key(Machine, L"\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon\\");
    const wchar_t* fresh = L"{root}\\Tools\\fresh.exe";
    const wchar_t* old = L"{root}\\Tools\\old.exe";
    const wchar_t* pfFresh = L"{pf}\\App\\fresh.exe";
    const wchar_t* pfOld = L"{pf}\\App\\old.exe";
    const wchar_t* missing = L"{root}\\Tools\\missing.exe";
    const std::wstring trustFresh = std::wstring(L"trust ") + fresh;
    const std::wstring trustOld = std::wstring(L"trust ") + old;
    // Security Center has two conditions, each with its own trust query. fresh.exe in Tools meets
    // the date condition, is trusted, then meets the folder condition and is asked about again:
    // two queries, result 1. old.exe in Tools meets only the second, so it is asked about once;
    // old.exe in Program Files meets neither. For Userinit the autorun rules go first: an
    // untrusted stray program gets 4, and where they do not hit, the black registry row still
    // answers 3.
    const std::vector<RegCase> cases = {
        {"user Run by a program of today",
         fresh,
         userRun,
         L"x",
         2,
         4,
         {trustFresh, Notice(fresh, "HIPS:Trojan.AutoRunUSER.Win32.1")}},
        {"the notice names the program as passed",
         L"{root}\\TOOLS\\Fresh.EXE",
         userRun,
         L"x",
         2,
         4,
         {L"trust {root}\\TOOLS\\Fresh.EXE",
          Notice(L"{root}\\TOOLS\\Fresh.EXE", "HIPS:Trojan.AutoRunUSER.Win32.1")}},
        {"user Run by a program of yesterday", old, userRun, L"x", 2, 1, {}},
        {"a name outside the ANSI code page is found as well",
         L"{root}\\Tools\\\u043d\u043e\u0432\u044b\u0439.exe",
         userRun,
         L"x",
         2,
         4,
         {L"trust {root}\\Tools\\\u043d\u043e\u0432\u044b\u0439.exe",
          Notice(L"{root}\\Tools\\\u043d\u043e\u0432\u044b\u0439.exe",
                 "HIPS:Trojan.AutoRunUSER.Win32.1")}},
        {"user Run by a trusted program of today", fresh, userRun, L"x", 2, 1, {trustFresh}, true},
        {"user Run by a missing program", missing, userRun, L"x", 2, 1, {}},
        {"user Run with operation 4 (black registry only)", fresh, userRun, L"x", 4, 1, {}},
        {"user RunOnce",
         fresh,
         userRunOnce,
         L"x",
         3,
         4,
         {trustFresh, Notice(fresh, "HIPS:Trojan.AutoRunUSER.Win32.2")}},
        {"machine Run",
         fresh,
         machineRun,
         L"x",
         2,
         4,
         {trustFresh, Notice(fresh, "HIPS:Trojan.AutoRunSYS.Win32.1")}},
        {"machine RunOnce",
         fresh,
         machineRunOnce,
         L"",
         2,
         4,
         {trustFresh, Notice(fresh, "HIPS:Trojan.AutoRunSYS.Win32.2")}},
        {"machine Run by a program of yesterday", old, machineRun, L"x", 2, 1, {}},
        {"Security Center by a stray program of yesterday",
         old,
         center,
         L"x",
         3,
         4,
         {trustOld, Notice(old, "HIPS:Trojan.Agent3.Win32.1")}},
        {"Security Center by a program of yesterday in Program Files",
         pfOld,
         center,
         L"x",
         3,
         1,
         {}},
        {"Security Center by a trusted stray program", old, center, L"x", 3, 1, {trustOld}, true},
        {"Security Center by a program of today in Program Files",
         pfFresh,
         center,
         L"x",
         3,
         4,
         {std::wstring(L"trust ") + pfFresh, Notice(pfFresh, "HIPS:Trojan.Agent3.Win32.1")}},
        {"Security Center by a trusted stray program of today asks twice",
         fresh,
         center,
         L"x",
         3,
         1,
         {trustFresh, trustFresh},
         true},
        {"Security Center by a missing program", missing, center, L"x", 3, 1, {}},
        {"a subkey of Security Center", old, center + L"Svc\\", L"x", 3, 1, {}},
        {"USERINIT by a stray program: autorun before black registry",
         old,
         winlogon,
         L"Userinit",
         2,
         4,
         {trustOld, Notice(old, "HIPS:Trojan.Agent3.Win32.2")}},
        {"USERINIT by a program in Program Files: black registry verdict 1",
         pfOld,
         winlogon,
         L"Userinit",
         2,
         3,
         {}},
        {"USERINIT with operation 4: black registry only", old, winlogon, L"USERINIT", 4, 3, {}},
        {"USERINIT by a trusted stray program", old, winlogon, L"userinit", 3, 3, {trustOld}, true},
    };
    Check(cases);
}

// The white list is consulted before the key and operation are looked at: the answer is 2 for a
// black key, an autorun key and an empty key, and for operations 0 and 9, which examine no rule.
TEST_F(RegistryRulesTest, WhiteListedProgramsAreNeverExamined) {
    const std::wstring center = Key(Machine, L"\\SOFTWARE\\Microsoft\\Security Center\\");
    // The elements of a braced list must share one type for the loop to deduce it, hence
    // std::wstring() instead of a literal.
    for (const std::wstring& key : {Key(User, L"\\Software\\Locky\\"), center, std::wstring()}) {
        for (int32_t operation : {0, 2, 4, 9}) {
            host.Reset();
            EXPECT_EQ(plugin().RegEvent(L"C:\\Windows\\System32\\svchost.exe", key.c_str(), L"x",
                                        operation),
                      2);
            EXPECT_TRUE(host.calls.empty());
        }
    }
}

// With SystemDir C:\WINDOWS\SYSTEM32 (and SysWow64Dir beside it), only the six
// names directly in those folders are white-listed; operation 1 examines no rule.
TEST_F(RegistryRulesTest, BuiltInWhiteListNeedsNameAndFolder) {
    struct Case {
        const wchar_t* path;
        int32_t code;
    };
    const Case cases[] = {
        {L"C:\\Windows\\System32\\svchost.exe", 2},
        {L"C:\\Windows\\System32\\lsass.exe", 2},
        {L"C:\\Windows\\System32\\csrss.exe", 2},
        {L"C:\\Windows\\System32\\services.exe", 2},
        {L"C:\\Windows\\System32\\smss.exe", 2},
        {L"C:\\Windows\\System32\\winlogon.exe", 2},
        {L"c:\\wInDoWs\\sYsTeM32\\SvChOsT.ExE", 2},
        {L"C:\\Windows\\SysWOW64\\svchost.exe", 2},
        {L"C:\\Windows\\System32\\spoolsv.exe", 1},
        // A look-alike letter outside ASCII is not the system name.
        {L"C:\\Windows\\System32\\svch\u014Dst.exe", 1},
        {L"C:\\Windows\\svchost.exe", 1},
        {L"C:\\Windows\\System32\\drivers\\svchost.exe", 1},
        {L"C:\\Windows\\System32\\\\svchost.exe", 1},
        {L"\\svchost.exe", 1},
        {L"svchost.exe", 1},
        {L"C:\\Windows\\System32\\", 1},
        {L"\\??\\C:\\Windows\\System32\\svchost.exe", 1},
        {L"\\Device\\HarddiskVolume1\\Windows\\System32\\svchost.exe", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plugin().RegEvent(c.path, L"", L"", 1), c.code) << TestSupport::Narrow(c.path);
    }
    // One check covers the whole table, since the host is not reset between the rows and a call
    // from one of them would still be recorded.
    EXPECT_TRUE(host.calls.empty());
}

} // namespace
} // namespace HRulesTest
