// Reproducible damage to byte strings for hostile-input tests: the moves every such
// test shares (truncation, bit flips, garbage runs) over one seeded random source.
// Tests add their format-aware moves with Next() and Below() from the same source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace TestSupport {

class ByteMutator {
public:
    explicit ByteMutator(unsigned seed) : random_(seed) {}

    std::uint32_t Next() { return static_cast<std::uint32_t>(random_()); }
    // A number in [0, n), or 0 when n is 0.
    std::size_t Below(std::size_t n) { return n == 0 ? 0 : random_() % n; }

    // Cuts the bytes to a random length, from none to all of them.
    void Truncate(std::string& bytes);
    // Flips one to eight random bits.
    void FlipBits(std::string& bytes);
    // Overwrites fewer than `maxRun` bytes from a random place with random ones.
    void Garble(std::string& bytes, std::size_t maxRun);

private:
    std::mt19937 random_;
};

} // namespace TestSupport
