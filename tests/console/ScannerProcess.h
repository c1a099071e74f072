// Runs tavrix-scan.exe as a child process with its standard output and error captured
// through pipes, as a user's shell or script would.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ConsoleTest {

// bin/tavrix-scan.exe, beside the test program.
std::wstring ScannerPath();

// Text split at line feeds (carriage returns dropped).
std::vector<std::wstring> Lines(const std::wstring& text);
// The tab-separated fields of one report line.
std::vector<std::wstring> Fields(const std::wstring& line);

struct RunResult {
    DWORD exitCode = STILL_ACTIVE;
    std::wstring out;
    std::wstring err;
    std::vector<std::wstring> OutLines() const { return Lines(out); }
};

class ScannerProcess {
public:
    // Where the child's standard output and error go: captured through pipes, or left
    // on its console.
    enum class Output { Pipes, Console };

    // Starts `program` with `args` in a process group and console of its own (so that
    // Ctrl+C can be sent to it alone). With pipes, standard input gives `input` and
    // ends; without it, it is the null device.
    ScannerProcess(const std::wstring& program, const std::vector<std::wstring>& args,
                   Output output = Output::Pipes, std::optional<std::string> input = {});
    ScannerProcess(const ScannerProcess&) = delete;
    ScannerProcess& operator=(const ScannerProcess&) = delete;
    // Kills a child that is still running.
    ~ScannerProcess();

    // Waits until the captured standard error satisfies `condition`, at most `timeout`.
    bool WaitForErr(const std::function<bool(const std::wstring&)>& condition,
                    std::chrono::milliseconds timeout);
    // Sends the console's Ctrl+C event to the child's process group.
    bool SendCtrlC();
    // Makes the child's console this process's console (ignoring its Ctrl+C here), so
    // that it can be read, also after the child has ended. Until the next FreeConsole.
    bool AttachToConsole();
    // Waits for the child to end and for its output to be read; exitCode stays
    // STILL_ACTIVE when it did not end in time.
    RunResult Wait(std::chrono::milliseconds timeout);

private:
    void Read(HANDLE pipe, std::string& into);

    PROCESS_INFORMATION process_{};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string out_;
    std::string err_;
    std::thread outReader_;
    std::thread errReader_;
    std::thread inWriter_;
};

// The text of the attached console's screen buffer, one string per row, trailing blanks
// removed.
std::vector<std::wstring> ReadScreen();

// Runs the scanner to its end.
RunResult RunScanner(const std::vector<std::wstring>& args,
                     const std::wstring& program = ScannerPath(),
                     std::chrono::milliseconds timeout = std::chrono::seconds(60));
// Runs the scanner to its end with `input` on its standard input.
RunResult RunScannerWithInput(const std::vector<std::wstring>& args, const std::string& input,
                              const std::wstring& program = ScannerPath());

} // namespace ConsoleTest
