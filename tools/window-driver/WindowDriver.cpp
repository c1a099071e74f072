// Works the windows of a running TavrixLiveScanner.exe from outside, as a user would:
//   window-driver [--start-only] PROGRAM SCREENSHOT-FOLDER
//   window-driver --scan-command COMMAND-LINE SCREENSHOT-FOLDER
//   window-driver --wizard CAPTION COMMAND-LINE SCREENSHOT-FOLDER
// The first starts the program, presses "Full scan", ticks and deletes every file the
// deletion window offers, closes the windows one by one, and prints what each window
// showed. With --start-only it closes the main window as soon as it shows.
// --scan-command runs a command line that starts the program with a scan of its own
// (as Explorer's verb does), follows that scan to its end, leaves the untreated files
// as they are and closes the windows. The scan may show in another program: one that
// was started at the same moment and took this one's paths.
// --wizard runs a command line that shows a setup wizard (a window whose caption starts
// with CAPTION, in that process or one it starts) and goes through it with the default
// button of every page, printing each page's texts.
// A screenshot of each window state goes into SCREENSHOT-FOLDER. Exit status 0 when the
// program went through all of it and ended by itself.
#include "WindowTest.h"
#include "resource.h"

#include <windows.h>

#include <commctrl.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Search {
    DWORD process;
    int childId;
    HWND found;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM data) noexcept {
    auto* search = reinterpret_cast<Search*>(data);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    if ((search->process == 0 || owner == search->process) && ::IsWindowVisible(window) &&
        ::GetDlgItem(window, search->childId) != nullptr) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

struct CaptionSearch {
    std::wstring prefix;
    HWND found;
};

BOOL CALLBACK MatchCaption(HWND window, LPARAM data) noexcept {
    auto* search = reinterpret_cast<CaptionSearch*>(data);
    wchar_t caption[256] = {};
    ::GetWindowTextW(window, caption, 256);
    if (::IsWindowVisible(window) && std::wstring(caption).rfind(search->prefix, 0) == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK CollectTexts(HWND child, LPARAM data) noexcept {
    if (::IsWindowVisible(child)) {
        wchar_t text[2048] = {};
        ::SendMessageTimeoutW(child, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(text), SMTO_NORMAL,
                              5000, nullptr);
        if (text[0] != L'\0') {
            reinterpret_cast<std::vector<std::wstring>*>(data)->push_back(text);
        }
    }
    return TRUE;
}

// Ends the walk at a visible control that still has something to paint.
BOOL CALLBACK FindUnpainted(HWND child, LPARAM data) noexcept {
    if (::IsWindowVisible(child) && ::GetUpdateRect(child, nullptr, FALSE)) {
        *reinterpret_cast<bool*>(data) = false;
        return FALSE;
    }
    return TRUE;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() >= deadline) {
            return condition();
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class Driver {
public:
    Driver(DWORD processId, HANDLE processHandle, std::wstring folder)
        : process(processId), handle(processHandle), shots(std::move(folder)) {}
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;
    ~Driver() {
        if (adopted != nullptr) {
            ::CloseHandle(adopted);
        }
    }

    // From now on the windows of the program that shows window (0: of any program).
    void Follow(HWND window) {
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        if (owner == process) {
            return;
        }
        HANDLE opened = ::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE |
                                          PROCESS_QUERY_INFORMATION | SYNCHRONIZE,
                                      FALSE, owner);
        if (opened != nullptr) {
            if (adopted != nullptr) {
                ::CloseHandle(adopted);
            }
            adopted = handle = opened;
            process = owner;
        }
    }
    void AnyProgram() { process = 0; }
    // The program whose windows are followed, when it is not the one started.
    HANDLE Adopted() const { return adopted; }

    HWND WaitForWindow(int childId, std::chrono::milliseconds timeout = 120s) const {
        Search search{process, childId, nullptr};
        WaitFor(
            [&] {
                search.found = nullptr;
                ::EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
                return search.found != nullptr;
            },
            timeout);
        return search.found;
    }

    static std::wstring Text(HWND window, int id) {
        wchar_t text[1024] = {};
        ::SendMessageTimeoutW(::GetDlgItem(window, id), WM_GETTEXT, 1024,
                              reinterpret_cast<LPARAM>(text), SMTO_NORMAL, 5000, nullptr);
        return text;
    }
    static std::wstring Caption(HWND window) {
        wchar_t text[256] = {};
        ::SendMessageTimeoutW(window, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text), SMTO_NORMAL,
                              5000, nullptr);
        return text;
    }

    // The texts of a list view in the other process, read through memory of its own.
    std::vector<std::vector<std::wstring>> Rows(HWND window, int listId, int columns) const {
        std::vector<std::vector<std::wstring>> rows;
        HWND list = ::GetDlgItem(window, listId);
        const int count = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
        constexpr SIZE_T kChars = 1024;
        void* remote = ::VirtualAllocEx(handle, nullptr, sizeof(LVITEMW) + kChars * 2,
                                        MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        if (remote == nullptr) {
            return rows;
        }
        auto* remoteText = reinterpret_cast<wchar_t*>(static_cast<char*>(remote) + sizeof(LVITEMW));
        for (int row = 0; row < count; ++row) {
            std::vector<std::wstring> texts;
            for (int column = 0; column < columns; ++column) {
                LVITEMW item{};
                item.iSubItem = column;
                item.pszText = remoteText;
                item.cchTextMax = kChars;
                wchar_t text[kChars] = {};
                ::WriteProcessMemory(handle, remote, &item, sizeof(item), nullptr);
                ::WriteProcessMemory(handle, remoteText, text, sizeof(wchar_t), nullptr);
                ::SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row),
                               reinterpret_cast<LPARAM>(remote));
                ::ReadProcessMemory(handle, remoteText, text, sizeof(text) - sizeof(wchar_t),
                                    nullptr);
                texts.emplace_back(text);
            }
            rows.push_back(std::move(texts));
        }
        ::VirtualFreeEx(handle, remote, 0, MEM_RELEASE);
        return rows;
    }

    // The window as it shows on the screen, into the screenshot folder. The program
    // paints in its own process and its picture reaches the screen after that: the
    // capture waits until the window and its controls have nothing left to paint and
    // two captures in a row agree, so no half-painted window is kept.
    void Screenshot(HWND window, const std::wstring& name) {
        WaitFor([&] { return Painted(window); }, 5s);
        ::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 5000, nullptr);
        WindowTest::Image image = CaptureScreen(window);
        const auto deadline = Clock::now() + 3s;
        for (;;) {
            std::this_thread::sleep_for(50ms);
            WindowTest::Image again = CaptureScreen(window);
            const bool same = again.width == image.width && again.height == image.height &&
                              again.pixels == image.pixels;
            image = std::move(again);
            if (same || Clock::now() >= deadline) {
                break;
            }
        }
        const std::wstring path = shots + L"\\" + name + L".png";
        if (WindowTest::WritePng(image, path)) {
            written.push_back(path);
        }
    }

    static void Press(HWND window, int id) {
        ::PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                       reinterpret_cast<LPARAM>(::GetDlgItem(window, id)));
    }

    const std::vector<std::wstring>& Screenshots() const { return written; }

