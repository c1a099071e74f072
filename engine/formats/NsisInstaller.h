// The data block of a scriptable installer, as it follows its setup program: a first
// header (flags, the signature DEADBEEF "NullsoftInst", the install header's size, the
// block's size), then the install header and the files' data. Compressed with deflate,
// bzip2 (a variant) or LZMA, either solid (the whole block one stream of length-prefixed
// items) or item by item (a length word whose top bit says the item is compressed). Each
// file is an inner object, named as the install script's extract instruction names it,
// `file<N>` where none does.
#pragma once

#include "formats/Container.h"

#include <cstddef>
#include <cstdint>

namespace Quorin {

// The first header at the start (an installer's overlay, or the data block alone).
bool LooksLikeNsis(const std::uint8_t* data, std::size_t size);

ArchiveWalk WalkNsis(ArchiveBytes& bytes, MemberSink& sink);

} // namespace Quorin
