// A body signature: a hex pattern with wildcards, gaps and alternatives, and the offset
// at which its first byte must lie. Parse reads the pattern text of a .ndb line; the
// match functions verify a candidate that the anchor matcher found, or try the
// positions that the offset allows.
#pragma once

#include "match/MatchBudget.h"
#include "formats/PeImage.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace Quorin {

// Byte ranges [first, second) that a match covered, gaps excluded.
using MatchRanges = std::vector<std::pair<std::size_t, std::size_t>>;

struct MaskedByte {
    std::uint8_t value = 0;
    std::uint8_t mask = 0xFF;
    bool Matches(std::uint8_t b) const { return (b & mask) == value; }
};

// Where a match may start: anywhere, n bytes from the start or the end, or (PE files
// only) relative to the entry point, a section's start or the last section's start, or
// anywhere inside a section's file data.
struct SignatureOffset {
    enum class Kind { Any, FromStart, FromEnd, EntryPoint, Section, WholeSection, LastSection };
    Kind kind = Kind::Any;
    std::int64_t value = 0;    // bytes after the position (EntryPoint: also before)
    std::uint32_t section = 0; // Section, WholeSection: counted from 0
    std::uint64_t shift = 0;   // the start may lie up to `shift` bytes after the position

    static std::optional<SignatureOffset> Parse(std::string_view text);
    bool NeedsPe() const { return kind >= Kind::EntryPoint; }
    // First and last allowed start for an object of `size` bytes (with its PE headers,
    // or null); nullopt when none.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> Window(std::uint64_t size,
                                                                  const PeImage* pe) const;
};

enum class MatchOutcome { None, Found, Incomplete };

class BodySignature {
public:
    static constexpr std::uint32_t Unbounded = UINT32_MAX;
    static constexpr std::size_t MaxAnchorLength = 8;
    static constexpr std::size_t AnchorKeyLength = 4;

    // nullopt for a pattern this engine does not support or cannot read.
    static std::optional<BodySignature> Parse(std::string_view hex, SignatureOffset offset);

    const SignatureOffset& Offset() const { return offset_; }
    // Bytes the anchor matcher looks for; empty when the signature has none.
    const std::vector<std::uint8_t>& Anchor() const { return anchor_; }
    // Where in the anchor its rarest AnchorKeyLength bytes start (anchors that long).
    std::size_t AnchorKeyOffset() const { return anchorKey_; }
    // Checked at the offset's positions rather than through the anchor matcher.
    bool IsPositional() const;
    // The signature is its anchor alone, found anywhere: a match wherever the anchor's
    // bytes are.
    bool IsJustItsAnchor() const { return justAnchor_; }

    // Farthest a match may start before its anchor, and end after the anchor's start;
    // Unreachable when an unbounded gap lies on that side.
    static constexpr std::size_t Unreachable = SIZE_MAX;
    std::size_t LeftReach() const { return leftReach_; }
    std::size_t RightReach() const { return rightReach_; }
    // The anchor was found at `anchorStart` of data[0, size): true when the segment that
    // holds it lies inside the data and does not match there, so that no match can hold
    // this anchor. (Cheap: what an anchor hit costs before a pass is made.)
    bool AnchorSegmentMisses(const std::uint8_t* data, std::size_t size,
                             std::size_t anchorStart) const;
    // Bytes of the longest stretch between two gaps.
    std::size_t LongestSegment() const;

    // Is there a match in data[0, size) whose first byte lies in [firstStart, lastStart]
    // (and where the offset allows)? With `ranges`, every match is found and receives the
    // bytes of every segment that takes part in one (gaps excluded, merged and sorted).
    // Each segment is searched once over the bytes its gap allows, so the cost grows
    // with the object, never with the number of ways a match could be made. Incomplete
    // when the budget ran out or a stop was asked for before the answer was known.
    // `pe`: the object's PE headers, or null when it is no PE file.
    MatchOutcome Find(const std::uint8_t* data, std::size_t size, std::size_t firstStart,
                      std::size_t lastStart, MatchRanges* ranges, MatchBudget& budget,
                      const PeImage* pe = nullptr) const;

    // The start of the last match in data[0, size) (where the offset allows): Found with
    // `start` set, None, or Incomplete when the budget or a stop ended the search.
    MatchOutcome LastStart(const std::uint8_t* data, std::size_t size, MatchBudget& budget,
                           const PeImage* pe, std::size_t& start) const;

    // Where the matches start in one object, a stretch of starts at a time
    // (match/MatchStarts.h).
    class Starts;

    // Where each segment may start: sorted, disjoint intervals.
    struct Interval {
        std::size_t first;
        std::size_t last; // inclusive
    };
    using Intervals = std::vector<Interval>;

