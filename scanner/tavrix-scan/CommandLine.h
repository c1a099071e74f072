// The command line of tavrix-scan: what to do, and on what.
#pragma once

#include <string>
#include <vector>

enum class Command {
    Help,
    Scan,    // custom scan of Paths, or the quick or full scan
    List,    // the quarantine's entries
    Restore, // one entry, in place or into Folder
    Delete,  // one entry
};

enum class ScanKind { Custom, Quick, Full };

struct CommandLine {
    Command command = Command::Help;
    ScanKind scanKind = ScanKind::Custom;
    bool allTypes = false;   // custom scan of every file, not only the dangerous types
    bool allEntries = false; // list entries of every tag, not only the scanner's own
    bool verbose = false;    // diagnostic log on standard error
    std::vector<std::wstring> paths;
    std::wstring guid;   // container GUID of the entry to restore or delete
    std::wstring folder; // restore destination; empty restores in place
};

// argv[0] is the program. False, with the reason in error, for a command line that
// cannot be run.
bool ParseCommandLine(int argc, const wchar_t* const argv[], CommandLine& out, std::wstring& error);

// The text of --help.
const wchar_t* UsageText() noexcept;
