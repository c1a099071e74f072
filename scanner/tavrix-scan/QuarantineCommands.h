// The quarantine from the command line: listing its entries and applying the file
// repository's actions to the entry whose container has a given GUID. Each returns the
// exit status.
#pragma once

#include <string>

// Entries oldest first: GUID, "%H:%M %d.%m.%Y", threat name, original path. Only the
// scanner's own entries (tag 100) unless allEntries.
int ListQuarantine(bool allEntries);
// In place when folder is empty, else into folder under the file's own name, where a
// different file of that name is replaced only with overwrite.
int RestoreQuarantined(const std::wstring& guid, const std::wstring& folder, bool overwrite);
int DeleteQuarantined(const std::wstring& guid);
