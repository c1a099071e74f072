#include "match/PassSet.h"

#include <algorithm>

namespace Quorin {

void PassSet::Add(const BodySignature& signature, std::size_t size, std::size_t firstStart,
                  std::size_t lastStart, const PeImage* pe, std::uint32_t tag) {
    if (passes_.empty()) {
        longest_ = 0;
    }
    passes_.push_back(Item{
        std::make_unique<BodySignature::Pass>(signature, size, firstStart, lastStart, false, pe),
        tag});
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
