#include "CommandLine.h"

#include <optional>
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

// The options that take a value, and the field of one value or the list of many.
struct ValueOption {
    std::wstring_view name;
    std::wstring CommandLine::*text;
    std::vector<std::wstring> CommandLine::*list;
};

constexpr ValueOption kValueOptions[] = {
    {L"--restore", &CommandLine::guid, nullptr},
    {L"--delete", &CommandLine::guid, nullptr},
    {L"--to", &CommandLine::folder, nullptr},
    {L"--exclude", nullptr, &CommandLine::excludeFiles},
    {L"--exclude-dir", nullptr, &CommandLine::excludeFolders},
    {L"--log", &CommandLine::logFile, nullptr},
    {L"--bases", &CommandLine::bases, nullptr},
    {L"--file-list", &CommandLine::fileList, nullptr},
};

const ValueOption* FindValueOption(std::wstring_view name) noexcept {
    for (const auto& option : kValueOptions) {
        if (option.name == name) {
            return &option;
        }
    }
    return nullptr;
}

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
        if (!ChooseMode(error) || !CheckCombination(error) || !CheckGuid(error)) {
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

    // "--name=value" is split at its first equals sign; other options have no inline value.
    bool Option(std::wstring_view arg, std::wstring& error) {
        std::wstring_view name = arg;
        std::optional<std::wstring_view> inlineValue;
        if (const auto equals = arg.find(L'='); arg.rfind(L"--", 0) == 0 && equals != arg.npos) {
            name = arg.substr(0, equals);
            inlineValue = arg.substr(equals + 1);
        }
        if (const ValueOption* option = FindValueOption(name)) {
            std::wstring value;
            if (!Value(name, inlineValue, value, error)) {
                return false;
            }
            if (option->text != nullptr) {
                // One value each: a second one would win silently over the first.
                if (!(line_.*(option->text)).empty() && SameField(name, option)) {
                    error = std::wstring(name) + L" may be given only once";
                    return false;
                }
                line_.*(option->text) = std::move(value);
            } else {
                (line_.*(option->list)).push_back(std::move(value));
            }
            ValueSeen(name);
            return true;
        }
        if (inlineValue) {
            error = std::wstring(name) + L" takes no value";
            return false;
        }
        return Flag(name, error);
    }

    // Whether the field of `option` was set by that option itself (--restore and --delete
    // share theirs, and giving both is a choice of two modes).
    bool SameField(std::wstring_view name, const ValueOption* option) const {
        if (option->text != &CommandLine::guid) {
            return true;
        }
        return line_.command == (name == L"--restore" ? Command::Restore : Command::Delete);
    }

    void ValueSeen(std::wstring_view name) {
        if (name == L"--restore" || name == L"--delete") {
            modes_.Add(name == L"--restore" ? Command::Restore : Command::Delete, name, line_);
        } else if (name == L"--to") {
            sawTo_ = true;
        } else if (name == L"--exclude" || name == L"--exclude-dir" || name == L"--log") {
            Remember(scanOnly_, name);
        } else if (name == L"--bases") {
            sawBases_ = true;
        }
    }

    bool Flag(std::wstring_view name, std::wstring& error) {
        if (name == L"--help" || name == L"-h" || name == L"-?") {
            help_ = true;
        } else if (name == L"--version" || name == L"-V") {
            modes_.Add(Command::Version, name, line_);
        } else if (name == L"--quick") {
            quick_ = true;
        } else if (name == L"--full") {
            full_ = true;
        } else if (name == L"--all-types") {
            allTypes_ = true;
        } else if (name == L"--dangerous-only") {
            line_.dangerousOnly = true;
        } else if (name == L"--list") {
            modes_.Add(Command::List, name, line_);
        } else if (name == L"--all") {
            sawAll_ = true;
        } else if (name == L"--verbose") {
            line_.verbose = true;
        } else if (name == L"--overwrite") {
            line_.overwrite = true;
            sawOverwrite_ = true;
        } else if (!ScanFlag(name)) {
            error = L"unknown option '" + std::wstring(name) + L"'";
            return false;
        }
        return true;
    }

    // The flags that shape a scan's report or its handling of untreated files.
    bool ScanFlag(std::wstring_view name) {
        if (name == L"--quiet" || name == L"-q") {
            line_.quiet = true;
        } else if (name == L"--no-summary") {
            line_.noSummary = true;
        } else if (name == L"--json") {
            line_.json = true;
        } else if (name == L"--no-cure") {
            line_.noCure = true;
        } else if (name == L"--delete-untreated" || name == L"--quarantine-untreated") {
            const auto action = name == L"--delete-untreated" ? UntreatedAction::Delete
                                                              : UntreatedAction::Quarantine;
            if (line_.untreated != UntreatedAction::Leave && line_.untreated != action) {
                bothUntreated_ = true;
            }
            line_.untreated = action;
        } else {
            return false;
        }
        Remember(scanOnly_, name);
        return true;
    }

    static void Remember(std::wstring& first, std::wstring_view name) {
        if (first.empty()) {
            first = name;
        }
    }

    // The value of an option that needs one: after its equals sign, or the next argument.
    bool Value(std::wstring_view option, std::optional<std::wstring_view> inlineValue,
               std::wstring& out, std::wstring& error) {
        if (inlineValue) {
            out = *inlineValue;
        } else if (index_ + 1 < argc_) {
            out = argv_[++index_];
        } else {
            out.clear();
        }
        if (out.empty()) {
            error = std::wstring(option) + L" needs a value";
            return false;
        }
        return true;
    }

    bool ChooseMode(std::wstring& error) {
        if (quick_ && full_) {
            error = L"--quick and --full cannot be combined";
            return false;
        }
        if (quick_ || full_ || !line_.paths.empty() || !line_.fileList.empty() || allTypes_ ||
            line_.dangerousOnly) {
            modes_.Add(Command::Scan, L"a scan", line_);
            line_.scanKind = quick_ ? ScanKind::Quick : full_ ? ScanKind::Full : ScanKind::Custom;
        }
        if (modes_.count > 1) {
            error = L"choose one of " + modes_.names;
            return false;
        }
        if (modes_.count == 0) {
            error = scanOnly_.empty()
                        ? L"nothing to do: give files or folders to scan, or an option"
                        : L"no files or folders to scan";
            return false;
        }
        return true;
    }

    bool CheckCombination(std::wstring& error) const {
        const bool drives = quick_ || full_;
        const bool scan = line_.command == Command::Scan;
        if (drives && (!line_.paths.empty() || !line_.fileList.empty())) {
            error = L"--quick and --full scan every fixed drive and take no paths";
        } else if (drives && (allTypes_ || line_.dangerousOnly)) {
            error = std::wstring(allTypes_ ? L"--all-types" : L"--dangerous-only") +
                    L" applies to a scan of given paths only";
        } else if (allTypes_ && line_.dangerousOnly) {
            error = L"--all-types and --dangerous-only cannot be combined";
        } else if (bothUntreated_) {
            error = L"--delete-untreated and --quarantine-untreated cannot be combined";
        } else if (line_.noCure && line_.untreated != UntreatedAction::Leave) {
            error = std::wstring(L"--no-cure and ") +
                    (line_.untreated == UntreatedAction::Delete ? L"--delete-untreated"
                                                                : L"--quarantine-untreated") +
                    L" cannot be combined";
        } else if (scan && !drives && line_.paths.empty() && line_.fileList.empty()) {
            error = L"no files or folders to scan";
        } else if (!scan && !scanOnly_.empty()) {
            error = scanOnly_ + L" applies to a scan only";
        } else if (sawBases_ && !scan && line_.command != Command::Version) {
            error = L"--bases applies to a scan and --version only";
        } else if (sawAll_ && line_.command != Command::List) {
            error = L"--all applies to --list only";
        } else if (sawTo_ && line_.command != Command::Restore) {
            error = L"--to applies to --restore only";
        } else if (sawOverwrite_ && line_.command != Command::Restore) {
            error = L"--overwrite applies to --restore only";
        } else {
            return true;
        }
        return false;
    }

    bool CheckGuid(std::wstring& error) {
        if (line_.command != Command::Restore && line_.command != Command::Delete) {
            return true;
        }
        std::wstring bare = GuidWithoutBraces(line_.guid);
        if (bare.empty()) {
            error = L"'" + line_.guid +
                    L"' is not a GUID (32 hexadecimal digits as 8-4-4-4-12, braces optional)";
            return false;
        }
        line_.guid = std::move(bare);
        return true;
    }

    int argc_;
    const wchar_t* const* argv_;
    CommandLine& line_;
    ModeChoice modes_;
    int index_ = 1;
    bool help_ = false;
    bool quick_ = false;
    bool full_ = false;
    bool allTypes_ = false;
    bool sawTo_ = false;
    bool sawOverwrite_ = false;
    bool sawAll_ = false;
    bool sawBases_ = false;
    bool bothUntreated_ = false;
    std::wstring scanOnly_; // the first option given that applies to scans only
};

