// The matches of a logical signature's sub-signatures in an object held whole, counted
// from their anchor hits: at each hit, whether a match starts after the one counted
// before and no farther back than the signature reaches before its anchor. The hits of
// one part come in the order of the object, and each asks only about the starts since
// the hit before, so the searches never look at a start twice; a part whose searches
// still take too much (an anchor at every byte with gaps behind it) has its starts
// swept a stretch at a time instead (BodySignature::Starts), linear in the object. A
// part's count stops where more would tell its signature nothing (LogicalSignature::
// countCap), and its later hits then cost nothing.
#include "ObjectScanner.h"

#include <algorithm>

namespace Quorin {

namespace {

// The budget units a part's searches may take in one object before its starts are swept.
constexpr std::uint32_t SweepAfterUnits = 1u << 16;
// DecidedTable::Slot::counting of a swept part: this plus its place among the sweeps.
constexpr std::uint32_t Swept = 1u << 31;

} // namespace

void ObjectScanner::NewSweeps() {
    // A part swept in the window before is swept again from its next hit.
    for (const auto& [id, starts] : sweeps_) {
        decided_.slots[id].counting = SweepAfterUnits;
    }
    sweeps_.clear();
}

MatchOutcome ObjectScanner::PartStarts(std::uint32_t id, const std::uint8_t* data, std::size_t size,
                                       std::size_t first, std::size_t last, const PeImage* pe,
                                       std::size_t& next) {
    const BodySignature& signature = bases_.Bodies()[id].signature;
    DecidedTable::Slot& slot = decided_.slots[id];
    if (slot.counting >= Swept) {
        return sweeps_[slot.counting - Swept].second->Any(first, last, matchBudget_, next);
    }
    if (slot.counting >= SweepAfterUnits && BodySignature::Starts::Applies(signature)) {
        slot.counting = Swept + static_cast<std::uint32_t>(sweeps_.size());
        sweeps_.emplace_back(id, std::make_unique<BodySignature::Starts>(signature, data, size));
        return sweeps_.back().second->Any(first, last, matchBudget_, next);
    }
    next = last + 1;
    const std::uint64_t before = matchBudget_.Left();
    const MatchOutcome outcome = signature.Find(data, size, first, last, nullptr, matchBudget_, pe);
    slot.counting = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        SweepAfterUnits, slot.counting + (before - std::min(before, matchBudget_.Left()))));
    return outcome;
}

MatchOutcome ObjectScanner::CountPart(std::uint32_t id, const std::uint8_t* data, std::size_t size,
                                      std::size_t start, const PeImage* pe) {
    const BodyEntry& entry = bases_.Bodies()[id];
    DecidedTable::Slot& slot = decided_.slots[id];
    if (slot.generation != decided_.generation) {
        slot.generation = decided_.generation;
        slot.upTo = 0;
        slot.counting = 0;
    }
    bool positional = start == SIZE_MAX;
    std::size_t left = entry.signature.LeftReach();
    std::size_t firstStart =
        positional || left == BodySignature::Unreachable ? 0 : start - std::min(start, left);
    firstStart = std::max(firstStart, slot.upTo);
    if (firstStart > start) {
        return MatchOutcome::None;
    }
    // Past a hit, the next hit's look begins where a match may start next (a whole-word
    // part's answer depends on the whole range its look covers: only past a count).
    std::size_t next = start + 1;
    MatchOutcome outcome =
        entry.fullword ? (WholeWord(entry, data, size, firstStart, start, pe) ? MatchOutcome::Found
                                                                              : MatchOutcome::None)
        : !positional && entry.signature.IsJustItsAnchor()
            ? (AnchorAt(entry.signature, data, size, start) ? MatchOutcome::Found
                                                            : MatchOutcome::None)
        : positional
            ? entry.signature.Find(data, size, firstStart, start, nullptr, matchBudget_, pe)
            : PartStarts(id, data, size, firstStart, start, pe, next);
    if (matchBudget_.Exhausted()) {
        return MatchOutcome::Incomplete;
    }
    if (outcome != MatchOutcome::Found) {
        if (outcome == MatchOutcome::None && !positional && !entry.fullword) {
            slot.upTo = next;
        }
        return outcome;
    }
    slot.upTo = positional ? SIZE_MAX : next;
    std::uint64_t key = (std::uint64_t{entry.logical} << 8) | entry.subSignature;
    auto found = std::find_if(subMatches_.begin(), subMatches_.end(),
                              [key](const auto& match) { return match.first == key; });
    if (found == subMatches_.end()) {
        found = subMatches_.emplace(subMatches_.end(), key, 1);
    } else if (found->second < UINT32_MAX) {
        ++found->second;
    }
    if (found->second >= bases_.Logicals()[entry.logical].countCap) {
        slot.upTo = SIZE_MAX; // counted as far as it matters
    }
    return MatchOutcome::None; // counted, no detection of its own
}

} // namespace Quorin
