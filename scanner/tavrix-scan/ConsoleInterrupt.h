// Ctrl+C, Ctrl+Break and closing the console window as a request to stop. The system
// calls the console control handler on a thread of its own; the handler only sets an
// event, and the main thread, which waits on it, does the stopping.
#pragma once

#include "Handles.h"

#include <windows.h>

#include <atomic>

class ConsoleInterrupt {
public:
    // Installs the handler; one object at a time.
    ConsoleInterrupt();
    // Removes the handler and lets a pending close request end the process.
    ~ConsoleInterrupt();
    ConsoleInterrupt(const ConsoleInterrupt&) = delete;
    ConsoleInterrupt& operator=(const ConsoleInterrupt&) = delete;

    // Manual-reset event, set once a stop was requested.
    HANDLE Event() const noexcept { return requested_.get(); }
    bool Requested() const noexcept { return WaitForSingleObject(Event(), 0) == WAIT_OBJECT_0; }

private:
    static BOOL WINAPI Handler(DWORD type) noexcept;

    // How long a close, log-off or shutdown waits for the main thread to finish; the
    // system ends the process a little after 5 seconds anyway.
    static constexpr DWORD kCloseGraceMs = 4500;

    static std::atomic<ConsoleInterrupt*> active_;
    Tavrix::unique_handle requested_;
    Tavrix::unique_handle finished_;
};
