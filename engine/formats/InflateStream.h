// A stretch of a container's bytes read through as a stream: raw, or deflated data (raw or
// with its zlib header) inflated as it is read. What the installer and package readers
// hand the walker for a compressed file.
#pragma once

#include "formats/Container.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Quorin {

// The bytes [start, end) of a container, a piece at a time.
class PieceInput {
public:
    PieceInput(ArchiveBytes& bytes, std::uint64_t start, std::uint64_t end)
        : bytes_(bytes), next_(start), end_(end) {}
    // The next piece (valid until the bytes are read again); false at the end or when a
    // read fails.
    bool Next(const std::uint8_t*& data, std::size_t& size);
    std::uint64_t Consumed() const { return consumed_; }

private:
    ArchiveBytes& bytes_;
    std::uint64_t next_;
    std::uint64_t end_;
    std::uint64_t consumed_ = 0;
};

// Deflated data at [start, end), with a zlib header when `zlibHeader`. `declared` is the
// inflated size the container states (ObjectStream::UnknownSize when none): data that
// inflates to another size reads as damaged. So does a stream that ends before its end.
std::unique_ptr<ObjectStream> OpenInflateStream(ArchiveBytes& bytes, std::uint64_t start,
                                                std::uint64_t end, bool zlibHeader,
                                                std::uint64_t declared);

} // namespace Quorin
