#include "DiagnosticLog.h"

#include "Console.h"

#include <iostream>

DiagnosticLog& DiagnosticLog::Instance() {
    static DiagnosticLog log;
    return log;
}

DiagnosticLog::DiagnosticLog() : previous_(std::wcout.rdbuf(this)) {
    // Touched now so that standard error is destroyed after this sink.
    Console::Err();
}

DiagnosticLog::~DiagnosticLog() {
    Emit();
    std::wcout.rdbuf(previous_);
}

DiagnosticLog::int_type DiagnosticLog::overflow(int_type unit) {
    if (traits_type::eq_int_type(unit, traits_type::eof())) {
        return traits_type::not_eof(unit);
    }
    pending_.push_back(traits_type::to_char_type(unit));
    if (pending_.back() == L'\n') {
        Emit();
    }
    return unit;
}

std::streamsize DiagnosticLog::xsputn(const wchar_t* units, std::streamsize count) {
    pending_.append(units, static_cast<std::size_t>(count));
    if (!pending_.empty() && pending_.back() == L'\n') {
        Emit();
    }
    return count;
}

int DiagnosticLog::sync() {
    Emit();
    return 0;
}

void DiagnosticLog::Emit() {
    if (shown_) {
        Console::Err().Write(pending_);
    }
    pending_.clear();
}
