// A regular-expression sub-signature of a logical signature:
//   [Offset:]Trigger/Expression/[Flags]
// Trigger: an expression over the other sub-signatures' counts (as the logical
// expression is written); the regular expression is only looked for when it holds.
// Flags: PCRE2's i (caseless), s (dot matches all), m (multiline), x (extended), A
// (anchored), E (dollar at the end only), U (ungreedy); and g (every match counts, not
// only the first), r (with an offset: the match may start anywhere after it), e (with an
// offset: the match must lie inside the offset's window).
// Every search runs with PCRE2's match, depth and heap limits and a budget of matcher
// steps for the whole search: an expression built to backtrack costs a bounded time,
// and its answer is then Incomplete.
#pragma once

#include "formats/PeImage.h"
#include "match/BodySignature.h"
#include "match/LogicalSignature.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace Quorin {

class RegexSubSignature {
public:
    // PCRE2's limits for each search.
    static constexpr std::uint32_t MatchLimit = 100000;
    static constexpr std::uint32_t DepthLimit = 2000;
    static constexpr std::uint32_t HeapLimitKb = 16u << 10;
    // Steps of the matcher for one search: a base and more per byte of the object.
    static constexpr std::uint64_t BaseSteps = 1000000;
    static constexpr std::uint64_t StepsPerByte = 2;
    // Matches counted at most (flag g).
    static constexpr std::uint32_t MaxCount = 255;

    // Is this sub-signature text a regular expression (a trigger, then '/')?
    static bool IsRegex(std::string_view text);
    // nullopt for a malformed one, an unknown flag or an expression PCRE2 does not
    // compile. `subSignatures`: of the logical signature, for the trigger.
    static std::shared_ptr<const RegexSubSignature> Parse(std::string_view text,
                                                          std::size_t subSignatures, bool peOnly);
    ~RegexSubSignature();
    RegexSubSignature(const RegexSubSignature&) = delete;
    RegexSubSignature& operator=(const RegexSubSignature&) = delete;

    const LogicalExpression& Trigger() const { return trigger_; }
    // Sub-signatures the trigger names.
    std::uint64_t TriggerUses() const { return triggerUses_; }

    // The matches in data[0, size): Found with `count` set (0: none), or Incomplete when
    // a limit ended a search.
    MatchOutcome Count(const std::uint8_t* data, std::size_t size, const PeImage* pe,
                       std::uint32_t& count) const;

private:
    RegexSubSignature() = default;
    struct Compiled;
    std::unique_ptr<Compiled> compiled_;
    LogicalExpression trigger_;
    std::uint64_t triggerUses_ = 0;
    std::optional<SignatureOffset> offset_;
    bool global_ = false;
    bool rolling_ = false;
    bool encompass_ = false;
};

} // namespace Quorin
