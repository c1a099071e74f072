// Receives the system debug output (OutputDebugStringA) of this process while it
// lives, through the shared buffer that debug viewers use.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace HRulesTest {

class DebugMonitor {
public:
    DebugMonitor();
    DebugMonitor(const DebugMonitor&) = delete;
    DebugMonitor& operator=(const DebugMonitor&) = delete;
    ~DebugMonitor();

    // Lines of this process written so far, in order. Waits (bounded) until every
    // line written before the call has arrived.
    std::vector<std::string> Lines();
    void Clear();

private:
    void Receive();
    bool Received(const std::string& line);

    HANDLE mutex_ = nullptr;
    HANDLE mapping_ = nullptr;
    HANDLE bufferReady_ = nullptr;
    HANDLE dataReady_ = nullptr;
    HANDLE stop_ = nullptr;
    const char* view_ = nullptr;
    std::mutex linesLock_;
    std::vector<std::string> lines_;
    std::thread receiver_;
};

} // namespace HRulesTest
