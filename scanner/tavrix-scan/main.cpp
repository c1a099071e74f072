// tavrix-scan: the scanner without windows. Scans files, folders or every fixed drive
// and manages the quarantine, through the same managers as the windowed program.
#include "CommandLine.h"
#include "Console.h"
#include "ConsoleInterrupt.h"
#include "DiagnosticLog.h"
#include "ExitStatus.h"
#include "PrintableText.h"
#include "QuarantineCommands.h"
#include "ScanCommand.h"
#include "ThreadStack.h"
#include "VersionCommand.h"

#include <windows.h>

#include <exception>
#include <string>

namespace {

int Run(const CommandLine& line) {
    const ConsoleInterrupt interrupt;
    switch (line.command) {
    case Command::Help:
        Console::Out().Write(UsageText());
        return ExitStatus::Clean;
    case Command::Version:
        return RunVersionCommand(line);
    case Command::Scan:
        return RunScanCommand(line, interrupt);
    case Command::List:
        return ListQuarantine(line.allEntries);
    case Command::Restore:
        return RestoreQuarantined(line.guid, line.folder, line.overwrite);
    case Command::Delete:
        return DeleteQuarantined(line.guid);
    }
    return ExitStatus::Error;
}

} // namespace

int wmain(int argc, wchar_t* argv[]) {
    Tavrix::ReleaseUnusedStack();
    // First of all: the streams and the log sink then outlive the managers, whose
    // destruction at exit may still write log lines.
    Console::Out();
    DiagnosticLog& log = DiagnosticLog::Instance();
    try {
        CommandLine line;
        std::wstring error;
        if (!ParseCommandLine(argc, argv, line, error)) {
            Console::Error(error);
            Console::Err().Write(L"Try 'tavrix-scan --help' for more information.\n");
            return ExitStatus::Error;
        }
        log.Show(line.verbose);
        return Run(line);
    } catch (const std::exception& failure) {
        Console::Error(FromAnsi(failure.what()));
    } catch (...) {
        Console::Error(L"unexpected failure");
    }
    return ExitStatus::Error;
}
