/*
 * Joins the paths of several processes by sending them in a WM_COPYDATA message to a message-only
 * window. Open first tries to hand over, and creates the window only if nobody accepts. Gather
 * then runs the message loop through which WindowProc appends arriving paths to collected and
 * renews lastArrival. The flag taking decides whether a message is accepted. Window, loop and
 * procedure share one thread, so these members need no lock.
 */
#include "PathCollector.h"

#include <utility>

namespace {

constexpr wchar_t kWindowClass[] = L"TavrixLiveScannerPathCollector";
// Marks a hand-over among the messages a window may be sent.
constexpr ULONG_PTR kHandOverTag = 0x54505331; // "TPS1"
constexpr DWORD kMutexWait = 10000;
constexpr UINT kHandOverTimeout = 5000;
constexpr std::size_t kMaxHandOverBytes = 4 * 1024 * 1024;

// Holds the named mutex for one find-or-become step.
class MutexHold {
public:
    explicit MutexHold(HANDLE mutex) noexcept : mutex_(mutex) {
        const DWORD result = ::WaitForSingleObject(mutex_, kMutexWait);
        // An abandoned mutex, whose owner ended without releasing it, still passes to the waiter
        // and must be released like any other. After a timeout or a failed wait nothing is owned,
        // so the destructor releases nothing.
        held_ = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
    }
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;
    ~MutexHold() {
        if (held_) {
            ::ReleaseMutex(mutex_);
        }
    }

private:
    HANDLE mutex_;
    bool held_ = false;
};

} // namespace

// The paths "a" and "bc" become a, NUL, b, c, NUL, NUL: six units. Empty paths are skipped because
// an empty one marks the end of the list.
std::vector<wchar_t> EncodePaths(const std::vector<std::wstring>& paths) {
    std::vector<wchar_t> data;
    for (const std::wstring& path : paths) {
        if (!path.empty()) {
            data.insert(data.end(), path.begin(), path.end());
            data.push_back(L'\0');
        }
    }
    data.push_back(L'\0');
    return data;
}

std::vector<std::wstring> DecodePaths(const void* data, std::size_t bytes) {
    if (data == nullptr || bytes == 0 || bytes % sizeof(wchar_t) != 0 ||
        bytes > kMaxHandOverBytes) {
        return {};
    }
    const auto* text = static_cast<const wchar_t*>(data);
    const std::size_t units = bytes / sizeof(wchar_t);
    // With a NUL proven at the end, each path found below is terminated inside the buffer.
    if (text[units - 1] != L'\0') {
        return {};
    }
    std::vector<std::wstring> paths;
    std::size_t start = 0;
    for (std::size_t i = 0; i < units; ++i) {
        if (text[i] != L'\0') {
            continue;
        }
        // For a, NUL, b, c, NUL, NUL, the paths end at indexes 1 and 4, and start is then 5. The
        // NUL at 5 equals start and is the last unit, so both paths are returned.
        if (i == start) {
            // The empty path ends the list; nothing may follow it.
            return i + 1 == units ? paths : std::vector<std::wstring>{};
        }
        paths.emplace_back(text + start, i - start);
        start = i + 1;
    }
    // Reached when the closing empty path is missing, as in a, NUL; the whole list is then
    // refused.
    return {};
}

CPathCollector::CPathCollector(std::wstring collectorName) : name(std::move(collectorName)) {}

CPathCollector::~CPathCollector() {
    Close();
}

bool CPathCollector::Open(const std::vector<std::wstring>& paths) {
    mutex.reset(::CreateMutexW(nullptr, FALSE, (L"Local\\" + name).c_str()));
    // Held until Open returns, so the next program to search finds the window already made and
    // taking.
    MutexHold hold(mutex.get());
    if (HandOver(paths)) {
        return false;
    }
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kWindowClass;
    ::RegisterClassExW(&windowClass);
    // The object's address travels with the creation call, and WindowProc stores it in the window.
    // The window's title is the collector's name, which HandOver searches for.
    window = ::CreateWindowExW(0, kWindowClass, name.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               windowClass.hInstance, this);
    // Without a window nothing can arrive, and Gather then returns the own paths at once.
    taking = window != nullptr;
    collected = paths;
    lastArrival = ::GetTickCount64();
    return true;
}

