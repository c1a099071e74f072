/*
 * Starts a child program, collects what it writes and hands back its exit code and text. The
 * constructor builds one command line, connects the standard handles and, with pipes, starts a
 * thread for each output stream, plus one that feeds the input if there is any. The two readers
 * append to byte buffers under one mutex, so a test can watch standard error while the child runs.
 * Wait joins the readers before it decodes the buffers. The console functions work on whichever
 * console this process is attached to, so attaching must come before reading the screen.
 */
#include "ScannerProcess.h"

#include "TestSupport.h"

#include <stdexcept>

namespace ConsoleTest {
namespace {

// One argument quoted by the rules that the C run time's parser undoes.
std::wstring Quote(const std::wstring& arg) {
    // An empty argument still needs its quotes, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
        return arg;
    }
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only before a quote: there each is doubled and one more escapes
        // the quote, so a\"b becomes "a\\\"b". Elsewhere they are copied as they are.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(backslashes * 2, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

struct Pipe {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
};

Pipe MakePipe() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    Pipe pipe;
    if (!CreatePipe(&pipe.read, &pipe.write, &inherit, 0)) {
        throw std::runtime_error("CreatePipe failed");
    }
    // The default suits an output pipe: the child inherits just the writing end. The constructor
    // swaps this for an input pipe.
    SetHandleInformation(pipe.read, HANDLE_FLAG_INHERIT, 0);
    return pipe;
}

} // namespace

std::wstring ScannerPath() {
    return TestSupport::ModuleDir() + L"tavrix-scan.exe";
}

std::vector<std::wstring> Fields(const std::wstring& line) {
    std::vector<std::wstring> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find(L'\t', start)) != std::wstring::npos; start = tab + 1) {
        fields.push_back(line.substr(start, tab - start));
    }
    // What follows the last tab is a field even when empty, so an empty line gives one empty field
    // and "a\t\tb" gives three.
    fields.push_back(line.substr(start));
    return fields;
}

std::vector<std::wstring> Lines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    std::size_t start = 0;
    // A final line feed adds no empty line: "a\r\nb\n" gives "a" and "b". Blank lines in between
    // are kept.
    while (start < text.size()) {
        std::size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) {
            end = text.size();
        }
        std::wstring line = text.substr(start, end - start);
        if (!line.empty() && line.back() == L'\r') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

ScannerProcess::ScannerProcess(const std::wstring& program, const std::vector<std::wstring>& args,
                               Output output, std::optional<std::string> input) {
    std::wstring command = Quote(program);
    for (const auto& arg : args) {
        command += L" " + Quote(arg);
    }
    // No handles are redirected and no threads start here, so Wait later returns the exit code
    // with empty texts, and `input` is not used.
    if (output == Output::Console) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE,
                            CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                            &process_)) {
            throw std::runtime_error("CreateProcessW failed for " + TestSupport::Narrow(program));
        }
        return;
    }
    Pipe out = MakePipe();
    Pipe err = MakePipe();
    Pipe in;
    if (input) {
        in = MakePipe();
        // The child reads and the test writes: only the reading end is inherited.
        SetHandleInformation(in.read, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        // If the child inherited the writing end, it would hold its own input open and never see
        // the end of it.
        SetHandleInformation(in.write, HANDLE_FLAG_INHERIT, 0);
    } else {
        // The null device handle must be inheritable too, since the child receives its standard
        // handles by inheritance.
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        in.read = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr);
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.read;
    startup.hStdOutput = out.write;
    startup.hStdError = err.write;
    const BOOL started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                                        CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW, nullptr,
                                        nullptr, &startup, &process_);
    // The child has its own copies now. Keeping out.write or err.write open here would stop the
    // readers from ever reaching the end of the pipe, and keeping in.read open could leave the
    // writer blocked after the child is gone.
    CloseHandle(in.read);
    CloseHandle(out.write);
    CloseHandle(err.write);
    if (!started) {
        if (in.write != nullptr) {
            CloseHandle(in.write);
        }
        CloseHandle(out.read);
        CloseHandle(err.read);
        throw std::runtime_error("CreateProcessW failed for " + TestSupport::Narrow(program));
    }
    if (input) {
        // Writing on a separate thread lets the output be drained meanwhile; a child that fills
        // its output pipe before reading all its input would otherwise block both sides.
        inWriter_ = std::thread([pipe = in.write, bytes = std::move(*input)] {
            DWORD written = 0;
            for (std::size_t done = 0; done < bytes.size(); done += written) {
                if (!WriteFile(pipe, bytes.data() + done, static_cast<DWORD>(bytes.size() - done),
                               &written, nullptr)) {
                    break;
                }
            }
            // Closing the pipe is what ends the child's input, at once if `input` is an empty
            // string.
            CloseHandle(pipe);
        });
    }
    outReader_ = std::thread([this, pipe = out.read] { Read(pipe, out_); });
    errReader_ = std::thread([this, pipe = err.read] { Read(pipe, err_); });
}