    // The pass forward over an object that Find makes, for an object that comes in
    // windows one after the other: each segment's starts are searched once, over what
    // the segments before it allow. Keeps a few intervals per segment, never the object.
    class Pass {
    public:
        // As Find: a match whose first byte lies in [firstStart, lastStart]. With
        // `everyMatch` the pass goes on to the end and keeps where each segment may start.
        Pass(const BodySignature& signature, std::size_t objectSize, std::size_t firstStart,
             std::size_t lastStart, bool everyMatch = false, const PeImage* pe = nullptr);
        // `window` holds the object's bytes [base, base + length), base no later than
        // Next(). Found, or None until Decided(); Incomplete when the budget or a stop
        // ended it.
        MatchOutcome Feed(const std::uint8_t* window, std::size_t base, std::size_t length,
                          MatchBudget& budget);
        // The first start not yet examined: where the next window must begin at the latest.
        std::size_t Next() const { return next_; }
        bool Decided() const { return decided_; }

    private:
        friend class BodySignature;
        friend class Starts;
        template <typename List>
        static void AddTo(List& list, std::size_t first, std::size_t last);

        const BodySignature& signature_;
        std::size_t objectSize_;
        bool everyMatch_;
        std::size_t longest_ = 0;
        std::size_t next_ = 0;
        bool matched_ = false;
        bool decided_ = false;
        // The intervals of one segment still ahead of the pass: those before `head` are
        // behind it.
        struct Ahead {
            Intervals items;
            std::size_t head = 0;
        };
        std::vector<Ahead> allowed_;
        std::vector<char> open_;
        std::vector<Intervals> kept_;
    };

private:
    struct Alternatives {
        std::vector<std::vector<MaskedByte>> choices;
        bool negated = false;
    };
    struct Token {
        MaskedByte byte;
        int alternatives = -1; // index into alternatives_, or -1 for a single byte
    };
    struct Segment {
        std::vector<Token> tokens;
        std::size_t length = 0;
        bool probed = false;     // it has a fixed byte to search for:
        std::size_t probeAt = 0; // its rarest fixed byte, at this offset
        std::uint8_t probe = 0;
        bool uniform = false; // every byte fixed and the same (a run of padding)
    };
    struct Gap {
        std::uint32_t min = 0;
        std::uint32_t max = 0;
    };

    bool ParsePattern(std::string_view hex);
    void ChooseAnchor();
    void ChooseProbes();
    std::size_t TokenLength(const Token& token) const;
    bool TokenMatches(const Token& token, const std::uint8_t* at) const;
    bool SegmentMatches(std::size_t index, const std::uint8_t* data, std::size_t size,
                        std::size_t start) const;
    // First start in [from, to] where segment `index` matches; SIZE_MAX when none (or
    // when the budget ended).
    std::size_t NextOccurrence(std::size_t index, const std::uint8_t* data, std::size_t size,
                               std::size_t from, std::size_t to, MatchBudget& budget) const;
    // Segment `index`, all of one byte value, matches at `start`: the last start up to
    // `to` that it matches at too, every start between them included.
    std::size_t UniformRunLast(std::size_t index, const std::uint8_t* data, std::size_t size,
                               std::size_t start, std::size_t to) const;
    // Last start in [from, to] where segment `index` matches, or SIZE_MAX.
    std::size_t LastOccurrence(std::size_t index, const std::uint8_t* data, std::size_t size,
                               std::size_t from, std::size_t to, MatchBudget& budget) const;
    // Calls onStart(p) for every start of segment `index` inside both interval lists,
    // in order; onStart returns false to end early. False when the budget ended. With
    // `spread`, of the starts that follow one another at most that far apart only the
    // last of each `spread` bytes after a start is sure to be passed.
    template <typename OnStart>
    bool ForEachOccurrence(std::size_t index, const std::uint8_t* data, std::size_t size,
                           const Intervals& a, const Intervals& b, MatchBudget& budget,
                           OnStart&& onStart, std::size_t spread = 0) const;
    // Last start of segment `index` inside both interval lists, or SIZE_MAX.
    std::size_t LastCommonOccurrence(std::size_t index, const std::uint8_t* data, std::size_t size,
                                     const Intervals& a, const Intervals& b,
                                     MatchBudget& budget) const;
    // After a pass forward that kept `allowed`: back[i], where segment i may start so that
    // the segments after it can match. False when the budget ended.
    bool Backward(const std::uint8_t* data, std::size_t size, const std::vector<Intervals>& allowed,
                  MatchBudget& budget, std::vector<Intervals>& back) const;
    // After a match was found: the bytes of every segment start that takes part in one.
    MatchOutcome Participants(const std::uint8_t* data, std::size_t size,
                              const std::vector<Intervals>& allowed, MatchBudget& budget,
                              MatchRanges& ranges) const;
    void ComputeReach();

    SignatureOffset offset_;
    std::vector<Segment> segments_;
    std::vector<Gap> gaps_; // gaps_[i] lies between segments_[i] and segments_[i + 1]
    std::vector<Alternatives> alternatives_;
    std::vector<std::uint8_t> anchor_;
    std::size_t anchorSegment_ = 0;
    std::size_t anchorOffset_ = 0; // byte offset of the anchor inside its segment
    std::size_t anchorKey_ = 0;
    std::size_t leftReach_ = 0;
    std::size_t rightReach_ = 0;
    bool justAnchor_ = false;
};

} // namespace Quorin
