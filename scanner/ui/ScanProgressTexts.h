// The numbers of the scan progress window's statistics block, as it shows them.
#pragma once

#include <cstdint>
#include <string>

// Elapsed seconds as "%H:%M:%S": the hour within the day (whole days are dropped), the
// minutes and the seconds, each two digits. 3725 gives "01:02:05", 90000 "01:00:00".
std::wstring FormatElapsed(std::int32_t seconds);

// Files per second, truncated; 0 before the first second has passed.
std::int32_t ScanRate(std::int32_t checked, std::int32_t elapsedSeconds) noexcept;
