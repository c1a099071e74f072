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

std::uint32_t PassSet::Feed(const std::uint8_t* data, std::size_t length, MatchBudget& budget,
                            bool& incomplete) {
    incomplete = false;
    std::uint32_t found = None;
    std::size_t kept = 0;
    for (std::size_t k = 0; k < passes_.size(); ++k) {
        Item& item = passes_[k];
        if (found == None && !incomplete) {
            MatchOutcome outcome = item.pass->Decided() ? MatchOutcome::None
                                                        : item.pass->Feed(data, 0, length, budget);
            if (outcome == MatchOutcome::Incomplete) {
                incomplete = true;
            } else if (outcome == MatchOutcome::Found) {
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

} // namespace Quorin