private:
    // No update region is left on the window or any of its controls.
    static bool Painted(HWND window) {
        if (::GetUpdateRect(window, nullptr, FALSE)) {
            return false;
        }
        bool painted = true;
        ::EnumChildWindows(window, FindUnpainted, reinterpret_cast<LPARAM>(&painted));
        return painted;
    }

    static WindowTest::Image CaptureScreen(HWND window) {
        RECT rect{};
        ::GetWindowRect(window, &rect);
        WindowTest::Image image;
        image.width = rect.right - rect.left;
        image.height = rect.bottom - rect.top;
        HDC screen = ::GetDC(nullptr);
        HDC memory = ::CreateCompatibleDC(screen);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = image.width;
        info.bmiHeader.biHeight = -image.height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ old = ::SelectObject(memory, bitmap);
        ::BitBlt(memory, 0, 0, image.width, image.height, screen, rect.left, rect.top,
                 SRCCOPY | CAPTUREBLT);
        ::GdiFlush();
        if (bits != nullptr) {
            const auto* pixels = static_cast<const std::uint32_t*>(bits);
            image.pixels.assign(pixels, pixels + image.width * image.height);
            for (auto& p : image.pixels) {
                p &= 0x00FFFFFF;
            }
        }
        ::SelectObject(memory, old);
        ::DeleteObject(bitmap);
        ::DeleteDC(memory);
        ::ReleaseDC(nullptr, screen);
        return image;
    }

    DWORD process;
    HANDLE handle;
    HANDLE adopted = nullptr;
    std::wstring shots;
    std::vector<std::wstring> written;
};

// Texts go out as UTF-8, whatever the console's code page.
void Print(const std::wstring& text) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(),
                          size, nullptr, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

void PrintRows(const std::vector<std::vector<std::wstring>>& rows) {
    if (rows.empty()) {
        std::printf("    (none)\n");
    }
    for (const auto& row : rows) {
        std::wstring line;
        for (const auto& text : row) {
            line += (line.empty() ? L"" : L"  |  ") + text;
        }
        Print(L"    " + line + L"\n");
    }
}

