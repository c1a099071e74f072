// The type-magic entries of the bases (.ftm files), one a line:
//   MagicType:Offset:MagicBytes:Name:RequiredType:Type[:MinLevel[:MaxLevel]]
// MagicType 0: these bytes, in hex, at this decimal offset (4: the same for partitions,
// read and not used: no file is typed by them);
// 1: a body-signature pattern at a body-signature offset (`*`, `n`, `n,m`; `EOF-n` is
// read and never matches). Either lies wholly in the object's first MagicBytes.
// Type names a file type (CL_TYPE_ELF, CL_TYPE_HTML, ...); the ones signatures can target
// give that target, the others (archives, programs, ...) say that the object is of no
// target type. As the reference scanner does (found by experiment):
// - Entries of type 0 stand for the built-in table of formats/FileType entirely:
//   once any is loaded, the one that matches gives the object's type; of several, the
//   type that ranks highest.
// - Entries of type 1 retype objects that no fixed magic typed (text or plain data):
//   one whose required type is CL_TYPE_ANY, CL_TYPE_TEXT_ASCII for text of printable
//   ASCII only, CL_TYPE_BINARY_DATA for plain data (any other never applies); of several,
//   the highest-ranking type. One for HTML (required type
//   CL_TYPE_ANY) makes text, plain data and pictures web pages.
// - Without entries of type 0, the built-in table types the object first.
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
    // Entries of type 0 decide which objects are programs: those whose fixed magic is
    // CL_TYPE_MSEXE (TypesOf then holds FileType::Pe); no other object is, whatever its
    // headers.
    bool TellsPrograms() const { return replacesBuiltIn_; }

    // The types of an object, by these entries and the built-in table they stand for.
    FileTypes TypesOf(const std::uint8_t* data, std::size_t size) const;

    // Magic is looked for in the first this many bytes of an object, and must lie there.
    static constexpr std::size_t MagicBytes = 1024;

private:
    // What an object must already be for an entry of type 1 to apply.
    enum class Required { Any, Text, Data, Other };
    struct Entry {
        bool fixed = false; // type 0 or 4: bytes at an offset
        std::uint64_t offset = 0;
        std::vector<std::uint8_t> bytes;
        std::optional<BodySignature> pattern; // type 1
        std::optional<FileType> type;         // none: a type no signature targets
        int rank = 0;                         // of two types that match, the higher wins
        bool program = false;                 // CL_TYPE_MSEXE
        Required required = Required::Any;
    };
    bool Matches(const Entry& entry, const std::uint8_t* data, std::size_t size) const;

    std::vector<Entry> entries_;
    bool replacesBuiltIn_ = false;
};

} // namespace Quorin
