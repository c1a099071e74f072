// Passes forward of several body signatures over one object, moved along it side by
// side: each call feeds every pass the bytes up to a point, in the order the passes were
// added, so that the first match in the object ends the work wherever it lies, and the
// signatures that would match later (or never) cost no more than the bytes before it.
#pragma once

#include "match/BodySignature.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Quorin {

class PassSet {
public:
    static constexpr std::uint32_t None = UINT32_MAX;

    void Clear() { passes_.clear(); }
    bool Empty() const { return passes_.empty(); }
    // A pass of `signature` over an object of `size` bytes for a match that starts in
    // [firstStart, lastStart]; `tag` is what Feed returns when it matches. Passes are fed
    // in the order of their `rank` (of equal ranks, as added): of two that match in the
    // same stretch, the lower rank names the detection.
    void Add(const BodySignature& signature, std::size_t size, std::size_t firstStart,
             std::size_t lastStart, const PeImage* pe, std::uint32_t tag,
             std::size_t rank = SIZE_MAX);
    // The longest segment of any pass: what a window must hold past the starts it feeds.
    std::size_t Longest() const { return longest_; }

    // Feeds every pass the object's bytes [base, base + length), held by `window` (all
    // of the rest when that reaches the object's end), in the order they were added.
    // onFound(tag) is called for a pass that matched and returns true to go on (the
    // match was only counted). The tag of the pass that ended the feed, None when none
    // did; `incomplete` when the budget or a stop ended the work.
    template <typename OnFound>
    std::uint32_t Feed(const std::uint8_t* window, std::size_t base, std::size_t length,
                       MatchBudget& budget, bool& incomplete, OnFound&& onFound) {
        incomplete = false;
        std::uint32_t found = None;
        std::size_t kept = 0;
        for (std::size_t k = 0; k < passes_.size(); ++k) {
            Item& item = passes_[k];
            if (found == None && !incomplete && budget.Stopped()) {
                incomplete = true;
            }
            if (found == None && !incomplete && !item.pass->Decided() &&
                item.pass->Next() < base + length) {
                MatchOutcome outcome = item.pass->Feed(window, base, length, budget);
                if (outcome == MatchOutcome::Incomplete) {
                    incomplete = true;
                } else if (outcome == MatchOutcome::Found && !onFound(item.tag)) {
                    found = item.tag;
                }
            }
            if (!item.pass->Decided()) {
                passes_[kept++] = std::move(item);
            }
        }
        passes_.resize(kept);
        return found;
    }
    // Where the first pass still undecided goes on; SIZE_MAX when all are decided.
    std::size_t Next() const;

private:
    struct Item {
        std::unique_ptr<BodySignature::Pass> pass;
        std::uint32_t tag;
        std::size_t rank;
    };
    std::vector<Item> passes_;
    std::size_t longest_ = 0;
};

} // namespace Quorin
