// Moving content into and out of a container: read, XOR with the container key, write.
#pragma once

#include <windows.h>

#include <cstdint>

namespace Quarantine {

// Copies size bytes from the current position of from to the current position of to,
// each combined with kContainerKey. Raises IOError "ReadFile failed" or "WriteFile failed".
void CopyScrambled(HANDLE from, HANDLE to, std::uint64_t size);

} // namespace Quarantine
