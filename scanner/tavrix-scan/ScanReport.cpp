#include "ScanReport.h"

#include "PrintableText.h"

#include <algorithm>
#include <cwchar>
#include <iterator>

std::wstring FormatEngine(std::uint32_t version, std::uint32_t records) {
    wchar_t text[128];
    std::swprintf(text, std::size(text), L"Antivirus core: %u.%u.%u.%u\nVirus base: %u records\n",
                  version >> 24, (version >> 16) & 0xFF, (version >> 8) & 0xFF, version & 0xFF,
                  records);
    return text;
}

std::wstring FormatThreatLine(const ThreatLine& threat) {
    std::wstring line;
    line.reserve(threat.path.size() + threat.name.size() + 32);
    line.append(Printable(threat.path)).append(L"\t").append(Printable(threat.name)).append(L"\t");
    line.append(threat.cured ? L"Cured" : L"Skipped").append(L"\t");
    line.append(threat.quarantined ? L"quarantined" : L"not quarantined").append(L"\n");
    return line;
}

std::wstring FormatNotScannedLine(const NotScannedLine& line) {
    const wchar_t* reason = L"";
    switch (line.reason) {
    case NotScannedReason::Unreadable:
        reason = L"Cannot open or read the file";
        break;
    case NotScannedReason::Incomplete:
        reason = L"Scan incomplete: a size limit or a stop ended it";
        break;
    case NotScannedReason::FolderNotListed:
        reason = L"Cannot list the folder";
        break;
    }
    return Printable(line.path) + L"\t" + reason + L"\n";
}

std::wstring FormatElapsed(std::chrono::milliseconds elapsed) {
    const long long seconds = std::max<long long>(0, elapsed.count() / 1000);
    wchar_t text[64];
    std::swprintf(text, std::size(text), L"%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
    return text;
}

std::int64_t FilesPerSecond(std::int32_t checked, std::chrono::milliseconds elapsed) noexcept {
    if (elapsed.count() <= 0 || checked <= 0) {
        return 0;
    }
    return static_cast<std::int64_t>(checked) * 1000 / elapsed.count();
}

std::wstring FormatSummary(const ScanSummary& summary) {
    std::wstring text = summary.completed ? L"Scanning finished\n" : L"Scan aborted...\n";
    text += L"Checked:  " + std::to_wstring(summary.checked) + L" files\n";
    text += L"Found:    " + std::to_wstring(summary.found) + L" threats\n";
    text += L"Cured:    " + std::to_wstring(summary.cured) + L" threats\n";
    text += L"Not scanned: " + std::to_wstring(summary.notScanned) + L" files\n";
    text += L"Elapsed:  " + FormatElapsed(summary.elapsed) + L"\n";
    text += L"Rate:     " + std::to_wstring(FilesPerSecond(summary.checked, summary.elapsed)) +
            L" files/sec\n";
    return text;
}
