// The loaded virus bases: whole-object hash signatures keyed by object size, body
// signatures with the anchor matcher over them, and which body signatures are curable.
// Immutable once built; instances share one through a shared pointer.
#pragma once

#include "AnchorIndex.h"
#include "AnchorMatcher.h"
#include "BodySignature.h"
#include "Digest.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Quorin {

constexpr std::uint64_t AnySize = UINT64_MAX;

struct BodyEntry {
    std::string name;
    BodySignature signature;
    bool curable = false;
};

class Bases {
public:
    bool NeedsMd5(std::uint64_t size) const { return Needs(md5_, size); }
    bool NeedsSha256(std::uint64_t size) const { return Needs(sha256_, size); }
    const std::string* FindMd5(std::uint64_t size, const Md5Digest& digest) const;
    const std::string* FindSha256(std::uint64_t size, const Sha256Digest& digest) const;

    const std::vector<BodyEntry>& Bodies() const { return bodies_; }
    const std::vector<std::uint32_t>& Positional() const { return positional_; }
    // Anchors of four bytes or more, and the shorter ones.
    const AnchorIndex& Index() const { return index_; }
    const AnchorMatcher& Matcher() const { return matcher_; }

    std::uint32_t RecordCount() const { return records_; }
    std::uint32_t SkippedLines() const { return skipped_; }

    // Building, used by the loader.
    void AddMd5(std::uint64_t size, const Md5Digest& digest, std::string name);
    void AddSha256(std::uint64_t size, const Sha256Digest& digest, std::string name);
    void AddBody(std::string name, BodySignature signature);
    void MarkCurable(const std::string& name) { curableNames_.insert(name); }
    void CountSkipped() { ++skipped_; }
    void Finish();

private:
    struct HashEntry {
        std::string digest; // raw bytes
        std::string name;
    };
    using HashIndex = std::unordered_map<std::uint64_t, std::vector<HashEntry>>;

    static bool Needs(const HashIndex& index, std::uint64_t size) {
        return index.count(size) != 0 || index.count(AnySize) != 0;
    }
    static const std::string* Find(const HashIndex& index, std::uint64_t size,
                                   const std::string& digest);

    HashIndex md5_;
    HashIndex sha256_;
    std::vector<BodyEntry> bodies_;
    std::vector<std::uint32_t> positional_;
    AnchorIndex index_;
    AnchorMatcher matcher_;
    std::unordered_set<std::string> curableNames_;
    std::uint32_t records_ = 0;
    std::uint32_t skipped_ = 0;
};

} // namespace Quorin
