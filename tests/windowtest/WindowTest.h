// Support for tests of real windows on the virtual display.
//
//   PumpUntil(condition, timeout)   pumps this thread's messages until condition holds
//                                   or the timeout passes (never a fixed sleep)
//   Screenshot(window, state)       writes <build>/screenshots/<Suite>.<Test>[-state].png
//   AutoAnswer                      answers message boxes and save dialogs that open on
//                                   this thread while it lives, and records them
//   Click / Command / SetWindowSize / ChildRect ...  small drivers of a dialog
//   ModalBound / RunModal           every modal loop a test runs ends within a bound:
//                                   a window that never closes fails the test within
//                                   seconds instead of hanging the test program
//
// A test creates its dialog from the real template (modeless, or modal from a posted
// call or timer), drives it, reads it back and takes a screenshot of every state.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>
#include <shellapi.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace WindowTest {

using namespace std::chrono_literals;

// While it lives, the modal loops of `thread` (a dialog's, a message box's, a menu's) may
// run for `bound`; past it, WM_QUIT is posted to that thread until the bound goes (each
// modal loop ends on it), and the test fails naming `what`. On its own thread it takes the
// quit message out of the queue again when it goes.
class ModalBound {
public:
    ModalBound(DWORD thread, std::chrono::milliseconds bound, std::string what);
    ModalBound(const ModalBound&) = delete;
    ModalBound& operator=(const ModalBound&) = delete;
    ~ModalBound();

private:
    unsigned long id_;
    DWORD thread_;
};

// Runs `ui` (which shows a modal window and returns when it closed) on this thread and
// `driver` on a second thread, given this thread's id. When the driver has returned,
// every window still open on this thread is closed (WM_CLOSE, the innermost first); a
// window still open after `closeBound` is ended through ModalBound, and the test fails.
void RunModal(const std::function<void()>& ui, const std::function<void(DWORD uiThread)>& driver,
              std::chrono::milliseconds closeBound = 15s);

// Registers the common controls before the first test. A test program of windows
// adds it once: testing::AddGlobalTestEnvironment(new WindowTest::Environment).
class Environment : public ::testing::Environment {
public:
    void SetUp() override;
};

// Pumps messages until condition() is true or timeout passes; its last answer.
bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s);
// Dispatches what is waiting now (paints, posted messages).
void PumpPending();
// Runs call on this thread once window is visible (a modal dialog shows itself when
// its loop first goes idle), from a timer; fails the test after timeout.
void WhenVisible(HWND window, std::function<void()> call, std::chrono::milliseconds timeout = 10s);

// Folder of the screenshots: <build>/screenshots\ (created on demand).
std::wstring ScreenshotFolder();
// Captures window (frame included, as drawn on the desktop) to a PNG named after the
// running test, with "-state" added when state is not empty. Returns the path, or
// nothing when the capture failed.
std::optional<std::wstring> Screenshot(HWND window, const std::string& state = {});

// A captured image: 32-bit pixels, top-down, 0x00RRGGBB.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};
// The window's pixels as drawn now (after pending paints), frame included when
// withFrame, else the client area.
Image Capture(HWND window, bool withFrame = true);
// Encodes an image as PNG (8-bit RGB) into a file.
bool WritePng(const Image& image, const std::wstring& path);

// Drivers.
void Click(HWND dialog, int id);   // BM_CLICK on the control: a real click
void Command(HWND dialog, int id); // WM_COMMAND BN_CLICKED from the control
void SetWindowSize(HWND window, int width, int height);
// Shows a window above all others (also those of tests running beside this one), so
// the pointer and the screen reach it; at topLeft when given (screen coordinates).
// Windows of the program centre themselves, so a test that moves the real pointer
// puts its window into a corner of the screen, away from the other tests' windows, and
// its test program takes the CTest lock tavrix-pointer.
void ShowOnTop(HWND window, std::optional<POINT> topLeft = std::nullopt);
// The rectangle of a child in its parent's client coordinates.
RECT ChildRect(HWND dialog, int id);
std::wstring Text(HWND window);
// A real drop handle naming paths (wide), as the shell hands to WM_DROPFILES; whoever
// handles the drop frees it with DragFinish.
HDROP MakeDrop(const std::vector<std::wstring>& paths, POINT point = {10, 10});
std::wstring ItemText(HWND dialog, int id);

// Answers dialogs that open on the thread that created it: message boxes with a
// button, save dialogs with a file name (or cancels them). Records what it saw.
// One at a time per thread.
class AutoAnswer {
public:
    struct Seen {
        std::wstring caption;
        std::wstring text;
        // The icon the box shows: MB_ICONERROR, MB_ICONQUESTION, MB_ICONWARNING,
        // MB_ICONINFORMATION, or 0.
        UINT icon = 0;
        HWND owner = nullptr;
        std::vector<int> buttons; // ids of its buttons, in child order
        bool fileDialog = false;
        std::wstring folder; // where a file dialog stood when it was answered
    };

    AutoAnswer();
    AutoAnswer(const AutoAnswer&) = delete;
    AutoAnswer& operator=(const AutoAnswer&) = delete;
    ~AutoAnswer();

    // The button pressed on every message box from now on (IDOK, IDYES, IDNO, ...).
    void PressOnMessageBoxes(int button);
    // Save dialogs from now on get this full path and OK; nothing: cancel.
    void AnswerFileDialogs(std::optional<std::wstring> path);
    // A screenshot of every answered box, named after the test plus state + count.
    void ScreenshotBoxes(std::string state);

    std::vector<Seen> seen() const;
    // Pumps until count boxes were answered.
    bool WaitForAnswers(size_t count, std::chrono::milliseconds timeout = 10s);

private:
    static LRESULT CALLBACK HookProc(int code, WPARAM wparam, LPARAM lparam) noexcept;
    static void CALLBACK TimerProc(HWND, UINT, UINT_PTR id, DWORD) noexcept;
    void Answer(HWND box);

    HHOOK hook_ = nullptr;
    DWORD thread_ = 0;
    int button_ = IDOK;
    std::optional<std::wstring> filePath_;
    std::string screenshotState_;
    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
    std::vector<HWND> pending_;
};

} // namespace WindowTest
