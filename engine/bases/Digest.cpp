#include "bases/Digest.h"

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

unique_hash CreateHash(BCRYPT_ALG_HANDLE algorithm) {
    unique_hash hash;
    if (!Succeeded(::BCryptCreateHash(algorithm, hash.put(), nullptr, 0, nullptr, 0, 0))) {
        throw std::runtime_error("BCryptCreateHash failed");
    }
    return hash;
}

void HashData(BCRYPT_HASH_HANDLE hash, const std::uint8_t* data, std::size_t size) {
    if (size > 0 &&
        !Succeeded(::BCryptHashData(hash, const_cast<PUCHAR>(data), static_cast<ULONG>(size), 0))) {
        throw std::runtime_error("BCryptHashData failed");
    }
}

template <std::size_t N>
std::array<std::uint8_t, N> FinishHash(BCRYPT_HASH_HANDLE hash) {
    std::array<std::uint8_t, N> digest{};
    if (!Succeeded(::BCryptFinishHash(hash, digest.data(), N, 0))) {
        throw std::runtime_error("BCryptFinishHash failed");
    }
    return digest;
}

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> Compute(BCRYPT_ALG_HANDLE algorithm,
                                                   const std::uint8_t* data, std::size_t size,
                                                   const std::atomic<bool>& stop) {
    unique_hash hash = CreateHash(algorithm);
    // Pieces small enough that a stop is seen within milliseconds.
    constexpr std::size_t Piece = 4u << 20;
    for (std::size_t done = 0; done < size;) {
        if (stop.load(std::memory_order_relaxed)) {
            return std::nullopt;
        }
        std::size_t n = std::min(Piece, size - done);
        HashData(hash.get(), data + done, n);
        done += n;
    }
    return FinishHash<N>(hash.get());
}

} // namespace

struct Digester::Providers {
    unique_algorithm md5 = OpenProvider(BCRYPT_MD5_ALGORITHM);
    unique_algorithm sha1 = OpenProvider(BCRYPT_SHA1_ALGORITHM);
    unique_algorithm sha256 = OpenProvider(BCRYPT_SHA256_ALGORITHM);
};

Digester::Digester() : providers_(std::make_unique<Providers>()) {}
Digester::~Digester() = default;

std::optional<Md5Digest> Digester::Md5(const std::uint8_t* data, std::size_t size,
                                       const std::atomic<bool>& stop) const {
    return Compute<16>(providers_->md5.get(), data, size, stop);
}

std::optional<Sha1Digest> Digester::Sha1(const std::uint8_t* data, std::size_t size,
                                         const std::atomic<bool>& stop) const {
    return Compute<20>(providers_->sha1.get(), data, size, stop);
}

std::optional<Sha256Digest> Digester::Sha256(const std::uint8_t* data, std::size_t size,
                                             const std::atomic<bool>& stop) const {
    return Compute<32>(providers_->sha256.get(), data, size, stop);
}

ObjectDigests Digester::Digests(const std::uint8_t* data, std::size_t size, DigestKinds kinds,
                                const std::atomic<bool>& stop) const {
    ObjectDigests digests;
    if (kinds.md5) {
        digests.md5 = Md5(data, size, stop);
    }
    if (kinds.sha1) {
        digests.sha1 = Sha1(data, size, stop);
    }
    if (kinds.sha256) {
        digests.sha256 = Sha256(data, size, stop);
    }
    return digests;
}

} // namespace Quorin

namespace Quorin {

struct DigestStream::State {
    unique_hash md5;
    unique_hash sha1;
    unique_hash sha256;
};

DigestStream::DigestStream(const Digester& digester, DigestKinds kinds)
    : state_(std::make_unique<State>()) {
    if (kinds.md5) {
        state_->md5 = CreateHash(digester.providers_->md5.get());
    }
    if (kinds.sha1) {
        state_->sha1 = CreateHash(digester.providers_->sha1.get());
    }
    if (kinds.sha256) {
        state_->sha256 = CreateHash(digester.providers_->sha256.get());
    }
}

DigestStream::~DigestStream() = default;

void DigestStream::Add(const std::uint8_t* data, std::size_t size) {
    for (const unique_hash* hash : {&state_->md5, &state_->sha1, &state_->sha256}) {
        if (*hash) {
            HashData(hash->get(), data, size);
        }
    }
}

ObjectDigests DigestStream::Finish() {
    ObjectDigests digests;
    if (state_->md5) {
        digests.md5 = FinishHash<16>(state_->md5.get());
    }
    if (state_->sha1) {
        digests.sha1 = FinishHash<20>(state_->sha1.get());
    }
    if (state_->sha256) {
        digests.sha256 = FinishHash<32>(state_->sha256.get());
    }
    return digests;
}

} // namespace Quorin
