/*
 * Runs the host as a child process with its standard streams redirected to files, then returns its
 * exit code and what it wrote. RunHost opens the files as inheritable handles, closes its own
 * copies after the launch attempt and reads the text once the wait is over. With files instead of
 * pipes the child cannot stall on a full pipe while the test only waits.
 */
#include "HostRunner.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

namespace HRulesTest {

namespace {

HANDLE InheritableFile(const std::wstring& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

// A closing newline adds no empty entry, but blank lines inside the text stay: "a\n\nb\n" gives
// "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

HostRun RunHost(const std::wstring& scratch, const HostCall& call) {
    const std::wstring outPath = scratch + L"\\out.txt";
    const std::wstring errPath = scratch + L"\\err.txt";
    HANDLE out = InheritableFile(outPath, GENERIC_WRITE, CREATE_ALWAYS);
    // When merged, both streams share one handle and so one file position; two separate opens
    // would overwrite each other's text.
    HANDLE err = call.mergeErr ? out : InheritableFile(errPath, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE in =
        call.input.empty() ? nullptr : InheritableFile(call.input, GENERIC_READ, OPEN_EXISTING);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in != nullptr ? in : GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    std::wstring commandLine =
        L"\"" + TestSupport::ModuleDir() + L"hips-host.exe\" " + call.arguments;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write to the command line, so it gets the string's own mutable buffer.
    const BOOL started =
        CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       call.folder.empty() ? nullptr : call.folder.c_str(), &startup, &process);
    CloseHandle(out);
    // When merged, err is the handle already closed as out, and it must not be closed twice.
    if (!call.mergeErr) {
        CloseHandle(err);
    }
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
    if (!call.mergeErr) {
        run.err = TestSupport::ReadBytes(errPath);
    }
    return run;
}

} // namespace HRulesTest
