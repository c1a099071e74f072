// InstallShield cabinets ("ISc(" files: data1.hdr, data1.cab, and the two in one). The
// header's cabinet descriptor lists the files (their folder, name, flags, sizes and data
// offset, in the layout of version 5 or of version 6 and later); each file whose data lies
// in the object is an inner object, stored or in zlib chunks (a 2-byte size, then raw
// deflate data). A cabinet volume without a descriptor (a data1.cab, whose list is in its
// data1.hdr) is read as one object: the chunks of all its files one after the other.
// A header whose files all lie in another volume holds nothing to examine.
#pragma once

#include "formats/Container.h"

#include <cstddef>
#include <cstdint>

namespace Quorin {

bool LooksLikeInstallShieldCabinet(const std::uint8_t* data, std::size_t size);
ArchiveWalk WalkInstallShieldCabinet(ArchiveBytes& bytes, MemberSink& sink);

} // namespace Quorin
