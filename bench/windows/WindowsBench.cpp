// Figures of the windowed program: the files per second of a scan through the real scan
// progress window against tavrix-scan over the same tree, and the start-up of the
// program to its main window against a bare dialog of the same template.
//   windows_bench [drive]          (default D:\)
//   windows_bench --smoke [drive]  100 files, one round, only to show that it works
#include "AvEngineManager.h"
#include "AvQuarantineManager.h"
#include "BasesFolder.h"
#include "ScanProgressDlg.h"
#include "ScannerProcess.h"
#include "TestSupport.h"
#include "resource.h"

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int kFiles = 20000;
constexpr int kFilesPerFolder = 500;
int kRounds = 3;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

void MakeTree(const std::wstring& root) {
    ::CreateDirectoryW(root.c_str(), nullptr);
    for (int i = 0; i < kFiles; ++i) {
        const std::wstring folder = root + L"\\f" + std::to_wstring(i / kFilesPerFolder);
        if (i % kFilesPerFolder == 0) {
            ::CreateDirectoryW(folder.c_str(), nullptr);
        }
        TestSupport::WriteBytes(folder + L"\\file-" + std::to_wstring(i) + L".exe",
                                "MZ a harmless program " + std::to_string(i));
    }
}

BOOL CALLBACK FindProgress(HWND candidate, LPARAM found) noexcept {
    if (::GetDlgItem(candidate, IDC_PROGRESS_THREAT_LIST) != nullptr) {
        *reinterpret_cast<HWND*>(found) = candidate;
        return FALSE;
    }
    return TRUE;
}

struct ProcessWindow {
    DWORD process;
    HWND found;
};

