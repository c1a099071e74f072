// Reads the signature files of a bases folder:
//   *.hdb    MD5:size:Name[:flevel[:flevel]]          (size may be "*")
//   *.hsb    SHA256:size:Name[:flevel[:flevel]]
//   *.ndb    Name:Target:Offset:HexSignature[:flevel[:flevel]]
//   *.qcure  one body signature name per line: those signatures may be cured
// Lines the engine does not support are skipped and counted; none stops the load.
#pragma once

#include "Bases.h"

#include <memory>
#include <string>
#include <string_view>

namespace Quorin {

// Throws std::runtime_error when the folder cannot be listed.
std::shared_ptr<const Bases> LoadBases(const std::wstring& folder);

// One line of each kind, added to `bases` or counted as skipped there.
void AddHashLine(std::string_view line, bool sha256, Bases& bases);
void AddBodyLine(std::string_view line, Bases& bases);

} // namespace Quorin
