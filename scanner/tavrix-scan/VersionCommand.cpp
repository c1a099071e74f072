#include "VersionCommand.h"

#include "AvEngineManager.h"
#include "Console.h"
#include "ExitStatus.h"
#include "ProgramVersion.h"
#include "ScanCommand.h"
#include "ScanReport.h"

int RunVersionCommand(const CommandLine& line) {
    const std::wstring version = ProgramVersion();
    Console::Out().Write(L"tavrix-scan " + (version.empty() ? L"(no version resource)" : version) +
                         L"\n");
    const std::wstring bases = EngineFolder(line);
    auto& engine = AvEngineManager::Instance();
    engine.LoadEngine(bases);
    const auto core = engine.GetCore();
    if (!core) {
        Console::Error(L"Error loading antivirus engine! (from \"" + bases + L"\")");
        return ExitStatus::Error;
    }
    Console::Out().Write(FormatEngine(core->GetCoreVersion(), core->GetRecordCount()) +
                         FormatSkippedLines(core->GetSkippedLines()));
    return ExitStatus::Clean;
}