BOOL CALLBACK FindVisibleOf(HWND window, LPARAM data) noexcept {
    auto* search = reinterpret_cast<ProcessWindow*>(data);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    if (owner == search->process && ::IsWindowVisible(window)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

double ConsoleRun(const std::wstring& target) {
    const auto start = Clock::now();
    const auto result = ConsoleTest::RunScanner({target}, ConsoleTest::ScannerPath(), 600s);
    if (result.exitCode != 0) {
        std::fprintf(stderr, "tavrix-scan ended with %lu\n", result.exitCode);
    }
    return Seconds(Clock::now() - start);
}

// The moment a scan of the manager ends, and an event set then (waited for without
// waking the scan's threads).
class ScanEnd {
public:
    explicit ScanEnd(AvEngineManager& manager)
        : event(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          connection(manager.ScanFinished.connect([this](bool) {
              time = Clock::now();
              ::SetEvent(event);
          })) {}
    ScanEnd(const ScanEnd&) = delete;
    ScanEnd& operator=(const ScanEnd&) = delete;
    ~ScanEnd() {
        connection.disconnect();
        ::CloseHandle(event);
    }

    Clock::time_point Wait() const {
        ::WaitForSingleObject(event, INFINITE);
        return time;
    }

private:
    HANDLE event;
    Clock::time_point time;
    boost::signals2::scoped_connection connection;
};

std::shared_ptr<AvScanTask> TaskOf(const std::wstring& target) {
    auto task = std::make_shared<AvScanTask>(ScanType::Custom);
    task->targets.push_back(target);
    return task;
}

// From the window's creation to the end of its scan; the window is closed afterwards.
double WindowRun(AvEngineManager& manager, const std::wstring& target) {
    const auto task = TaskOf(target);
    ScanEnd end(manager);
    CScanProgressDlg progress(manager, task, nullptr);
    const DWORD thread = ::GetCurrentThreadId();
    // Waits without waking the scan's threads, then closes the window at its end state.
    std::thread closer([&] {
        end.Wait();
        // Close once the window shows its end state.
        for (;;) {
            HWND window = nullptr;
            ::EnumThreadWindows(thread, FindProgress, reinterpret_cast<LPARAM>(&window));
            wchar_t text[32] = {};
            ::GetDlgItemTextW(window, IDC_PROGRESS_ABORT, text, 32);
            if (window == nullptr || std::wstring(text) == L"Close") {
                ::PostMessageW(window, WM_CLOSE, 0, 0);
                return;
            }
            std::this_thread::sleep_for(5ms);
        }
    });
    const auto start = Clock::now();
    progress.DoModal();
    closer.join();
    if (task->stats.checked == 0 && target.find(L"empty") == std::wstring::npos) {
        std::fprintf(stderr, "the window scanned nothing\n");
    }
    return Seconds(end.Wait() - start);
}

// The same scan with no window listening: what the window adds to the scan itself.
double ManagerRun(AvEngineManager& manager, const std::wstring& target) {
    const auto task = TaskOf(target);
    ScanEnd end(manager);
    const auto start = Clock::now();
    manager.StartScan(task);
    return Seconds(end.Wait() - start);
}

// A child program started, until its first visible dialog shows; then it is closed.
double StartUpRun(const std::wstring& program) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    std::wstring command = L"\"" + program + L"\"";
    const auto start = Clock::now();
    if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &process)) {
        std::fprintf(stderr, "cannot start %ls\n", program.c_str());
        return 0;
    }
    ProcessWindow search{process.dwProcessId, nullptr};
    double took = 0;
    const auto deadline = start + 60s;
    while (Clock::now() < deadline) {
        ::EnumWindows(FindVisibleOf, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr) {
            took = Seconds(Clock::now() - start);
            break;
        }
        ::Sleep(1);
    }
    if (search.found != nullptr) {
        ::PostMessageW(search.found, WM_CLOSE, 0, 0);
    }
    if (::WaitForSingleObject(process.hProcess, 30000) != WAIT_OBJECT_0) {
        ::TerminateProcess(process.hProcess, 1);
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return took;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    INITCOMMONCONTROLSEX controls{sizeof(controls), 0xFF};
    ::InitCommonControlsEx(&controls);
    if (argc > 1 && std::wcscmp(argv[1], L"--smoke") == 0) {
        kFiles = 100;
        kRounds = 1;
        --argc;
        ++argv;
    }
    const std::wstring drive = argc > 1 ? argv[1] : L"D:\\";
    TestSupport::TempDir dir(drive, L"windows-bench");
    const std::wstring empty = dir / L"empty";
    const std::wstring tree = dir / L"tree";
    ::CreateDirectoryW(empty.c_str(), nullptr);
    MakeTree(tree);

    AvEngineManager manager;
    manager.LoadEngine(GetBasesFolder());
    if (!manager.HasEngine()) {
        std::fprintf(stderr, "the engine in %ls did not load\n", GetBasesFolder().c_str());
        return 1;
    }
    AvQuarantineManager::Init();
    // A first pass over the tree warms the file cache for every run that follows.
    ConsoleRun(tree);

    std::vector<double> consoleEmpty, consoleTree, windowEmpty, windowTree, managerEmpty,
        managerTree;
    for (int round = 0; round < kRounds; ++round) {
        consoleEmpty.push_back(ConsoleRun(empty));
        consoleTree.push_back(ConsoleRun(tree));
        windowEmpty.push_back(WindowRun(manager, empty));
        windowTree.push_back(WindowRun(manager, tree));
        managerEmpty.push_back(ManagerRun(manager, empty));
        managerTree.push_back(ManagerRun(manager, tree));
    }
    const auto rate = [](const std::vector<double>& full, const std::vector<double>& none) {
        return kFiles / std::max(1e-3, Median(full) - Median(none));
    };
    const double consoleRate = rate(consoleTree, consoleEmpty);
    const double windowRate = rate(windowTree, windowEmpty);
    const double managerRate = rate(managerTree, managerEmpty);
    std::printf("console-scan: %.0f files/s\n", consoleRate);
    std::printf("window-scan: %.0f files/s\n", windowRate);
    std::printf("scan-without-window: %.0f files/s\n", managerRate);
    std::printf("window-to-console-scan: %.2f ratio\n", windowRate / consoleRate);
    std::printf("window-to-no-window-scan: %.2f ratio\n", windowRate / managerRate);
    manager.ReleaseEngine();
    AvQuarantineManager::Release();

    // Start-up: the store's loading is the part the bare dialog has no counterpart for.
    const std::wstring bin = TestSupport::ModuleDir();
    std::vector<double> bare, program, store;
    for (int round = 0; round < kRounds; ++round) {
        bare.push_back(StartUpRun(bin + L"bare_main_dialog.exe"));
        program.push_back(StartUpRun(bin + L"TavrixLiveScanner.exe"));
        const auto start = Clock::now();
        AvQuarantineManager::Init();
        store.push_back(Seconds(Clock::now() - start));
        AvQuarantineManager::Release();
    }
    const double bareMs = Median(bare) * 1000, programMs = Median(program) * 1000;
    const double storeMs = Median(store) * 1000;
    std::printf("start-up-bare-dialog: %.0f ms\n", bareMs);
    std::printf("start-up-main-window: %.0f ms\n", programMs);
    std::printf("start-up-store-loading: %.0f ms\n", storeMs);
    std::printf("start-up-to-bare: %.2f ratio\n", programMs / bareMs);
    std::printf("start-up-without-store-to-bare: %.2f ratio\n",
                std::max(0.0, programMs - storeMs) / bareMs);
    return 0;
}
