// Decoders of the text encodings that carry files in mail, documents and web pages:
// base64, quoted-printable, uuencode and hexadecimal. Each appends to `out` and stops at
// `cap` bytes in all (the member size limit): Limit says there was more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Quorin {

enum class Decoded { Ok, Damaged, Limit };

// Characters outside the alphabet (line breaks, spaces) are passed over; '=' ends the data.
Decoded DecodeBase64(const std::uint8_t* in, std::size_t size, std::vector<std::uint8_t>& out,
                     std::size_t cap);
// "=XX" escapes and "=" soft line breaks; anything else is taken as it is.
Decoded DecodeQuotedPrintable(const std::uint8_t* in, std::size_t size,
                              std::vector<std::uint8_t>& out, std::size_t cap);
// The encoded lines of a uuencoded file (after its "begin" line), up to the "end" line or a
// line of length zero; `used` receives the bytes of `in` taken up.
Decoded DecodeUuencode(const std::uint8_t* in, std::size_t size, std::vector<std::uint8_t>& out,
                       std::size_t cap, std::size_t& used);
// Pairs of hexadecimal digits; white space is passed over, anything else ends the data
// (`used` receives where). An odd last digit counts as followed by a 0.
Decoded DecodeHex(const std::uint8_t* in, std::size_t size, std::vector<std::uint8_t>& out,
                  std::size_t cap, std::size_t& used);

} // namespace Quorin
