// Drives the windows of one thread from a second thread, as a user would: the window
// runs modally on the test's own thread while a driver clicks, reads and takes
// screenshots through the windows' messages. Every wait is bounded.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace ScanWindows {

using namespace std::chrono_literals;

// Runs `ui` (which shows a modal window and returns when it closed) on this thread and
// `driver` on a second thread, given this thread's id. When the driver has returned,
// every window still open on this thread is closed, so `ui` always returns: a window
// that does not close within seconds fails the test (WindowTest::RunModal).
void RunWithDriver(const std::function<void()>& ui,
                   const std::function<void(DWORD uiThread)>& driver);

// The visible top-level dialog of `thread` that holds a control with `childId`; null
// when there is none.
HWND FindDialog(DWORD thread, int childId);
// The same, waited for.
HWND WaitForDialog(DWORD thread, int childId, std::chrono::milliseconds timeout = 20s);
// Waits until the dialog is no longer visible (closed or hidden).
bool WaitGone(HWND dialog, std::chrono::milliseconds timeout = 20s);

bool WaitForText(HWND dialog, int id, const std::wstring& text,
                 std::chrono::milliseconds timeout = 20s);

// Rows of a list view, each as its columns' texts.
std::vector<std::vector<std::wstring>> ListRows(HWND dialog, int listId, int columns);
bool ListCheck(HWND dialog, int listId, int row);
void SetListCheck(HWND dialog, int listId, int row, bool checked);
// Headings of a list view's columns.
std::vector<std::wstring> ListHeadings(HWND dialog, int listId, int columns);

// The close box: WM_SYSCOMMAND with SC_CLOSE, posted.
void PressCloseBox(HWND window);
// A click that the driver does not wait for (its handler may block the window's thread).
void PostClick(HWND dialog, int id);

} // namespace ScanWindows