bool CPathCollector::HandOver(const std::vector<std::wstring>& paths) const {
    std::vector<HWND> collectors;
    HWND found = nullptr;
    // The search continues from the window found last, so the list is completed before any message
    // is sent.
    while ((found = ::FindWindowExW(HWND_MESSAGE, found, kWindowClass, name.c_str())) != nullptr) {
        collectors.push_back(found);
    }
    std::vector<wchar_t> data = EncodePaths(paths);
    COPYDATASTRUCT copy{};
    copy.dwData = kHandOverTag;
    copy.cbData = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    copy.lpData = data.data();
    for (HWND collector : collectors) {
        if (collector == window) {
            continue;
        }
        DWORD_PTR taken = FALSE;
        // A nonzero result only says that the window answered; the paths count as handed over only
        // if the answer is TRUE. Otherwise the next collector is tried. A list without paths is
        // refused by every collector, so such a caller becomes one itself.
        if (::SendMessageTimeoutW(collector, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy),
                                  SMTO_ABORTIFHUNG, kHandOverTimeout, &taken) != 0 &&
            taken == TRUE) {
            return true;
        }
    }
    return false;
}

std::vector<std::wstring> CPathCollector::Gather(std::chrono::milliseconds quiet,
                                                 std::chrono::milliseconds longest) {
    const ULONGLONG opened = lastArrival;
    while (taking) {
        const ULONGLONG now = ::GetTickCount64();
        const ULONGLONG quietEnd = lastArrival + static_cast<ULONGLONG>(quiet.count());
        const ULONGLONG lastEnd = opened + static_cast<ULONGLONG>(longest.count());
        // With quiet 300, longest 2000 and opening at 10000, an arrival at 10250 moves the end to
        // 10550. Later arrivals move it on, but never past 12000.
        const ULONGLONG end = quietEnd < lastEnd ? quietEnd : lastEnd;
        if (now >= end) {
            break;
        }
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
        MSG message;
        // This call also delivers messages sent by other programs straight to WindowProc, so a
        // hand-over never appears in message. The queue is emptied because the wait above wakes
        // only for new input.
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                // Left for the program's own loop.
                ::PostQuitMessage(static_cast<int>(message.wParam));
                taking = false;
                break;
            }
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
    Close();
    return std::move(collected);
}

void CPathCollector::Close() {
    // A hand-over that still reaches the window is refused from now on, and its program
    // looks further or scans on its own.
    taking = false;
    if (window != nullptr) {
        ::DestroyWindow(window);
        window = nullptr;
    }
}

LRESULT CALLBACK CPathCollector::WindowProc(HWND window, UINT message, WPARAM wparam,
                                            LPARAM lparam) noexcept {
    try {
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            ::SetWindowLongPtrW(window, GWLP_USERDATA,
                                reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        // Null for messages that come before WM_NCCREATE; those go to the default handling.
        auto* self = reinterpret_cast<CPathCollector*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message == WM_COPYDATA && self != nullptr) {
            const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
            if (!self->taking || copy == nullptr || copy->dwData != kHandOverTag) {
                return FALSE;
            }
            std::vector<std::wstring> paths = DecodePaths(copy->lpData, copy->cbData);
            if (paths.empty()) {
                return FALSE;
            }
            self->collected.insert(self->collected.end(), paths.begin(), paths.end());
            // Only an accepted hand-over extends the quiet time; refused messages leave it as it
            // was.
            self->lastArrival = ::GetTickCount64();
            return TRUE;
        }
    } catch (...) {
        // The sender sees a refusal and keeps responsibility for its paths.
        return FALSE;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}
