#include "Digest.h"

#include "Handles.h"

#include <windows.h>
#include <bcrypt.h>

#include <stdexcept>

namespace Quorin {

namespace {

struct AlgorithmTraits {
    using type = BCRYPT_ALG_HANDLE;
    static constexpr type invalid() noexcept { return nullptr; }
    static void close(type value) noexcept { ::BCryptCloseAlgorithmProvider(value, 0); }
};
struct HashTraits {
    using type = BCRYPT_HASH_HANDLE;
    static constexpr type invalid() noexcept { return nullptr; }
    static void close(type value) noexcept { ::BCryptDestroyHash(value); }
};
using unique_algorithm = Tavrix::unique_any<AlgorithmTraits>;
using unique_hash = Tavrix::unique_any<HashTraits>;

bool Succeeded(NTSTATUS status) {
    return status >= 0;
}

unique_algorithm OpenProvider(const wchar_t* name) {
    unique_algorithm algorithm;
    if (!Succeeded(::BCryptOpenAlgorithmProvider(algorithm.put(), name, nullptr, 0))) {
        throw std::runtime_error("no hash provider");
    }
    return algorithm;
}

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> Compute(BCRYPT_ALG_HANDLE algorithm,
                                                   const std::uint8_t* data, std::size_t size,
                                                   const std::atomic<bool>& stop) {
    unique_hash hash;
    std::array<std::uint8_t, N> digest{};
    if (!Succeeded(::BCryptCreateHash(algorithm, hash.put(), nullptr, 0, nullptr, 0, 0))) {
        throw std::runtime_error("BCryptCreateHash failed");
    }
    // Pieces small enough that a stop is seen within milliseconds.
    constexpr std::size_t Piece = 4u << 20;
    for (std::size_t done = 0; done < size;) {
        if (stop.load(std::memory_order_relaxed)) {
            return std::nullopt;
        }
        std::size_t n = std::min(Piece, size - done);
        if (!Succeeded(::BCryptHashData(hash.get(), const_cast<PUCHAR>(data + done),
                                        static_cast<ULONG>(n), 0))) {
            throw std::runtime_error("BCryptHashData failed");
        }
        done += n;
    }
    if (!Succeeded(::BCryptFinishHash(hash.get(), digest.data(), N, 0))) {
        throw std::runtime_error("BCryptFinishHash failed");
    }
    return digest;
}

} // namespace

struct Digester::Providers {
    unique_algorithm md5 = OpenProvider(BCRYPT_MD5_ALGORITHM);
    unique_algorithm sha256 = OpenProvider(BCRYPT_SHA256_ALGORITHM);
};

Digester::Digester() : providers_(std::make_unique<Providers>()) {}
Digester::~Digester() = default;

std::optional<Md5Digest> Digester::Md5(const std::uint8_t* data, std::size_t size,
                                       const std::atomic<bool>& stop) const {
    return Compute<16>(providers_->md5.get(), data, size, stop);
}

std::optional<Sha256Digest> Digester::Sha256(const std::uint8_t* data, std::size_t size,
                                             const std::atomic<bool>& stop) const {
    return Compute<32>(providers_->sha256.get(), data, size, stop);
}

} // namespace Quorin
