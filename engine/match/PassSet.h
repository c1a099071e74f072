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
    // [firstStart, lastStart]; `tag` is what Feed returns when it matches.
    void Add(const BodySignature& signature, std::size_t size, std::size_t firstStart,
             std::size_t lastStart, const PeImage* pe, std::uint32_t tag);
    // The longest segment of any pass: what a window must hold past the starts it feeds.
    std::size_t Longest() const { return longest_; }

    // Feeds every pass data[0, length) of the object (all of it when length is its
    // size). The tag of the first pass that matched (the others are kept), None when
    // none did; `incomplete` when the budget or a stop ended the work.
    std::uint32_t Feed(const std::uint8_t* data, std::size_t length, MatchBudget& budget,
                       bool& incomplete);

private:
    struct Item {
        std::unique_ptr<BodySignature::Pass> pass;
        std::uint32_t tag;
    };
    std::vector<Item> passes_;
    std::size_t longest_ = 0;
};

} // namespace Quorin
