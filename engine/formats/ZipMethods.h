// The compression methods of ZIP members beyond stored and deflated: implode (6) and
// Deflate64 (9), decoded by our own code, and those that well-kept libraries decode:
// bzip2 (12), LZMA (14), zstd (93) and xz (95). Only this unit includes libbz2's,
// liblzma's and libzstd's headers.
#pragma once

#include "formats/Container.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace Quorin {

bool IsStreamedZipMethod(std::uint16_t method);

// A member's data as its method unpacks it, read from `compressed` bytes at `start` of the
// archive. `declared` is the unpacked size the headers state (ObjectStream::UnknownSize
// when not known); `flags` the member's general purpose flags (implode's dictionary and
// trees, LZMA's end mark). Damage and a dictionary over the engine's memory bound read as
// damage. `stopped` (which must outlive the stream) is polled at every piece of input: a
// stop ends the input there.
std::unique_ptr<ObjectStream> OpenZipMethod(ArchiveBytes& bytes, std::uint64_t start,
                                            std::uint64_t compressed, std::uint16_t method,
                                            std::uint64_t declared, std::uint16_t flags,
                                            const std::function<bool()>& stopped);

} // namespace Quorin
