// Whole-object digests through the platform's hashing (BCrypt).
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

class Digester {
public:
    Digester(); // throws std::runtime_error when the platform offers no provider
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

private:
    friend class DigestStream;
    struct Providers;
    std::unique_ptr<Providers> providers_;
};

// The digests of an object that comes in pieces, one after the other.
class DigestStream {
public:
    DigestStream(const Digester& digester, bool md5, bool sha1, bool sha256);
    DigestStream(const DigestStream&) = delete;
    DigestStream& operator=(const DigestStream&) = delete;
    ~DigestStream();

    void Add(const std::uint8_t* data, std::size_t size);
    // After the last Add; nullopt for a digest that was not asked for.
    std::optional<Md5Digest> Md5();
    std::optional<Sha1Digest> Sha1();
    std::optional<Sha256Digest> Sha256();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace Quorin
