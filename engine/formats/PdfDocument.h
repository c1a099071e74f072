// PDF documents: every stream is an inner object ("object<N>", by its object number),
// decoded through its chain of filters (FlateDecode, ASCIIHexDecode, ASCII85Decode,
// LZWDecode, RunLengthDecode, with PNG predictors); the streams of compressed objects
// (object streams) are objects as well. Image data (DCT, JPX, CCITT, JBIG2) is handed on
// as it is. An encrypted document is read as far as it can be and said so.
#pragma once

#include "formats/Container.h"

#include <cstddef>
#include <cstdint>

namespace Quorin {

// "%PDF-" within the first kilobyte.
bool LooksLikePdf(const std::uint8_t* data, std::size_t size);

ArchiveWalk WalkPdf(ArchiveBytes& bytes, MemberSink& sink);

} // namespace Quorin
