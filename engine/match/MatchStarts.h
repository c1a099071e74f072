// Where the matches of one signature start in one object, told a stretch of starts at a
// time in the order of the object. Counting a sub-signature asks at each anchor hit
// whether a match starts in a short range of starts before it; where the anchor hits at
// nearly every byte, a pass from each hit costs what the matches reach from it, over and
// over. This decides a stretch of starts (64 KB or twice a match's reach) with one pass
// forward, which keeps where each segment may start, and one back over those, which
// keeps where the rest can still follow: the starts left are exactly those of matches,
// and every hit in the stretch is answered from them. So the cost is linear in the
// object, whatever the hits and gaps.
//
// A signature with an unbounded gap is cut at the first one: whether the part after it
// matches from a start on only depends on that start lying no later than that part's
// last start in the object, which is looked for once (from the end). Before it, the
// part up to the gap must then end early enough: it is decided as above over the bytes
// up to there.
#pragma once

#include "match/BodySignature.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace Quorin {

class BodySignature::Starts {
public:
    // Signatures found anywhere (offset Any): the starts of the others depend on the
    // object's end and headers, and the offset's window bounds what they cost anyway.
    static bool Applies(const BodySignature& signature);

    // Over data[0, size): the signature must outlive this object.
    Starts(const BodySignature& signature, const std::uint8_t* data, std::size_t size);

    // Found when a match starts in [first, last]. Calls come in the order of the object:
    // `first` never lies before the `first` of the call before. Incomplete when the budget
    // or a stop ended the work. `next` receives where, after `last`, the next match may
    // start at the earliest (SIZE_MAX: nowhere).
    MatchOutcome Any(std::size_t first, std::size_t last, MatchBudget& budget, std::size_t& next);

private:
    // The signature's segments [from, to) with the gaps between them, found anywhere.
    static BodySignature Part(const BodySignature& whole, std::size_t from, std::size_t to);
    // Finds the part after the first unbounded gap (once); false when the budget ended.
    bool Prepare(MatchBudget& budget);
    // Decides the stretch of starts from `from` on; false when the budget ended.
    bool Decide(std::size_t from, MatchBudget& budget);

    const BodySignature& signature_;
    const std::uint8_t* data_;
    std::size_t size_;
    bool prepared_ = false;
    // What is decided stretch by stretch: the signature, or its part before the first
    // unbounded gap (in head_); null when nothing matches.
    std::optional<BodySignature> head_;
    const BodySignature* bounded_ = nullptr;
    std::size_t span_ = 0; // the longest a match of it may be
    std::size_t end_ = 0;  // where its matches must end at the latest
    // The stretch decided, [first_, last_], and the starts of matches in it.
    bool decided_ = false;
    std::size_t first_ = 0;
    std::size_t last_ = 0;
    Intervals starts_;
    std::size_t cursor_ = 0; // starts_ before it lie before the last call's `first`
};

} // namespace Quorin
