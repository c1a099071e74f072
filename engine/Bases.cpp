/*
 * Keeps hash signatures in buckets by object size and body signatures in a list whose positions
 * serve as ids. Once everything is added, Finish sends each id to the positional list, the anchor
 * index or the short-anchor matcher. Hash lookups work without Finish.
 */
#include "Bases.h"

namespace Quorin {

namespace {

template <std::size_t N>
std::string Raw(const std::array<std::uint8_t, N>& digest) {
    return std::string(reinterpret_cast<const char*>(digest.data()), N);
}

} // namespace

// The bucket of the exact size is searched before the one for AnySize, so an exact entry wins when
// both hold the digest. The result points into the index; null means no match.
const std::string* Bases::Find(const HashIndex& index, std::uint64_t size,
                               const std::string& digest) {
    for (std::uint64_t key : {size, AnySize}) {
        auto bucket = index.find(key);
        if (bucket == index.end()) {
            continue;
        }
        for (const HashEntry& entry : bucket->second) {
            if (entry.digest == digest) {
                return &entry.name;
            }
        }
    }
    return nullptr;
}

const std::string* Bases::FindMd5(std::uint64_t size, const Md5Digest& digest) const {
    return Find(md5_, size, Raw(digest));
}

const std::string* Bases::FindSha256(std::uint64_t size, const Sha256Digest& digest) const {
    return Find(sha256_, size, Raw(digest));
}

void Bases::AddMd5(std::uint64_t size, const Md5Digest& digest, std::string name) {
    md5_[size].push_back(HashEntry{Raw(digest), std::move(name)});
    ++records_;
}

void Bases::AddSha256(std::uint64_t size, const Sha256Digest& digest, std::string name) {
    sha256_[size].push_back(HashEntry{Raw(digest), std::move(name)});
    ++records_;
}

void Bases::AddBody(std::string name, BodySignature signature) {
    bodies_.push_back(BodyEntry{std::move(name), std::move(signature), false});
    ++records_;
}

// Call it once, after the last addition: curable names are resolved here, so they may be marked
// before their body is added, and are then cleared.
void Bases::Finish() {
    for (std::uint32_t id = 0; id < bodies_.size(); ++id) {
        BodyEntry& entry = bodies_[id];
        entry.curable = curableNames_.count(entry.name) != 0;
        if (entry.signature.IsPositional()) {
            positional_.push_back(id);
        } else if (entry.signature.Anchor().size() >= BodySignature::AnchorKeyLength) {
            index_.Add(entry.signature.Anchor(), entry.signature.AnchorKeyOffset(), id);
        } else {
            matcher_.Add(entry.signature.Anchor(), id);
        }
    }
    index_.Build();
    matcher_.Build();
    curableNames_.clear();
}

} // namespace Quorin
