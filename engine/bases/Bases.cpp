#include "bases/Bases.h"

#include <algorithm>

namespace Quorin {

namespace {

template <std::size_t N>
std::array<std::uint8_t, N> ToArray(const std::uint8_t* digest) {
    std::array<std::uint8_t, N> out;
    std::copy(digest, digest + N, out.begin());
    return out;
}

} // namespace

std::uint32_t NamePool::Add(std::string_view name) {
    std::size_t length = std::min<std::size_t>(name.size(), BlockSize - 1);
    if (used_ + length + 1 > BlockSize) {
        blocks_.push_back(std::make_unique<char[]>(BlockSize));
        used_ = 0;
    }
    char* at = blocks_.back().get() + used_;
    std::copy(name.begin(), name.begin() + length, at);
    at[length] = '\0';
    std::uint32_t id = static_cast<std::uint32_t>((blocks_.size() - 1) * BlockSize + used_);
    used_ += static_cast<std::uint32_t>(length + 1);
    return id;
}

const char* Bases::FindMd5(std::uint64_t size, const Md5Digest& digest) const {
    const std::uint32_t* name = md5_.Find(size, digest);
    return name ? names_.Get(*name) : nullptr;
}

const char* Bases::FindSha1(std::uint64_t size, const Sha1Digest& digest) const {
    const std::uint32_t* name = sha1_.Find(size, digest);
    return name ? names_.Get(*name) : nullptr;
}

const char* Bases::FindSha256(std::uint64_t size, const Sha256Digest& digest) const {
    const std::uint32_t* name = sha256_.Find(size, digest);
    return name ? names_.Get(*name) : nullptr;
}

bool Bases::HasSectionHashes() const {
    return !sectionMd5_.Empty() || !sectionSha1_.Empty() || !sectionSha256_.Empty();
}

bool Bases::NeedsSectionHash(std::uint64_t size) const {
    return sectionMd5_.Needs(size) || sectionSha1_.Needs(size) || sectionSha256_.Needs(size);
}

namespace {

// The name of the table's record for the digest, computed only when the table holds
// the size.
template <std::size_t N, typename Compute>
const std::uint32_t* Lookup(const DigestTable<N>& table, std::uint64_t size, Compute&& compute) {
    if (!table.Needs(size)) {
        return nullptr;
    }
    auto digest = compute();
    return digest ? table.Find(size, *digest) : nullptr;
}

} // namespace

const char* Bases::FindSection(std::uint64_t size, const Digester& digester,
                               const std::uint8_t* data, std::size_t length,
                               const std::atomic<bool>& stop) const {
    const std::uint32_t* name =
        Lookup(sectionMd5_, size, [&] { return digester.Md5(data, length, stop); });
    if (name == nullptr) {
        name = Lookup(sectionSha1_, size, [&] { return digester.Sha1(data, length, stop); });
    }
    if (name == nullptr) {
        name = Lookup(sectionSha256_, size, [&] { return digester.Sha256(data, length, stop); });
    }
    return name ? names_.Get(*name) : nullptr;
}

DigestKinds Bases::AllowListDigests(std::uint64_t size) const {
    return {allowedMd5_.Needs(size), allowedSha1_.Needs(size), allowedSha256_.Needs(size)};
}

bool Bases::Allowed(std::uint64_t size, const ObjectDigests& digests) const {
    return (digests.md5 && allowedMd5_.Needs(size) && allowedMd5_.Find(size, *digests.md5)) ||
           (digests.sha1 && allowedSha1_.Needs(size) && allowedSha1_.Find(size, *digests.sha1)) ||
           (digests.sha256 && allowedSha256_.Needs(size) &&
            allowedSha256_.Find(size, *digests.sha256));
}

std::uint32_t Bases::NewestDatabaseVersion() const {
    std::uint32_t newest = 0;
    for (const DatabaseInfo& info : databases_) {
        newest = std::max(newest, info.version);
    }
    return newest;
}

void Bases::AddMd5(std::uint64_t size, const Md5Digest& digest, std::string_view name) {
    md5_.Add(size, digest, names_.Add(name));
    ++records_;
}

void Bases::AddSha1(std::uint64_t size, const Sha1Digest& digest, std::string_view name) {
    sha1_.Add(size, digest, names_.Add(name));
    ++records_;
}

void Bases::AddSha256(std::uint64_t size, const Sha256Digest& digest, std::string_view name) {
    sha256_.Add(size, digest, names_.Add(name));
    ++records_;
}

bool Bases::AddSection(std::uint64_t size, const std::uint8_t* digest, std::size_t length,
                       std::string_view name) {
    switch (length) {
    case 16:
        sectionMd5_.Add(size, ToArray<16>(digest), names_.Add(name));
        break;
    case 20:
        sectionSha1_.Add(size, ToArray<20>(digest), names_.Add(name));
        break;
    case 32:
        sectionSha256_.Add(size, ToArray<32>(digest), names_.Add(name));
        break;
    default:
        return false;
    }
    ++records_;
    return true;
}

bool Bases::AddAllowed(std::uint64_t size, const std::uint8_t* digest, std::size_t length) {
    switch (length) {
    case 16:
        allowedMd5_.Add(size, ToArray<16>(digest), 0);
        return true;
    case 20:
        allowedSha1_.Add(size, ToArray<20>(digest), 0);
        return true;
    case 32:
        allowedSha256_.Add(size, ToArray<32>(digest), 0);
        return true;
    default:
        return false;
    }
}

void Bases::AddBody(BodyEntry entry) {
    bodies_.push_back(std::move(entry));
    ++records_;
}

void Bases::AddLogical(LogicalSignature logical, std::vector<BodyEntry> parts) {
    std::uint32_t id = static_cast<std::uint32_t>(logicals_.size());
    logical.Finish();
    logicals_.push_back(std::move(logical));
    for (BodyEntry& part : parts) {
        part.logical = id;
        bodies_.push_back(std::move(part));
    }
    ++records_;
}

bool Bases::IsIgnored(std::uint32_t name) const {
    return ignoredNames_.count(names_.Get(name)) != 0;
}

void Bases::AddContainerLine(std::string_view line) {
    if (containers_.Add(line, EngineLevel) == ContainerSignatures::Parsed::Added) {
        ++records_;
    } else {
        ++skipped_;
    }
}

void Bases::Finish() {
    if (!ignoredNames_.empty()) {
        records_ -= static_cast<std::uint32_t>(containers_.RemoveIf(
            [this](const std::string& name) { return ignoredNames_.count(name) != 0; }));
        auto drop = [this](std::uint32_t name) { return IsIgnored(name); };
        std::size_t before = md5_.Count() + sha1_.Count() + sha256_.Count() + sectionMd5_.Count() +
                             sectionSha1_.Count() + sectionSha256_.Count();
        md5_.RemoveIf(drop);
        sha1_.RemoveIf(drop);
        sha256_.RemoveIf(drop);
        sectionMd5_.RemoveIf(drop);
        sectionSha1_.RemoveIf(drop);
        sectionSha256_.RemoveIf(drop);
        records_ -= static_cast<std::uint32_t>(before - md5_.Count() - sha1_.Count() -
                                               sha256_.Count() - sectionMd5_.Count() -
                                               sectionSha1_.Count() - sectionSha256_.Count());
        // Logical signatures stay in place (their parts refer to them by number); an
        // ignored one loses its parts and so never matches.
        std::vector<BodyEntry> kept;
        for (BodyEntry& entry : bodies_) {
            const std::string& name =
                entry.logical == BodyEntry::NoLogical ? entry.name : logicals_[entry.logical].name;
            if (ignoredNames_.count(name) == 0) {
                kept.push_back(std::move(entry));
            } else if (entry.logical == BodyEntry::NoLogical) {
                --records_;
            }
        }
        bodies_ = std::move(kept);
        for (LogicalSignature& logical : logicals_) {
            if (ignoredNames_.count(logical.name) != 0) {
                logical.subSignatures = 0;
                --records_;
            }
        }
        ignoredNames_.clear();
    }
    for (auto* table : {&md5_, &sectionMd5_, &allowedMd5_}) {
        table->Finish();
    }
    for (auto* table : {&sha256_, &sectionSha256_, &allowedSha256_}) {
        table->Finish();
    }
    for (auto* table : {&sha1_, &sectionSha1_, &allowedSha1_}) {
        table->Finish();
    }
    for (std::uint32_t id = 0; id < bodies_.size(); ++id) {
        BodyEntry& entry = bodies_[id];
        entry.curable = entry.logical == BodyEntry::NoLogical && curableNames_.count(entry.name);
        hasPeSignatures_ = hasPeSignatures_ || entry.peOnly || entry.signature.Offset().NeedsPe();
        if (entry.target > 1) {
            typedTargets_ |= 1u << entry.target;
        }
        if (entry.signature.IsPositional()) {
            positional_.push_back(id);
        } else if (entry.signature.Anchor().size() >= BodySignature::AnchorKeyLength) {
            index_.Add(entry.signature.Anchor(), entry.signature.AnchorKeyOffset(), id);
        } else {
            matcher_.Add(entry.signature.Anchor(), id);
        }
    }
    for (const LogicalSignature& logical : logicals_) {
        hasPeSignatures_ = hasPeSignatures_ || logical.target.peOnly || logical.target.entryPoint ||
                           logical.target.sections;
    }
    hasPeSignatures_ = hasPeSignatures_ || HasSectionHashes();
    index_.Build();
    matcher_.Build();
    curableNames_.clear();
}

} // namespace Quorin
