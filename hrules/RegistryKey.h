// The hive and key of a registry event as both registry rule sets compare them.
#pragma once

#include "Text.h"

#include <span>
#include <string_view>

namespace HRules {

enum class THive { None, User, Machine };

struct TRegistryTarget {
    THive Hive = THive::None;
    TText Key;       // normalised: the part after the user's identifier, or the whole
    TText ValueName; // normalised
};

// A user key "\REGISTRY\USER\S-...\rest" compares "\REST"; a machine key
// "\REGISTRY\MACHINE..." compares itself. Any other form has no hive.
TRegistryTarget RegistryTargetOf(std::wstring_view keyPath, std::wstring_view valueName);

// The first row whose Key is the target's key and whose ValueName is "*" or the
// target's value name.
template <typename Row>
const Row* FindRegistryRow(std::span<const Row> rows, const TRegistryTarget& target) {
    for (const Row& row : rows) {
        if (row.Key == target.Key.view() &&
            (row.ValueName == L"*" || row.ValueName == target.ValueName.view())) {
            return &row;
        }
    }
    return nullptr;
}

// The user or machine table of a rule set, by the target's hive.
template <typename Row, size_t UserRows, size_t MachineRows>
const Row* FindRegistryRow(const Row (&user)[UserRows], const Row (&machine)[MachineRows],
                           const TRegistryTarget& target) {
    switch (target.Hive) {
    case THive::User:
        return FindRegistryRow(std::span<const Row>(user), target);
    case THive::Machine:
        return FindRegistryRow(std::span<const Row>(machine), target);
    default:
        return nullptr;
    }
}

} // namespace HRules
