/*
 * Takes a process event through the white list, then the script host or command interpreter rules,
 * then the name filter. Each stage runs only while the outcome is still OutcomeNone, so an earlier
 * answer keeps the later stages from running.
 */
#include "LogicProcess.h"

#include "PathText.h"
#include "ProcessNameFilter.h"
#include "Rules_CMD.h"
#include "WScript.h"
#include "WhiteList.h"

namespace HRules {

int32_t HandleProcessEvent(const wchar_t* processPath, const wchar_t* relatedPath,
                           const wchar_t* commandLine, uint32_t eventFlags) {
    const TText process(AsText(processPath));
    const TText related(AsText(relatedPath));
    // The two paths are compared as given, before any normalising.
    if (process.view() == related.view() || process.empty()) {
        return ResultNothingFound;
    }
    TRuleOutcome outcome;
    if (IsWhiteListedProcess(process)) {
        outcome.Outcome = OutcomeWhiteListed;
    }
    if (outcome.Outcome == OutcomeNone) {
        const TText image = Normalise(process);
        if (IsScriptHostImage(image)) {
            outcome.Outcome = CheckScriptHost(AsText(commandLine), related, eventFlags);
        } else if (IsCommandInterpreterImage(image)) {
            outcome.Outcome = CheckCmdLine(AsText(commandLine), related, eventFlags);
        }
    }
    if (outcome.Outcome == OutcomeNone && eventFlags == 0) {
        outcome = FilterProcessName(process);
        // Asked only after a name hit; a nonzero answer withdraws that verdict.
        if (outcome.Outcome > OutcomeNone && HIPSCheckWhiteListEntry(process) != 0) {
            outcome = {};
        }
    }
    return ResultCodeOf(outcome, process);
}

} // namespace HRules
