// The command line of tavrix-scan: what to do, and on what.
#pragma once

#include <string>
#include <vector>

enum class Command {
    Help,
    Version, // the program's, the engine's and the base's versions
    Scan,    // custom scan of Paths, or the quick or full scan
    List,    // the quarantine's entries
    Restore, // one entry, in place or into Folder
    Delete,  // one entry
};

enum class ScanKind { Custom, Quick, Full };

// What a scan does with an infected file that it could not cure.
enum class UntreatedAction {
    Leave,      // left where it is
    Quarantine, // a copy kept in the quarantine, the file left in place
    Delete,     // a copy kept in the quarantine, then the file deleted
};

struct CommandLine {
    Command command = Command::Help;
    ScanKind scanKind = ScanKind::Custom;
    bool dangerousOnly = false; // custom scan: files found in folders only of dangerous types
    bool allEntries = false;    // list entries of every tag, not only the scanner's own
    bool verbose = false;       // diagnostic log on standard error
    bool quiet = false;         // only threats, files not scanned and errors
    bool noSummary = false;
    bool json = false;      // one JSON object per line on standard output
    bool noCure = false;    // report only: no cure, no copy, no file changed
    bool overwrite = false; // a restore into a folder may replace a different file there
    UntreatedAction untreated = UntreatedAction::Leave;
    std::vector<std::wstring> paths;
    std::wstring fileList; // a file of targets, one a line; "-" is standard input
    std::vector<std::wstring> excludeFiles;
    std::vector<std::wstring> excludeFolders;
    std::wstring logFile; // the report is appended to it as well; empty for none
    std::wstring bases;   // the engine's folder; empty for "Bases" beside the program
    std::wstring guid;    // container GUID of the entry to restore or delete, braces removed
    std::wstring folder;  // restore destination; empty restores in place
};

// argv[0] is the program. False, with the reason in error, for a command line that
// cannot be run.
bool ParseCommandLine(int argc, const wchar_t* const argv[], CommandLine& out, std::wstring& error);

// The GUID without its braces when `text` is one (8-4-4-4-12 hexadecimal digits, with or
// without a pair of braces); empty otherwise.
std::wstring GuidWithoutBraces(const std::wstring& text);

// The text of --help.
const wchar_t* UsageText() noexcept;
