// The program's standard output and standard error as text streams. A console gets
// UTF-16 through WriteConsoleW, so every character shows whatever the code page; a
// file or a pipe gets UTF-8. Writes from different threads never interleave.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>
#include <string_view>

// UTF-8 of UTF-16 text; an unpaired surrogate becomes U+FFFD.
std::string ToUtf8(std::wstring_view text);
// UTF-16 of UTF-8 text; an invalid sequence becomes U+FFFD.
std::wstring FromUtf8(std::string_view bytes);
// Writes every byte to a file or pipe; false when a write failed.
bool WriteAllBytes(HANDLE handle, const std::string& bytes) noexcept;

class ConsoleStream {
public:
    explicit ConsoleStream(DWORD standardHandle) noexcept;
    ConsoleStream(const ConsoleStream&) = delete;
    ConsoleStream& operator=(const ConsoleStream&) = delete;

    bool IsConsole() const noexcept { return console_; }
    // Width of the console window in character cells; 0 when not a console.
    int Width() const noexcept;
    void Write(std::wstring_view text) noexcept;

private:
    HANDLE handle_; // borrowed from the process: never closed here
    bool console_;
    std::mutex mutex_;
};

// The process's two streams. They live until the very end of the program, after every
// other object with static lifetime that may still write a line.
namespace Console {
ConsoleStream& Out();
ConsoleStream& Err();
// "tavrix-scan: " and the message, made printable, as one line on standard error.
void Error(std::wstring_view message) noexcept;
} // namespace Console
