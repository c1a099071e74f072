#include "Console.h"

#include "PrintableText.h"

#include <algorithm>
#include <string>

namespace {

// WriteConsoleW and WriteFile take a 32-bit count; large texts go in slices.
constexpr std::size_t kSliceUnits = 16384;

bool IsConsoleHandle(HANDLE handle) noexcept {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

} // namespace

std::string ToUtf8(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    const int units = static_cast<int>(text.size());
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), units, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), units, bytes.data(), size, nullptr, nullptr);
    return bytes;
}

std::wstring FromUtf8(std::string_view bytes) {
    if (bytes.empty()) {
        return {};
    }
    const int size = static_cast<int>(bytes.size());
    const int units = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), size, nullptr, 0);
    std::wstring text(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), size, text.data(), units);
    return text;
}

bool WriteAllBytes(HANDLE handle, const std::string& bytes) noexcept {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min(bytes.size() - done, kSliceUnits));
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

namespace {

void WriteAllUnits(HANDLE handle, std::wstring_view text) noexcept {
    while (!text.empty()) {
        std::size_t units = std::min(text.size(), kSliceUnits);
        // A surrogate pair is never cut in two.
        if (units < text.size() && IS_HIGH_SURROGATE(text[units - 1])) {
            --units;
        }
        const DWORD chunk = static_cast<DWORD>(units);
        DWORD written = 0;
        if (!WriteConsoleW(handle, text.data(), chunk, &written, nullptr) || written == 0) {
            return;
        }
        text.remove_prefix(written);
    }
}

} // namespace

ConsoleStream::ConsoleStream(DWORD standardHandle) noexcept
    : handle_(GetStdHandle(standardHandle)), console_(IsConsoleHandle(handle_)) {}

int ConsoleStream::Width() const noexcept {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!console_ || !GetConsoleScreenBufferInfo(handle_, &info)) {
        return 0;
    }
    return info.srWindow.Right - info.srWindow.Left + 1;
}

void ConsoleStream::Write(std::wstring_view text) noexcept {
    if (handle_ == nullptr || handle_ == INVALID_HANDLE_VALUE || text.empty()) {
        return;
    }
    try {
        std::lock_guard<std::mutex> guard(mutex_);
        if (console_) {
            WriteAllUnits(handle_, text);
        } else {
            WriteAllBytes(handle_, ToUtf8(text));
        }
    } catch (...) {
        // Output that cannot be made (no memory for the conversion) is dropped.
    }
}

namespace Console {

ConsoleStream& Out() {
    static ConsoleStream stream(STD_OUTPUT_HANDLE);
    return stream;
}

ConsoleStream& Err() {
    static ConsoleStream stream(STD_ERROR_HANDLE);
    return stream;
}

void Error(std::wstring_view message) noexcept {
    try {
        Err().Write(L"tavrix-scan: " + Printable(message) + L"\n");
    } catch (...) {
        // Without memory for the line there is no way to tell.
    }
}

} // namespace Console