// From the scan progress window of a running scan to the end of the program: the
// deletion window, when it opens, deletes every file it offers when deleteUntreated,
// else it is closed as it is.
bool FollowScan(Driver& driver, HWND main, HWND progress, bool deleteUntreated) {
    Print(L"== Scan progress window: \"" + Driver::Caption(progress) + L"\"\n");
    driver.Screenshot(progress, L"2-scan-progress-running");

    // The end of the scan shows "Close", then the deletion window when files were left
    // untreated, which hides the progress window while it is open.
    if (!WaitFor([&] { return Driver::Text(progress, IDC_PROGRESS_ABORT) == L"Close"; }, 600s)) {
        std::printf("The scan did not end.\n");
        return false;
    }
    ::SendMessageTimeoutW(progress, WM_NULL, 0, 0, SMTO_NORMAL, 5000, nullptr);
    HWND deletion = driver.WaitForWindow(IDC_DELETE_EXPLANATION, 0ms);
    if (deletion == nullptr && !::IsWindowVisible(progress)) {
        deletion = driver.WaitForWindow(IDC_DELETE_EXPLANATION, 10s);
    }
    if (deletion != nullptr) {
        Print(L"== Untreated files deletion window: \"" + Driver::Caption(deletion) + L"\"\n");
        PrintRows(driver.Rows(deletion, IDC_DELETE_LIST, 2));
        driver.Screenshot(deletion, L"3-deletion-window");
    }
    if (deletion != nullptr && !deleteUntreated) {
        ::PostMessageW(deletion, WM_CLOSE, 0, 0);
    } else if (deletion != nullptr) {
        Print(L"   pressing \"" + Driver::Text(deletion, IDC_DELETE_SELECT_ALL) + L"\", then \"" +
              Driver::Text(deletion, IDC_DELETE_DELETE_SELECTED) + L"\"\n");
        Driver::Press(deletion, IDC_DELETE_SELECT_ALL);
        Driver::Press(deletion, IDC_DELETE_DELETE_SELECTED);
        HWND list = ::GetDlgItem(deletion, IDC_DELETE_LIST);
        WaitFor([&] { return ::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) == 0; }, 60s);
        std::printf("   files left in the list:\n");
        PrintRows(driver.Rows(deletion, IDC_DELETE_LIST, 2));
        driver.Screenshot(deletion, L"4-deletion-window-done");
        ::PostMessageW(deletion, WM_CLOSE, 0, 0);
    }

    if (!WaitFor([&] { return ::IsWindowVisible(progress) != FALSE; }, 60s)) {
        std::printf("The scan progress window did not come back.\n");
        return false;
    }
    Print(L"== Scan progress window at the end: " + Driver::Text(progress, IDC_PROGRESS_OBJECT) +
          L"\n");
    for (const int id : {IDC_PROGRESS_ELAPSED, IDC_PROGRESS_CHECKED, IDC_PROGRESS_RATE,
                         IDC_PROGRESS_FOUND, IDC_PROGRESS_CURED, IDC_PROGRESS_DELETED}) {
        const std::wstring line = Driver::Text(progress, id);
        if (!line.empty()) {
            Print(L"    " + line + L"\n");
        }
    }
    std::printf("   threats (file  |  virus  |  action):\n");
    PrintRows(driver.Rows(progress, IDC_PROGRESS_THREAT_LIST, 3));
    driver.Screenshot(progress, L"5-scan-progress-finished");
    Driver::Press(progress, IDC_PROGRESS_ABORT);

    if (!WaitFor([&] { return ::IsWindowVisible(main) != FALSE; }, 60s)) {
        std::printf("The main window did not come back.\n");
        return false;
    }
    ::PostMessageW(main, WM_CLOSE, 0, 0);
    return true;
}

bool Tour(Driver& driver, bool startOnly) {
    HWND main = driver.WaitForWindow(IDC_MAIN_TITLE);
    if (main == nullptr) {
        std::printf("The main window did not show.\n");
        return false;
    }
    Print(L"== Main window: \"" + Driver::Caption(main) + L"\"\n");
    Print(L"    " + Driver::Text(main, IDC_MAIN_CORE_VERSION) + L"\n    " +
          Driver::Text(main, IDC_MAIN_BASE_VERSION) + L"\n");
    driver.Screenshot(main, L"1-main-window");
    if (startOnly) {
        ::PostMessageW(main, WM_CLOSE, 0, 0);
        return true;
    }

    Print(L"   pressing \"" + Driver::Text(main, IDC_MAIN_FULL_SCAN) + L"\"\n");
    Driver::Press(main, IDC_MAIN_FULL_SCAN);
    HWND progress = driver.WaitForWindow(IDC_PROGRESS_THREAT_LIST);
    if (progress == nullptr) {
        std::printf("The scan progress window did not show.\n");
        return false;
    }
    return FollowScan(driver, main, progress, true);
}

