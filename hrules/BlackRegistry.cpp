/*
 * The key and value alone decide here; the acting program is not looked at.
 */
#include "BlackRegistry.h"

namespace HRules::BlackRegistry {

TRuleOutcome CheckBlackRegistry(const TRegistryTarget& target) {
    const TBlackReg* row = FindRegistryRow(UserKeys, MachineKeys, target);
    if (row == nullptr) {
        return {};
    }
    return {row->Verdict, row->ThreatName};
}

} // namespace HRules::BlackRegistry
