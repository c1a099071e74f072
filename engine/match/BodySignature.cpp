#include "match/BodySignature.h"

#include "common/ByteSearch.h"
#include "match/TextNumbers.h"

#include <algorithm>
#include <cstring>

namespace Quorin {

namespace {

// Starts examined between two looks at the budget and the stop flag; every segment
// moves through the object in these steps together.
constexpr std::size_t StepBytes = 64u << 10;

std::size_t SaturatedSum(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = a + b;
    return sum >= SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(sum);
}

// A hexadecimal digit, -1 for the wildcard '?', -2 for anything else.
int Nibble(char c) {
    return c == '?' ? -1 : HexDigit(c) < 0 ? -2 : HexDigit(c);
}

bool ParseMaskedByte(char high, char low, MaskedByte& out) {
    int h = Nibble(high);
    int l = Nibble(low);
    if (h == -2 || l == -2) {
        return false;
    }
    out.mask = static_cast<std::uint8_t>((h < 0 ? 0x00 : 0xF0) | (l < 0 ? 0x00 : 0x0F));
    out.value = static_cast<std::uint8_t>(((h < 0 ? 0 : h) << 4) | (l < 0 ? 0 : l));
    return true;
}

bool ParseMaskedBytes(std::string_view text, std::vector<MaskedByte>& out) {
    if (text.empty() || text.size() % 2 != 0) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); i += 2) {
        MaskedByte b;
        if (!ParseMaskedByte(text[i], text[i + 1], b)) {
            return false;
        }
        out.push_back(b);
    }
    return true;
}

// "{n}", "{-n}", "{n-}" and "{n-m}" without the braces.
bool ParseRange(std::string_view text, std::uint32_t& min, std::uint32_t& max) {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::size_t dash = text.find('-');
    if (dash == std::string_view::npos) {
        if (!ParseDecimal(text, low) || low >= BodySignature::Unbounded) {
            return false;
        }
        min = max = static_cast<std::uint32_t>(low);
        return true;
    }
    std::string_view left = text.substr(0, dash);
    std::string_view right = text.substr(dash + 1);
    if (left.empty() && right.empty()) {
        return false;
    }
    if (!left.empty() && !ParseDecimal(left, low)) {
        return false;
    }
    high = BodySignature::Unbounded;
    if (!right.empty() && !ParseDecimal(right, high)) {
        return false;
    }
    if (low > high || low >= BodySignature::Unbounded || high > BodySignature::Unbounded) {
        return false;
    }
    min = static_cast<std::uint32_t>(low);
    max = static_cast<std::uint32_t>(high);
    return true;
}

// How unlikely a byte is in ordinary files: zeros, small numbers, 0xFF, blanks and the
// most frequent letters are everywhere; other letters and digits are frequent in text.
int ByteRarity(std::uint8_t b) {
    if (b == 0x00 || b == 0xFF) {
        return 0;
    }
    if (b <= 0x08 || b == 0x20 || b == 0x90 || b == 0xCC ||
        std::string_view("etaoinsrl").find(static_cast<char>(b)) != std::string_view::npos) {
        return 1;
    }
    bool alphanumeric = (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
    return alphanumeric ? 2 : 3;
}

// How selective a run of fixed bytes is: rare bytes count most, and a byte that repeats
// the one before it counts nothing (a run of padding says no more than one such byte).
constexpr int IndexedAnchorBonus = 6;

int AnchorScore(const std::uint8_t* bytes, std::size_t length) {
    int score = 0;
    for (std::size_t i = 0; i < length; ++i) {
        score += (i > 0 && bytes[i] == bytes[i - 1]) ? 0 : 2 * ByteRarity(bytes[i]) + 1;
    }
    return score;
}

} // namespace

