// Where the libraries' diagnostic log goes. They write it to the wide standard output
// stream, which here carries the results; so the stream is taken over: its lines go to
// standard error when asked for, and are dropped otherwise.
#pragma once

#include <streambuf>
#include <string>

class DiagnosticLog : public std::wstreambuf {
public:
    // The one sink of the program. Create it before any library object: it is then
    // destroyed after them and sees their last lines.
    static DiagnosticLog& Instance();

    // Lines go to standard error when shown is true; dropped otherwise (the default).
    void Show(bool shown) noexcept { shown_ = shown; }

    ~DiagnosticLog() override;
    DiagnosticLog(const DiagnosticLog&) = delete;
    DiagnosticLog& operator=(const DiagnosticLog&) = delete;

protected:
    int_type overflow(int_type unit) override;
    std::streamsize xsputn(const wchar_t* units, std::streamsize count) override;
    int sync() override;

private:
    DiagnosticLog();
    void Emit();

    std::wstreambuf* previous_;
    std::wstring pending_;
    bool shown_ = false;
};
