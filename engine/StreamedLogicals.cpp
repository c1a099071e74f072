// The logical signatures of an object read in windows, decided as for the same bytes held
// whole. The second pass of ScanStream tells which sub-signatures match at all, which
// decides every logical signature whose expression asks no more than that. One that
// counts matches (A>n, A=n, A<n), has whole-word sub-signatures or regular expressions
// has its sub-signatures counted again, in windows that overlap by their reach: every
// anchor is seen in the one window whose fresh bytes hold its key, and a match is counted
// as the object held whole counts it (from an anchor hit, once per start). Its regular
// expressions are looked for over the object read whole, when it is no larger than
// MaxRegexObject. What cannot be told within these bounds (a count over an unbounded gap,
// a whole word at a fixed offset, a larger object, the budget spent) leaves the signature
// unknown: the scan is then incomplete, never clean for it.
#include "ObjectScanner.h"

#include "CoreApi.h"
#include "match/ByteCompare.h"
#include "match/RegexSubSignature.h"

#include <algorithm>
#include <new>

namespace Quorin {

namespace {

// Fresh bytes of one window of the counting pass.
constexpr std::size_t CountWindow = 4u << 20;
// Sub-signatures are counted again when a match reaches no farther than this around its
// anchor (before and after together); the windows overlap by that much.
constexpr std::size_t MaxCountedReach = 1u << 20;
// Bytes of an anchor that may lie before the fresh bytes holding its key.
constexpr std::size_t AnchorLead = AnchorIndex::MaxAnchorLength;
// The largest object read whole for its regular expressions.
constexpr std::size_t MaxRegexObject = 64u << 20;
// Bytes searched for anchors between two looks at the stop flag.
constexpr std::size_t PollBytes = 256u << 10;

std::uint64_t Key(const BodyEntry& entry) {
    return (std::uint64_t{entry.logical} << 8) | entry.subSignature;
}

// What the counting pass knows of one sub-signature (all its entries).
struct PartKey {
    std::uint64_t key = 0;
    bool present = false;  // some entry's bytes occur (the second pass)
    bool countable = true; // every entry can be counted again in windows
    bool fullword = false; // its matches must be whole words
    std::uint32_t entries = 0;
    bool positional = false;
    std::uint32_t count = 0; // counted again
};

} // namespace

void ObjectScanner::DecideStreamedLogicals(const ReadAt& read, std::size_t size, const PeImage* pe,
                                           const std::vector<std::uint32_t>& parts,
                                           std::vector<std::uint8_t>& window, bool& readFailed,
                                           Finding& finding) {
    if (subMatches_.empty()) {
        return;
    }
    const std::vector<BodyEntry>& bodies = bases_.Bodies();
    const std::vector<LogicalSignature>& logicals = bases_.Logicals();
    std::sort(subMatches_.begin(), subMatches_.end());
    auto present = [&](std::uint64_t key) {
        return std::binary_search(subMatches_.begin(), subMatches_.end(),
                                  std::make_pair(key, std::uint32_t{0}),
                                  [](const auto& a, const auto& b) { return a.first < b.first; });
    };

    // Every sub-signature whose anchor occurs, by key.
    std::vector<PartKey> keys;
    for (std::uint32_t id : parts) {
        keys.push_back(PartKey{Key(bodies[id])});
    }
    std::sort(keys.begin(), keys.end(),
              [](const PartKey& a, const PartKey& b) { return a.key < b.key; });
    keys.erase(std::unique(keys.begin(), keys.end(),
                           [](const PartKey& a, const PartKey& b) { return a.key == b.key; }),
               keys.end());
    auto find = [&](std::uint64_t key) {
        return std::lower_bound(keys.begin(), keys.end(), key,
                                [](const PartKey& a, std::uint64_t k) { return a.key < k; });
    };
    for (std::uint32_t id : parts) {
        const BodyEntry& entry = bodies[id];
        const BodySignature& signature = entry.signature;
        PartKey& part = *find(Key(entry));
        part.present = present(part.key);
        part.fullword = part.fullword || entry.fullword;
        part.positional = part.positional || signature.IsPositional();
        ++part.entries;
        const std::size_t left = signature.LeftReach();
        const std::size_t right = signature.RightReach();
        const bool bounded = left != BodySignature::Unreachable &&
                             right != BodySignature::Unreachable && left <= MaxCountedReach &&
                             right <= MaxCountedReach - left;
        if (signature.IsPositional() || !bounded ||
            (entry.fullword && signature.Offset().kind != SignatureOffset::Kind::Any)) {
            part.countable = false;
        }
    }
    // A positional entry is counted at most once, as its pass tells.
    for (PartKey& part : keys) {
        if (part.positional && part.entries == 1 && !part.fullword) {
            part.countable = false;
            part.count = part.present ? 1 : 0;
        }
    }
    auto exactPresence = [](const PartKey& part) {
        return part.positional && part.entries == 1 && !part.fullword;
    };

    // The logical signatures that ask more than whether their parts matched.
    struct Touched {
        std::uint32_t id;
        bool counted; // decided on the counts of the pass below
    };
    std::vector<Touched> touched;
    for (const auto& [key, unused] : subMatches_) {
        const std::uint32_t id = static_cast<std::uint32_t>(key >> 8);
        if (touched.empty() || touched.back().id != id) {
            touched.push_back(Touched{id, !logicals[id].regexes.empty()});
        }
        const std::uint64_t bit = std::uint64_t{1} << (key & 0xFF);
        auto part = find(key);
        if ((logicals[id].expression.Counted() & bit) != 0 ||
            (part != keys.end() && part->key == key && part->fullword)) {
            touched.back().counted = true;
        }
    }
    // Whole-word parts of those signatures that never matched as plain bytes have no
    // entry above; they count 0 either way.
    auto counted = [&](std::uint32_t logical) {
        auto at = std::lower_bound(touched.begin(), touched.end(), logical,
                                   [](const Touched& t, std::uint32_t id) { return t.id < id; });
        return at != touched.end() && at->id == logical && at->counted;
    };

    // The counting pass over the parts that can be counted again.
    decided_.NextObject();
    std::size_t leftMost = 0;
    std::size_t reach = 0;
    bool any = false;
    std::size_t live = 0; // parts still counted (not yet as far as it matters)
    for (std::uint32_t id : parts) {
        const BodyEntry& entry = bodies[id];
        PartKey& part = *find(Key(entry));
        if (!part.countable || !part.present || !counted(entry.logical)) {
            continue;
        }
        DecidedTable::Slot& slot = decided_.slots[id];
        slot.generation = decided_.generation;
        slot.upTo = 0;
        slot.counting = 0;
        rank_[id] = static_cast<std::uint32_t>(&part - keys.data());
        ++live;
        leftMost = std::max(leftMost, entry.signature.LeftReach());
        reach = std::max(reach, entry.signature.LeftReach() + entry.signature.RightReach());
        any = true;
    }
    if (any) {
        const AnchorIndex& index = bases_.Index();
        const AnchorMatcher& matcher = bases_.Matcher();
        // Before the fresh bytes: an anchor's start, the reach before it and a byte that
        // tells a whole word; after them, what a match from the last anchor may reach.
        const std::size_t lead = leftMost + AnchorLead + 2;
        const std::size_t tail = reach + leftMost + AnchorLead + 2;
        std::uint32_t state = 0;
        std::size_t windowStart = 0;
        std::size_t valid = 0;
        std::size_t freshEnd = 0; // the window's fresh bytes end here
        bool ended = false;
        auto onHit = [&](std::uint32_t id, std::size_t start) {
            DecidedTable::Slot& slot = decided_.slots[id];
            if (slot.generation != decided_.generation) {
                return true;
            }
            const BodyEntry& entry = bodies[id];
            const BodySignature& signature = entry.signature;
            std::uint32_t& count = keys[rank_[id]].count;
            if (count >= logicals[entry.logical].countCap) {
                // Counted as far as it matters (by another entry of the part).
                slot.generation = 0;
                return --live > 0;
            }
            if (!signature.IsJustItsAnchor() &&
                signature.AnchorSegmentMisses(window.data(), valid, start)) {
                return true; // (a signature that is just its anchor is told below)
            }
            const std::size_t at = windowStart + start;
            const std::size_t first = std::max(at - std::min(at, signature.LeftReach()), slot.upTo);
            if (first > at) {
                return true;
            }
            MatchOutcome outcome;
            // Where the next hit's look begins: past this one, or where a match may start
            // next (up to the end of the fresh bytes, those the window tells exactly).
            std::size_t next = start + 1;
            if (entry.fullword) {
                outcome = WholeWord(entry, window.data(), valid, first - windowStart, start, pe)
                              ? MatchOutcome::Found
                              : MatchOutcome::None;
            } else if (signature.IsJustItsAnchor()) {
                outcome = AnchorAt(signature, window.data(), valid, start) ? MatchOutcome::Found
                                                                           : MatchOutcome::None;
            } else if (signature.Offset().kind == SignatureOffset::Kind::Any) {
                outcome =
                    PartStarts(id, window.data(), valid, first - windowStart, start, pe, next);
                next = std::min(next, freshEnd);
            } else {
                // The offset speaks of the object: a pass over the window placed in it.
                BodySignature::Pass pass(signature, size, first, at, false, pe);
                outcome = pass.Feed(window.data(), windowStart, valid, matchBudget_);
                if (!pass.Decided()) {
                    outcome = MatchOutcome::Incomplete;
                }
            }
            if (outcome == MatchOutcome::Incomplete || matchBudget_.Exhausted()) {
                ended = true;
                return false;
            }
            if (outcome == MatchOutcome::None && !entry.fullword) {
                slot.upTo = windowStart + next;
            }
            if (outcome == MatchOutcome::Found) {
                slot.upTo = entry.fullword ? at + 1 : windowStart + next;
                count += count < UINT32_MAX ? 1 : 0;
                if (count >= logicals[entry.logical].countCap) {
                    slot.generation = 0;
                    return --live > 0;
                }
            }
            return true;
        };
        for (std::size_t fresh = 0; fresh < size && !ended && live > 0; fresh += CountWindow) {
            NewSweeps(); // (their starts were of the window before)
            const std::size_t before = std::min(fresh, lead);
            const std::size_t count = std::min(CountWindow, size - fresh);
            const std::size_t after = std::min(tail, size - fresh - count);
            windowStart = fresh - before;
            freshEnd = before + count;
            const std::size_t length = before + count + after;
            if (window.size() < length) {
                window.resize(length);
            }
            valid = read(windowStart, window.data(), length);
            if (valid == SIZE_MAX || valid < length) {
                readFailed = true;
                return;
            }
            for (std::size_t begin = before; begin < before + count && !ended && live > 0;
                 begin += PollBytes) {
                if (PollStop()) {
                    return;
                }
                const std::size_t end = std::min(before + count, begin + PollBytes);
                if ((!index.Empty() && !index.Run(window.data(), valid, begin, end, onHit)) ||
                    (!matcher.Empty() && !matcher.Run(window.data(), begin, end, state, onHit))) {
                    break;
                }
            }
        }
        NewSweeps();
        if (ended) {
            limitReached_ = true;
            return;
        }
    }

    // Each signature in turn, as MatchLogicals decides them for an object held whole.
    std::vector<std::uint8_t> whole;
    bool wholeRead = false;
    std::uint32_t counts[64];
    for (const Touched& t : touched) {
        const LogicalSignature& logical = logicals[t.id];
        std::fill(std::begin(counts), std::end(counts), 0u);
        bool unknown = false;
        bool matched = false;
        const std::uint64_t low = std::uint64_t{t.id} << 8;
        auto part = std::lower_bound(keys.begin(), keys.end(), low,
                                     [](const PartKey& a, std::uint64_t k) { return a.key < k; });
        for (; part != keys.end() && (part->key >> 8) == t.id; ++part) {
            const std::uint32_t sub = static_cast<std::uint32_t>(part->key & 0xFF);
            if (!t.counted) {
                counts[sub] = part->present ? 1 : 0;
            } else if (part->countable || exactPresence(*part) || !part->present) {
                counts[sub] = part->present ? part->count : 0;
            } else {
                unknown = true; // how many, or whether as whole words, is not known here
            }
            matched = matched || counts[sub] > 0;
        }
        if (!matched && !unknown) {
            continue; // nothing of it matched: not looked at, as for an object held whole
        }
        if (!logical.target.Admits(size, pe)) {
            continue;
        }
        // Byte comparisons and regular expressions whose sub-signatures matched are
        // decided over the file read whole, when it is not too large.
        auto wholeBytes = [&]() -> const std::uint8_t* {
            if (!wholeRead) {
                wholeRead = true;
                if (size <= MaxRegexObject) {
                    try {
                        whole.resize(size);
                        std::size_t got = read(0, whole.data(), size);
                        if (got != size) {
                            readFailed = got == SIZE_MAX || got < size;
                            whole.clear();
                        }
                    } catch (const std::bad_alloc&) {
                        std::vector<std::uint8_t>().swap(whole);
                    }
                }
            }
            return whole.size() == size ? whole.data() : nullptr;
        };
        for (const auto& [index, compare] : logical.byteCompares) {
            if (unknown || compare->Reference() >= 64 || counts[compare->Reference()] == 0) {
                continue;
            }
            const std::uint8_t* bytes = wholeBytes();
            if (readFailed) {
                return;
            }
            if (bytes == nullptr || PollStop() ||
                compare->Count(bytes, size, pe, matchBudget_, counts[index]) ==
                    MatchOutcome::Incomplete) {
                unknown = true;
            }
        }
        for (const auto& [index, regex] : logical.regexes) {
            if (unknown || !regex->Trigger().Evaluate(counts)) {
                continue;
            }
            const std::uint8_t* bytes = wholeBytes();
            if (readFailed) {
                return;
            }
            if (bytes == nullptr || PollStop() ||
                regex->Count(bytes, size, pe, counts[index]) == MatchOutcome::Incomplete) {
                unknown = true;
            }
        }
        if (unknown) {
            limitReached_ = true;
            continue;
        }
        if (logical.expression.Evaluate(counts)) {
            finding.verdict = VerdictThreat;
            finding.name = logical.name.c_str();
            return;
        }
    }
}

} // namespace Quorin
