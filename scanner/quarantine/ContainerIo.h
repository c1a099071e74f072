// Exact reads and writes on a file handle, and the content scrambling.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace Quarantine {

// Raises IOError "WriteFile failed" unless all count bytes were written.
void WriteExact(HANDLE file, const void* buffer, DWORD count);
// Raises IOError "ReadFile failed" unless all count bytes were read.
void ReadExact(HANDLE file, void* buffer, DWORD count);
// Combines each byte with key by exclusive-or, in place.
void XorBuffer(void* buffer, std::size_t count, std::uint8_t key) noexcept;

// Moves the file pointer; raises IOError "SetFilePointerEx failed". Returns the new
// position.
std::uint64_t SeekFile(HANDLE file, std::int64_t distance, DWORD method);

} // namespace Quarantine
