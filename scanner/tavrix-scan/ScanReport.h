// The texts a scan prints: one line per detection, one per object that could not be
// scanned, and the closing summary, as text or as JSON objects of one line each.
#pragma once

#include "ScanSignals.h"
#include "Threat.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What became of a detected file.
enum class ThreatStatus { Cured, Skipped, Deleted };

// One detection as the scan reported it, copied out of the scan thread's record.
struct ThreatLine {
    AvCore::Threat threat;
    bool cured = false;
    bool quarantined = false;
    bool deleted = false; // an untreated file deleted after the scan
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
    // Untreated files handled after the scan, each present when that was asked for:
    // files deleted, and files kept in the quarantine and left in place.
    std::optional<std::int32_t> deleted;
    std::optional<std::int32_t> quarantined;
    // Untreated files that could not be handled as asked (no copy could be kept, or the
    // delete failed); present with either of the two.
    std::optional<std::int32_t> failed;
};

// "1 file", "2 files": a count and its noun, singular for exactly one.
std::wstring Counted(std::int64_t count, std::wstring_view singular, std::wstring_view plural);

// "Antivirus core: 1.2.3.4" and "Virus base: 12345 records" ("1 record"), as the main
// window shows the loaded engine; two lines.
std::wstring FormatEngine(std::uint32_t version, std::uint32_t records);
// "Skipped:  3 base lines (unsupported or malformed)" with its line feed; empty for none.
std::wstring FormatSkippedLines(std::uint32_t skipped);
// "a.b.c.d" of an engine version.
std::wstring FormatCoreVersion(std::uint32_t version);
ThreatStatus StatusOf(const ThreatLine& threat) noexcept;
// PATH, THREAT, "Cured", "Skipped" or "Deleted", "quarantined" or "not quarantined", and
// the inner object when there is one; tab separated, with a line feed.
std::wstring FormatThreatLine(const ThreatLine& threat);
// The reason in words: "Cannot open or read the file" and the like.
const wchar_t* NotScannedReasonText(NotScannedReason reason) noexcept;
// PATH, tab, the reason in words; with a line feed.
std::wstring FormatNotScannedLine(const NotScannedLine& line);
// Several lines, the first "Scanning finished" or "Scan aborted...".
std::wstring FormatSummary(const ScanSummary& summary);
// Hours (not limited to a day), minutes and seconds: "1:02:05"; "0:00:00" below a second.
std::wstring FormatElapsed(std::chrono::milliseconds elapsed);
// Files per second over the elapsed time, truncated; 0 for no time.
std::int64_t FilesPerSecond(std::int32_t checked, std::chrono::milliseconds elapsed) noexcept;

// One JSON object and a line feed each:
//   {"type":"threat","path":...,"threat":...,"status":"Skipped","quarantined":false,
//    "object":... or null}
//   {"type":"summary","completed":true,"checked":9,...,"elapsed_ms":1234}
// (a count of untreated files handled is null when that was not asked for)
std::wstring JsonThreatLine(const ThreatLine& threat);
//   {"type":"not-scanned","path":...,"reason":...}
std::wstring JsonNotScannedLine(const NotScannedLine& line);
//   the same with a reason of the caller's words
std::wstring JsonNotScannedLine(std::wstring_view path, std::wstring_view reason);
std::wstring JsonSummary(const ScanSummary& summary);
// `text` as a JSON string literal, quotes included. Characters outside ASCII stay as
// they are (the output is UTF-8); quotes, backslashes and control characters are escaped.
std::wstring JsonString(std::wstring_view text);
