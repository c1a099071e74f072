// The anchor search on every path the processor can run (sampled plain loops, SSE2, AVX2),
// each forced in turn, against the reference that tests every position: the same hits in
// the same order, and an early end at the same hit, over random data and anchors and at
// every edge of the data (no byte past its end read), of the range searched and of the
// chunks the search marks.
#include "match/AnchorIndex.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <tuple>
#include <vector>

using Quorin::AnchorIndex;
using Quorin::AnchorSearch;

namespace {

using Hits = std::vector<std::pair<std::uint32_t, std::size_t>>;

struct AnchorSet {
    std::vector<std::vector<std::uint8_t>> anchors;
    std::vector<std::size_t> keyOffsets;
};

constexpr AnchorSearch Paths[] = {AnchorSearch::Sampled, AnchorSearch::Sse2, AnchorSearch::Avx2};

// The data is copied to the end of a page that an unreadable page follows: a loop that
// reads past the data's end faults.
class GuardedCopy {
public:
    explicit GuardedCopy(const std::vector<std::uint8_t>& data) {
        const std::size_t pages = (data.size() + Page - 1) / Page + 1;
        base_ = static_cast<std::uint8_t*>(
            VirtualAlloc(nullptr, pages * Page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        VirtualProtect(base_ + (pages - 1) * Page, Page, PAGE_NOACCESS, &old);
        bytes_ = base_ + (pages - 1) * Page - data.size();
        std::copy(data.begin(), data.end(), bytes_);
    }
    ~GuardedCopy() { VirtualFree(base_, 0, MEM_RELEASE); }
    GuardedCopy(const GuardedCopy&) = delete;
    GuardedCopy& operator=(const GuardedCopy&) = delete;
    const std::uint8_t* Bytes() const { return bytes_; }

private:
    static constexpr std::size_t Page = 4096;
    std::uint8_t* base_ = nullptr;
    std::uint8_t* bytes_ = nullptr;
};

Hits Search(const AnchorIndex& index, const std::uint8_t* data, std::size_t size, std::size_t begin,
            std::size_t end, std::size_t stopAfter = SIZE_MAX) {
    Hits hits;
    const bool whole = index.Run(data, size, begin, end, [&](std::uint32_t id, std::size_t at) {
        hits.emplace_back(id, at);
        return hits.size() < stopAfter;
    });
    EXPECT_EQ(whole, hits.size() < stopAfter);
    return hits;
}

void Build(AnchorIndex& index, const AnchorSet& set) {
    for (std::size_t k = 0; k < set.anchors.size(); ++k) {
        index.Add(set.anchors[k], set.keyOffsets[k], static_cast<std::uint32_t>(k));
    }
    index.Build();
}

// Anchors over a small alphabet, so that they occur often; one in eight repeats an
// earlier one (the same bytes and key), and small alphabets make keys shared.
AnchorSet RandomAnchors(std::mt19937& rng, std::size_t count,
                        const std::vector<std::size_t>& lengths, unsigned alphabet) {
    AnchorSet set;
    for (std::size_t k = 0; k < count; ++k) {
        if (k > 0 && rng() % 8 == 0) {
            std::size_t earlier = rng() % k;
            set.anchors.push_back(set.anchors[earlier]);
            set.keyOffsets.push_back(set.keyOffsets[earlier]);
            continue;
        }
        std::size_t length = lengths[rng() % lengths.size()];
        std::vector<std::uint8_t> anchor(length);
        for (auto& b : anchor) {
            b = static_cast<std::uint8_t>(rng() % alphabet);
        }
        set.anchors.push_back(anchor);
        set.keyOffsets.push_back(rng() % (length - AnchorIndex::KeyLength + 1));
    }
    return set;
}

void Plant(std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& anchor,
           std::size_t at) {
    for (std::size_t i = 0; i < anchor.size() && at + i < data.size(); ++i) {
        data[at + i] = anchor[i];
    }
}

std::vector<std::uint8_t> RandomData(std::mt19937& rng, std::size_t size, unsigned alphabet,
                                     const AnchorSet& set) {
    std::vector<std::uint8_t> data(size);
    for (auto& b : data) {
        b = static_cast<std::uint8_t>(rng() % alphabet);
    }
    for (std::size_t k = 0; k < size / 48 + 1; ++k) { // some cut by the end
        Plant(data, set.anchors[rng() % set.anchors.size()], rng() % (size + 1));
    }
    return data;
}

// Every path against the reference over [begin, end), also ended after the first hits.
void ExpectPathsAgree(AnchorIndex& index, const std::vector<std::uint8_t>& data, std::size_t begin,
                      std::size_t end, std::set<unsigned>* strides) {
    const GuardedCopy copy(data);
    auto search = [&](std::size_t stopAfter) {
        return Search(index, copy.Bytes(), data.size(), begin, end, stopAfter);
    };
    index.UseSearch(AnchorSearch::Plain);
    const Hits expected = search(SIZE_MAX);
    const std::size_t stop = expected.size() / 2 + 1;
    const Hits firstOnes = search(stop);
    for (AnchorSearch path : Paths) {
        index.UseSearch(path);
        if (strides != nullptr) {
            strides->insert(index.Stride());
        }
        ASSERT_EQ(search(SIZE_MAX), expected)
            << Quorin::AnchorSearchName(index.Search()) << " stride " << index.Stride() << " size "
            << data.size() << " range " << begin << " to " << end;
        ASSERT_EQ(search(stop), firstOnes)
            << Quorin::AnchorSearchName(index.Search()) << " stride " << index.Stride();
    }
}

} // namespace

TEST(AnchorSearch, TheProcessorsWidestPathIsChosenAndNamed) {
    AnchorIndex index;
    index.Add({1, 2, 3, 4, 5, 6, 7, 8}, 2, 0);
    index.Build();
    for (AnchorSearch path :
         {AnchorSearch::Plain, AnchorSearch::Sampled, AnchorSearch::Sse2, AnchorSearch::Avx2}) {
        index.UseSearch(path);
        // Every i686 processor that runs this has SSE2; AVX2 only where it exists.
        EXPECT_EQ(index.Search(), Quorin::SupportedAnchorSearch(path));
    }
    EXPECT_EQ(Quorin::SupportedAnchorSearch(AnchorSearch::Sse2), AnchorSearch::Sse2);
    EXPECT_GE(Quorin::BestAnchorSearch(), AnchorSearch::Sse2);
    // Only long anchors: sampled.
    index.UseSearch(AnchorSearch::Sse2);
    EXPECT_GT(index.Stride(), 1u);
}

TEST(AnchorSearch, RandomAnchorsAndDataGiveTheHitsOfEveryPosition) {
    std::mt19937 rng(2024);
    // Sets that choose each kind of search: long anchors only (sampled), a few short ones
    // among them (their keys compared at every position), many short ones (every position
    // through the vector filter), large sets (wide bitmaps), anchors up to 16 bytes.
    const std::vector<std::tuple<std::size_t, std::vector<std::size_t>, unsigned>> sets = {
        {40, {8}, 4},     {200, {6, 7, 8}, 6}, {60, {8, 8, 8, 8, 8, 8, 4, 5}, 4},
        {300, {4, 5}, 5}, {20000, {8}, 256},   {3000, {6, 8, 16}, 3},
    };
    std::set<unsigned> strides;
    for (const auto& [count, lengths, alphabet] : sets) {
        AnchorSet set = RandomAnchors(rng, count, lengths, alphabet);
        AnchorIndex index;
        Build(index, set);
        for (int round = 0; round < 4; ++round) {
            const std::size_t size = round == 0 ? 1 + rng() % 300 : 5000 + rng() % 30000;
            std::vector<std::uint8_t> data = RandomData(rng, size, alphabet, set);
            ExpectPathsAgree(index, data, 0, size, &strides);
            const std::size_t begin = rng() % size;
            ExpectPathsAgree(index, data, begin, begin + rng() % 9000, &strides);
        }
    }
    // Both kinds of search were taken.
    EXPECT_TRUE(strides.count(1));
    EXPECT_GT(*strides.rbegin(), 1u);
}

TEST(AnchorSearch, EveryEdgeOfTheDataAndOfTheRange) {
    std::mt19937 rng(7);
    // Long anchors with keys at every offset and two short ones: sampled, with pairs.
    AnchorSet set = RandomAnchors(rng, 30, {8}, 3);
    set.anchors.push_back({0, 1, 2, 1});
    set.keyOffsets.push_back(0);
    set.anchors.push_back({2, 2, 1, 0, 1});
    set.keyOffsets.push_back(1);
    AnchorIndex index;
    Build(index, set);
    // Every data length up to 64 with an anchor at every start (cut by the end too), and
    // every range of one such data.
    for (std::size_t size = 0; size <= 64; ++size) {
        for (std::size_t at = 0; at <= size; ++at) {
            std::vector<std::uint8_t> data(size, 9);
            Plant(data, set.anchors[rng() % set.anchors.size()], at);
            Plant(data, set.anchors[rng() % set.anchors.size()], rng() % (size + 1));
            ExpectPathsAgree(index, data, 0, size, nullptr);
            const std::size_t begin = rng() % (size + 2);
            ExpectPathsAgree(index, data, begin, begin + rng() % (size + 2), nullptr);
            if (at == size) {
                for (std::size_t from = 0; from <= size + 1; ++from) {
                    for (std::size_t to = from; to <= size + 2; ++to) {
                        ExpectPathsAgree(index, data, from, to, nullptr);
                    }
                }
            }
        }
    }
    // Anchors across the edges of the chunks marked at a time (4096 key positions from
    // the range's start) and of the range itself.
    std::vector<std::uint8_t> data(3 * 4096 + 100, 9);
    for (std::size_t edge : {4096u, 8192u, 12288u}) {
        for (int shift = -9; shift <= 9; shift += 3) {
            Plant(data, set.anchors[rng() % set.anchors.size()], edge + shift);
        }
    }
    for (std::size_t begin : {0u, 1u, 5u, 4090u, 4096u}) {
        for (std::size_t end : {4095u, 4096u, 4097u, 4100u, 8191u, 8200u, 12300u, 20000u}) {
            ExpectPathsAgree(index, data, begin, std::max(begin, end), nullptr);
        }
    }
}
