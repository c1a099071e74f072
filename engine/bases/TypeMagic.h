// The type-magic entries of the bases (.ftm files), one a line:
//   MagicType:Offset:MagicBytes:Name:RequiredType:Type[:MinLevel[:MaxLevel]]
// MagicType 0 (and 4, for partitions): these bytes, in hex, at this decimal offset;
// 1: a body-signature pattern at a body-signature offset (`*`, `n`, `n,m`; `EOF-n` is
// read and never matches). Either lies wholly in the object's first MagicBytes.
// Type names a file type (CL_TYPE_ELF, CL_TYPE_HTML, ...); the ones signatures can target
// give that target, the others (archives, programs, ...) say that the object is of no
// target type. Entries of type 0 or 4 stand for the built-in table of formats/FileType
// entirely: once any is loaded, an object's types come from the entries alone (and text
// from its content when no entry claims it). Entries of type 1 alone add to the built-in
// table. The required type is not compared.
#pragma once

#include "formats/FileType.h"
#include "match/BodySignature.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace Quorin {

class TypeMagic {
public:
    // False for a line the engine does not read (malformed, an unknown type name, or a
    // level range without this engine's `level`).
    bool AddLine(std::string_view line, std::uint32_t level);
    bool Empty() const { return entries_.empty(); }

    // The types of an object, by these entries and the built-in table they stand for.
    FileTypes TypesOf(const std::uint8_t* data, std::size_t size) const;

    // Magic is looked for in the first this many bytes of an object, and must lie there.
    static constexpr std::size_t MagicBytes = 1024;

private:
    struct Entry {
        bool fixed = false; // type 0 or 4: bytes at an offset
        std::uint64_t offset = 0;
        std::vector<std::uint8_t> bytes;
        std::optional<BodySignature> pattern; // type 1
        std::optional<FileType> type;         // none: a type no signature targets
    };
    bool Matches(const Entry& entry, const std::uint8_t* data, std::size_t size) const;

    std::vector<Entry> entries_;
    bool replacesBuiltIn_ = false;
};

} // namespace Quorin
