// What the file repository window lists, apart from the window itself: the day texts
// of entry times, the day groups of the store's entries and the filter that decides
// which entries a group shows, and the records of the shown rows, which stay parallel
// to the rows while an action removes some of them.
#pragma once

#include "AvQuarantineManager.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Repository {

// The tag the scanner gives its own copies; the others show only with "Show quarantine".
inline constexpr std::int32_t kScannerTag = 100;

// Which entries are listed (the window's ShowQuarantine).
inline constexpr int kScannerCopies = 1; // only entries tagged kScannerTag
inline constexpr int kWholeStore = 2;    // every entry

// A time (seconds since 1970-01-01 UTC) in local time as "%d.%m.%Y" (the day) or
// "%H:%M %d.%m.%Y" (a row's date); empty when it cannot be converted or formatted.
std::wstring DayText(std::int64_t time);
std::wstring RowDateText(std::int64_t time);

bool IsListed(const Quarantine::Entry& entry, int showQuarantine) noexcept;

// The group keys: key 0 is the day of time 0 and stands for "All records"; the others
// are the distinct days of the listed entries in the order of their first entry.
class GroupKeys {
public:
    void Rebuild(const QuarantineEntryList& entries, int showQuarantine);
    std::size_t size() const noexcept { return keys_.size(); }
    const std::wstring& operator[](std::size_t group) const { return keys_[group]; }
    // The first group whose key equals key, or 0 when none does.
    std::size_t FindOrAll(const std::wstring& key) const noexcept;
    // The record filter: whether group shows entry.
    bool Shows(std::size_t group, const Quarantine::Entry& entry, int showQuarantine) const;

private:
    std::vector<std::wstring> keys_;
};

// One row of the list and the store identifier of its entry.
struct ShownRecord {
    int row = 0;
    int recordId = 0;
};

// The store identifiers of the shown rows, by row.
class ShownRecords {
public:
    void Clear() noexcept { recordIds_.clear(); }
    // Appends the record of the next row.
    void Append(int recordId) { recordIds_.push_back(recordId); }
    std::size_t size() const noexcept { return recordIds_.size(); }
    int operator[](std::size_t row) const { return recordIds_[row]; }
    // Erases the record of row; every later record moves up one row.
    void RemoveRow(int row);

private:
    std::vector<int> recordIds_;
};

// Applies an action to the ticked rows (given in ascending order): for each, execute
// (record id); when it answers true the row goes (removeRow (row), and the records and
// the rows still to come move up); betweenEntries runs after every entry. execute
// throwing counts as false.
void ApplyToRows(std::vector<ShownRecord> work, ShownRecords& shown,
                 const std::function<bool(int recordId)>& execute,
                 const std::function<void(int row)>& removeRow,
                 const std::function<void()>& betweenEntries);

} // namespace Repository
