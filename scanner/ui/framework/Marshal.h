// Running code on a window's thread, and draining a thread's message queue.
//
// SendToWindow(window, f) runs f on the thread that owns window and returns when it
// has run (SendMessageW); PostToWindow(window, f) queues f and returns at once
// (PostMessageW). Both answer false when f could not be delivered or when it threw:
// an exception never crosses to the window's thread or back. The window must be a
// CDialog (its dialog procedure runs the calls); calls still queued when the window
// is destroyed are dropped, not run.
//
// DrainMessages() takes and dispatches every message waiting in the calling thread's
// queue (PeekMessageW with removal until it answers 0, TranslateMessage,
// DispatchMessageW). A WM_QUIT is put back and ends the draining, so a quit request
// is never lost.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <utility>

namespace Ui {

// The registered message that carries a call; wparam says whether it was posted.
UINT MarshalledCallMessage() noexcept;

bool SendToWindow(HWND window, const std::function<void()>& call) noexcept;
bool PostToWindow(HWND window, std::function<void()> call) noexcept;

void DrainMessages() noexcept;

// Used by the dialog procedure: runs a marshalled call when message is one (result
// 1 when it ran without throwing) and returns true; false for every other message.
bool RunMarshalledCall(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) noexcept;
// Frees the posted calls still queued for window, without running them.
void DiscardMarshalledCalls(HWND window) noexcept;

} // namespace Ui
