#include "LogicProcess.h"

#include "PathText.h"
#include "ProcessNameFilter.h"
#include "Rules_CMD.h"
#include "WScript.h"
#include "WhiteList.h"

#include <string>

namespace HRules {

int32_t HandleProcessEvent(const wchar_t* processPath, const wchar_t* relatedPath,
                           const wchar_t* commandLine, uint32_t eventFlags) {
    const std::wstring process(AsText(processPath));
    const std::wstring related(AsText(relatedPath));
    if (process == related || process.empty()) {
        return ResultNothingFound;
    }
    TRuleOutcome outcome;
    if (IsWhiteListedProcess(process)) {
        outcome.Outcome = OutcomeWhiteListed;
    }
    if (outcome.Outcome == OutcomeNone) {
        const std::wstring image = Normalise(process);
        if (IsScriptHostImage(image)) {
            outcome.Outcome = CheckScriptHost(AsText(commandLine), related, eventFlags);
        } else if (IsCommandInterpreterImage(image)) {
            outcome.Outcome = CheckCmdLine(AsText(commandLine), related, eventFlags);
        }
    }
    if (outcome.Outcome == OutcomeNone && eventFlags == 0) {
        outcome = FilterProcessName(process);
        if (outcome.Outcome > OutcomeNone && HIPSCheckWhiteListEntry(process) != 0) {
            outcome = {};
        }
    }
    return ResultCodeOf(outcome, process);
}

} // namespace HRules
