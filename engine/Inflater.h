// Raw deflate streams (ZIP members, gzip data) inflated within the archive limits.
#pragma once

#include "Archive.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace Quorin {

enum class Inflated { Ok, Broken, Limit, Stopped };

// Inflates in[0, inSize) and appends the bytes to `out` (what `out` holds already counts
// against the member limit). `declared` is only a hint for the first allocation.
// `consumedInput` receives the compressed bytes the stream took up.
Inflated Inflate(const std::uint8_t* in, std::size_t inSize, std::uint64_t declared,
                 const ArchiveLimits& limits, const ArchiveBudget& budget,
                 std::vector<std::uint8_t>& out, const std::function<bool()>& stopped,
                 std::size_t& consumedInput);

} // namespace Quorin
