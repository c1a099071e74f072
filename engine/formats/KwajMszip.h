// The KWAJ files of compress.exe whose data is MSZIP (method 4), which libmspack leaves
// unread: the header's optional fields (length, name, extension, text) and the member,
// inflated a block at a time with the window kept from block to block. The other KWAJ
// methods are read through libmspack.
#pragma once

#include "formats/Container.h"

#include <cstddef>
#include <cstdint>

namespace Quorin {

bool LooksLikeKwajMszip(const std::uint8_t* data, std::size_t size);
ArchiveWalk WalkKwajMszip(ArchiveBytes& bytes, MemberSink& sink);

} // namespace Quorin
