#include "Log.h"

#include <atomic>
#include <iostream>
#include <mutex>
#include <string>

namespace Tavrix {
namespace {

std::mutex& LogMutex() {
    static std::mutex mutex;
    return mutex;
}

std::atomic<LogSink>& Sink() {
    static std::atomic<LogSink> sink{nullptr};
    return sink;
}

void WriteLine(LogLevel level, std::wstring_view message) noexcept {
    try {
        if (const LogSink sink = Sink().load()) {
            const std::wstring text(message);
            sink(level, text.c_str());
            return;
        }
        const std::wstring_view prefix = level == LogLevel::Warn ? L"[WARN] " : L"[DEBUG] ";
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

void LogDebug(std::wstring_view message) noexcept {
    WriteLine(LogLevel::Debug, message);
}

void LogWarn(std::wstring_view message) noexcept {
    WriteLine(LogLevel::Warn, message);
}

void Log(LogLevel level, std::wstring_view message) noexcept {
    WriteLine(level, message);
}

void SetLogSink(LogSink sink) noexcept {
    Sink().store(sink);
}

} // namespace Tavrix
