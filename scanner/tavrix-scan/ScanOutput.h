// Where a scan's report goes: standard output as text or JSON lines, shortened by
// --quiet and --no-summary, and the whole text report appended to a log file. Used by
// the main thread only.
#pragma once

#include "Console.h"
#include "Handles.h"
#include "ScanReport.h"

#include <string>
#include <string_view>
#include <vector>

struct ScanOutputOptions {
    bool quiet = false;     // only threats, files not scanned and errors
    bool noSummary = false; // no summary
    bool json = false;      // JSON lines on standard output
};

class ScanOutput {
public:
    explicit ScanOutput(const ScanOutputOptions& options) noexcept : options_(options) {}
    ScanOutput(const ScanOutput&) = delete;
    ScanOutput& operator=(const ScanOutput&) = delete;

    // Opens `path` for appending (created when missing) and writes the run's first line.
    // False, with the reason on standard error, when it cannot be opened.
    bool OpenLog(const std::wstring& path);
    // Whether a progress display belongs on standard error.
    bool ShowsProgress() const noexcept { return !options_.quiet; }

    // The engine's lines; `skipped` base lines that could not be read add a line of
    // their own when there are any.
    void Engine(std::uint32_t version, std::uint32_t records, std::uint32_t skipped);
    void Threats(const std::vector<ThreatLine>& threats);
    // On standard error whatever the options, and as JSON lines on standard output.
    void NotScanned(const std::vector<NotScannedLine>& lines);
    // An error of the run, on standard error and in the log.
    void Error(std::wstring_view message);
    // A named target that is not there: an error, and a not-scanned object with --json.
    void MissingTarget(const std::wstring& path);
    // Whether the log stopped taking lines during the run.
    bool LogFailed() const noexcept { return logFailed_; }
    void Summary(const ScanSummary& summary);

private:
    void ToLog(std::wstring_view text);

    ScanOutputOptions options_;
    Tavrix::unique_hfile log_;
    std::wstring logPath_;
    bool logFailed_ = false;
};
