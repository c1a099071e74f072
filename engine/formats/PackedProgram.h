// A packed program as a container of one inner object, "unpacked": the image its own
// start-up code leaves in memory, found by running that code in the emulator. Programs
// whose layout does not mark them as packed are not containers. Setting the environment
// variable QUORIN_EMULATION to 0 turns the emulator off.
#pragma once

#include "formats/Container.h"

#include <cstddef>
#include <cstdint>

namespace Quorin {

bool LooksLikePackedProgram(const std::uint8_t* data, std::size_t size);
ArchiveWalk WalkPackedProgram(ArchiveBytes& bytes, MemberSink& sink);

} // namespace Quorin
