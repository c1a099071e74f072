// The host contract: InitLibrary and the record sizes, the captured folders, the
// network exports, the host white-list query and its debug output lines.
#include "DebugMonitor.h"
#include "PluginFixture.h"

#include <vector>

namespace HRulesTest {
namespace {

// The two keys lead to different paths in the library: a write to Locky is reported without asking
// the host about the program, while a write to RunKey first asks for the program's trust when that
// callback is registered.
const wchar_t* const Locky = L"\\REGISTRY\\USER\\S-1-5-21-11-22-33\\Software\\Locky\\";
const wchar_t* const RunKey = L"\\REGISTRY\\USER\\S-1-5-21-1\\Software\\Microsoft\\Windows\\"
                              L"CurrentVersion\\Run\\";
const wchar_t* const Fake = L"D:\\svch0st.exe";
const wchar_t* const SystemSvchost = L"C:\\Windows\\System32\\svchost.exe";

class InterfaceTest : public PluginTest {
protected:
    // The base set-up must run first, because Expand needs the test folder that it creates. The
    // file is dated today for the RunKey checks, which expect a detection unless the host trusts
    // it.
    static void SetUpTestSuite() {
        PluginTest::SetUpTestSuite();
        MakeFile(Expand(L"{root}\\fresh.exe"), Day::Today);
    }
};

// Which callbacks a record registers, seen through the events that use them.
TEST_F(InterfaceTest, RecordSizeDecidesTheRegisteredCallbacks) {
    struct Case {
        uint32_t size;
        int32_t accepted;
        bool onThreat;
        bool queries;
    };
    // Sizes sit on both sides of each limit: 8 bytes cover the size field and OnThreat, 16 add
    // both queries. The queries come as a pair: at 15 bytes CheckFileTrust would fit whole, yet
    // neither is used. Sizes above 16, up to the largest value, are accepted like 16.
    const Case cases[] = {
        {0, 0, false, false},         {7, 0, false, false}, {8, 1, true, false},
        {15, 1, true, false},         {16, 1, true, true},  {17, 1, true, true},
        {0xFFFFFFFFu, 1, true, true},
    };
    const std::wstring fresh = Expand(L"{root}\\fresh.exe");
    for (const Case& c : cases) {
        SCOPED_TRACE("record size " + std::to_string(c.size));
        host.Reset();
        ASSERT_EQ(Init(c.size), c.accepted);

        // The folders are captured even for a refused record.
        EXPECT_EQ(plugin().RegEvent(SystemSvchost, Locky, L"", 2), 2);
        EXPECT_EQ(plugin().RegEvent(L"C:\\Windows\\SysWOW64\\lsass.exe", Locky, L"", 2), 2);
        EXPECT_EQ(
            plugin().ProcessEvent(Expand(L"{pf}\\setup.exe").c_str(), nullptr, nullptr, 0, 0, 0),
            4);
        // The folder checks above may have logged calls of their own; clearing keeps them out of
        // the exact comparison below.
        host.calls.clear();

        // The verdict is 4 for every size, even for a refused record; only the notice depends on
        // OnThreat.
        EXPECT_EQ(plugin().RegEvent(L"D:\\a.exe", Locky, L"x", 2), 4);
        std::vector<std::wstring> expected;
        if (c.onThreat) {
            expected.push_back(Notice(L"D:\\a.exe", "HIPS:Trojan.Locky.Win32.1"));
        }
        EXPECT_EQ(host.calls, expected);

        // Without CheckFileTrust every program is untrusted.
        host.calls.clear();
        // The program is put on the trusted list in every case, so the answer can change from 4 to
        // 1 only if the library really calls the host. At size 8 the list is ignored, the answer
        // is 4 and a notice is sent; at 16 a single trust query gives 1.
        host.trusted.insert(fresh);
        EXPECT_EQ(plugin().RegEvent(fresh.c_str(), RunKey, L"x", 2), c.queries ? 1 : 4);
        expected.clear();
        if (c.queries) {
            // For sizes 0 and 7 neither branch applies, and the host must see no call at all.
            expected.push_back(L"trust " + fresh);
        } else if (c.onThreat) {
            expected.push_back(Notice(fresh, "HIPS:Trojan.AutoRunUSER.Win32.1"));
        }
        EXPECT_EQ(host.calls, expected);

        // Without CheckWhiteListEntry no path is on the host's white list.
        host.calls.clear();
        host.whiteList.insert(Fake);
        EXPECT_EQ(plugin().ProcessEvent(Fake, nullptr, nullptr, 0, 0, 0), c.queries ? 1 : 4);
    }
}

// SetUp has already registered all three callbacks, so an empty call list proves that the null
// record dropped them and did not leave the earlier ones in force.
TEST_F(InterfaceTest, NullRecordIsRefused) {
    EXPECT_EQ(plugin().InitLibrary(nullptr), 0);
    EXPECT_EQ(plugin().RegEvent(L"D:\\a.exe", Locky, L"x", 2), 4);
    EXPECT_TRUE(host.calls.empty());
}

// The record has its full size but a null OnThreat. Both events are still judged 4 without a
// notice, and the process event still asks the host's white list, which shows that the null
// pointer disables that callback alone.
TEST_F(InterfaceTest, NoticeIsSkippedWithoutOnThreat) {
    ASSERT_EQ(Init(sizeof(THostInterface), false), 1);
    EXPECT_EQ(plugin().RegEvent(L"D:\\a.exe", Locky, L"x", 2), 4);
    EXPECT_EQ(plugin().ProcessEvent(Fake, nullptr, nullptr, 0, 0, 0), 4);
    EXPECT_EQ(host.calls, (std::vector<std::wstring>{L"white " + std::wstring(Fake)}));
}

// A refused second call must also clear the callbacks from SetUp: the event is still judged 4, but
// nothing reaches the host.
TEST_F(InterfaceTest, EveryInitStartsAfresh) {
    ASSERT_EQ(Init(7), 0);
    EXPECT_EQ(plugin().RegEvent(L"D:\\a.exe", Locky, L"x", 2), 4);
    EXPECT_TRUE(host.calls.empty());

    // The folders follow the environment of each call.
    const std::wstring other = Expand(L"{root}\\Other Programs");
    MakeFolder(other);
    SetEnvironmentVariableW(L"ProgramFiles", other.c_str());
    ASSERT_EQ(Init(sizeof(THostInterface)), 1);
    // The variable is put back before any event is sent. The answers 4 for the other folder and 1
    // for the usual one therefore show that the library uses the value read during InitLibrary,
    // not the current one.
    SetEnvironmentVariableW(L"ProgramFiles", Expand(L"{pf}").c_str());
    EXPECT_EQ(plugin().ProcessEvent((other + L"\\setup.exe").c_str(), nullptr, nullptr, 0, 0, 0),
              4);
    EXPECT_EQ(plugin().ProcessEvent(Expand(L"{pf}\\setup.exe").c_str(), nullptr, nullptr, 0, 0, 0),
              1);

    // A missing variable leaves its folder empty, and an empty folder names no place.
    SetEnvironmentVariableW(L"ALLUSERSPROFILE", nullptr);
    ASSERT_EQ(Init(sizeof(THostInterface)), 1);
    SetEnvironmentVariableW(L"ALLUSERSPROFILE", Expand(L"{users}").c_str());
    EXPECT_EQ(plugin().ProcessEvent(Expand(L"{users}\\run.exe").c_str(), nullptr, nullptr, 0, 0, 0),
              1);
    // With an empty folder, joining it to "\\setup.exe" would give exactly this path, so a plain
    // comparison would match it; the expected 1 rules that out.
    EXPECT_EQ(plugin().ProcessEvent(L"\\setup.exe", nullptr, nullptr, 0, 0, 0), 1);
}

// The first line is written even when no callback is registered; the result line follows only when
// the host was really asked. Any nonzero answer counts as listed, and it is printed as unsigned:
// 0x80000000 appears as 2147483648, not as a negative number.
TEST_F(InterfaceTest, HostWhiteListQueryWritesItsDebugLines) {
    DebugMonitor monitor;
    struct Case {
        const char* what;
        uint32_t recordSize;
        bool listed;
        uint32_t answer;
        int32_t code;
        std::vector<std::string> lines;
    };
    const std::string check = "==HIPSCheckWhiteListEntry: Check for white list D:\\svch0st.exe";
    const Case cases[] = {
        {"no callback registered", 8, true, 1, 4, {check}},
        {"the host answers 0",
         16,
         false,
         1,
         4,
         {check, "==HIPSCheckWhiteListEntry: Checked. Result=0"}},
        {"the host answers 1",
         16,
         true,
         1,
         1,
         {check, "==HIPSCheckWhiteListEntry: Checked. Result=1"}},
        {"an answer with the high bit",
         16,
         true,
         0x80000000u,
         1,
         {check, "==HIPSCheckWhiteListEntry: Checked. Result=2147483648"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.Reset();
        ASSERT_EQ(Init(c.recordSize), 1);
        if (c.listed) {
            host.whiteList.insert(Fake);
        }
        host.whiteListAnswer = c.answer;
        monitor.Lines();
        monitor.Clear();
        EXPECT_EQ(plugin().ProcessEvent(Fake, nullptr, nullptr, 0, 0, 0), c.code);
        EXPECT_EQ(monitor.Lines(), c.lines);
    }
}

// A fresh copy of the library, before any InitLibrary.
TEST(FreshLibrary, AnswersBeforeInitLibrary) {
    // A process shares one loaded copy of a module, so a copy left by another suite would bring
    // its captured folders and callbacks along and make the checks below meaningless.
    ASSERT_EQ(GetModuleHandleW(L"hrules.dll"), nullptr) << "another test left hrules.dll loaded";
    Plugin plugin;
    EXPECT_EQ(plugin.NetConnectEvent(1, 2, 3, 4, 5, 6, 7, 8), 0);
    EXPECT_EQ(plugin.NetProtocolData(1, 2, 3, 4, 5, 6, 7), 0);
    // No folder is captured yet, so nothing is white-listed; notices go nowhere.
    EXPECT_EQ(plugin.RegEvent(SystemSvchost, Locky, L"", 1), 1);
    EXPECT_EQ(plugin.RegEvent(L"D:\\a.exe", Locky, L"x", 2), 4);
    EXPECT_EQ(plugin.ProcessEvent(Fake, nullptr, nullptr, 0, 0, 0), 4);
}

} // namespace
} // namespace HRulesTest