bool IsHexDigit(wchar_t c) noexcept {
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

} // namespace

bool ParseCommandLine(int argc, const wchar_t* const argv[], CommandLine& out,
                      std::wstring& error) {
    out = CommandLine{};
    return Parser(argc, argv, out).Run(error);
}

std::wstring GuidWithoutBraces(const std::wstring& text) {
    std::wstring_view guid = text;
    if (guid.size() == 38 && guid.front() == L'{' && guid.back() == L'}') {
        guid = guid.substr(1, 36);
    }
    if (guid.size() != 36) {
        return {};
    }
    for (std::size_t i = 0; i < guid.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? guid[i] != L'-' : !IsHexDigit(guid[i])) {
            return {};
        }
    }
    return std::wstring(guid);
}

const wchar_t* UsageText() noexcept {
    return LR"(Usage:
  tavrix-scan [SCAN OPTIONS] PATH...  scan the given files and folders
  tavrix-scan [SCAN OPTIONS] --file-list FILE
                                      scan the files and folders listed in FILE
  tavrix-scan [SCAN OPTIONS] --quick  quick scan: dangerous types on every fixed drive
  tavrix-scan [SCAN OPTIONS] --full   full scan: every file on every fixed drive
  tavrix-scan --list [--all]          list the quarantine, oldest first
  tavrix-scan --restore GUID [--to FOLDER [--overwrite]]
                                      restore a quarantined file and remove its entry
  tavrix-scan --delete GUID           delete a quarantined file for good
  tavrix-scan -V, --version [--bases DIR]
                                      show the versions of the program, engine and base
  tavrix-scan --help                  show this text

Scanning uses the engine in the folder "Bases" beside the program. Every file under the
named folders is scanned, archives and text files included; --dangerous-only scans
only the potentially dangerous types found in folders (executables, scripts, documents
and the like), as --quick does on every fixed drive. Files named on the command line
are always scanned. Before an infected file is cured, a copy of it is kept in the
quarantine (the hidden folder TVR.QUAR in the root of the file's drive, or of the first
fixed drive for a file on a network or other drive).

A scan's report on standard output opens with the engine's version and the size of its
virus base. Each detection is one line, its fields separated by tabs:
  PATH  THREAT  Cured|Skipped|Deleted  quarantined|not quarantined  [OBJECT]
OBJECT is there when the threat is in an object inside the file, such as an archive
member, and names it as the engine does ("D:\a.zip/dir/b.txt"). "Skipped" means the
engine cannot cure the threat: the file is left as it is. Delete it, or keep a copy and
then delete it, with --delete-untreated (restorable with --restore), or rescan it later
with newer bases. A file or folder that could not be scanned (locked, unreadable, too
large for the engine, a folder that cannot be listed) is one line on standard error:
PATH, a tab and the reason; so is a named path that does not exist. A curable threat
left uncured is named on standard error with the reason. A summary closes the scan:
files checked, threats found and cured, files not scanned (named paths that do not
exist among them), with --delete-untreated or --quarantine-untreated the files
deleted or quarantined and those that failed, time taken and rate. The base lines the
engine skipped (unsupported or malformed) are counted after the base size; bases that
hold no signature are refused. While a scan runs on a console, its
progress is shown on standard error. Ctrl+C stops the scan cleanly; the summary then
says "Scan aborted...".

Scan options:
  --dangerous-only        in folders, scan only potentially dangerous file types
  --all-types             scan every file in folders (the default)
  --delete-untreated      once the scan ends, delete every file that was not cured,
                          after keeping a copy in the quarantine; a file of which no
                          copy could be kept is not deleted: it is named on standard
                          error with the reason and counted as failed
  --quarantine-untreated  once the scan ends, keep a copy of every file that was not
                          cured in the quarantine, and leave the file in place
  --no-cure               report only: no file is cured, copied or changed
  --exclude PATTERN       leave out files whose name matches PATTERN (wildcards * and ?,
                          any case); repeatable
  --exclude-dir PATTERN   leave out folders whose name matches PATTERN, or, with a \, /
                          or : in it, the folder at that path and everything beneath it;
                          repeatable. Files and folders named as targets are scanned
                          whatever the patterns say.
  --file-list FILE        read the targets from FILE, one a line, in UTF-8, or in
                          UTF-16 with a byte order mark; - reads standard input
  --bases DIR             load the engine from DIR instead of "Bases" beside the program
  --log FILE              append the whole report to FILE in UTF-8, besides standard
                          output
  -q, --quiet             print only threats, files not scanned and errors
  --no-summary            leave out the summary
  --json                  write one JSON object per line on standard output, for each
                          threat ("type":"threat", "path", "threat", "status",
                          "quarantined", "object" or null), for each file not scanned
                          ("type":"not-scanned", "path", "reason") and for the summary
                          ("type":"summary", "completed", "checked", "found", "cured",
                          "not_scanned", "quarantined", "deleted", "failed",
                          "elapsed_ms"); nothing else. "quarantined", "deleted" and
                          "failed" count untreated files and are null without
                          --quarantine-untreated and --delete-untreated. A named path
                          that does not exist is a "not-scanned" object too.

--list prints one line per quarantined file, fields separated by tabs:
  GUID  HH:MM DD.MM.YYYY  THREAT  ORIGINAL PATH
GUID names the file's container and stays the same from run to run; --restore and
--delete take it with or without braces. --all adds the entries that other programs
put in the quarantine. --restore writes the file back to its original path, replacing
a file there, or with --to into FOLDER under its own name; either way the entry then
leaves the quarantine. A different file of that name in FOLDER is not replaced unless
--overwrite is given.

Other options:
  --verbose    write the diagnostic log to standard error
  --           end of options: every later argument is a path
Options that take a value accept it as the next argument or as --opt=value; those
with one value (all but --exclude and --exclude-dir) may be given once.

Exit status: 0 nothing found, 1 threats found, 2 error (bad arguments, a path that
cannot be found, a file that could not be scanned, engine not loaded or holding no
signature, quarantine unavailable, a failed restore or delete with the reason on
standard error, a scan stopped before its end) unless threats were found. An untreated
file that --delete-untreated or --quarantine-untreated could not handle (no copy of it
could be kept, so it was not deleted; or the delete failed), and a log file that could
not be written, make it 2 whether threats were found or not.
)";
}
