// Whole-object digests (MD5, SHA-1, SHA-256; bases/HashFunctions).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace Quorin {

using Md5Digest = std::array<std::uint8_t, 16>;
using Sha1Digest = std::array<std::uint8_t, 20>;
using Sha256Digest = std::array<std::uint8_t, 32>;

// The digests an object needs.
struct DigestKinds {
    bool md5 = false;
    bool sha1 = false;
    bool sha256 = false;
    bool Any() const { return md5 || sha1 || sha256; }
};

// The digests of one object: those asked for, unless a stop came first.
struct ObjectDigests {
    std::optional<Md5Digest> md5;
    std::optional<Sha1Digest> sha1;
    std::optional<Sha256Digest> sha256;
};

class Digester {
public:
    Digester();
    Digester(const Digester&) = delete;
    Digester& operator=(const Digester&) = delete;
    ~Digester();

    // nullopt when `stop` was set before the digest was done (looked at between pieces).
    std::optional<Md5Digest> Md5(const std::uint8_t* data, std::size_t size,
                                 const std::atomic<bool>& stop) const;
    std::optional<Sha1Digest> Sha1(const std::uint8_t* data, std::size_t size,
                                   const std::atomic<bool>& stop) const;
    std::optional<Sha256Digest> Sha256(const std::uint8_t* data, std::size_t size,
                                       const std::atomic<bool>& stop) const;
    ObjectDigests Digests(const std::uint8_t* data, std::size_t size, DigestKinds kinds,
                          const std::atomic<bool>& stop) const;
};

// The digests of an object that comes in pieces, one after the other.
class DigestStream {
public:
    DigestStream(const Digester& digester, DigestKinds kinds);
    DigestStream(const DigestStream&) = delete;
    DigestStream& operator=(const DigestStream&) = delete;
    ~DigestStream();

    void Add(const std::uint8_t* data, std::size_t size);
    // Once, after the last Add: the digests asked for.
    ObjectDigests Finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace Quorin
