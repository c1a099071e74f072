// Exit status of tavrix-scan, as scanners commonly report it.
#pragma once

namespace ExitStatus {
inline constexpr int Clean = 0;        // nothing found
inline constexpr int ThreatsFound = 1; // at least one detection
inline constexpr int Error = 2;        // bad arguments, no engine, a failed operation, or a scan
                                       // that found nothing but could not scan everything
} // namespace ExitStatus
