// Digests of one length, each with the object size it applies to (or any size) and a
// name: a sorted array of fixed records, so that millions of them cost little more than
// their bytes. Names live in a NamePool and are referred to by number. Digests are
// compared four bytes at a time, in byte order.
#pragma once

#include "common/ByteSearch.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace Quorin {

constexpr std::uint64_t AnySize = UINT64_MAX;

// Signature names, stored once each in large blocks; a number stays valid while the pool
// lives.
class NamePool {
public:
    std::uint32_t Add(std::string_view name);
    const char* Get(std::uint32_t id) const {
        return blocks_[id / BlockSize].get() + id % BlockSize;
    }
    std::size_t Bytes() const { return blocks_.size() * BlockSize; }

private:
    static constexpr std::uint32_t BlockSize = 1u << 20;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::uint32_t used_ = BlockSize; // in the last block
};

template <std::size_t N>
class DigestTable {
public:
    using Digest = std::array<std::uint8_t, N>;

    void Add(std::uint64_t size, const Digest& digest, std::uint32_t name) {
        records_.push_back(Record{digest, size, name});
    }
    // Call once after the last Add and before the first lookup.
    void Finish() {
        std::sort(records_.begin(), records_.end());
        records_.shrink_to_fit();
        sizes_.clear();
        for (const Record& record : records_) {
            sizes_.push_back(record.size);
        }
        std::sort(sizes_.begin(), sizes_.end());
        sizes_.erase(std::unique(sizes_.begin(), sizes_.end()), sizes_.end());
        sizes_.shrink_to_fit();
    }
    // Removes the records whose name `drop` says so.
    template <typename Drop>
    void RemoveIf(Drop&& drop) {
        records_.erase(std::remove_if(records_.begin(), records_.end(),
                                      [&](const Record& record) { return drop(record.name); }),
                       records_.end());
    }

    bool Empty() const { return records_.empty(); }
    std::size_t Count() const { return records_.size(); }
    bool Needs(std::uint64_t size) const {
        return !sizes_.empty() &&
               (std::binary_search(sizes_.begin(), sizes_.end(), size) || sizes_.back() == AnySize);
    }
    // The name of a record for this digest and size (or any size).
    const std::uint32_t* Find(std::uint64_t size, const Digest& digest) const {
        auto first = std::lower_bound(records_.begin(), records_.end(), digest,
                                      [](const Record& record, const Digest& key) {
                                          return BytesBefore(record.digest.data(), key.data(), N);
                                      });
        for (auto at = first;
             at != records_.end() && SameBytes(at->digest.data(), digest.data(), N); ++at) {
            if (at->size == size || at->size == AnySize) {
                return &at->name;
            }
        }
        return nullptr;
    }

private:
#pragma pack(push, 4)
    struct Record {
        Digest digest;
        std::uint64_t size;
        std::uint32_t name;
        bool operator<(const Record& other) const {
            return !SameBytes(digest.data(), other.digest.data(), N)
                       ? BytesBefore(digest.data(), other.digest.data(), N)
                       : size < other.size;
        }
    };
#pragma pack(pop)
    std::vector<Record> records_;
    std::vector<std::uint64_t> sizes_;
};

} // namespace Quorin