ScannerProcess::~ScannerProcess() {
    if (process_.hProcess != nullptr) {
        // The child must be stopped before the joins below, because the threads finish only when
        // its pipe ends are closed.
        if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(process_.hProcess, 99);
        }
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
    }
    if (outReader_.joinable()) {
        outReader_.join();
    }
    if (errReader_.joinable()) {
        errReader_.join();
    }
    if (inWriter_.joinable()) {
        inWriter_.join();
    }
}

void ScannerProcess::Read(HANDLE pipe, std::string& into) {
    char buffer[4096];
    DWORD got = 0;
    // ReadFile fails once the last writing end is closed and the pipe is empty, which ends the
    // loop.
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        std::lock_guard<std::mutex> guard(mutex_);
        into.append(buffer, got);
        changed_.notify_all();
    }
    CloseHandle(pipe);
}

bool ScannerProcess::WaitForErr(const std::function<bool(const std::wstring&)>& condition,
                                std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition runs with the mutex held, on the whole text so far, and again after output on
    // either stream. At the timeout its last result is returned.
    return changed_.wait_for(lock, timeout, [&] { return condition(TestSupport::FromUtf8(err_)); });
}

bool ScannerProcess::AttachToConsole() {
    // A process can have only one console, so the current one must be given up first; if attaching
    // fails, this process is left with none.
    FreeConsole();
    if (!AttachConsole(process_.dwProcessId)) {
        return false;
    }
    SetConsoleCtrlHandler(nullptr, TRUE);
    return true;
}

bool ScannerProcess::SendCtrlC() {
    // The event goes to the processes of a console: join the child's for the moment.
    if (!AttachToConsole()) {
        return false;
    }
    const BOOL sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, process_.dwProcessId);
    FreeConsole();
    return sent != FALSE;
}

// On a timeout the child keeps running and no partial output is returned; the destructor ends it.
RunResult ScannerProcess::Wait(std::chrono::milliseconds timeout) {
    RunResult result;
    if (WaitForSingleObject(process_.hProcess, static_cast<DWORD>(timeout.count())) !=
        WAIT_OBJECT_0) {
        return result;
    }
    GetExitCodeProcess(process_.hProcess, &result.exitCode);
    // Output may still be in the pipes when the process has ended. After the joins nothing else
    // touches the buffers, so they are read without the lock.
    if (outReader_.joinable()) {
        outReader_.join();
    }
    if (errReader_.joinable()) {
        errReader_.join();
    }
    result.out = TestSupport::FromUtf8(out_);
    result.err = TestSupport::FromUtf8(err_);
    return result;
}

std::vector<std::wstring> ReadScreen() {
    std::vector<std::wstring> rows;
    // CONOUT$ opens the attached console's active screen buffer even when standard output is
    // redirected. Without a console the result is empty.
    HANDLE screen =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (screen == INVALID_HANDLE_VALUE) {
        return rows;
    }
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(screen, &info)) {
        std::wstring row(static_cast<std::size_t>(info.dwSize.X), L' ');
        for (SHORT y = 0; y < info.dwSize.Y; ++y) {
            DWORD read = 0;
            if (!ReadConsoleOutputCharacterW(screen, row.data(), static_cast<DWORD>(row.size()),
                                             COORD{0, y}, &read)) {
                break;
            }
            std::wstring text = row.substr(0, read);
            // For a blank row the search gives npos, and adding 1 wraps to 0, so the whole row is
            // erased.
            text.erase(text.find_last_not_of(L' ') + 1);
            rows.push_back(std::move(text));
        }
    }
    CloseHandle(screen);
    return rows;
}

RunResult RunScanner(const std::vector<std::wstring>& args, const std::wstring& program,
                     std::chrono::milliseconds timeout) {
    ScannerProcess process(program, args);
    return process.Wait(timeout);
}

RunResult RunScannerWithInput(const std::vector<std::wstring>& args, const std::string& input,
                              const std::wstring& program) {
    ScannerProcess process(program, args, ScannerProcess::Output::Pipes, input);
    return process.Wait(std::chrono::seconds(60));
}

} // namespace ConsoleTest
