/*
 * Prepares quarantine entries for a list that can be filtered by day, and keeps the shown rows in
 * step while entries are worked off. GroupKeys collects the distinct days of the listed entries,
 * with the first key standing for all days. Its filter compares formatted day texts, so keys and
 * entries must both go through DayText.
 */
#include "RepositoryRecords.h"

#include <ctime>
#include <algorithm>
#include <deque>
#include <iterator>

namespace Repository {

namespace {

std::wstring LocalTimeText(std::int64_t time, const wchar_t* format) {
    const __time64_t value = time;
    std::tm local{};
    // A time that cannot be converted gives an empty text rather than an error.
    if (_localtime64_s(&local, &value) != 0) {
        return {};
    }
    wchar_t buffer[128];
    const std::size_t length = std::wcsftime(buffer, std::size(buffer), format, &local);
    return std::wstring(buffer, length);
}

} // namespace

std::wstring DayText(std::int64_t time) {
    return LocalTimeText(time, L"%d.%m.%Y");
}

std::wstring RowDateText(std::int64_t time) {
    return LocalTimeText(time, L"%H:%M %d.%m.%Y");
}

bool IsListed(const Quarantine::Entry& entry, int showQuarantine) noexcept {
    return showQuarantine == kWholeStore || entry.Tag == kScannerTag;
}

void GroupKeys::Rebuild(const QuarantineEntryList& entries, int showQuarantine) {
    keys_.clear();
    // The day of time 0 takes index 0 as the key for all entries, so keys_ is never empty after
    // this and keys_.back() is valid below.
    keys_.push_back(DayText(0));
    for (const auto& [identifier, entry] : entries) {
        if (!IsListed(entry, showQuarantine)) {
            continue;
        }
        std::wstring day = DayText(entry.CreationTime);
        // Few distinct days against many entries: the last key is the likely match.
        if (day != keys_.back() && std::find(keys_.begin(), keys_.end(), day) == keys_.end()) {
            keys_.push_back(std::move(day));
        }
    }
}

std::size_t GroupKeys::FindOrAll(const std::wstring& key) const noexcept {
    const auto found = std::find(keys_.begin(), keys_.end(), key);
    // An unknown key, such as a day whose last entry is gone, falls back to index 0.
    return found == keys_.end() ? 0 : static_cast<std::size_t>(found - keys_.begin());
}

bool GroupKeys::Shows(std::size_t group, const Quarantine::Entry& entry, int showQuarantine) const {
    if (!IsListed(entry, showQuarantine)) {
        return false;
    }
    // The group must be a valid index into the keys. For group 0 the first comparison holds, and
    // no date is formatted.
    return keys_[group] == keys_[0] || DayText(entry.CreationTime) == keys_[group];
}

void ShownRecords::RemoveRow(int row) {
    if (row >= 0 && static_cast<std::size_t>(row) < recordIds_.size()) {
        recordIds_.erase(recordIds_.begin() + row);
    }
}

// The work must be in ascending row order, because every removal lowers all pending rows by one.
// Rows 2, 5 and 7 are removed as 2, then 4, then 5.
void ApplyToRows(std::vector<ShownRecord> work, ShownRecords& shown,
                 const std::function<bool(int recordId)>& execute,
                 const std::function<void(int row)>& removeRow,
                 const std::function<void()>& betweenEntries) {
    std::deque<ShownRecord> pending(work.begin(), work.end());
    while (!pending.empty()) {
        const ShownRecord next = pending.front();
        pending.pop_front();
        bool handled = false;
        try {
            handled = execute(next.recordId);
        } catch (...) {
            // An entry that throws counts as not handled: its row stays, and the later rows keep
            // their numbers.
            handled = false;
        }
        if (handled) {
            removeRow(next.row);
            shown.RemoveRow(next.row);
            for (ShownRecord& later : pending) {
                --later.row;
            }
        }
        betweenEntries();
    }
}

} // namespace Repository
