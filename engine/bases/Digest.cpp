#include "bases/Digest.h"

#include "bases/HashFunctions.h"

#include <algorithm>

namespace Quorin {

namespace {

template <typename Hash>
auto Compute(const std::uint8_t* data, std::size_t size, const std::atomic<bool>& stop)
    -> std::optional<decltype(Hash().Finish())> {
    Hash hash;
    // Pieces small enough that a stop is seen within milliseconds.
    constexpr std::size_t Piece = 4u << 20;
    for (std::size_t done = 0; done < size;) {
        if (stop.load(std::memory_order_relaxed)) {
            return std::nullopt;
        }
        const std::size_t n = std::min(Piece, size - done);
        hash.Add(data + done, n);
        done += n;
    }
    return hash.Finish();
}

} // namespace

Digester::Digester() = default;
Digester::~Digester() = default;

std::optional<Md5Digest> Digester::Md5(const std::uint8_t* data, std::size_t size,
                                       const std::atomic<bool>& stop) const {
    return Compute<Md5Hash>(data, size, stop);
}

std::optional<Sha1Digest> Digester::Sha1(const std::uint8_t* data, std::size_t size,
                                         const std::atomic<bool>& stop) const {
    return Compute<Sha1Hash>(data, size, stop);
}

std::optional<Sha256Digest> Digester::Sha256(const std::uint8_t* data, std::size_t size,
                                             const std::atomic<bool>& stop) const {
    return Compute<Sha256Hash>(data, size, stop);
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

struct DigestStream::State {
    std::optional<Md5Hash> md5;
    std::optional<Sha1Hash> sha1;
    std::optional<Sha256Hash> sha256;
};

DigestStream::DigestStream(const Digester&, DigestKinds kinds) : state_(std::make_unique<State>()) {
    if (kinds.md5) {
        state_->md5.emplace();
    }
    if (kinds.sha1) {
        state_->sha1.emplace();
    }
    if (kinds.sha256) {
        state_->sha256.emplace();
    }
}

DigestStream::~DigestStream() = default;

void DigestStream::Add(const std::uint8_t* data, std::size_t size) {
    if (state_->md5) {
        state_->md5->Add(data, size);
    }
    if (state_->sha1) {
        state_->sha1->Add(data, size);
    }
    if (state_->sha256) {
        state_->sha256->Add(data, size);
    }
}

ObjectDigests DigestStream::Finish() {
    ObjectDigests digests;
    if (state_->md5) {
        digests.md5 = state_->md5->Finish();
    }
    if (state_->sha1) {
        digests.sha1 = state_->sha1->Finish();
    }
    if (state_->sha256) {
        digests.sha256 = state_->sha256->Finish();
    }
    return digests;
}

} // namespace Quorin
