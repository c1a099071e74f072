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
        bool help = false;
        bool quick = false;
        bool full = false;
        bool sawTo = false;
        bool sawAll = false;
        bool optionsEnded = false;
        for (index_ = 1; index_ < argc_; ++index_) {
            const std::wstring_view arg = argv_[index_];
            if (optionsEnded || arg.empty() || arg.front() != L'-' || arg == L"-") {
                if (arg == L"/?" && !optionsEnded) {
                    help = true;
                    continue;
                }
                line_.paths.emplace_back(arg);
                continue;
            }
            if (arg == L"--") {
                optionsEnded = true;
            } else if (arg == L"--help" || arg == L"-h" || arg == L"-?") {
                help = true;
            } else if (arg == L"--quick") {
                quick = true;
            } else if (arg == L"--full") {
                full = true;
            } else if (arg == L"--all-types") {
                line_.allTypes = true;
            } else if (arg == L"--list") {
                modes_.Add(Command::List, L"--list", line_);
            } else if (arg == L"--all") {
                sawAll = true;
            } else if (arg == L"--restore") {
                if (!Value(arg, line_.guid, error)) {
                    return false;
                }
                modes_.Add(Command::Restore, L"--restore", line_);
            } else if (arg == L"--delete") {
                if (!Value(arg, line_.guid, error)) {
                    return false;
                }
                modes_.Add(Command::Delete, L"--delete", line_);
            } else if (arg == L"--to") {
                if (!Value(arg, line_.folder, error)) {
                    return false;
                }
                sawTo = true;
            } else if (arg == L"--verbose") {
                line_.verbose = true;
            } else {
                error = L"unknown option '" + std::wstring(arg) + L"'";
                return false;
            }
        }
        if (help) {
            line_.command = Command::Help;
            return true;
        }
        if (quick && full) {
            error = L"--quick and --full cannot be combined";
            return false;
        }
        if (quick || full || !line_.paths.empty() || line_.allTypes) {
            modes_.Add(Command::Scan, L"a scan", line_);
        }
        if (modes_.count > 1) {
            error = L"choose one of " + modes_.names;
            return false;
        }
        if (modes_.count == 0) {
            error = L"nothing to do: give files or folders to scan, or an option";
            return false;
        }
        if (line_.command == Command::Scan) {
            line_.scanKind = quick ? ScanKind::Quick : full ? ScanKind::Full : ScanKind::Custom;
            if ((quick || full) && !line_.paths.empty()) {
                error = L"--quick and --full scan every fixed drive and take no paths";
                return false;
            }
            if ((quick || full) && line_.allTypes) {
                error = L"--all-types applies to a scan of given paths only";
                return false;
            }
            if (line_.scanKind == ScanKind::Custom && line_.paths.empty()) {
                error = L"no files or folders to scan";
                return false;
            }
        }
        if (sawAll && line_.command != Command::List) {
            error = L"--all applies to --list only";
            return false;
        }
        if (sawTo && line_.command != Command::Restore) {
            error = L"--to applies to --restore only";
            return false;
        }
        return true;
    }

private:
    // The argument after an option that needs one.
    bool Value(std::wstring_view option, std::wstring& out, std::wstring& error) {
        if (index_ + 1 >= argc_ || std::wstring_view(argv_[index_ + 1]).empty()) {
            error = std::wstring(option) + L" needs a value";
            return false;
        }
        out = argv_[++index_];
        return true;
    }

    int argc_;
    const wchar_t* const* argv_;
    CommandLine& line_;
    ModeChoice modes_;
    int index_ = 1;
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
quarantine (the hidden folder TVR.QUAR in the root of the file's drive).

Each detection is one line on standard output, its fields separated by tabs:
  PATH  THREAT  Cured|Skipped  quarantined|not quarantined
and a summary closes the scan: files checked, threats found and cured, time taken and
rate. While a scan runs on a console, its progress is shown on standard error. Ctrl+C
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
cannot be found, engine not loaded, quarantine unavailable, a failed restore or delete,
a scan stopped before its end) unless threats were found.
)";
}
