#include "CommandLine.h"

#include <string_view>

namespace {

// Options that choose what the program does, as they are named in messages.
struct ModeChoice {
    int count = 0;
    std::wstring names;

    void Add(Command command, std::wstring_view name, CommandLine& line) {
        if (count == 0 || line.command != command) {
            ++count;
            names += names.empty() ? L"" : L", ";
            names += name;
        }
        line.command = command;
    }
};

class Parser {
public:
    Parser(int argc, const wchar_t* const argv[], CommandLine& line)
        : argc_(argc), argv_(argv), line_(line) {}

    bool Run(std::wstring& error) {
        if (!Read(error)) {
            return false;
        }
        if (help_) {
            line_.command = Command::Help;
            return true;
        }
        if (!ChooseMode(error) || !CheckCombination(error)) {
            return false;
        }
        line_.allEntries = sawAll_;
        return true;
    }

private:
    bool Read(std::wstring& error) {
        bool optionsEnded = false;
        for (index_ = 1; index_ < argc_; ++index_) {
            const std::wstring_view arg = argv_[index_];
            if (optionsEnded || arg.empty() || arg.front() != L'-' || arg == L"-") {
                if (arg == L"/?" && !optionsEnded) {
                    help_ = true;
                } else {
                    line_.paths.emplace_back(arg);
                }
            } else if (arg == L"--") {
                optionsEnded = true;
            } else if (!Option(arg, error)) {
                return false;
            }
        }
        return true;
    }

    bool Option(std::wstring_view arg, std::wstring& error) {
        if (arg == L"--help" || arg == L"-h" || arg == L"-?") {
            help_ = true;
        } else if (arg == L"--quick") {
            quick_ = true;
        } else if (arg == L"--full") {
            full_ = true;
        } else if (arg == L"--all-types") {
            line_.allTypes = true;
        } else if (arg == L"--list") {
            modes_.Add(Command::List, L"--list", line_);
        } else if (arg == L"--all") {
            sawAll_ = true;
        } else if (arg == L"--restore" || arg == L"--delete") {
            if (!Value(arg, line_.guid, error)) {
                return false;
            }
            modes_.Add(arg == L"--restore" ? Command::Restore : Command::Delete, arg, line_);
        } else if (arg == L"--to") {
            if (!Value(arg, line_.folder, error)) {
                return false;
            }
            sawTo_ = true;
        } else if (arg == L"--verbose") {
            line_.verbose = true;
        } else {
            error = L"unknown option '" + std::wstring(arg) + L"'";
            return false;
        }
        return true;
    }

    // The argument after an option that needs one.
    bool Value(std::wstring_view option, std::wstring& out, std::wstring& error) {
        if (index_ + 1 >= argc_ || std::wstring_view(argv_[index_ + 1]).empty()) {
            error = std::wstring(option) + L" needs a value";
            return false;
        }
        out = argv_[++index_];
        return true;
    }

    bool ChooseMode(std::wstring& error) {
        if (quick_ && full_) {
            error = L"--quick and --full cannot be combined";
            return false;
        }
        if (quick_ || full_ || !line_.paths.empty() || line_.allTypes) {
            modes_.Add(Command::Scan, L"a scan", line_);
            line_.scanKind = quick_ ? ScanKind::Quick : full_ ? ScanKind::Full : ScanKind::Custom;
        }
        if (modes_.count > 1) {
            error = L"choose one of " + modes_.names;
            return false;
        }
        if (modes_.count == 0) {
            error = L"nothing to do: give files or folders to scan, or an option";
            return false;
        }
        return true;
    }

    bool CheckCombination(std::wstring& error) const {
        const bool drives = quick_ || full_;
        if (drives && !line_.paths.empty()) {
            error = L"--quick and --full scan every fixed drive and take no paths";
        } else if (drives && line_.allTypes) {
            error = L"--all-types applies to a scan of given paths only";
        } else if (line_.command == Command::Scan && !drives && line_.paths.empty()) {
            error = L"no files or folders to scan";
        } else if (sawAll_ && line_.command != Command::List) {
            error = L"--all applies to --list only";
        } else if (sawTo_ && line_.command != Command::Restore) {
            error = L"--to applies to --restore only";
        } else {
            return true;
        }
        return false;
    }

    int argc_;
    const wchar_t* const* argv_;
    CommandLine& line_;
    ModeChoice modes_;
    int index_ = 1;
    bool help_ = false;
    bool quick_ = false;
    bool full_ = false;
    bool sawTo_ = false;
    bool sawAll_ = false;
};

} // namespace

bool ParseCommandLine(int argc, const wchar_t* const argv[], CommandLine& out,
                      std::wstring& error) {
    out = CommandLine{};
    return Parser(argc, argv, out).Run(error);
}

const wchar_t* UsageText() noexcept {
    return LR"(Usage:
  tavrix-scan [--all-types] PATH...   scan the given files and folders
  tavrix-scan --quick                 quick scan: dangerous file types on every fixed drive
  tavrix-scan --full                  full scan: every file on every fixed drive
  tavrix-scan --list [--all]          list the quarantine, oldest first
  tavrix-scan --restore GUID [--to FOLDER]
                                      restore a quarantined file and remove its entry
  tavrix-scan --delete GUID           delete a quarantined file for good
  tavrix-scan --help                  show this text

Scanning uses the engine in the folder "Bases" beside the program. Files found in
folders are scanned when their type is potentially dangerous (executables, scripts,
documents and the like); --all-types scans every file. Files named on the command line
are always scanned. Before an infected file is cured, a copy of it is kept in the
quarantine (the hidden folder TVR.QUAR in the root of the file's drive, or of the first
fixed drive for a file on a network or other drive).

A scan's report on standard output opens with the engine's version and the size of its
virus base. Each detection is one line, its fields separated by tabs:
  PATH  THREAT  Cured|Skipped  quarantined|not quarantined
and a summary closes the scan: files checked, threats found and cured, files not
scanned, time taken and rate. A file or folder that could not be scanned (locked,
unreadable, too large for the engine, a folder that cannot be listed) is one line on
standard error: PATH, a tab and the reason. While a scan runs on a console, its progress is shown on standard error. Ctrl+C
stops the scan cleanly; the summary then says "Scan aborted...".

--list prints one line per quarantined file, fields separated by tabs:
  GUID  HH:MM DD.MM.YYYY  THREAT  ORIGINAL PATH
GUID names the file's container and stays the same from run to run. --all adds the
entries that other programs put in the quarantine. --restore writes the file back to
its original path, replacing a file there, or with --to into FOLDER under its own
name; either way the entry then leaves the quarantine.

Other options:
  --verbose    write the diagnostic log to standard error
  --           end of options: every later argument is a path

Exit status: 0 nothing found, 1 threats found, 2 error (bad arguments, a path that
cannot be found, a file that could not be scanned, engine not loaded, quarantine
unavailable, a failed restore or delete with the reason on standard error, a scan
stopped before its end) unless threats were found.
)";
}
