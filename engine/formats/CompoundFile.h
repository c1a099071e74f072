// OLE2 compound files (Word, Excel and PowerPoint documents, MSI packages and others): each
// stream is an inner object named by its path of storages ("Macros/VBA/Module1"), and the
// modules of a VBA project are decompressed into objects of their own
// ("Macros/VBA/Module1.vba"). Every sector chain is followed within the file, once.
#pragma once

#include "formats/Container.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Quorin {

bool LooksLikeCompoundFile(const std::uint8_t* data, std::size_t size);

ArchiveWalk WalkCompoundFile(ArchiveBytes& bytes, MemberSink& sink);

// MS-OVBA decompression of a compressed container (from its signature byte on), appended
// to `out` up to `cap` bytes.
enum class VbaDecompressed { Ok, Damaged, Limit };
VbaDecompressed DecompressVba(const std::uint8_t* in, std::size_t size,
                              std::vector<std::uint8_t>& out, std::size_t cap);

} // namespace Quorin
