// Raw deflate streams (ZIP members, gzip data) inflated within the archive limits. One
// Inflater serves any number of streams, one after the other.
#pragma once

#include "formats/Archive.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Quorin {

enum class Inflated { Ok, Broken, Limit, Stopped };

class Inflater {
public:
    Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    ~Inflater();

    // Inflates the `inSize` bytes at `inStart` of `source` (read a piece at a time) and
    // appends to out[0, length), growing `out` as needed (its size is room, `length` the
    // bytes held). At most `cap` bytes in all, and no more than the ratio limit allows.
    // `declared` is only a hint for the first allocation. `consumedInput` receives the
    // compressed bytes the stream took up; what was inflated is kept whatever the outcome
    // (a damaged stream's good part). `stopped` is polled every few hundred kilobytes of
    // input or output.
    Inflated Inflate(ArchiveBytes& source, std::uint64_t inStart, std::size_t inSize,
                     std::uint64_t declared, std::uint64_t cap, const ArchiveLimits& limits,
                     std::vector<std::uint8_t>& out, std::size_t& length,
                     const std::function<bool()>& stopped, std::size_t& consumedInput);

private:
    struct Stream;
    std::unique_ptr<Stream> stream_;
};

} // namespace Quorin
