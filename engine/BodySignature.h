// A body signature: a hex pattern with wildcards, gaps and alternatives, and the offset
// at which its first byte must lie. Parse reads the pattern text of a .ndb line; the
// match functions verify a candidate that the anchor matcher found, or try the
// positions that the offset allows.
#pragma once

#include "PeImage.h"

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

// What earlier anchor hits in the same object established about one unbounded gap:
// whether the signature's part before the gap can end early enough, and whether its
// part after the gap can start late enough. Both answers only ever flip once as the
// hits move forward, so each part of an object is searched once, not once per hit.
struct GapMemo {
    std::uint32_t generation = 0;
    std::size_t leftTrueFrom = SIZE_MAX; // a later part starting here or after matches
    std::size_t leftFalseUpTo = 0;       // ... starting here or before does not
    bool leftFalseKnown = false;
    std::size_t rightTrueUpTo = 0; // the part after matches when it may start here or before
    bool rightTrueKnown = false;
    std::size_t rightFalseFrom = SIZE_MAX; // ... and does not when it must start here or after
};

// The memos of one scanner, one slot per gap of every signature with an unbounded gap;
// `generation` tells which object they hold answers for.
struct GapMemos {
    std::vector<GapMemo> slots;
    std::uint32_t generation = 0;
    void NextObject() {
        if (++generation == 0) {
            for (GapMemo& slot : slots) {
                slot.generation = 0;
            }
            generation = 1;
        }
    }
};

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

    // Memo slots that MatchAtAnchor uses (one per gap), or 0 when it needs none.
    std::size_t MemoSlots() const;

    // The anchor was found at `anchorStart`: does the whole signature match around it?
    // `memo` (this signature's slots, or null) is only used when no ranges are asked for.
    // `pe`: the object's PE headers, or null when it is no PE file.
    bool MatchAtAnchor(const std::uint8_t* data, std::size_t size, std::size_t anchorStart,
                       MatchRanges* ranges, GapMemo* memo = nullptr, std::uint32_t generation = 0,
                       const PeImage* pe = nullptr) const;
    // Tries every start the offset allows.
    bool MatchPositional(const std::uint8_t* data, std::size_t size, MatchRanges* ranges,
                         const PeImage* pe = nullptr) const;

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
    struct Search {
        const std::uint8_t* data;
        std::size_t size;
        MatchRanges* ranges;
        std::size_t budget;
        GapMemo* memo;
        std::uint32_t generation;
        const PeImage* pe;
    };
    // The memo of gap `gap` when it applies to this search.
    GapMemo* MemoFor(Search& search, std::size_t gap) const;
    bool MatchRight(std::size_t index, std::size_t start, Search& search) const;
    bool MatchLeft(std::size_t index, std::size_t start, Search& search) const;
    bool StartAllowed(std::size_t start, std::size_t size, const PeImage* pe) const;

    SignatureOffset offset_;
    std::vector<Segment> segments_;
    std::vector<Gap> gaps_; // gaps_[i] lies between segments_[i] and segments_[i + 1]
    std::vector<Alternatives> alternatives_;
    std::vector<std::uint8_t> anchor_;
    std::size_t anchorSegment_ = 0;
    std::size_t anchorOffset_ = 0; // byte offset of the anchor inside its segment
    std::size_t anchorKey_ = 0;
};

} // namespace Quorin
