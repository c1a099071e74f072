// The engine's call log: one UTF-8 line per call, appended and visible at once, so a
// test can read it while the engine is still loaded.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>
#include <string_view>

namespace TestEngine {

class CallLog {
public:
    CallLog() = default;
    CallLog(const CallLog&) = delete;
    CallLog& operator=(const CallLog&) = delete;
    ~CallLog() { Close(); }

    void Open(const std::wstring& path);
    void Close() noexcept;
    void Write(std::string_view line) noexcept;

private:
    std::mutex mutex_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
};

} // namespace TestEngine
