#include "CallLog.h"

namespace TestEngine {

void CallLog::Open(const std::wstring& path) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (file_ != INVALID_HANDLE_VALUE) {
        CloseHandle(file_);
    }
    file_ = CreateFileW(path.c_str(), FILE_APPEND_DATA,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void CallLog::Close() noexcept {
    std::lock_guard<std::mutex> guard(mutex_);
    if (file_ != INVALID_HANDLE_VALUE) {
        CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
    }
}

void CallLog::Write(std::string_view line) noexcept {
    try {
        std::string text(line);
        text.push_back('\n');
        std::lock_guard<std::mutex> guard(mutex_);
        if (file_ != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            WriteFile(file_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        }
    } catch (...) {
        // A lost log line must not fail the engine call.
    }
}

} // namespace TestEngine
