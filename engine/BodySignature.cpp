/*
 * Compiles the hex text of a body signature and verifies it against data. Parsing yields segments
 * of fixed length, with gaps_[i] between segments_[i] and segments_[i + 1], and picks a run of
 * fixed bytes as the anchor. Given an anchor hit, the segment around it is checked first, then the
 * segments to its left as far as the allowed offset, then those to its right. A positional
 * signature tries the starts its offset allows and searches rightwards. Both directions backtrack
 * over the gaps within one budget.
 */
#include "BodySignature.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace Quorin {

namespace {

// Segment comparisons allowed to one verification before it gives up; only patterns
// with wide gaps over data that repeats their bytes again and again come near it.
constexpr std::size_t VerifyBudget = 4u << 20;

// The whole text must be decimal digits. At most 12 of them keeps the value below 10^12, so it
// cannot overflow.
bool ParseNumber(std::string_view text, std::uint64_t& value) {
    if (text.empty() || text.size() > 12) {
        return false;
    }
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// Gives 0 to 15 for a hex digit, -1 for the wildcard '?' and -2 for any other character.
int Nibble(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return c == '?' ? -1 : -2;
}

// A wildcard nibble is zero in both mask and value: "4?" gives mask 0xF0 and value 0x40. A mask of
// 0xFF therefore marks a fixed byte.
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
        if (!ParseNumber(text, low) || low >= BodySignature::Unbounded) {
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
    if (!left.empty() && !ParseNumber(left, low)) {
        return false;
    }
    // A missing upper end means no limit and a missing lower end means 0: "-10" gives 0 to 10,
    // "10-" gives 10 to Unbounded.
    high = BodySignature::Unbounded;
    if (!right.empty() && !ParseNumber(right, high)) {
        return false;
    }
    // Unbounded is reserved for an open upper end, so the lower end must stay below it. Reversed
    // ranges such as "9-3" are refused here too.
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

// Adds twice the rarity of each byte, plus one when it differs from the byte before, so repeated
// values score low. E8 00 00 00 scores 7 + 1 + 0 + 0 = 8, four zeros score 1.
int AnchorScore(const std::uint8_t* bytes, std::size_t length) {
    int score = 0;
    for (std::size_t i = 0; i < length; ++i) {
        score += 2 * ByteRarity(bytes[i]) + ((i > 0 && bytes[i] == bytes[i - 1]) ? 0 : 1);
    }
    return score;
}

} // namespace

// A number after a comma is the shift, which widens the window of allowed starts: "100,50" allows
// 100 to 150. Malformed text gives nullopt.
std::optional<SignatureOffset> SignatureOffset::Parse(std::string_view text) {
    SignatureOffset offset;
    if (text == "*") {
        return offset;
    }
    std::size_t comma = text.find(',');
    if (comma != std::string_view::npos) {
        if (!ParseNumber(text.substr(comma + 1), offset.shift)) {
            return std::nullopt;
        }
        text = text.substr(0, comma);
    }
    auto number = [&](std::string_view digits) {
        std::uint64_t value = 0;
        if (!ParseNumber(digits, value) || value > (std::uint64_t{1} << 40)) {
            return false;
        }
        offset.value = static_cast<std::int64_t>(value);
        return true;
    };
    auto sectionIndex = [&](std::string_view digits) {
        std::uint64_t value = 0;
        if (!ParseNumber(digits, value) || value > 0xFFFF) {
            return false;
        }
        offset.section = static_cast<std::uint32_t>(value);
        return true;
    };
    bool ok = false;
    // SL+ and SE are tested before the plain S form, because they also begin with S. "EP-16"
    // stores -16, "S2+16" stores section 2 and value 16, and "SE2" takes no shift because its
    // reach comes from the section size.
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

// Gives the lowest and highest start allowed for the first segment, both inclusive. No result
// means that the signature cannot match this object, for example because the section it names does
// not exist. "EOF-100,50" in an object of 1000 bytes gives 900 to 950.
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
        // A match may start at any byte of the section: raw offset 1024 and raw size 512 give 1024
        // to 1535. An empty section has no such byte and is refused before the subtraction.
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
    signature.ChooseProbes();
    if (!signature.IsPositional() && signature.anchor_.empty()) {
        return std::nullopt;
    }
    return signature;
}

// Decides whether the signature is tried at each start of its window or waits for an anchor hit.
// For offsets from the start or end of the object the shift alone decides: up to 4096 means at
// most 4097 starts.
bool BodySignature::IsPositional() const {
    switch (offset_.kind) {
    case SignatureOffset::Kind::Any:
        return false;
    case SignatureOffset::Kind::FromStart:
    case SignatureOffset::Kind::FromEnd:
        return offset_.shift <= 4096;
    default:
        // Relative to the PE headers: through the anchor when there is one, so that
        // the cost per file does not grow with the number of such signatures.
        return anchor_.empty();
    }
}

// Tokens collect in the current segment until a gap closes it. On failure the signature stays half
// filled, so Parse discards it.
bool BodySignature::ParsePattern(std::string_view hex) {
    Segment current;
    Gap gap;
    bool gapOpen = false;
    auto addToken = [&](Token token) {
        // A gap is stored when a token follows it, so adjacent gaps are merged first and there is
        // one gap fewer than segments.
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
        // Adjacent gaps add up: "{2-4}{1}" becomes 3 to 5. The sums are made in 64 bits and
        // capped, with min held one below Unbounded so that it remains a real distance.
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
                // Choices must be equally long, so that the group has one length and the tokens
                // after it have one position.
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
            // A plain group needs two choices, but a negated one may have a single choice: "!(AA)"
            // accepts any byte except AA.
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

// Picks the rarest fixed byte of each segment, the first on a tie. MatchRight jumps to it with
// memchr and MatchLeft checks it before a full comparison. The position counts bytes, not tokens,
// since a group can span several bytes.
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
    }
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
            std::size_t length = std::min(run.size(), MaxAnchorLength);
            for (std::size_t from = 0; length > 0 && from + length <= run.size(); ++from) {
                int score = AnchorScore(run.data() + from, length);
                if (length > bestLength || (length == bestLength && score > bestScore)) {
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
    // The key is the best scoring stretch of AnchorKeyLength bytes within the anchor. A shorter
    // anchor skips this loop, and Bases::Finish gives it to the matcher instead of the index.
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

// A group fits when one of its choices matches in full, a negated group when none does. The caller
// must have checked that the token lies inside the data.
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
    // Compares the room left rather than start + length, which could wrap. After this the tokens
    // need no bounds checks, because segment.length is the sum of their lengths.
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

bool BodySignature::StartAllowed(std::size_t start, std::size_t size, const PeImage* pe) const {
    auto window = offset_.Window(size, pe);
    return window && start >= window->first && start <= window->second;
}

// Slots are indexed by gap number, so one unbounded gap is enough to require a slot for each gap,
// bounded ones included.
std::size_t BodySignature::MemoSlots() const {
    bool unbounded = std::any_of(gaps_.begin(), gaps_.end(),
                                 [](const Gap& gap) { return gap.max == Unbounded; });
    return unbounded ? gaps_.size() : 0;
}

// Only an unbounded gap lets an outcome carry over to other positions, since a bounded one moves
// its upper limit with the start. Memos are also off while ranges are collected, because a
// remembered success would return without recording any.
GapMemo* BodySignature::MemoFor(Search& search, std::size_t gap) const {
    if (search.memo == nullptr || search.ranges != nullptr || gaps_[gap].max != Unbounded) {
        return nullptr;
    }
    GapMemo* memo = search.memo + gap;
    // A slot left by another generation is reset on first use. One generation must therefore stand
    // for one signature, one object and the same PE headers.
    if (memo->generation != search.generation) {
        *memo = GapMemo();
        memo->generation = search.generation;
    }
    return memo;
}

// Segment `index` already matches at `start`. The next one is tried at each place the gap allows,
// nearest first, and the recursion places the rest.
bool BodySignature::MatchRight(std::size_t index, std::size_t start, Search& search) const {
    if (index + 1 == segments_.size()) {
        return true;
    }
    const Gap& gap = gaps_[index];
    const Segment& next = segments_[index + 1];
    const std::uint8_t* data = search.data;
    std::size_t size = search.size;
    std::size_t from = start + segments_[index].length + gap.min;
    GapMemo* memo = MemoFor(search, index);
    if (size < next.length || from > size - next.length) {
        return false;
    }
    std::size_t to = size - next.length;
    if (gap.max != Unbounded) {
        to = std::min(to, start + segments_[index].length + gap.max);
    }
    // The rest matched with the next segment at rightTrueUpTo, so a `from` at or before it
    // succeeds too. From rightFalseFrom on, the search has failed: with that at 500 and `from` at
    // 300, starts 300 to 499 remain.
    if (memo != nullptr) {
        if (memo->rightTrueKnown && from <= memo->rightTrueUpTo) {
            return true;
        }
        if (from >= memo->rightFalseFrom) {
            return false;
        }
        to = std::min(to, memo->rightFalseFrom - 1); // later starts were all tried
    }
    for (std::size_t p = from; p <= to; ++p) {
        // The scan covers the probe positions of starts p to `to`. With p 100, `to` 110 and
        // probeAt 3 it reads bytes 103 to 113, and a hit at 107 moves p to 104.
        if (next.probed) {
            const void* hit = std::memchr(data + p + next.probeAt, next.probe, to - p + 1);
            if (hit == nullptr) {
                break;
            }
            p = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data) -
                next.probeAt;
        }
        // Each full comparison takes one from the budget, which both directions and all recursion
        // levels of a call share; skipping by probe is free.
        if (search.budget == 0 || --search.budget == 0) {
            break; // given up, and remembered as a miss so that it is not tried again
        }
        if (!SegmentMatches(index + 1, data, size, p)) {
            continue;
        }
        if (search.ranges) {
            search.ranges->emplace_back(p, p + next.length);
        }
        if (MatchRight(index + 1, p, search)) {
            if (memo != nullptr) {
                memo->rightTrueKnown = true;
                memo->rightTrueUpTo = std::max(memo->rightTrueUpTo, p);
            }
            return true;
        }
        if (search.ranges) {
            search.ranges->pop_back();
        }
    }
    if (memo != nullptr) {
        memo->rightFalseFrom = std::min(memo->rightFalseFrom, from);
    }
    return false;
}

// Mirrors MatchRight towards the start of the data. The offset is tested once the first segment
// has a place, so a start outside the window sends the search back to try other places.
bool BodySignature::MatchLeft(std::size_t index, std::size_t start, Search& search) const {
    if (index == 0) {
        return StartAllowed(start, search.size, search.pe);
    }
    const Gap& gap = gaps_[index - 1];
    const Segment& previous = segments_[index - 1];
    GapMemo* memo = MemoFor(search, index - 1);
    if (memo != nullptr) {
        // The memo runs the other way here: success at start 200 also holds for later starts, and
        // failure at 80 also holds for earlier ones, which have less data to their left.
        if (start >= memo->leftTrueFrom) {
            return true;
        }
        if (memo->leftFalseKnown && start <= memo->leftFalseUpTo) {
            return false;
        }
    }
    auto fail = [&] {
        if (memo != nullptr) {
            memo->leftFalseUpTo =
                memo->leftFalseKnown ? std::max(memo->leftFalseUpTo, start) : start;
            memo->leftFalseKnown = true;
        }
        return false;
    };
    if (start < previous.length + std::size_t{gap.min}) {
        return fail();
    }
    // Candidate ends of the previous segment, nearest first.
    std::size_t nearest = start - gap.min;
    // An end below previous.length would put the segment before the data. With start 100, a gap of
    // 2 to 5 and length 4, ends run from 98 down to 95 and starts from 94 to 91.
    std::size_t farthest = previous.length;
    if (gap.max != Unbounded && start >= std::size_t{gap.max} + previous.length) {
        farthest = start - gap.max;
    }
    // With failure known up to start 80 and a minimum gap of 2, ends up to 78 are settled and the
    // scan stops at 79.
    if (memo != nullptr && memo->leftFalseKnown && memo->leftFalseUpTo >= gap.min) {
        farthest = std::max(farthest, memo->leftFalseUpTo - gap.min + 1); // nearer ends failed
    }
    for (std::size_t end = nearest + 1; end-- > farthest;) {
        std::size_t p = end - previous.length;
        if (previous.probed && search.data[p + previous.probeAt] != previous.probe) {
            continue;
        }
        if (search.budget == 0 || --search.budget == 0) {
            break; // given up, and remembered as a miss so that it is not tried again
        }
        if (!SegmentMatches(index - 1, search.data, search.size, p)) {
            continue;
        }
        if (search.ranges) {
            search.ranges->emplace_back(p, end);
        }
        if (MatchLeft(index - 1, p, search)) {
            if (memo != nullptr) {
                memo->leftTrueFrom = std::min(memo->leftTrueFrom, start);
            }
            return true;
        }
        if (search.ranges) {
            search.ranges->pop_back();
        }
    }
    return fail();
}

// The start of the anchor's segment is derived from where the anchor was found. Left is searched
// before right, so with the anchor in the first segment a disallowed offset ends the attempt at
// once. Ranges are added in search order, not file order: anchor segment, leftwards, then
// rightwards.
bool BodySignature::MatchAtAnchor(const std::uint8_t* data, std::size_t size,
                                  std::size_t anchorStart, MatchRanges* ranges, GapMemo* memo,
                                  std::uint32_t generation, const PeImage* pe) const {
    if (anchorStart < anchorOffset_) {
        return false;
    }
    std::size_t start = anchorStart - anchorOffset_;
    if (!SegmentMatches(anchorSegment_, data, size, start)) {
        return false;
    }
    Search search{data, size, ranges, VerifyBudget, memo, generation, pe};
    std::size_t mark = ranges ? ranges->size() : 0;
    if (ranges) {
        ranges->emplace_back(start, start + segments_[anchorSegment_].length);
    }
    if (MatchLeft(anchorSegment_, start, search) && MatchRight(anchorSegment_, start, search)) {
        return true;
    }
    // MatchLeft may have succeeded and left its ranges behind, so the list is cut back to what the
    // caller passed in.
    if (ranges) {
        ranges->resize(mark);
    }
    return false;
}

// Starts come from the window itself, so the offset needs no further test and MatchRight does the
// rest. All starts share one budget and no memo is kept; the first match ends the search.
bool BodySignature::MatchPositional(const std::uint8_t* data, std::size_t size, MatchRanges* ranges,
                                    const PeImage* pe) const {
    auto window = offset_.Window(size, pe);
    if (!window) {
        return false;
    }
    Search search{data, size, ranges, VerifyBudget, nullptr, 0, pe};
    for (std::uint64_t start = window->first; start <= window->second; ++start) {
        std::size_t s = static_cast<std::size_t>(start);
        if (!SegmentMatches(0, data, size, s)) {
            continue;
        }
        std::size_t mark = ranges ? ranges->size() : 0;
        if (ranges) {
            ranges->emplace_back(s, s + segments_[0].length);
        }
        if (MatchRight(0, s, search)) {
            return true;
        }
        if (ranges) {
            ranges->resize(mark);
        }
    }
    return false;
}

} // namespace Quorin
