// The texts a scan prints: one line per detection, one per object that could not be
// scanned, and the closing summary.
#pragma once

#include "ScanSignals.h"

#include <chrono>
#include <cstdint>
#include <string>

// One detection as the scan reported it, copied out of the scan thread's record.
struct ThreatLine {
    std::wstring path;
    std::wstring name;
    bool cured = false;
    bool quarantined = false;
};

// A file or folder of the scan that was not scanned.
struct NotScannedLine {
    std::wstring path;
    NotScannedReason reason = NotScannedReason::Unreadable;
};

struct ScanSummary {
    bool completed = false;
    std::int32_t checked = 0;
    std::int32_t found = 0;
    std::int32_t cured = 0;
    std::int32_t notScanned = 0;
    std::chrono::milliseconds elapsed{0};
};

// "Antivirus core: 1.2.3.4" and "Virus base: 12345 records", as the main window shows
// the loaded engine; two lines.
std::wstring FormatEngine(std::uint32_t version, std::uint32_t records);
// PATH, THREAT, "Cured" or "Skipped", "quarantined" or "not quarantined"; tab
// separated, with a line feed.
std::wstring FormatThreatLine(const ThreatLine& threat);
// PATH, tab, the reason in words; with a line feed.
std::wstring FormatNotScannedLine(const NotScannedLine& line);
// Several lines, the first "Scanning finished" or "Scan aborted...".
std::wstring FormatSummary(const ScanSummary& summary);
// Hours (not limited to a day), minutes and seconds: "1:02:05"; "0:00:00" below a second.
std::wstring FormatElapsed(std::chrono::milliseconds elapsed);
// Files per second over the elapsed time, truncated; 0 for no time.
std::int64_t FilesPerSecond(std::int32_t checked, std::chrono::milliseconds elapsed) noexcept;
