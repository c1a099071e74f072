// ARJ archives: each file is an inner object named by its stored path, stored or packed
// by methods 1 to 4. Garbled (password-protected) files and multi-volume parts are said so.
#pragma once

#include "formats/Container.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Quorin {

// The main header's id (60 EA) and a plausible header size at the start.
bool LooksLikeArj(const std::uint8_t* data, std::size_t size);

ArchiveWalk WalkArj(ArchiveBytes& bytes, MemberSink& sink);

} // namespace Quorin
