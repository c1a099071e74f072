#include "match/PassSet.h"

#include <algorithm>

namespace Quorin {

void PassSet::Add(const BodySignature& signature, std::size_t size, std::size_t firstStart,
                  std::size_t lastStart, const PeImage* pe, std::uint32_t tag, std::size_t rank) {
    if (passes_.empty()) {
        longest_ = 0;
    }
    Item item{
        std::make_unique<BodySignature::Pass>(signature, size, firstStart, lastStart, false, pe),
        tag, rank};
    auto at =
        std::upper_bound(passes_.begin(), passes_.end(), rank,
                         [](std::size_t value, const Item& other) { return value < other.rank; });
    passes_.insert(at, std::move(item));
    longest_ = std::max(longest_, signature.LongestSegment());
}

std::size_t PassSet::Next() const {
    std::size_t next = SIZE_MAX;
    for (const Item& item : passes_) {
        if (!item.pass->Decided()) {
            next = std::min(next, item.pass->Next());
        }
    }
    return next;
}

} // namespace Quorin
