#include "Log.h"

#include <iostream>
#include <mutex>
#include <string>

namespace Tavrix {
namespace {

std::mutex& LogMutex() {
    static std::mutex mutex;
    return mutex;
}

void WriteLine(std::wstring_view prefix, std::wstring_view message) noexcept {
    try {
        std::wstring line;
        line.reserve(prefix.size() + message.size() + 1);
        line.append(prefix).append(message).push_back(L'\n');
        std::lock_guard<std::mutex> guard(LogMutex());
        std::wcout.write(line.data(), static_cast<std::streamsize>(line.size()));
        // A character the stream cannot convert must not silence every later line.
        if (!std::wcout) {
            std::wcout.clear();
        }
    } catch (...) {
        // Logging never fails its caller.
    }
}

} // namespace

void LogDebug(std::wstring_view message) noexcept { WriteLine(L"[DEBUG] ", message); }

void LogWarn(std::wstring_view message) noexcept { WriteLine(L"[WARN] ", message); }

} // namespace Tavrix
