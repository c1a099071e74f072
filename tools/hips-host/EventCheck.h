// Warnings about events whose form keeps them from ever matching a rule: keys that
// are not in the kernel's form the rules compare, and process paths that are empty
// or not absolute. The events themselves are sent unchanged.
#pragma once

#include "EventFile.h"

#include <string>
#include <vector>

namespace HipsHost {

// One text per problem, in the order of the event's fields; empty for a sound event.
std::vector<std::wstring> FormWarnings(const TEvent& event);

} // namespace HipsHost
