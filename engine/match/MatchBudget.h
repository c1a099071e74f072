// What one scanned file may still spend on verifying body signatures, and the stop flag
// that every long loop of the matcher looks at. One budget serves the whole file (its
// inner objects included); when it runs out, or a stop is asked for, the scan is
// incomplete rather than clean.
#pragma once

#include <atomic>
#include <cstdint>

namespace Quorin {

class MatchBudget {
public:
    explicit MatchBudget(const std::atomic<bool>& stop) : stop_(stop), left_(BaseUnits) {}

    // More units for another object of `size` bytes (the file or a member of it).
    void Grant(std::uint64_t size) { left_ += PerByteUnits * size; }
    // Takes `units` (a comparison or a stretch searched); false once nothing is left
    // or a stop was asked for (looked at every few thousand calls).
    bool Spend(std::uint64_t units) {
        if (units > left_) {
            left_ = 0;
            exhausted_ = true;
            return false;
        }
        left_ -= units;
        return (++calls_ & 0xFFF) != 0 || !Stopped();
    }
    // True when a stop was asked for (remembered).
    bool Stopped() {
        if (!stopped_ && stop_.load(std::memory_order_relaxed)) {
            stopped_ = true;
        }
        return stopped_;
    }
    bool Exhausted() const { return exhausted_; }
    bool Ended() const { return exhausted_ || stopped_; }
    // Units left.
    std::uint64_t Left() const { return left_; }

    // A fixed allowance per file and sixteen comparisons per byte of every object in
    // it: linear verification of ordinary signatures stays far below it, and no file
    // costs more than a fraction of a second per megabyte.
    static constexpr std::uint64_t BaseUnits = 2u << 20;
    static constexpr std::uint64_t PerByteUnits = 2;

private:
    const std::atomic<bool>& stop_;
    std::uint64_t left_;
    bool exhausted_ = false;
    bool stopped_ = false;
    std::uint32_t calls_ = 0;
};

} // namespace Quorin
