// Reads the signature files of a bases folder, in name order:
//   *.hdb    MD5:size:Name[:flevel[:flevel]]          whole object (size may be "*")
//   *.hsb    SHA256:size:Name[:flevel[:flevel]]
//   *.mdb    size:digest:Name[:flevel[:flevel]]       PE section (MD5, SHA-1 or SHA-256
//   *.msb                                              by length; size may be "*")
//   *.ndb    Name:Target:Offset:HexSignature[:flevel[:flevel]]   target 0 or 1 (PE)
//   *.ldb    Name;TargetDescription;Expression;Subsig0[;Subsig1...]
//   *.fp     MD5:size:Name                            allow-list: never reported
//   *.sfp    SHA1-or-SHA256:size:Name
//   *.ign2   Name                                     signatures of this name are ignored
//   *.qcure  Name                                     body signatures that may be cured
//   *.ftm    MagicType:Offset:Magic:Name:RType:Type[:flevel[:flevel]]   file type magic
//   *.cdb    Name:ContainerType:ContainerSize:NameRegex:PackedSize:Size:Encrypted:
//            Position:Res1:Res2[:flevel[:flevel]]     container metadata (ContainerSignature.h)
//   *.cvd, *.cld  packed databases holding files of the kinds above
// Lines the engine does not support are skipped and counted; none stops the load.
#pragma once

#include "bases/Bases.h"

#include <memory>
#include <string>
#include <string_view>

namespace Quorin {

// Throws std::runtime_error when the folder cannot be listed.
std::shared_ptr<const Bases> LoadBases(const std::wstring& folder);

enum class BaseKind {
    None,
    Md5,
    Sha256,
    Section,
    Body,
    Logical,
    AllowMd5,
    AllowSha,
    Ignore,
    Curable,
    TypeMagic,
    Container,
    Packed
};

// The kind of a base file by its name's extension.
BaseKind KindOfBase(std::string_view name);

// One line of a kind, added to `bases` or counted as skipped there.
void AddBaseLine(BaseKind kind, std::string_view line, Bases& bases);

} // namespace Quorin
