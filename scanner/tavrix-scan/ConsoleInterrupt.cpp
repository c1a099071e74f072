#include "ConsoleInterrupt.h"

#include <stdexcept>

std::atomic<ConsoleInterrupt*> ConsoleInterrupt::active_{nullptr};

ConsoleInterrupt::ConsoleInterrupt()
    : requested_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      finished_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (!requested_ || !finished_) {
        throw std::runtime_error("CreateEventW failed");
    }
    active_.store(this);
    // A process started in a new process group has Ctrl+C turned off; turn it back on.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(&ConsoleInterrupt::Handler, TRUE);
}

ConsoleInterrupt::~ConsoleInterrupt() {
    // A close request waiting in the handler may now let the process end.
    SetEvent(finished_.get());
    active_.store(nullptr);
    SetConsoleCtrlHandler(&ConsoleInterrupt::Handler, FALSE);
}

BOOL WINAPI ConsoleInterrupt::Handler(DWORD type) noexcept {
    ConsoleInterrupt* self = active_.load();
    if (self == nullptr) {
        return FALSE;
    }
    SetEvent(self->requested_.get());
    switch (type) {
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The process ends when this returns: give the main thread time to stop cleanly.
        WaitForSingleObject(self->finished_.get(), kCloseGraceMs);
        return TRUE;
    default:
        return TRUE;
    }
}
