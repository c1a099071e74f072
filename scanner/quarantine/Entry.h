// One quarantined object as the store lists it. A value: copied into and out of the
// store, never shared.
#pragma once

#include "Threat.h"

#include <cstdint>
#include <string>

namespace Quarantine {

struct Entry {
    std::wstring OriginalPath; // after a load, with the letter of the container's drive
    AvCore::ObjectType ObjectType = AvCore::ObjectType::File;
    std::wstring ThreatName;
    bool Curable = false;
    std::wstring ContainerPath; // the complete container file (".tqr")
    bool VerdictOne = false;
    std::int64_t CreationTime = 0; // seconds since 1970-01-01 UTC
    std::int32_t Tag = 0;          // the program always gives 100
};

} // namespace Quarantine
