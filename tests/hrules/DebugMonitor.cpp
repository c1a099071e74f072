#include "DebugMonitor.h"

#include "TestSupport.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace HRulesTest {

namespace {

constexpr DWORD BufferBytes = 4096;

} // namespace

DebugMonitor::DebugMonitor() {
    mutex_ = CreateMutexW(nullptr, FALSE, L"DBWinMutex");
    mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, BufferBytes,
                                  L"DBWIN_BUFFER");
    bufferReady_ = CreateEventW(nullptr, FALSE, TRUE, L"DBWIN_BUFFER_READY");
    dataReady_ = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY");
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (mapping_ != nullptr) {
        view_ = static_cast<const char*>(MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, BufferBytes));
    }
    if (!mutex_ || !view_ || !bufferReady_ || !dataReady_ || !stop_) {
        throw std::runtime_error("cannot create the debug output buffer");
    }
    receiver_ = std::thread([this]() noexcept {
        try {
            Receive();
        } catch (...) {
        }
    });
}

DebugMonitor::~DebugMonitor() {
    SetEvent(stop_);
    receiver_.join();
    // A writer that is already waiting must not wait for a reader that is gone.
    SetEvent(bufferReady_);
    UnmapViewOfFile(view_);
    for (HANDLE handle : {dataReady_, bufferReady_, mapping_, mutex_, stop_}) {
        CloseHandle(handle);
    }
}

void DebugMonitor::Receive() {
    const HANDLE waits[] = {stop_, dataReady_};
    while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
        DWORD pid = 0;
        memcpy(&pid, view_, sizeof pid);
        if (pid == GetCurrentProcessId()) {
            const char* text = view_ + sizeof pid;
            const std::string line(text, strnlen(text, BufferBytes - sizeof pid));
            std::lock_guard<std::mutex> lock(linesLock_);
            lines_.push_back(line);
        }
        SetEvent(bufferReady_);
    }
}

bool DebugMonitor::Received(const std::string& line) {
    std::lock_guard<std::mutex> lock(linesLock_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
}

std::vector<std::string> DebugMonitor::Lines() {
    // Lines arrive in the order they were written: once a marker written now has
    // arrived, so has everything before it.
    static int markers = 0;
    const std::string marker = "debug-monitor-marker-" + std::to_string(++markers);
    OutputDebugStringA(marker.c_str());
    TestSupport::WaitFor([&] { return Received(marker); });
    std::lock_guard<std::mutex> lock(linesLock_);
    std::vector<std::string> lines;
    for (const std::string& line : lines_) {
        if (line.rfind("debug-monitor-marker-", 0) != 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

void DebugMonitor::Clear() {
    std::lock_guard<std::mutex> lock(linesLock_);
    lines_.clear();
}

} // namespace HRulesTest
