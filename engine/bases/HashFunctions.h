// MD5 (RFC 1321), SHA-1 and SHA-256 (FIPS 180-4) of data that comes in pieces: the
// engine's own, so that loading it maps no cryptographic provider (under Wine the
// platform's brings a TLS library and its dependencies, about 3 MB resident).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Quorin {

namespace detail {

// The padding and length of the three functions: 64-byte blocks, a 64-bit bit count at the
// end of the last, little-endian (MD5) or big-endian (the SHAs).
template <typename Compression>
class BlockHash {
public:
    void Add(const std::uint8_t* data, std::size_t size) noexcept;
    std::array<std::uint8_t, Compression::DigestSize> Finish() noexcept;

private:
    Compression compression_;
    std::uint64_t length_ = 0;
    std::array<std::uint8_t, 64> block_{};
    std::size_t filled_ = 0;
};

struct Md5Compression {
    static constexpr std::size_t DigestSize = 16;
    static constexpr bool BigEndian = false;
    std::uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    void Blocks(const std::uint8_t* data, std::size_t count) noexcept;
    void Write(std::uint8_t* out) const noexcept;
};

struct Sha1Compression {
    static constexpr std::size_t DigestSize = 20;
    static constexpr bool BigEndian = true;
    std::uint32_t state[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
    void Blocks(const std::uint8_t* data, std::size_t count) noexcept;
    void Write(std::uint8_t* out) const noexcept;
};

struct Sha256Compression {
    static constexpr std::size_t DigestSize = 32;
    static constexpr bool BigEndian = true;
    std::uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    void Blocks(const std::uint8_t* data, std::size_t count) noexcept;
    void Write(std::uint8_t* out) const noexcept;
};

// SHA-256's compression of `count` blocks into `state`: in plain code, and with the
// processor's SHA instructions (false, and nothing done, where it has none). Blocks above
// takes the instructions where they exist; both give the same state.
void Sha256BlocksPlain(std::uint32_t* state, const std::uint8_t* data, std::size_t count) noexcept;
bool Sha256BlocksWithInstructions(std::uint32_t* state, const std::uint8_t* data,
                                  std::size_t count) noexcept;

extern template class BlockHash<Md5Compression>;
extern template class BlockHash<Sha1Compression>;
extern template class BlockHash<Sha256Compression>;

} // namespace detail

using Md5Hash = detail::BlockHash<detail::Md5Compression>;
using Sha1Hash = detail::BlockHash<detail::Sha1Compression>;
using Sha256Hash = detail::BlockHash<detail::Sha256Compression>;

} // namespace Quorin
