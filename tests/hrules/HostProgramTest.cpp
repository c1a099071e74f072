// The reference host end to end: hips-host.exe run on an event file, its report
// read back from standard output.
#include "PluginHost.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace HRulesTest {
namespace {

struct HostRun {
    DWORD exitCode = 0;
    std::vector<std::string> out;
    std::string err;
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

HANDLE InheritableFile(const std::wstring& path) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Runs hips-host.exe with `arguments`, its output going to files in `folder` and its
// standard input read from `input` when one is named.
HostRun RunHost(const TestSupport::TempDir& folder, const std::wstring& arguments,
                const std::wstring& input = {}) {
    const std::wstring outPath = folder / L"out.txt";
    const std::wstring errPath = folder / L"err.txt";
    HANDLE out = InheritableFile(outPath);
    HANDLE err = InheritableFile(errPath);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE in = input.empty() ? nullptr
                              : CreateFileW(input.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in != nullptr ? in : GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    std::wstring commandLine = L"\"" + TestSupport::ModuleDir() + L"hips-host.exe\" " + arguments;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
    CloseHandle(out);
    CloseHandle(err);
    if (in != nullptr) {
        CloseHandle(in);
    }
    HostRun run;
    if (!started) {
        ADD_FAILURE() << "cannot start hips-host.exe";
        return run;
    }
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 60'000), WAIT_OBJECT_0);
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    run.out = Lines(TestSupport::ReadBytes(outPath));
    run.err = TestSupport::ReadBytes(errPath);
    return run;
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

} // namespace
} // namespace HRulesTest
