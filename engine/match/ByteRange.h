// Byte ranges in hex patterns: `aa[x-y]HEXSIG` or `HEXSIG[x-y]aa` (and `[n]`), x to y
// bytes (at most 32) between a single byte and a stretch of at least two. The single
// byte stands at the edge of its part of the pattern (the start, the end, or next to a
// `*`), so that a range never lies between two longer stretches; that is what `{x-y}`
// is for. Once checked, a range is a bounded gap like `{x-y}`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Quorin {

// The pattern with every byte range written as the gap it is; the pattern unchanged when
// it has none; nullopt when a range is malformed or stands where it may not.
std::optional<std::string> ByteRangesAsGaps(std::string_view hex);

} // namespace Quorin
