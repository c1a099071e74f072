// The quarantine as tavrix-scan lists it: its --list report (or that of another listing
// command line) read into entries keyed by the lower-cased original path.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace ConsoleTest {

struct ListedEntry {
    std::wstring guid;
    std::wstring date;
    std::wstring threat;
};

// Runs the scanner with `args` and expects it to succeed; every line of its report must
// have the four fields of an entry.
std::map<std::wstring, ListedEntry> ListQuarantine(const std::vector<std::wstring>& args = {
                                                       L"--list"});

} // namespace ConsoleTest
