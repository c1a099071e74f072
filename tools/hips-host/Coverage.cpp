/*
 * Turns the rule tables into one list of rows and counts, per row, the events whose outcome points
 * at it. The constructor fixes the rows and their order, Record raises their counters and Report
 * prints them in that order. Rules are not evaluated again here: a row is found by the image name
 * or the notice text alone, so rows that share such a text are counted together.
 */
#include "Coverage.h"

// The plug-in's own rule tables, so that the report lists exactly its rows.
#include "AutoRunRegistry.h"
#include "BlackRegistry.h"
#include "ProcessNameFilter.h"
#include "Rules_CMD.h"
#include "UTypes.h"
#include "WScript.h"
#include "WhiteList.h"

#include <set>
#include <string_view>

namespace HipsHost {

namespace {

// Widens char by char with no code page conversion, so ASCII text keeps its meaning and other
// bytes do not.
std::wstring Widened(std::string_view text) {
    return std::wstring(text.begin(), text.end());
}

// The index counts from 0 and the label from 1: index 0 of "autorun user" gives "autorun user 1".
std::wstring Numbered(std::wstring_view table, size_t index) {
    return std::wstring(table) + L" " + std::to_wstring(index + 1);
}

// Upper-case ASCII name part of a path, as the white list compares it.
std::wstring ImageName(std::wstring_view path) {
    // A colon ends the folder part too, so "C:tool.exe" gives "TOOL.EXE". A path that ends in a
    // backslash gives an empty name, which Record matches to no row.
    const size_t delimiter = path.find_last_of(L"\\:");
    std::wstring name(delimiter == std::wstring_view::npos ? path : path.substr(delimiter + 1));
    for (wchar_t& c : name) {
        if (c >= L'a' && c <= L'z') {
            c = static_cast<wchar_t>(c - L'a' + L'A');
        }
    }
    return name;
}

bool IsRegistry(TEventKind kind) {
    return kind == TEventKind::Reg || kind == TEventKind::RegEx;
}

bool IsProcess(TEventKind kind) {
    return kind == TEventKind::Proc || kind == TEventKind::ProcEx;
}

} // namespace

CCoverage::CCoverage() {
    using namespace HRules;
    for (size_t i = 0; i < std::size(WhiteNames); ++i) {
        rows_.push_back({Numbered(L"white list", i), {}, std::wstring(WhiteNames[i].Name), true});
    }
    const auto addRegistry = [this](std::wstring_view table, const auto& rows) {
        for (size_t i = 0; i < std::size(rows); ++i) {
            // A row with another verdict stays in the list, but Record skips it when it looks up a
            // notice.
            const bool observable = rows[i].Verdict == OutcomeVerdict2;
            rows_.push_back({Numbered(table, i), rows[i].ThreatName, {}, observable});
        }
    };
    addRegistry(L"black registry user", BlackRegistry::UserKeys);
    addRegistry(L"black registry machine", BlackRegistry::MachineKeys);
    addRegistry(L"autorun user", AutoRunRegistry::UserKeys);
    addRegistry(L"autorun machine", AutoRunRegistry::MachineKeys);
    addRegistry(L"malicious names", MalNames);
    addRegistry(L"system names", SysNames);
    rows_.push_back({L"shared folders", SharedFolderThreat, {}, true});
    rows_.push_back({L"script host, removable drive", RemovableScriptThreat, {}, true});
    rows_.push_back({L"script host, downloader", DownloaderScriptThreat, {}, true});
    rows_.push_back({L"script host, downloaded program", DownloadedProgramThreat, {}, true});
    rows_.push_back({L"command interpreter", HiddenRunThreat, {}, true});
}

void CCoverage::Record(const TEvent& event, const TEventOutcome& outcome) {
    if (!IsRegistry(event.Kind) && !IsProcess(event.Kind)) {
        return;
    }
    // A set, so that an outcome naming the same threat twice still adds one event to the row. The
    // pointers stay valid because rows_ does not grow here.
    std::set<TRow*> matched;
    if (outcome.Result == HRules::ResultWhiteListed) {
        const std::wstring name = ImageName(event.Text[0].value_or(std::wstring()));
        // The name is in upper case by now and the comparison is exact, so a table name with
        // lower-case letters would not match.
        for (TRow& row : rows_) {
            if (!row.ImageName.empty() && row.ImageName == name) {
                matched.insert(&row);
            }
        }
    }
    if (outcome.Result == HRules::ResultRuleMatched && IsRegistry(event.Kind)) {
        ++verdictOneEvents_;
    }
    for (const std::string& threat : outcome.Threats) {
        bool known = false;
        for (TRow& row : rows_) {
            if (row.Observable && !row.Threat.empty() && row.Threat == threat) {
                matched.insert(&row);
                known = true;
            }
        }
        // The notice of a row that is not observable also ends up here, counted per notice and not
        // per event.
        if (!known) {
            ++strangers_[threat];
        }
    }
    for (TRow* row : matched) {
        ++row->Events;
    }
}

std::vector<std::wstring> CCoverage::Report() const {
    std::vector<std::wstring> lines{L"coverage: events that matched each rule table row"};
    size_t observable = 0;
    size_t reached = 0;
    for (const TRow& row : rows_) {
        const std::wstring what = row.Threat.empty() ? row.ImageName : Widened(row.Threat);
        if (!row.Observable) {
            lines.push_back(L"  " + row.Table + L" " + what + L": not observable");
            continue;
        }
        ++observable;
        reached += row.Events > 0 ? 1 : 0;
        lines.push_back(L"  " + row.Table + L" " + what + L": " + std::to_wstring(row.Events));
    }
    lines.push_back(L"  black registry rows of verdict 1, together: " +
                    std::to_wstring(verdictOneEvents_));
    for (const auto& [threat, events] : strangers_) {
        lines.push_back(L"  notice of no row " + Widened(threat) + L": " + std::to_wstring(events));
    }
    // With 40 rows, 30 of them observable and 12 of those with events, this reads 12 of 30 and 10
    // not observable.
    lines.push_back(L"observable rows reached: " + std::to_wstring(reached) + L" of " +
                    std::to_wstring(observable) + L"; rows not observable: " +
                    std::to_wstring(rows_.size() - observable));
    return lines;
}

} // namespace HipsHost
