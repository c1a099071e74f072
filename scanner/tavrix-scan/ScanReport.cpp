#include "ScanReport.h"

#include "PrintableText.h"

#include <algorithm>
#include <cwchar>
#include <iterator>

namespace {

const wchar_t* StatusText(ThreatStatus status) noexcept {
    switch (status) {
    case ThreatStatus::Cured:
        return L"Cured";
    case ThreatStatus::Deleted:
        return L"Deleted";
    case ThreatStatus::Skipped:
        break;
    }
    return L"Skipped";
}

const wchar_t* JsonBool(bool value) noexcept {
    return value ? L"true" : L"false";
}

std::wstring JsonCount(const std::optional<std::int32_t>& count) {
    return count ? std::to_wstring(*count) : std::wstring(L"null");
}

} // namespace

std::wstring Counted(std::int64_t count, std::wstring_view singular, std::wstring_view plural) {
    return std::to_wstring(count) + L" " + std::wstring(count == 1 ? singular : plural);
}

std::wstring FormatCoreVersion(std::uint32_t version) {
    wchar_t text[64];
    std::swprintf(text, std::size(text), L"%u.%u.%u.%u", version >> 24, (version >> 16) & 0xFF,
                  (version >> 8) & 0xFF, version & 0xFF);
    return text;
}

std::wstring FormatEngine(std::uint32_t version, std::uint32_t records) {
    return L"Antivirus core: " + FormatCoreVersion(version) + L"\nVirus base: " +
           Counted(records, L"record", L"records") + L"\n";
}

std::wstring FormatSkippedLines(std::uint32_t skipped) {
    if (skipped == 0) {
        return {};
    }
    return L"Skipped:  " + Counted(skipped, L"base line", L"base lines") +
           L" (unsupported or malformed)\n";
}

ThreatStatus StatusOf(const ThreatLine& item) noexcept {
    return item.cured     ? ThreatStatus::Cured
           : item.deleted ? ThreatStatus::Deleted
                          : ThreatStatus::Skipped;
}

std::wstring FormatThreatLine(const ThreatLine& item) {
    std::wstring line;
    line.reserve(item.threat.path.size() + item.threat.name.size() +
                 item.threat.innerObject.size() + 32);
    line.append(Printable(item.threat.path))
        .append(L"\t")
        .append(Printable(item.threat.name))
        .append(L"\t");
    line.append(StatusText(StatusOf(item))).append(L"\t");
    line.append(item.quarantined ? L"quarantined" : L"not quarantined");
    if (!item.threat.innerObject.empty()) {
        line.append(L"\t").append(Printable(item.threat.innerObject));
    }
    line.append(L"\n");
    return line;
}

const wchar_t* NotScannedReasonText(NotScannedReason reason) noexcept {
    switch (reason) {
    case NotScannedReason::Unreadable:
        return L"Cannot open or read the file";
    case NotScannedReason::Incomplete:
        return L"Scan incomplete: a size limit or a stop ended it";
    case NotScannedReason::FolderNotListed:
        return L"Cannot list the folder";
    }
    return L"";
}

std::wstring FormatNotScannedLine(const NotScannedLine& line) {
    return Printable(line.path) + L"\t" + NotScannedReasonText(line.reason) + L"\n";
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
    text += L"Checked:  " + Counted(summary.checked, L"file", L"files") + L"\n";
    text += L"Found:    " + Counted(summary.found, L"threat", L"threats") + L"\n";
    text += L"Cured:    " + Counted(summary.cured, L"threat", L"threats") + L"\n";
    text += L"Not scanned: " + Counted(summary.notScanned, L"file", L"files") + L"\n";
    if (summary.quarantined) {
        text += L"Quarantined: " + Counted(*summary.quarantined, L"file", L"files") + L"\n";
    }
    if (summary.deleted) {
        text += L"Deleted:  " + Counted(*summary.deleted, L"file", L"files") + L"\n";
    }
    if (summary.failed) {
        text += L"Failed:   " + Counted(*summary.failed, L"file", L"files") + L"\n";
    }
    text += L"Elapsed:  " + FormatElapsed(summary.elapsed) + L"\n";
    text += L"Rate:     " + std::to_wstring(FilesPerSecond(summary.checked, summary.elapsed)) +
            L" files/sec\n";
    return text;
}

std::wstring JsonString(std::wstring_view text) {
    std::wstring out;
    out.reserve(text.size() + 2);
    out += L'"';
    for (const wchar_t c : text) {
        switch (c) {
        case L'"':
            out += L"\\\"";
            break;
        case L'\\':
            out += L"\\\\";
            break;
        case L'\n':
            out += L"\\n";
            break;
        case L'\r':
            out += L"\\r";
            break;
        case L'\t':
            out += L"\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                wchar_t escape[8];
                std::swprintf(escape, std::size(escape), L"\\u%04x", static_cast<unsigned>(c));
                out += escape;
            } else {
                out += c;
            }
        }
    }
    out += L'"';
    return out;
}

std::wstring JsonThreatLine(const ThreatLine& item) {
    std::wstring line = L"{\"type\":\"threat\",\"path\":" + JsonString(item.threat.path);
    line += L",\"threat\":" + JsonString(item.threat.name);
    line += L",\"status\":" + JsonString(StatusText(StatusOf(item)));
    line += L",\"quarantined\":" + std::wstring(JsonBool(item.quarantined));
    line +=
        L",\"object\":" + (item.threat.innerObject.empty() ? std::wstring(L"null")
                                                           : JsonString(item.threat.innerObject));
    line += L"}\n";
    return line;
}

std::wstring JsonNotScannedLine(const NotScannedLine& line) {
    return JsonNotScannedLine(line.path, NotScannedReasonText(line.reason));
}

std::wstring JsonNotScannedLine(std::wstring_view path, std::wstring_view reason) {
    return L"{\"type\":\"not-scanned\",\"path\":" + JsonString(path) + L",\"reason\":" +
           JsonString(reason) + L"}\n";
}

std::wstring JsonSummary(const ScanSummary& summary) {
    std::wstring line = L"{\"type\":\"summary\",\"completed\":";
    line += JsonBool(summary.completed);
    line += L",\"checked\":" + std::to_wstring(summary.checked);
    line += L",\"found\":" + std::to_wstring(summary.found);
    line += L",\"cured\":" + std::to_wstring(summary.cured);
    line += L",\"not_scanned\":" + std::to_wstring(summary.notScanned);
    line += L",\"quarantined\":" + JsonCount(summary.quarantined);
    line += L",\"deleted\":" + JsonCount(summary.deleted);
    line += L",\"failed\":" + JsonCount(summary.failed);
    line += L",\"elapsed_ms\":" + std::to_wstring(summary.elapsed.count());
    line += L"}\n";
    return line;
}
