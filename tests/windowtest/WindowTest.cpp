/*
 * Runs real windows inside tests without letting a stuck one hang the program. A window runs on
 * the test's thread while a driver thread works it, and modal loops opened on the way are put
 * under a ModalBound, whose deadline a single watcher thread enforces with quit messages. Pumping
 * helpers dispatch messages for windows that have no loop of their own, and the capture code turns
 * a window into a PNG file. AutoAnswer hooks the thread that creates it, notes system message
 * boxes and file dialogs as they are activated, and replies to them from a timer inside their own
 * loop.
 */
#include "WindowTest.h"

#include "Handles.h"
#include "TestSupport.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shlobj.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>
#include <cstdio>
#include <cwctype>
#include <cstring>

namespace WindowTest {

namespace {

// One watcher thread for every ModalBound of the program: it looks at the deadlines
// every few milliseconds and sends the quit messages of those that passed.
class ModalWatch {
public:
    static ModalWatch& Instance() {
        static ModalWatch watch;
        return watch;
    }
    // The watcher thread starts with the first bound, so a program that arms none has no extra
    // thread. The returned id is what Disarm needs to find the bound again.
    unsigned long Arm(DWORD thread, std::chrono::steady_clock::time_point deadline,
                      std::string what) {
        std::lock_guard lock(mutex_);
        if (!watcher_.joinable()) {
            watcher_ = std::thread([this] { Watch(); });
        }
        const unsigned long id = ++last_;
        bounds_[id] = Bound{thread, deadline, std::move(what), false};
        return id;
    }
    // The bound's description when it had to end a modal loop.
    std::optional<std::string> Disarm(unsigned long id) {
        // Once this lock has been held and the bound erased, Watch can post no further quit
        // message for it. The caller can therefore drain its queue afterwards without a late one
        // arriving.
        std::lock_guard lock(mutex_);
        auto found = bounds_.find(id);
        std::optional<std::string> fired;
        if (found != bounds_.end()) {
            if (found->second.fired) {
                fired = found->second.what;
            }
            bounds_.erase(found);
        }
        return fired;
    }
    ~ModalWatch() {
        {
            // The lock must be released before the join below, because Watch needs the same mutex
            // to see stop_ and return.
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        if (watcher_.joinable()) {
            watcher_.join();
        }
    }

private:
    struct Bound {
        DWORD thread;
        std::chrono::steady_clock::time_point deadline;
        std::string what;
        // Set when the deadline passed. The bound stays in the map until Disarm, which reports it
        // from this flag.
        bool fired;
    };
    void Watch() noexcept {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (stop_) {
                    return;
                }
                const auto now = std::chrono::steady_clock::now();
                for (auto& [id, bound] : bounds_) {
                    // An expired bound is not removed, so another quit message goes out on each
                    // pass, about every 50 ms. That ends nested modal loops one after the other,
                    // since a loop uses up the message that ends it.
                    if (now >= bound.deadline) {
                        bound.fired = true;
                        ::PostThreadMessageW(bound.thread, WM_QUIT, 0, 0);
                    }
                }
            }
            // Sleeps outside the lock, so Arm and Disarm are not held up for the length of the
            // pause.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    std::mutex mutex_;
    std::map<unsigned long, Bound> bounds_;
    unsigned long last_ = 0;
    bool stop_ = false;
    std::thread watcher_;
};

// Posts instead of sending, so the calling thread does not wait for a close handler that may
// itself open a box. TRUE keeps the enumeration going to the remaining windows.
BOOL CALLBACK CloseVisible(HWND window, LPARAM) noexcept {
    if (::IsWindowVisible(window)) {
        ::PostMessageW(window, WM_CLOSE, 0, 0);
    }
    return TRUE;
}

// Takes leftover quit messages off the calling thread's queue. One left behind would end the next
// message loop on this thread at once, perhaps in a later test.
void DrainQuit() {
    MSG message;
    while (::PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
}

} // namespace

ModalBound::ModalBound(DWORD thread, std::chrono::milliseconds bound, std::string what)
    : id_(ModalWatch::Instance().Arm(thread, std::chrono::steady_clock::now() + bound,
                                     std::move(what))),
      thread_(thread) {}

// Disarming comes first, so that no new quit message follows the drain. A queue can be drained by
// its own thread alone; when the bound guards another thread, that thread has to do it, as
// RunModal does at its end.
ModalBound::~ModalBound() {
    if (auto fired = ModalWatch::Instance().Disarm(id_)) {
        if (thread_ == ::GetCurrentThreadId()) {
            DrainQuit();
        }
        ADD_FAILURE() << *fired << " did not end in time: its modal loop was ended";
    }
}

// Calls ui on the current thread, so windows it creates belong here, and the driver on a new one.
// The driver thread goes on closing windows after the driver has returned, until ui is done or the
// time is up.
void RunModal(const std::function<void()>& ui, const std::function<void(DWORD uiThread)>& driver,
              std::chrono::milliseconds closeBound) {
    const DWORD uiThread = ::GetCurrentThreadId();
    std::atomic<bool> uiDone{false};
    std::thread user([&] {
        // An exception that left the thread's function would end the whole program, so it becomes
        // a test failure and the closing below still happens.
        try {
            driver(uiThread);
        } catch (...) {
            ADD_FAILURE() << "the driver of the window threw";
        }
        // Whatever the driver left open is closed, the innermost window first.
        // Past the bound the quit messages end it; a thread that no longer pumps messages
        // cannot be helped.
        ModalBound bound(uiThread, closeBound, "a window left open by the driver");
        // Later than the bound by ten seconds, which gives its quit messages time to work. With a
        // closeBound of 5 s they start after 5 s and the loop gives up after 15 s.
        const auto giveUp = std::chrono::steady_clock::now() + closeBound + 10s;
        while (!uiDone && std::chrono::steady_clock::now() < giveUp) {
            ::EnumThreadWindows(uiThread, CloseVisible, 0);
            // Returns as soon as ui is done, otherwise after 100 ms, and then the close messages
            // are posted again. The repeat reaches windows that appeared or became visible since
            // the last round.
            TestSupport::WaitFor([&] { return uiDone.load(); }, 100ms);
        }
    });
    ui();
    // Must be set before the join, since the driver thread's closing loop waits for it.
    uiDone = true;
    user.join();
    // After the join the driver thread's bound is gone, so the quit messages it caused are already
    // in the queue and can be removed here.
    DrainQuit();
}

void Environment::SetUp() {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof(controls);
    controls.dwICC = 0xFFFF;
    ::InitCommonControlsEx(&controls);
}

// Pumps before it tests, so even a zero timeout handles the waiting messages once. The timeout is
// looked at between rounds, so a handler that runs long can delay the return beyond it.
bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        PumpPending();
        if (condition()) {
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            // A last test, because another thread may have changed the outcome since the one
            // above.
            return condition();
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // Wake for the next message, or look again after a short while for conditions
        // that another thread changes.
        ::MsgWaitForMultipleObjectsEx(0, nullptr,
                                      static_cast<DWORD>(std::min<long long>(left.count(), 10)),
                                      QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

// A message dispatched here may open a modal loop (a box, a menu): bounded.
constexpr auto kModalBound = 20s;

void PumpPending() {
    // Covers the whole loop, not a single message: the 20 seconds count from here until the queue
    // is empty.
    ModalBound bound(::GetCurrentThreadId(), kModalBound, "a window opened while pumping");
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        // The quit message is put back for the loop that encloses this call. Returning at once
        // matters, because going on would fetch the same quit message again without end.
        if (message.message == WM_QUIT) {
            ::PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

namespace {

struct VisibleWait {
    HWND window;
    std::function<void()> call;
    std::chrono::steady_clock::time_point deadline;
};

// Kept per thread because a timer without a window belongs to the thread that set it, and its
// callback runs there. No lock is needed for that reason.
thread_local std::vector<std::pair<UINT_PTR, VisibleWait>> t_visibleWaits;

// A timer without a window passes nothing but its id, so the wait is looked up by that id. The
// timer goes on ticking until the window shows or the deadline has passed.
void CALLBACK VisibleTick(HWND, UINT, UINT_PTR id, DWORD) noexcept {
    for (auto it = t_visibleWaits.begin(); it != t_visibleWaits.end(); ++it) {
        if (it->first != id) {
            continue;
        }
        const bool visible = ::IsWindowVisible(it->second.window) != 0;
        const bool late = std::chrono::steady_clock::now() > it->second.deadline;
        if (!visible && !late) {
            return;
        }
        ::KillTimer(nullptr, id);
        // The wait is moved out and erased before the call runs. The call may open a modal loop in
        // which other ticks run or new waits are added, and both change the vector and would leave
        // the iterator invalid.
        VisibleWait wait = std::move(it->second);
        t_visibleWaits.erase(it);
        try {
            if (visible) {
                wait.call();
            } else {
                ADD_FAILURE() << "the window did not show in time";
            }
        } catch (...) {
            ADD_FAILURE() << "the call for a visible window threw";
        }
        // The iterator is no longer usable after the erase, so the loop must not go on.
        return;
    }
}

} // namespace

// Returns at once; the call comes later, on this same thread, from its message loop. A thread that
// stops pumping gets neither the call nor the failure for lateness.
void WhenVisible(HWND window, std::function<void()> call, std::chrono::milliseconds timeout) {
    // Without a window the system picks the timer's id and returns it, which keeps several waits
    // apart.
    const UINT_PTR id = ::SetTimer(nullptr, 0, 10, VisibleTick);
    t_visibleWaits.emplace_back(
        id, VisibleWait{window, std::move(call), std::chrono::steady_clock::now() + timeout});
}

std::wstring ScreenshotFolder() {
    std::wstring bin = TestSupport::ModuleDir(); // <build>\bin\ .
    std::wstring build = bin.substr(0, bin.find_last_of(L'\\', bin.size() - 2) + 1);
    std::wstring folder = build + L"screenshots\\";
    ::CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

// Redraws the window, then copies its pixels into a bitmap whose memory can be read directly. An
// image without pixels is the result when the window has no area or the copy fails, and WritePng
// turns that down.
Image Capture(HWND window, bool withFrame) {
    Image image;
    ::RedrawWindow(window, nullptr, nullptr,
                   RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    // Handles messages still waiting on the calling thread, so that painting they cause is done
    // before the copy.
    PumpPending();
    RECT rect{};
    if (withFrame) {
        ::GetWindowRect(window, &rect);
    } else {
        ::GetClientRect(window, &rect);
    }
    image.width = rect.right - rect.left;
    image.height = rect.bottom - rect.top;
    if (image.width <= 0 || image.height <= 0) {
        return {};
    }
    HDC source = withFrame ? ::GetWindowDC(window) : ::GetDC(window);
    Tavrix::unique_hdc memory(::CreateCompatibleDC(source));
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = image.width;
    info.bmiHeader.biHeight = -image.height; // top-down
    info.bmiHeader.biPlanes = 1;
    // At 32 bits a row needs no padding, so the rows lie end to end and one memcpy below takes the
    // whole picture.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    Tavrix::unique_hbitmap bitmap(
        ::CreateDIBSection(source, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    {
        Tavrix::select_object_guard select(memory.get(), bitmap.get());
        const BOOL copied = ::BitBlt(memory.get(), 0, 0, image.width, image.height, source, 0, 0,
                                     SRCCOPY | CAPTUREBLT);
        ::GdiFlush();
        // GDI may batch its calls, so the flush above has to come before the bitmap's memory is
        // read.
        if (copied && bits != nullptr) {
            image.pixels.resize(static_cast<size_t>(image.width) * image.height);
            std::memcpy(image.pixels.data(), bits, image.pixels.size() * 4);
            for (auto& p : image.pixels) {
                // Clears the unused top byte, which leaves 0x00RRGGBB, the layout from which
                // WritePng takes its colour bytes.
                p &= 0x00FFFFFF;
            }
        } else {
            image = {};
        }
    }
    ::ReleaseDC(window, source);
    return image;
}

namespace {

// The length counts the data alone, while the checksum covers the type and the data. For the 13
// bytes of the header chunk the length is written as 00 00 00 0D.
void PutChunk(std::string& out, const char* type, const std::string& data) {
    auto be32 = [&](std::uint32_t v) {
        out += static_cast<char>(v >> 24);
        out += static_cast<char>(v >> 16);
        out += static_cast<char>(v >> 8);
        out += static_cast<char>(v);
    };
    be32(static_cast<std::uint32_t>(data.size()));
    std::string body(type, 4);
    body += data;
    out += body;
    be32(static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// Names of parameterised tests contain slashes, which would be read as folders: Sizes/Box.Draws/0
// becomes Sizes_Box.Draws_0.
std::string Sanitised(std::string name) {
    for (char& c : name) {
        if (c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
            c == '>' || c == '|') {
            c = '_';
        }
    }
    return name;
}

} // namespace

bool WritePng(const Image& image, const std::wstring& path) {
    if (image.width <= 0 || image.height <= 0) {
        return false;
    }
    // One filter byte and three colour bytes per pixel for each row, so an image of 2 by 2 pixels
    // takes 2 * (1 + 6) = 14 bytes.
    std::string raw;
    raw.reserve(static_cast<size_t>(image.width * 3 + 1) * image.height);
    for (int y = 0; y < image.height; ++y) {
        raw += '\0'; // filter: none
        for (int x = 0; x < image.width; ++x) {
            const std::uint32_t p = image.at(x, y);
            raw += static_cast<char>((p >> 16) & 0xFF);
            raw += static_cast<char>((p >> 8) & 0xFF);
            raw += static_cast<char>(p & 0xFF);
        }
    }
    // Starts as the upper limit for the packed data; compress2 replaces it with the real size, to
    // which the string is then cut.
    uLongf packedSize = ::compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    if (::compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                    reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                    6) != Z_OK) {
        return false;
    }
    packed.resize(packedSize);

    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    for (std::uint32_t v :
         {static_cast<std::uint32_t>(image.width), static_cast<std::uint32_t>(image.height)}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            header += static_cast<char>((v >> shift) & 0xFF);
        }
    }
    // The length is given because the text holds zero bytes, at the first of which the string
    // would otherwise end.
    header += std::string("\x08\x02\x00\x00\x00", 5); // 8-bit RGB
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", packed);
    PutChunk(png, "IEND", {});

    FILE* file = _wfopen(path.c_str(), L"wb");
    if (file == nullptr) {
        return false;
    }
    const bool ok = std::fwrite(png.data(), 1, png.size(), file) == png.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // too, as buffered data may fail to reach the disk only then.
    return std::fclose(file) == 0 && ok;
}

// The file is named after the running test, with the state as a suffix, so a second picture with
// the same state replaces the first. Nothing is returned when the capture or the writing failed.
std::optional<std::wstring> Screenshot(HWND window, const std::string& state) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name()
                                       : std::string("screenshot");
    if (!state.empty()) {
        name += "-" + state;
    }
    const std::string file = Sanitised(name);
    // Widens the name character by character, which is right for ASCII test names and states.
    const std::wstring path = ScreenshotFolder() + std::wstring(file.begin(), file.end()) + L".png";
    if (!WritePng(Capture(window, true), path)) {
        return std::nullopt;
    }
    return path;
}

// The click is sent, so this returns after its handler has, including a modal window the handler
// opens. The bound is set on the dialog's thread, because that is where such a window would run
// its loop.
void Click(HWND dialog, int id) {
    ModalBound bound(::GetWindowThreadProcessId(dialog, nullptr), kModalBound,
                     "a window opened by a click on control " + std::to_string(id));
    ::SendMessageW(::GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

// Sends the command to the dialog directly instead of through the button, so it also works for an
// id that has no control. The handle passed along is then null.
void Command(HWND dialog, int id) {
    ModalBound bound(::GetWindowThreadProcessId(dialog, nullptr), kModalBound,
                     "a window opened by command " + std::to_string(id));
    ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(dialog, id)));
}

void SetWindowSize(HWND window, int width, int height) {
    ::SetWindowPos(window, nullptr, 0, 0, width, height,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    PumpPending();
}

// Without a position the zeros are ignored through SWP_NOMOVE and the window stays where it is.
void ShowOnTop(HWND window, std::optional<POINT> topLeft) {
    ::SetWindowPos(window, HWND_TOPMOST, topLeft ? topLeft->x : 0, topLeft ? topLeft->y : 0, 0, 0,
                   (topLeft ? 0 : SWP_NOMOVE) | SWP_NOSIZE);
    ::ShowWindow(window, SW_SHOW);
    PumpPending();
}

RECT ChildRect(HWND dialog, int id) {
    RECT rect{};
    HWND child = ::GetDlgItem(dialog, id);
    ::GetWindowRect(child, &rect);
    ::MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

std::wstring Text(HWND window) {
    wchar_t buffer[4096] = {};
    const int n = ::GetWindowTextW(window, buffer, 4096);
    return std::wstring(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

// Builds the block a file drop carries: a DROPFILES header, then the paths, each ended by a zero,
// and one more zero for the end of the list. The paths a and bc take 6 characters, so 20 + 12 = 32
// bytes. The block is not freed here; it passes to the caller.
HDROP MakeDrop(const std::vector<std::wstring>& paths, POINT point) {
    std::wstring names;
    for (const auto& path : paths) {
        names += path;
        names += L'\0';
    }
    names += L'\0';
    const size_t bytes = sizeof(DROPFILES) + names.size() * sizeof(wchar_t);
    HGLOBAL memory = ::GlobalAlloc(GHND, bytes);
    if (memory == nullptr) {
        return nullptr;
    }
    auto* drop = static_cast<DROPFILES*>(::GlobalLock(memory));
    // Offset from the start of the block to the first path, which follows the header directly.
    drop->pFiles = sizeof(DROPFILES);
    drop->pt = point;
    drop->fNC = FALSE;
    drop->fWide = TRUE;
    std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), names.data(),
                names.size() * sizeof(wchar_t));
    ::GlobalUnlock(memory);
    return static_cast<HDROP>(memory);
}

std::wstring ItemText(HWND dialog, int id) {
    return Text(::GetDlgItem(dialog, id));
}

// ---------------------------------------------------------------- AutoAnswer

namespace {

// A hook or timer callback gets no pointer of ours, so both find their object here. It is per
// thread, as the hook is, and the newest AutoAnswer of a thread takes the place.
thread_local AutoAnswer* t_answer = nullptr;

// Which system module made a dialog: its dialog procedure lives there.
std::wstring DialogModule(HWND dialog) {
    const auto proc = ::GetWindowLongPtrW(dialog, DWLP_DLGPROC);
    HMODULE module = nullptr;
    // The procedure's address is given in place of a module name. The reference count is left
    // alone, so there is nothing to release afterwards.
    if (proc == 0 || !::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                           reinterpret_cast<LPCWSTR>(proc), &module)) {
        return {};
    }
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(module, path, MAX_PATH);
    std::wstring name(path);
    name = name.substr(name.find_last_of(L'\\') + 1);
    for (auto& c : name) {
        c = static_cast<wchar_t>(::towlower(c));
    }
    return name;
}

bool IsDialogClass(HWND window) {
    wchar_t name[32] = {};
    ::GetClassNameW(window, name, 32);
    return std::wcscmp(name, L"#32770") == 0;
}

// The system's icons are shared, so loading one again gives the same handle and comparing handles
// is enough. Zero stands for no icon or an unknown one.
UINT IconKind(HICON icon) {
    struct Known {
        LPCWSTR id;
        UINT kind;
    };
    const Known known[] = {{IDI_HAND, MB_ICONERROR},
                           {IDI_QUESTION, MB_ICONQUESTION},
                           {IDI_EXCLAMATION, MB_ICONWARNING},
                           {IDI_ASTERISK, MB_ICONINFORMATION}};
    for (const auto& k : known) {
        if (icon != nullptr && icon == ::LoadIconW(nullptr, k.id)) {
            return k.kind;
        }
    }
    return 0;
}

} // namespace

AutoAnswer::AutoAnswer() : thread_(::GetCurrentThreadId()) {
    t_answer = this;
    hook_ = ::SetWindowsHookExW(WH_CBT, HookProc, nullptr, thread_);
}

AutoAnswer::~AutoAnswer() {
    if (hook_ != nullptr) {
        ::UnhookWindowsHookEx(hook_);
    }
    // Clears the pointer only when it is still this object's. A timer that fires later then finds
    // null and does nothing.
    if (t_answer == this) {
        t_answer = nullptr;
    }
}

void AutoAnswer::PressOnMessageBoxes(int button) {
    std::lock_guard lock(mutex_);
    button_ = button;
}

void AutoAnswer::AnswerFileDialogs(std::optional<std::wstring> path) {
    std::lock_guard lock(mutex_);
    filePath_ = std::move(path);
}

void AutoAnswer::ScreenshotBoxes(std::string state) {
    std::lock_guard lock(mutex_);
    screenshotState_ = std::move(state);
}

std::vector<AutoAnswer::Seen> AutoAnswer::seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

// Pumps while it waits, so it belongs on the thread that made this object: the answers are given
// by timers on that thread.
bool AutoAnswer::WaitForAnswers(size_t count, std::chrono::milliseconds timeout) {
    return PumpUntil([&] { return seen().size() >= count; }, timeout);
}

LRESULT CALLBACK AutoAnswer::HookProc(int code, WPARAM wparam, LPARAM lparam) noexcept {
    AutoAnswer* self = t_answer;
    if (self != nullptr && code == HCBT_ACTIVATE) {
        HWND window = reinterpret_cast<HWND>(wparam);
        if (IsDialogClass(window)) {
            const std::wstring module = DialogModule(window);
            // A dialog whose procedure lives in the program itself is left alone, so the windows
            // under test are not answered by mistake.
            if (module == L"user32.dll" || module == L"comdlg32.dll") {
                try {
                    std::lock_guard lock(self->mutex_);
                    self->pending_.push_back(window);
                } catch (...) {
                }
                // Answer from the box's own modal loop, once it is fully set up.
                ::SetTimer(nullptr, 0, 0, TimerProc);
            }
        }
    }
    return ::CallNextHookEx(nullptr, code, wparam, lparam);
}

// Runs in whichever message loop is active on the thread, normally that of the box itself. The
// timer is meant to fire once and is therefore stopped first.
void CALLBACK AutoAnswer::TimerProc(HWND, UINT, UINT_PTR id, DWORD) noexcept {
    ::KillTimer(nullptr, id);
    AutoAnswer* self = t_answer;
    if (self == nullptr) {
        return;
    }
    std::vector<HWND> boxes;
    {
        std::lock_guard lock(self->mutex_);
        // The list is taken out and the lock released before answering, because Answer takes the
        // same mutex and may pump messages while it makes a screenshot.
        boxes.swap(self->pending_);
    }
    for (HWND box : boxes) {
        // The box may have closed between its activation and this tick.
        if (::IsWindow(box)) {
            try {
                self->Answer(box);
            } catch (...) {
            }
        }
    }
}

// Reads the box's contents first, then posts the reply, so the box closes after this has returned
// to its loop. The settings are copied under the lock, and the lock is not held while messages are
// sent to the box.
void AutoAnswer::Answer(HWND box) {
    Seen seen;
    seen.caption = Text(box);
    seen.owner = ::GetWindow(box, GW_OWNER);
    seen.fileDialog = DialogModule(box) == L"comdlg32.dll";
    for (HWND child = ::GetWindow(box, GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT)) {
        wchar_t cls[32] = {};
        ::GetClassNameW(child, cls, 32);
        const LONG_PTR style = ::GetWindowLongPtrW(child, GWL_STYLE);
        if (_wcsicmp(cls, L"Button") == 0 && (style & WS_VISIBLE) != 0) {
            seen.buttons.push_back(::GetDlgCtrlID(child));
        } else if (_wcsicmp(cls, L"Static") == 0) {
            if ((style & SS_TYPEMASK) == SS_ICON) {
                seen.icon =
                    IconKind(reinterpret_cast<HICON>(::SendMessageW(child, STM_GETICON, 0, 0)));
            } else if (seen.text.empty()) {
                seen.text = Text(child);
            }
        }
    }
    int button = IDOK;
    std::optional<std::wstring> path;
    std::string state;
    {
        std::lock_guard lock(mutex_);
        button = button_;
        path = filePath_;
        state = screenshotState_;
    }
    if (!state.empty()) {
        size_t number = 0;
        {
            std::lock_guard lock(mutex_);
            // Numbers the pictures by boxes answered so far: with the state ask, the third box
            // gives ask3.
            number = seen_.size() + 1;
        }
        Screenshot(box, state + std::to_string(number));
    }
    if (seen.fileDialog) {
        wchar_t folder[MAX_PATH * 2] = {};
        if (::SendMessageW(box, CDM_GETFOLDERPATH, MAX_PATH * 2, reinterpret_cast<LPARAM>(folder)) >
            0) {
            seen.folder = folder;
        }
        // A path is typed into the name field and confirmed; without one the dialog is cancelled.
        if (path) {
            // The name field of the explorer-style dialog (a combo box with an edit, or
            // an edit in older templates).
            HWND field = ::GetDlgItem(box, 0x47C);
            if (field == nullptr) {
                field = ::GetDlgItem(box, 0x480);
            }
            ::SetWindowTextW(field, path->c_str());
            ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                           reinterpret_cast<LPARAM>(::GetDlgItem(box, IDOK)));
        } else {
            ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                           reinterpret_cast<LPARAM>(::GetDlgItem(box, IDCANCEL)));
        }
    } else {
        bool present = false;
        for (int b : seen.buttons) {
            present = present || b == button;
        }
        // A button the box does not have is replaced by its first visible one. With IDOK wanted, a
        // box of Yes and No has the ids 6 and 7, so Yes is pressed.
        if (!present && !seen.buttons.empty()) {
            button = seen.buttons.front();
        }
        ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                       reinterpret_cast<LPARAM>(::GetDlgItem(box, button)));
    }
    std::lock_guard lock(mutex_);
    // Recorded last, so a box that WaitForAnswers counts has already had its reply posted.
    seen_.push_back(std::move(seen));
}

} // namespace WindowTest
