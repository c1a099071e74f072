// The progress of a scan drawn in place on one console line: the percentage and the
// object being scanned. Silent when the stream is not a console. Used by one thread.
#pragma once

#include "Console.h"

#include <string>
#include <string_view>

class ProgressLine {
public:
    explicit ProgressLine(ConsoleStream& stream) noexcept : stream_(stream) {}
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;
    ~ProgressLine() { Clear(); }

    bool Active() const noexcept { return stream_.IsConsole(); }
    // percent below 0: not known yet.
    void Draw(int percent, std::wstring_view object);
    // Blanks the line, so that other output starts at its beginning.
    void Clear() noexcept;

private:
    ConsoleStream& stream_;
    std::wstring shown_;
};
