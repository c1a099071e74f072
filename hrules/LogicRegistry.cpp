/*
 * Judges a process acting on a registry value, first by the white list, then by the auto-run and
 * black registry tables. The white list comes before the operation is looked at, so a listed
 * process gets its own result for every operation.
 */
#include "LogicRegistry.h"

#include "AutoRunRegistry.h"
#include "BlackRegistry.h"
#include "PathText.h"
#include "WhiteList.h"

namespace HRules {

namespace {

// Operations 2 and 3 reach both rule sets, 4 and 5 the black registry only.
constexpr bool ReachesAutoRun(int32_t operation) {
    return operation == 2 || operation == 3;
}
constexpr bool ReachesBlackRegistry(int32_t operation) {
    return operation >= 2 && operation <= 5;
}

} // namespace

int32_t HandleRegEvent(const wchar_t* processPath, const wchar_t* keyPath, const wchar_t* valueName,
                       int32_t operation) {
    const TText process(AsText(processPath));
    if (process.empty()) {
        return ResultNothingFound;
    }
    if (IsWhiteListedProcess(process)) {
        return ResultCodeOf({OutcomeWhiteListed}, process);
    }
    // The auto-run operations lie within 2 to 5 as well, so this turns away only those neither
    // table handles, such as 1 or 6.
    if (!ReachesBlackRegistry(operation)) {
        return ResultNothingFound;
    }
    const TRegistryTarget target = RegistryTargetOf(AsText(keyPath), AsText(valueName));
    TRuleOutcome outcome;
    if (ReachesAutoRun(operation)) {
        outcome = AutoRunRegistry::CheckAutoRunRegistry(process, target);
    }
    if (outcome.Outcome == OutcomeNone) {
        outcome = BlackRegistry::CheckBlackRegistry(target);
    }
    return ResultCodeOf(outcome, process);
}

} // namespace HRules
