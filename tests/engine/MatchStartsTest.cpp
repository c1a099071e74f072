// The starts that BodySignature::Starts sweeps a stretch at a time must be exactly those
// from which a match is found by a search of that start alone: random signatures over a
// small alphabet (gaps bounded, unbounded, of a minimum, alternatives, wildcards, runs of
// one byte) against random data dense in their bytes, longer than one stretch.
#include "match/MatchStarts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using Quorin::BodySignature;
using Quorin::MatchBudget;
using Quorin::MatchOutcome;

std::string RandomSignature(std::mt19937& rng) {
    const char* bytes[] = {"41", "42", "43", "??", "4?", "(41|42)", "4141", "41414141"};
    const char* gaps[] = {"*", "{0-3}", "{2}", "{1-40}", "{5-}", "{0-200}", "{0-1}"};
    std::string out;
    const int segments = 1 + static_cast<int>(rng() % 4);
    for (int s = 0; s < segments; ++s) {
        if (s > 0) {
            out += gaps[rng() % std::size(gaps)];
        }
        out += "4142"; // every segment starts with a fixed pair
        for (int k = static_cast<int>(rng() % 3); k > 0; --k) {
            out += bytes[rng() % std::size(bytes)];
        }
    }
    return out;
}

std::vector<std::uint8_t> RandomData(std::mt19937& rng, std::size_t size) {
    const std::string alphabet = rng() % 2 ? "AB" : "AABBC";
    std::vector<std::uint8_t> data(size);
    for (std::uint8_t& b : data) {
        b = static_cast<std::uint8_t>(alphabet[rng() % alphabet.size()]);
    }
    // Runs of one byte here and there.
    for (int r = 0; r < 4; ++r) {
        const std::size_t at = rng() % size;
        std::fill(data.begin() + at, data.begin() + std::min(size, at + rng() % 3000), 'A');
    }
    return data;
}

TEST(MatchStarts, EveryStartIsTheOneASearchOfItFinds) {
    std::mt19937 rng(20261222);
    std::atomic<bool> stop{false};
    for (int round = 0; round < 60; ++round) {
        const std::string pattern = RandomSignature(rng);
        auto signature = BodySignature::Parse(pattern, Quorin::SignatureOffset{});
        ASSERT_TRUE(signature) << pattern;
        const std::size_t size = 1000 + rng() % 150000;
        const std::vector<std::uint8_t> data = RandomData(rng, size);
        SCOPED_TRACE(pattern + " over " + std::to_string(size) + " bytes");
        MatchBudget budget(stop);
        budget.Grant(std::uint64_t{1} << 40);
        BodySignature::Starts starts(*signature, data.data(), size);
        // Ranges of starts in the order of the object, some of one start, some longer,
        // some passed over; every start of the object in single steps near the front.
        std::size_t first = 0;
        while (first < size) {
            const std::size_t length = first < 3000 ? 1 : 1 + rng() % 300;
            const std::size_t last = std::min(size - 1, first + length - 1);
            std::size_t next = 0;
            const MatchOutcome got = starts.Any(first, last, budget, next);
            const MatchOutcome want =
                signature->Find(data.data(), size, first, last, nullptr, budget);
            ASSERT_EQ(got, want) << "starts " << first << " to " << last;
            ASSERT_GT(next, last);
            // No match starts between `last` and `next`.
            if (next != SIZE_MAX && next > last + 1) {
                ASSERT_EQ(signature->Find(data.data(), size, last + 1, next - 1, nullptr, budget),
                          MatchOutcome::None)
                    << "before " << next;
            } else if (next == SIZE_MAX && last + 1 < size) {
                ASSERT_EQ(signature->Find(data.data(), size, last + 1, size - 1, nullptr, budget),
                          MatchOutcome::None);
            }
            first = last + 1 + (rng() % 8 == 0 ? rng() % 5000 : 0);
        }
    }
}

} // namespace