std::optional<SignatureOffset> SignatureOffset::Parse(std::string_view text) {
    SignatureOffset offset;
    if (text == "*") {
        return offset;
    }
    std::size_t comma = text.find(',');
    if (comma != std::string_view::npos) {
        if (!ParseDecimal(text.substr(comma + 1), offset.shift)) {
            return std::nullopt;
        }
        text = text.substr(0, comma);
    }
    auto number = [&](std::string_view digits) {
        std::uint64_t value = 0;
        if (!ParseDecimal(digits, value) || value > (std::uint64_t{1} << 40)) {
            return false;
        }
        offset.value = static_cast<std::int64_t>(value);
        return true;
    };
    auto sectionIndex = [&](std::string_view digits) {
        std::uint64_t value = 0;
        if (!ParseDecimal(digits, value) || value > 0xFFFF) {
            return false;
        }
        offset.section = static_cast<std::uint32_t>(value);
        return true;
    };
    bool ok = false;
    if (text.starts_with("EOF-")) {
        offset.kind = Kind::FromEnd;
        ok = number(text.substr(4));
    } else if (text.starts_with("EP+") || text.starts_with("EP-")) {
        offset.kind = Kind::EntryPoint;
        ok = number(text.substr(3));
        offset.value = text[2] == '-' ? -offset.value : offset.value;
    } else if (text.starts_with("SL+")) {
        offset.kind = Kind::LastSection;
        ok = number(text.substr(3));
    } else if (text.starts_with("SE")) {
        offset.kind = Kind::WholeSection;
        ok = comma == std::string_view::npos && sectionIndex(text.substr(2));
    } else if (text.starts_with("S")) {
        std::size_t plus = text.find('+');
        offset.kind = Kind::Section;
        ok = plus != std::string_view::npos && sectionIndex(text.substr(1, plus - 1)) &&
             number(text.substr(plus + 1));
    } else {
        offset.kind = Kind::FromStart;
        ok = number(text);
    }
    if (!ok) {
        return std::nullopt;
    }
    return offset;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>>
SignatureOffset::Window(std::uint64_t size, const PeImage* pe) const {
    std::int64_t low = 0;
    std::uint64_t reach = shift;
    if (NeedsPe() && pe == nullptr) {
        return std::nullopt;
    }
    switch (kind) {
    case Kind::Any:
        return std::make_pair(std::uint64_t{0}, size);
    case Kind::FromStart:
        low = value;
        break;
    case Kind::FromEnd:
        if (static_cast<std::uint64_t>(value) > size) {
            return std::nullopt;
        }
        low = static_cast<std::int64_t>(size - value);
        break;
    case Kind::EntryPoint:
        if (!pe->entryPoint) {
            return std::nullopt;
        }
        low = static_cast<std::int64_t>(*pe->entryPoint) + value;
        break;
    case Kind::Section:
    case Kind::WholeSection:
    case Kind::LastSection: {
        if (pe->sections.empty() || (kind != Kind::LastSection && section >= pe->sections.size())) {
            return std::nullopt;
        }
        const PeSection& s =
            kind == Kind::LastSection ? pe->sections.back() : pe->sections[section];
        if (kind == Kind::WholeSection) {
            if (s.rawSize == 0) {
                return std::nullopt;
            }
            low = s.rawOffset;
            reach = s.rawSize - 1;
        } else {
            low = static_cast<std::int64_t>(s.rawOffset) + value;
        }
        break;
    }
    }
    if (low < 0 || static_cast<std::uint64_t>(low) > size) {
        return std::nullopt;
    }
    std::uint64_t first = static_cast<std::uint64_t>(low);
    return std::make_pair(first, std::min(size, first + reach));
}

std::optional<BodySignature> BodySignature::Parse(std::string_view hex, SignatureOffset offset) {
    BodySignature signature;
    signature.offset_ = offset;
    if (!signature.ParsePattern(hex)) {
        return std::nullopt;
    }
    signature.ChooseAnchor();
    signature.justAnchor_ = offset.kind == SignatureOffset::Kind::Any &&
                            signature.segments_.size() == 1 && signature.anchorOffset_ == 0 &&
                            !signature.anchor_.empty() &&
                            signature.anchor_.size() == signature.segments_[0].length;
    signature.ChooseProbes();
    signature.ComputeReach();
    if (!signature.IsPositional() && signature.anchor_.empty()) {
        return std::nullopt;
    }
    return signature;
}

bool BodySignature::IsPositional() const {
    // A signature with an offset and an anchor is found through its anchor, and its
    // offset checked then: the cost per object does not grow with the number of such
    // signatures. Without an anchor it is tried where its offset allows.
    return offset_.kind != SignatureOffset::Kind::Any && anchor_.empty() &&
           (offset_.NeedsPe() || offset_.shift <= 4096);
}

bool BodySignature::ParsePattern(std::string_view hex) {
    Segment current;
    Gap gap;
    bool gapOpen = false;
    auto addToken = [&](Token token) {
        if (gapOpen) {
            gaps_.push_back(gap);
            gapOpen = false;
        }
        current.length += TokenLength(token);
        current.tokens.push_back(token);
    };
    auto addGap = [&](std::uint32_t min, std::uint32_t max) {
        if (!gapOpen) {
            if (current.tokens.empty()) {
                return false; // a pattern may not start with a gap
            }
            segments_.push_back(std::move(current));
            current = Segment();
            gap = Gap{min, max};
            gapOpen = true;
            return true;
        }
        gap.min = (gap.min + std::uint64_t{min} >= Unbounded) ? Unbounded - 1 : gap.min + min;
        gap.max =
            (gap.max == Unbounded || max == Unbounded || gap.max + std::uint64_t{max} >= Unbounded)
                ? Unbounded
                : gap.max + max;
        return true;
    };

    std::size_t i = 0;
    while (i < hex.size()) {
        char c = hex[i];
        if (c == '*') {
            if (!addGap(0, Unbounded)) {
                return false;
            }
            ++i;
        } else if (c == '{') {
            std::size_t close = hex.find('}', i);
            std::uint32_t min = 0;
            std::uint32_t max = 0;
            if (close == std::string_view::npos ||
                !ParseRange(hex.substr(i + 1, close - i - 1), min, max) || !addGap(min, max)) {
                return false;
            }
            i = close + 1;
        } else if (c == '(' || (c == '!' && i + 1 < hex.size() && hex[i + 1] == '(')) {
            Alternatives alternatives;
            alternatives.negated = c == '!';
            std::size_t open = alternatives.negated ? i + 1 : i;
            std::size_t close = hex.find(')', open);
            if (close == std::string_view::npos) {
                return false;
            }
            std::string_view body = hex.substr(open + 1, close - open - 1);
            while (true) {
                std::size_t bar = body.find('|');
                std::vector<MaskedByte> choice;
                if (!ParseMaskedBytes(body.substr(0, bar), choice)) {
                    return false; // also (B), (L) and other anchors this engine lacks
                }
                if (!alternatives.choices.empty() &&
                    choice.size() != alternatives.choices.front().size()) {
                    return false;
                }
                alternatives.choices.push_back(std::move(choice));
                if (bar == std::string_view::npos) {
                    break;
                }
                body.remove_prefix(bar + 1);
            }
            if (alternatives.choices.size() < 2 && !alternatives.negated) {
                return false;
            }
            alternatives_.push_back(std::move(alternatives));
            addToken(Token{MaskedByte{}, static_cast<int>(alternatives_.size() - 1)});
            i = close + 1;
        } else {
            MaskedByte b;
            if (i + 1 >= hex.size() || !ParseMaskedByte(hex[i], hex[i + 1], b)) {
                return false;
            }
            addToken(Token{b, -1});
            i += 2;
        }
    }
    if (gapOpen || current.tokens.empty()) {
        return false;
    }
    segments_.push_back(std::move(current));
    return true;
}

void BodySignature::ChooseProbes() {
    for (Segment& segment : segments_) {
        int best = -1;
        std::size_t position = 0;
        for (const Token& token : segment.tokens) {
            if (token.alternatives < 0 && token.byte.mask == 0xFF &&
                ByteRarity(token.byte.value) > best) {
                best = ByteRarity(token.byte.value);
                segment.probed = true;
                segment.probeAt = position;
                segment.probe = token.byte.value;
            }
            position += TokenLength(token);
        }
        segment.uniform = segment.length > 0;
        for (const Token& token : segment.tokens) {
            segment.uniform = segment.uniform && token.alternatives < 0 &&
                              token.byte.mask == 0xFF &&
                              token.byte.value == segment.tokens.front().byte.value;
        }
    }
}

std::size_t BodySignature::UniformRunLast(std::size_t index, const std::uint8_t* data,
                                          std::size_t size, std::size_t start,
                                          std::size_t to) const {
    const Segment& segment = segments_[index];
    const std::uint8_t value = segment.tokens.front().byte.value;
    std::size_t end = start + segment.length; // the run holds data[start, end)
    const std::size_t limit = std::min(size, SaturatedSum(to, segment.length));
    // Four bytes at a time while they last.
    const std::uint32_t four = value * 0x01010101u;
    while (end + 4 <= limit) {
        std::uint32_t word;
        std::memcpy(&word, data + end, 4);
        if (word != four) {
            break;
        }
        end += 4;
    }
    while (end < limit && data[end] == value) {
        ++end;
    }
    return end - segment.length;
}

void BodySignature::ChooseAnchor() {
    std::size_t bestLength = 0;
    int bestScore = -1;
    for (std::size_t s = 0; s < segments_.size(); ++s) {
        const Segment& segment = segments_[s];
        std::vector<std::uint8_t> run;
        std::size_t runStart = 0;
        std::size_t position = 0;
        auto consider = [&]() {
            // The most selective run, the longer one of two as selective; never a
            // single byte. Padding with a few bytes beside it makes a poor anchor: it
            // occurs wherever the padding does.
            std::size_t length = std::min(run.size(), MaxAnchorLength);
            for (std::size_t from = 0; length > 1 && from + length <= run.size(); ++from) {
                // Four bytes or more are found through the bitmap, which costs less per
                // byte than the automaton of the shorter ones.
                int score = AnchorScore(run.data() + from, length) +
                            (length >= AnchorKeyLength ? IndexedAnchorBonus : 0);
                if (score > bestScore || (score == bestScore && length > bestLength)) {
                    bestLength = length;
                    bestScore = score;
                    anchorSegment_ = s;
                    anchorOffset_ = runStart + from;
                    anchor_.assign(run.begin() + from, run.begin() + from + length);
                }
            }
            run.clear();
        };
        for (const Token& token : segment.tokens) {
            bool fixed = token.alternatives < 0 && token.byte.mask == 0xFF;
            if (fixed) {
                if (run.empty()) {
                    runStart = position;
                }
                run.push_back(token.byte.value);
            } else {
                consider();
            }
            position += TokenLength(token);
        }
        consider();
    }
    if (bestLength < 2) {
        anchor_.clear();
        return;
    }
    int bestKey = -1;
    for (std::size_t from = 0; from + AnchorKeyLength <= anchor_.size(); ++from) {
        int score = AnchorScore(anchor_.data() + from, AnchorKeyLength);
        if (score > bestKey) {
            bestKey = score;
            anchorKey_ = from;
        }
    }
}

std::size_t BodySignature::TokenLength(const Token& token) const {
    return token.alternatives < 0 ? 1 : alternatives_[token.alternatives].choices.front().size();
}

bool BodySignature::TokenMatches(const Token& token, const std::uint8_t* at) const {
    if (token.alternatives < 0) {
        return token.byte.Matches(*at);
    }
    const Alternatives& alternatives = alternatives_[token.alternatives];
    bool any = std::any_of(alternatives.choices.begin(), alternatives.choices.end(),
                           [at](const std::vector<MaskedByte>& choice) {
                               for (std::size_t k = 0; k < choice.size(); ++k) {
                                   if (!choice[k].Matches(at[k])) {
                                       return false;
                                   }
                               }
                               return true;
                           });
    return any != alternatives.negated;
}

bool BodySignature::SegmentMatches(std::size_t index, const std::uint8_t* data, std::size_t size,
                                   std::size_t start) const {
    const Segment& segment = segments_[index];
    if (start > size || size - start < segment.length) {
        return false;
    }
    const std::uint8_t* at = data + start;
    for (const Token& token : segment.tokens) {
        if (!TokenMatches(token, at)) {
            return false;
        }
        at += TokenLength(token);
    }
    return true;
}

void BodySignature::ComputeReach() {
    std::uint64_t left = anchorOffset_;
    for (std::size_t s = 0; s < anchorSegment_; ++s) {
        left += segments_[s].length;
        left = gaps_[s].max == Unbounded ? SIZE_MAX : left + gaps_[s].max;
    }
    std::uint64_t right = segments_[anchorSegment_].length - anchorOffset_;
    for (std::size_t s = anchorSegment_ + 1; s < segments_.size(); ++s) {
        right = gaps_[s - 1].max == Unbounded ? SIZE_MAX : right + gaps_[s - 1].max;
        right += segments_[s].length;
    }
    leftReach_ = left >= SIZE_MAX ? Unreachable : static_cast<std::size_t>(left);
    rightReach_ = right >= SIZE_MAX ? Unreachable : static_cast<std::size_t>(right);
}

bool BodySignature::AnchorSegmentMisses(const std::uint8_t* data, std::size_t size,
                                        std::size_t anchorStart) const {
    if (anchorStart < anchorOffset_ || anchorStart > size) {
        return false;
    }
    std::size_t start = anchorStart - anchorOffset_;
    return size - start >= segments_[anchorSegment_].length &&
           !SegmentMatches(anchorSegment_, data, size, start);
}

std::size_t BodySignature::LongestSegment() const {
    std::size_t longest = 0;
    for (const Segment& segment : segments_) {
        longest = std::max(longest, segment.length);
    }
    return longest;
}

std::size_t BodySignature::NextOccurrence(std::size_t index, const std::uint8_t* data,
                                          std::size_t size, std::size_t from, std::size_t to,
                                          MatchBudget& budget) const {
    const Segment& segment = segments_[index];
    for (std::size_t p = from; p <= to; ++p) {
        if (segment.probed && data[p + segment.probeAt] != segment.probe) {
            std::size_t span = to - p + 1;
            const std::uint8_t* hit = FindByte(data + p + segment.probeAt, segment.probe, span);
            std::size_t at =
                hit == nullptr ? to + 1 : static_cast<std::size_t>(hit - data) - segment.probeAt;
            if (!budget.Spend(1 + (at - p) / 64) || hit == nullptr) {
                return SIZE_MAX;
            }
            p = at;
        }
        if (!budget.Spend(1)) {
            return SIZE_MAX;
        }
        if (SegmentMatches(index, data, size, p)) {
            return p;
        }
    }
    return SIZE_MAX;
}

std::size_t BodySignature::LastOccurrence(std::size_t index, const std::uint8_t* data,
                                          std::size_t size, std::size_t from, std::size_t to,
                                          MatchBudget& budget) const {
    const Segment& segment = segments_[index];
    for (std::size_t p = to + 1; p-- > from;) {
        if (segment.probed && data[p + segment.probeAt] != segment.probe) {
            if (((to - p) & 63) == 0 && !budget.Spend(1)) {
                return SIZE_MAX;
            }
            continue;
        }
        if (!budget.Spend(1)) {
            return SIZE_MAX;
        }
        if (SegmentMatches(index, data, size, p)) {
            return p;
        }
    }
    return SIZE_MAX;
}

namespace {

// Appends [first, last] to sorted intervals, merging it with the last one it touches.
void AddInterval(std::vector<std::pair<std::size_t, std::size_t>>& list, std::size_t first,
                 std::size_t last) {
    if (!list.empty() && (list.back().second == SIZE_MAX || first <= list.back().second + 1)) {
        list.back().second = std::max(list.back().second, last);
    } else {
        list.emplace_back(first, last);
    }
}

} // namespace

template <typename OnStart>
bool BodySignature::ForEachOccurrence(std::size_t index, const std::uint8_t* data, std::size_t size,
                                      const Intervals& a, const Intervals& b, MatchBudget& budget,
                                      OnStart&& onStart) const {
    const std::size_t length = segments_[index].length;
    if (size < length) {
        return true;
    }
    std::size_t j = 0;
    for (const Interval& x : a) {
        while (j < b.size() && b[j].last < x.first) {
            ++j;
        }
        for (std::size_t k = j; k < b.size() && b[k].first <= x.last; ++k) {
            std::size_t from = std::max(x.first, b[k].first);
            std::size_t to = std::min({x.last, b[k].last, size - length});
            for (std::size_t p = from; p <= to && from <= to; ++p) {
                p = NextOccurrence(index, data, size, p, to, budget);
                if (p == SIZE_MAX) {
                    break;
                }
                if (!onStart(p)) {
                    return !budget.Ended();
                }
            }
            if (budget.Ended()) {
                return false;
            }
        }
    }
    return true;
}

std::size_t BodySignature::LastCommonOccurrence(std::size_t index, const std::uint8_t* data,
                                                std::size_t size, const Intervals& a,
                                                const Intervals& b, MatchBudget& budget) const {
    std::size_t best = SIZE_MAX;
    std::size_t k = a.size();
    std::size_t m = b.size();
    while (k > 0 && m > 0 && best == SIZE_MAX && size >= segments_[index].length) {
        const Interval& x = a[k - 1];
        const Interval& y = b[m - 1];
        std::size_t from = std::max(x.first, y.first);
        std::size_t to = std::min({x.last, y.last, size - segments_[index].length});
        if (from <= to) {
            best = LastOccurrence(index, data, size, from, to, budget);
        }
        if (budget.Ended()) {
            return SIZE_MAX;
        }
        if (x.first >= y.first) {
            --k;
        } else {
            --m;
        }
    }
    return best;
}

bool BodySignature::Backward(const std::uint8_t* data, std::size_t size,
                             const std::vector<Intervals>& allowed, MatchBudget& budget,
                             std::vector<Intervals>& back) const {
    const std::size_t count = segments_.size();
    back.assign(count, Intervals{});
    back[count - 1].push_back(Interval{0, SIZE_MAX});
    for (std::size_t i = count - 1; i > 0; --i) {
        const Gap& gap = gaps_[i - 1];
        const std::uint64_t before = segments_[i - 1].length;
        std::vector<std::pair<std::size_t, std::size_t>> list;
        // Segment i starting at q lets segment i - 1 start in [q - max - before, q - min - before].
        auto add = [&](std::size_t q) {
            if (q < gap.min + before) {
                return true;
            }
            std::size_t last = static_cast<std::size_t>(q - gap.min - before);
            std::size_t first = gap.max == Unbounded || q < gap.max + before
                                    ? 0
                                    : static_cast<std::size_t>(q - gap.max - before);
            AddInterval(list, first, last);
            return true;
        };
        if (gap.max == Unbounded) {
            // Only the last start of segment i matters.
            std::size_t best = LastCommonOccurrence(i, data, size, allowed[i], back[i], budget);
            if (budget.Ended()) {
                return false;
            }
            if (best != SIZE_MAX) {
                add(best);
            }
        } else if (!ForEachOccurrence(i, data, size, allowed[i], back[i], budget, add)) {
            return false;
        }
        for (const auto& [first, last] : list) {
            back[i - 1].push_back(Interval{first, last});
        }
    }
    return true;
}

MatchOutcome BodySignature::Participants(const std::uint8_t* data, std::size_t size,
                                         const std::vector<Intervals>& allowed, MatchBudget& budget,
                                         MatchRanges& ranges) const {
    const std::size_t count = segments_.size();
    // back[i]: where segment i may start so that the segments after it can match.
    std::vector<Intervals> back;
    if (!Backward(data, size, allowed, budget, back)) {
        return MatchOutcome::Incomplete;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t length = segments_[i].length;
        MatchRanges own;
        if (!ForEachOccurrence(i, data, size, allowed[i], back[i], budget, [&](std::size_t p) {
                if (!own.empty() && p <= own.back().second) {
                    own.back().second = p + length;
                } else {
                    own.emplace_back(p, p + length);
                }
                return true;
            })) {
            return MatchOutcome::Incomplete;
        }
        ranges.insert(ranges.end(), own.begin(), own.end());
    }
    std::sort(ranges.begin(), ranges.end());
    std::size_t out = 0;
    for (std::size_t k = 0; k < ranges.size(); ++k) {
        if (out > 0 && ranges[k].first <= ranges[out - 1].second) {
            ranges[out - 1].second = std::max(ranges[out - 1].second, ranges[k].second);
        } else {
            ranges[out++] = ranges[k];
        }
    }
    ranges.resize(out);
    return MatchOutcome::Found;
}

MatchOutcome BodySignature::Find(const std::uint8_t* data, std::size_t size, std::size_t firstStart,
                                 std::size_t lastStart, MatchRanges* ranges, MatchBudget& budget,
                                 const PeImage* pe) const {
    auto window = offset_.Window(size, pe);
    if (!window) {
        return MatchOutcome::None;
    }
    std::size_t low = std::max(static_cast<std::size_t>(window->first), firstStart);
    std::size_t high = std::min(static_cast<std::size_t>(window->second), lastStart);
    if (low > high || low >= size) {
        return MatchOutcome::None;
    }
    // Where the first segment may start in a few places only (a fixed offset), a look
    // there spares the pass when it is not there.
    constexpr std::size_t FewStarts = 4096;
    if (high - low <= FewStarts && size >= segments_[0].length) {
        std::size_t last = std::min(high, size - segments_[0].length);
        if (low > last || NextOccurrence(0, data, size, low, last, budget) == SIZE_MAX) {
            return budget.Ended() ? MatchOutcome::Incomplete : MatchOutcome::None;
        }
    }
    Pass pass(*this, size, low, high, ranges != nullptr, pe);
    MatchOutcome outcome = pass.Feed(data, 0, size, budget);
    return outcome == MatchOutcome::Found && ranges != nullptr
               ? Participants(data, size, pass.kept_, budget, *ranges)
               : outcome;
}

MatchOutcome BodySignature::LastStart(const std::uint8_t* data, std::size_t size,
                                      MatchBudget& budget, const PeImage* pe,
                                      std::size_t& start) const {
    if (size == 0) {
        return MatchOutcome::None;
    }
    if (leftReach_ != Unreachable && rightReach_ != Unreachable) {
        // A match of bounded length: look for one among the last starts, in stretches that
        // double going back from the end, then halve the stretch that holds one. The last
        // match is usually near the end, and then this costs little more than its bytes.
        std::size_t high = size - 1;
        for (std::size_t stretch = 4096;;
             stretch = std::min<std::size_t>(SIZE_MAX / 2, stretch) * 2) {
            std::size_t low = high + 1 > stretch ? high + 1 - stretch : 0;
            const MatchOutcome outcome = Find(data, size, low, high, nullptr, budget, pe);
            if (outcome == MatchOutcome::Incomplete) {
                return outcome;
            }
            if (outcome == MatchOutcome::Found) {
                while (low < high) {
                    const std::size_t middle = low + (high - low + 1) / 2;
                    const MatchOutcome half = Find(data, size, middle, high, nullptr, budget, pe);
                    if (half == MatchOutcome::Incomplete) {
                        return half;
                    }
                    if (half == MatchOutcome::Found) {
                        low = middle;
                    } else {
                        high = middle - 1;
                    }
                }
                start = low;
                return MatchOutcome::Found;
            }
            if (low == 0) {
                return MatchOutcome::None;
            }
            high = low - 1;
        }
    }
    Pass pass(*this, size, 0, SIZE_MAX, true, pe);
    MatchOutcome outcome = pass.Feed(data, 0, size, budget);
    if (outcome != MatchOutcome::Found) {
        return outcome;
    }
    // A match starts where the first segment starts, the pass forward allows it and the
    // rest of the signature can follow.
    std::vector<Intervals> back;
    if (!Backward(data, size, pass.kept_, budget, back)) {
        return MatchOutcome::Incomplete;
    }
    start = LastCommonOccurrence(0, data, size, pass.kept_[0], back[0], budget);
    return budget.Ended()      ? MatchOutcome::Incomplete
           : start == SIZE_MAX ? MatchOutcome::None
                               : MatchOutcome::Found;
}

BodySignature::Pass::Pass(const BodySignature& signature, std::size_t objectSize,
                          std::size_t firstStart, std::size_t lastStart, bool everyMatch,
                          const PeImage* pe)
    : signature_(signature), objectSize_(objectSize), everyMatch_(everyMatch),
      allowed_(signature.segments_.size()), open_(signature.segments_.size(), 0) {
    for (const Segment& segment : signature.segments_) {
        longest_ = std::max(longest_, segment.length);
    }
    auto window = signature.offset_.Window(objectSize, pe);
    if (!window) {
        decided_ = true;
        return;
    }
    std::size_t low = std::max(static_cast<std::size_t>(window->first), firstStart);
    std::size_t high = std::min(static_cast<std::size_t>(window->second), lastStart);
    if (low > high || low >= objectSize) {
        decided_ = true;
        return;
    }
    next_ = low;
    allowed_[0].items.push_back(Interval{low, high});
    if (everyMatch_) {
        kept_.resize(signature.segments_.size());
        kept_[0].push_back(Interval{low, high});
    }
}

MatchOutcome BodySignature::Pass::Feed(const std::uint8_t* window, std::size_t base,
                                       std::size_t length, MatchBudget& budget) {
    if (decided_) {
        return matched_ ? MatchOutcome::Found : MatchOutcome::None;
    }
    const std::vector<Segment>& segments = signature_.segments_;
    const std::size_t count = segments.size();
    const std::size_t size = objectSize_;
    const std::size_t end = base + length;
    const bool last = end >= size;
    // Starts below `limit` have every segment's bytes in this window.
    const std::size_t limit = last ? size : (end >= longest_ ? end - longest_ + 1 : 0);
    for (std::size_t step = next_; step < limit; step = next_) {
        if (budget.Stopped() || !budget.Spend(1)) {
            return MatchOutcome::Incomplete;
        }
        const std::size_t stepLast = std::min(limit - 1, step + (StepBytes - 1));
        bool alive = false;
        for (std::size_t i = 0; i < count && !(matched_ && !everyMatch_); ++i) {
            Ahead& ahead = allowed_[i];
            Intervals& list = ahead.items;
            while (ahead.head < list.size() && list[ahead.head].last < step) {
                ++ahead.head;
            }
            if (ahead.head == list.size()) {
                list.clear();
                ahead.head = 0;
                continue;
            }
            if (ahead.head > 64 && ahead.head > list.size() / 2) {
                list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(ahead.head));
                ahead.head = 0;
            }
            alive = true;
            const Segment& segment = segments[i];
            if (open_[i] || size < segment.length) {
                continue;
            }
            const std::size_t maxStart = std::min(stepLast, size - segment.length);
            for (std::size_t k = ahead.head; k < list.size(); ++k) {
                const Interval interval = list[k];
                if (interval.first > maxStart || open_[i] || (matched_ && !everyMatch_)) {
                    break;
                }
                const std::size_t to = std::min(interval.last, maxStart);
                for (std::size_t p = std::max(interval.first, step); p <= to; ++p) {
                    std::size_t found =
                        signature_.NextOccurrence(i, window, length, p - base, to - base, budget);
                    if (found == SIZE_MAX) {
                        break;
                    }
                    p = found + base;
                    if (i + 1 == count) {
                        matched_ = true;
                        if (!everyMatch_) {
                            break;
                        }
                        continue;
                    }
                    const Gap& gap = signature_.gaps_[i];
                    std::uint64_t segmentEnd = std::uint64_t{p} + segment.length;
                    std::size_t first = SaturatedSum(segmentEnd, gap.min);
                    if (segment.uniform && gap.max != Unbounded && p < to) {
                        // A run of one byte value (padding): every start along it matches,
                        // and together they open one stretch for the next segment.
                        std::size_t runLast =
                            signature_.UniformRunLast(i, window, length, p - base, to - base) +
                            base;
                        if (!budget.Spend(1 + (runLast - p) / 64)) {
                            return MatchOutcome::Incomplete;
                        }
                        p = runLast;
                        segmentEnd = std::uint64_t{p} + segment.length;
                    }
                    std::size_t lastStart =
                        gap.max == Unbounded ? SIZE_MAX : SaturatedSum(segmentEnd, gap.max);
                    if (first < size) {
                        AddTo(allowed_[i + 1].items, first, lastStart);
                        if (everyMatch_) {
                            AddTo(kept_[i + 1], first, lastStart);
                        }
                    }
                    if (gap.max == Unbounded) {
                        open_[i] = 1;
                        break;
                    }
                    // The starts up to `width` + 1 bytes on only widen that interval
                    // without a hole: the last of them stands for all.
                    std::size_t width = gap.max - gap.min;
                    if (width > 0 && p < to) {
                        std::size_t reach =
                            std::min<std::uint64_t>(to, std::uint64_t{p} + width + 1);
                        std::size_t furthest = signature_.LastOccurrence(
                            i, window, length, p + 1 - base, reach - base, budget);
                        if (furthest != SIZE_MAX) {
                            p = furthest + base - 1;
                        }
                    }
                }
                if (budget.Ended()) {
                    return MatchOutcome::Incomplete;
                }
            }
        }
        next_ = stepLast + 1;
        if ((matched_ && !everyMatch_) || !alive) {
            decided_ = true;
            break;
        }
    }
    if (last) {
        decided_ = true;
    }
    if (!decided_) {
        return MatchOutcome::None;
    }
    return matched_ ? MatchOutcome::Found : MatchOutcome::None;
}

template <typename List>
void BodySignature::Pass::AddTo(List& list, std::size_t first, std::size_t last) {
    if (!list.empty() && (list.back().last == SIZE_MAX || first <= list.back().last + 1)) {
        list.back().last = std::max(list.back().last, last);
    } else {
        list.push_back(Interval{first, last});
    }
}

} // namespace Quorin
