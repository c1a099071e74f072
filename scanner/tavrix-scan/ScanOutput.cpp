#include "ScanOutput.h"

#include "PrintableText.h"

#include <cwchar>
#include <iterator>

namespace {

// "Scan started 2026-12-21 13:40:05", local time, as a log's separator between runs.
std::wstring StartLine() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    wchar_t text[64];
    std::swprintf(text, std::size(text), L"Scan started %04u-%02u-%02u %02u:%02u:%02u\n", now.wYear,
                  now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
    return text;
}

} // namespace

bool ScanOutput::OpenLog(const std::wstring& path) {
    log_.reset(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!log_) {
        Console::Error(L"cannot open the log file " + path + L" (error " +
                       std::to_wstring(GetLastError()) + L")");
        return false;
    }
    logPath_ = path;
    ToLog(StartLine());
    return true;
}

void ScanOutput::ToLog(std::wstring_view text) {
    if (log_ && !WriteAllBytes(log_.get(), ToUtf8(text))) {
        // One message for a log that stops taking lines (a full disk), then no more tries.
        log_.reset();
        logFailed_ = true;
        Console::Error(L"cannot write to the log file " + logPath_);
    }
}

void ScanOutput::Engine(std::uint32_t version, std::uint32_t records, std::uint32_t skipped) {
    const std::wstring text = FormatEngine(version, records) + FormatSkippedLines(skipped);
    if (!options_.quiet && !options_.json) {
        Console::Out().Write(text);
    }
    ToLog(text);
}

void ScanOutput::Threats(const std::vector<ThreatLine>& threats) {
    if (threats.empty()) {
        return;
    }
    std::wstring text;
    std::wstring json;
    for (const auto& threat : threats) {
        text += FormatThreatLine(threat);
        if (options_.json) {
            json += JsonThreatLine(threat);
        }
    }
    Console::Out().Write(options_.json ? json : text);
    ToLog(text);
}

void ScanOutput::NotScanned(const std::vector<NotScannedLine>& lines) {
    if (lines.empty()) {
        return;
    }
    std::wstring text;
    std::wstring json;
    for (const auto& line : lines) {
        text += FormatNotScannedLine(line);
        if (options_.json) {
            json += JsonNotScannedLine(line);
        }
    }
    Console::Err().Write(text);
    if (options_.json) {
        Console::Out().Write(json);
    }
    ToLog(text);
}

void ScanOutput::Error(std::wstring_view message) {
    Console::Error(message);
    if (log_) {
        ToLog(L"tavrix-scan: " + Printable(message) + L"\n");
    }
}

void ScanOutput::MissingTarget(const std::wstring& path) {
    Error(L"cannot find or read " + path);
    if (options_.json) {
        Console::Out().Write(JsonNotScannedLine(path, L"Cannot find the file or folder"));
    }
}

void ScanOutput::Summary(const ScanSummary& summary) {
    const std::wstring text = FormatSummary(summary);
    if (!options_.quiet && !options_.noSummary) {
        Console::Out().Write(options_.json ? JsonSummary(summary) : text);
    }
    ToLog(text);
}
