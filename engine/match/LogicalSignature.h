// A logical signature: a name, what the object must be (the target description block),
// and an expression over the match counts of its sub-signatures:
//   i            sub-signature i matched (counted from 0, at most 64)
//   A&B  A|B     both, either ('&' binds tighter than '|'), parentheses group
//   A=n A>n A<n  the matches of A (summed over its sub-signatures) compared with n
//   A=n,m ...    and at least m different sub-signatures of A matched
// The sub-signatures themselves are body signatures that the bases hold as entries of
// their own and whose matches are counted per object.
#pragma once

#include "formats/PeImage.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Quorin {

struct NumberRange {
    std::uint64_t low = 0;
    std::uint64_t high = UINT64_MAX;
    bool Contains(std::uint64_t value) const { return value >= low && value <= high; }
};

// Keys of the target description block: Target (0 any, 1 PE, or another file type),
// FileSize, EntryPoint (its file offset), NumberOfSections, Engine (a level range).
struct TargetDescription {
    bool peOnly = false;
    std::uint8_t target = 0;
    std::optional<NumberRange> fileSize;
    std::optional<NumberRange> entryPoint;
    std::optional<NumberRange> sections;
    NumberRange engine;

    // nullopt for keys or values this engine does not read.
    static std::optional<TargetDescription> Parse(std::string_view text);
    bool Admits(std::uint64_t size, const PeImage* pe) const;
};

class LogicalExpression {
public:
    // nullopt for a malformed expression, one naming a sub-signature at or beyond
    // `subSignatures`, or one that leaves a sub-signature out.
    static std::optional<LogicalExpression> Parse(std::string_view text, std::size_t subSignatures);
    // The same where only the sub-signatures of the mask `required` must take part;
    // `used` receives the mask of those that do.
    static std::optional<LogicalExpression> Parse(std::string_view text, std::size_t subSignatures,
                                                  std::uint64_t required,
                                                  std::uint64_t* used = nullptr);
    // counts[i]: the matches of sub-signature i in the object.
    bool Evaluate(const std::uint32_t* counts) const;
    // The sub-signatures whose number of matches takes part (under a comparison), not
    // only whether they matched.
    std::uint64_t Counted() const;
    // The largest number a comparison names (0 when there is none).
    std::uint32_t Largest() const;

private:
    struct Node {
        enum class Kind { Sub, And, Or, Equal, Greater, Less } kind = Kind::Sub;
        std::uint32_t value = 0;    // Sub: the index; comparisons: n
        std::uint32_t distinct = 0; // comparisons: m
        int left = -1;
        int right = -1;
    };
    struct Value {
        bool truth;
        std::uint64_t count;
        std::uint64_t matched; // bit i: sub-signature i matched
    };
    Value Eval(int node, const std::uint32_t* counts) const;

    std::vector<Node> nodes_;
    int root_ = -1;
    friend class ExpressionParser;
};

class RegexSubSignature;
class ByteCompare;

struct LogicalSignature {
    std::string name;
    TargetDescription target;
    LogicalExpression expression;
    std::uint32_t subSignatures = 0;
    // Regular-expression sub-signatures, by their index: looked for once the others
    // were counted, when their trigger holds.
    std::vector<std::pair<std::uint32_t, std::shared_ptr<const RegexSubSignature>>> regexes;
    // Byte-compare sub-signatures, by their index: decided before the regular expressions.
    std::vector<std::pair<std::uint32_t, std::shared_ptr<const ByteCompare>>> byteCompares;
    // A sub-signature's count past this tells neither the expression nor a trigger
    // anything more: one past the largest number they compare with (a sum of counts
    // with one this high is past it too). Set by Finish.
    std::uint32_t countCap = UINT32_MAX;
    void Finish();
};

} // namespace Quorin
