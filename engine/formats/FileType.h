// What kind of file an object is, from its own bytes: the types that signatures can
// target. An object may be of two kinds at once (a picture that holds a web page); the
// result is a set. The PE type (1) is told by the PE reader, not here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Quorin {

// Target numbers of the signature formats.
enum class FileType : std::uint8_t {
    Any = 0,
    Pe = 1,
    Ole2 = 2,
    Html = 3,
    Mail = 4,
    Graphics = 5,
    Elf = 6,
    Text = 7,
    MachO = 9,
    Pdf = 10,
    Flash = 11,
    Java = 12,
};
constexpr std::uint8_t MaxTarget = 12;

// A set of types; every object is of type Any.
class FileTypes {
public:
    constexpr FileTypes() = default;
    constexpr bool Has(FileType type) const { return (bits_ >> static_cast<unsigned>(type)) & 1u; }
    constexpr void Add(FileType type) { bits_ |= 1u << static_cast<unsigned>(type); }
    constexpr std::uint32_t Bits() const { return bits_; }

private:
    std::uint32_t bits_ = 1u; // Any
};

// Is `target` (0 to MaxTarget) a type this engine recognises?
bool IsKnownTarget(unsigned target);

// The types an object's magic bytes say (OLE2, mail, graphics, ELF, Mach-O, PDF, Flash,
// Java class), and HTML or text from its content. Looks at most at the object's first
// MagicWindow bytes for magic and HtmlWindow bytes for markup.
FileTypes TypesOf(const std::uint8_t* data, std::size_t size);

// Text: a UTF-16 byte order mark or UTF-16 without one, or a start with few NUL and
// control bytes (at most one in ten) that is not empty.
bool LooksLikeText(const std::uint8_t* data, std::size_t size);

// Text in UTF-16: by its byte order mark, or printable ASCII in every other byte.
enum class Utf16 { No, Little, Big };
Utf16 IsUtf16Text(const std::uint8_t* data, std::size_t size);

// Bytes of the start of an object that TypesOf looks at for markup, and for everything else.
constexpr std::size_t HtmlWindow = 1u << 20;
constexpr std::size_t MagicWindow = 4096;

} // namespace Quorin