// A wizard, page by page: each new page whose default button (IDOK: Next, Install,
// Uninstall, Finish) can be pressed is printed, captured and moved on with it, until
// the wizard's window has gone.
bool WizardTour(Driver& driver, const std::wstring& caption) {
    std::vector<std::wstring> last;
    int page = 0;
    const auto deadline = Clock::now() + 300s;
    while (Clock::now() < deadline) {
        CaptionSearch search{caption, nullptr};
        const bool shown = WaitFor(
            [&] {
                search.found = nullptr;
                ::EnumWindows(MatchCaption, reinterpret_cast<LPARAM>(&search));
                return search.found != nullptr;
            },
            page == 0 ? 60s : 5s);
        if (!shown) {
            return page > 0;
        }
        HWND wizard = search.found;
        const auto pageTexts = [wizard] {
            std::vector<std::wstring> texts;
            ::EnumChildWindows(wizard, CollectTexts, reinterpret_cast<LPARAM>(&texts));
            return texts;
        };
        // A page builds its controls after its buttons: it is read once its texts have
        // stayed the same over a few looks.
        std::vector<std::wstring> texts = pageTexts();
        for (int same = 0; same < 3 && ::IsWindow(wizard);) {
            std::this_thread::sleep_for(50ms);
            std::vector<std::wstring> again = pageTexts();
            same = again == texts ? same + 1 : 0;
            texts = std::move(again);
        }
        HWND next = ::GetDlgItem(wizard, IDOK);
        if (!::IsWindowVisible(wizard) || texts == last || next == nullptr ||
            !::IsWindowEnabled(next)) {
            continue;
        }
        last = texts;
        ++page;
        Print(L"== Page " + std::to_wstring(page) + L" of \"" + Driver::Caption(wizard) + L"\"\n");
        for (const std::wstring& text : texts) {
            Print(L"    " + text + L"\n");
        }
        driver.Screenshot(wizard, std::to_wstring(page) + L"-page");
        Driver::Press(wizard, IDOK);
    }
    std::printf("The wizard did not end.\n");
    return false;
}

// The program started by a command line that scans at once: its scan progress window,
// owned by the hidden main window.
bool CommandTour(Driver& driver) {
    driver.AnyProgram();
    HWND progress = driver.WaitForWindow(IDC_PROGRESS_THREAT_LIST);
    if (progress == nullptr) {
        std::printf("The scan progress window did not show.\n");
        return false;
    }
    driver.Follow(progress);
    HWND main = ::GetWindow(progress, GW_OWNER);
    return FollowScan(driver, main, progress, false);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc >= 4 ? argv[1] : L"";
    const bool startOnly = argc == 4 && mode == L"--start-only";
    const bool scanCommand = argc == 4 && mode == L"--scan-command";
    const bool wizard = argc == 5 && mode == L"--wizard";
    if (argc != 3 && !startOnly && !scanCommand && !wizard) {
        std::fprintf(stderr,
                     "usage: window-driver [--start-only] PROGRAM SCREENSHOT-FOLDER\n"
                     "       window-driver --scan-command COMMAND-LINE SCREENSHOT-FOLDER\n"
                     "       window-driver --wizard CAPTION COMMAND-LINE SCREENSHOT-FOLDER\n");
        return 2;
    }
    const bool commandLine = scanCommand || wizard;
    const std::wstring program = argv[argc - 2];
    const std::wstring folder = argv[argc - 1];
    ::CreateDirectoryW(folder.c_str(), nullptr);
    // The program's diagnostic lines are not part of what its windows show.
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE nul =
        ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = nul;
    startup.hStdError = nul;
    PROCESS_INFORMATION info{};
    std::wstring command = commandLine ? program : L"\"" + program + L"\"";
    const BOOL started =
        ::CreateProcessW(commandLine ? nullptr : program.c_str(), command.data(), nullptr, nullptr,
                         TRUE, 0, nullptr, nullptr, &startup, &info);
    ::CloseHandle(nul);
    if (!started) {
        std::fprintf(stderr, "cannot start %ls (error %lu)\n", program.c_str(), ::GetLastError());
        return 2;
    }
    Driver driver(info.dwProcessId, info.hProcess, folder);
    const bool toured = wizard        ? WizardTour(driver, argv[2])
                        : scanCommand ? CommandTour(driver)
                                      : Tour(driver, startOnly);
    bool ended = true;
    for (HANDLE program : {info.hProcess, driver.Adopted()}) {
        if (program != nullptr && ::WaitForSingleObject(program, 60000) != WAIT_OBJECT_0) {
            std::printf("The program did not end; it is stopped.\n");
            ::TerminateProcess(program, 1);
            ended = false;
        }
    }
    std::printf("== Screenshots\n");
    for (const std::wstring& path : driver.Screenshots()) {
        Print(L"    " + path + L"\n");
    }
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return toured && ended ? 0 : 1;
}
