// Scripts in the script encoder's form: a block "#@~^", the length of the encoded text
// (six base64 characters for four bytes, least significant first, then "=="), the
// encoded text, a checksum of six characters and "==^#~@". Each encoded character
// stands for another by one of three tables, chosen by its place in the text (a cycle
// of 64); "@&", "@#", "@*", "@!" and "@$" stand for LF, CR, '>', '<' and '@'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace Quorin {

constexpr char EncodedScriptMark[] = "#@~^";

struct DecodedScript {
    std::string text;
    std::size_t end = 0; // one past the block
};

// The block that starts at data[at] ("#@~^"): the text of the length's encoded bytes
// (all that is left when it claims more), and the end of the block: the checksum and
// the closing mark, twelve characters, are passed over unread. Nullopt when no length
// follows the mark.
std::optional<DecodedScript> DecodeScriptBlock(const std::uint8_t* data, std::size_t size,
                                               std::size_t at);

} // namespace Quorin
