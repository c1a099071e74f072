// The console's names and descriptions of the scan types.
#pragma once

#include <cstdint>

// Empty for a value that is not a scan type.
const wchar_t* ScanTypeName(std::int32_t type) noexcept;
const wchar_t* ScanTypeDescription(std::int32_t type) noexcept;
