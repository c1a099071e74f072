#include "match/LogicalSignature.h"

#include "formats/FileType.h"
#include "match/RegexSubSignature.h"
#include "match/TextNumbers.h"

#include <algorithm>
#include <bit>

namespace Quorin {

namespace {

// "n" or "n-m".
std::optional<NumberRange> ParseRange(std::string_view text) {
    NumberRange range;
    std::size_t dash = text.find('-');
    if (dash == std::string_view::npos) {
        if (!ParseDecimal(text, range.low)) {
            return std::nullopt;
        }
        range.high = range.low;
        return range;
    }
    if (!ParseDecimal(text.substr(0, dash), range.low) ||
        !ParseDecimal(text.substr(dash + 1), range.high) || range.low > range.high) {
        return std::nullopt;
    }
    return range;
}

} // namespace

std::optional<TargetDescription> TargetDescription::Parse(std::string_view text) {
    TargetDescription target;
    while (!text.empty()) {
        std::size_t comma = text.find(',');
        std::string_view pair = text.substr(0, comma);
        text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
        std::size_t colon = pair.find(':');
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        std::string_view key = pair.substr(0, colon);
        auto range = ParseRange(pair.substr(colon + 1));
        if (!range) {
            return std::nullopt;
        }
        if (key == "Target") {
            if (range->low != range->high || !IsKnownTarget(static_cast<unsigned>(range->low))) {
                return std::nullopt; // formats this engine does not take apart
            }
            target.peOnly = range->low == 1;
            target.target = static_cast<std::uint8_t>(range->low);
        } else if (key == "FileSize") {
            target.fileSize = range;
        } else if (key == "EntryPoint") {
            target.entryPoint = range;
        } else if (key == "NumberOfSections") {
            target.sections = range;
        } else if (key == "Engine") {
            target.engine = *range;
        } else {
            return std::nullopt;
        }
    }
    return target;
}

bool TargetDescription::Admits(std::uint64_t size, const PeImage* pe) const {
    if (fileSize && !fileSize->Contains(size)) {
        return false;
    }
    if ((peOnly || entryPoint || sections) && pe == nullptr) {
        return false;
    }
    if (entryPoint && (!pe->entryPoint || !entryPoint->Contains(*pe->entryPoint))) {
        return false;
    }
    return !sections || sections->Contains(pe->sections.size());
}

// Recursive descent over the expression text; depth is bounded by the text's length,
// which the loader bounds by the line's.
class ExpressionParser {
public:
    ExpressionParser(std::string_view text, std::size_t subs, LogicalExpression& out)
        : text_(text), subs_(subs), out_(out) {}

    // Every sub-signature of `required` must take part in the expression.
    bool Run(std::uint64_t required) {
        out_.root_ = Alternatives(0);
        return out_.root_ >= 0 && at_ == text_.size() && (used_ & required) == required;
    }
    std::uint64_t Used() const { return used_; }

private:
    static constexpr int MaxDepth = 64;
    using Node = LogicalExpression::Node;

    int Add(Node node) {
        out_.nodes_.push_back(node);
        return static_cast<int>(out_.nodes_.size() - 1);
    }
    bool Take(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool Number(std::uint32_t& value) {
        std::size_t begin = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            ++at_;
        }
        std::uint64_t parsed = 0;
        if (!ParseDecimal(text_.substr(begin, at_ - begin), parsed) || parsed > UINT32_MAX) {
            return false;
        }
        value = static_cast<std::uint32_t>(parsed);
        return true;
    }
    int Alternatives(int depth) {
        int left = Conjunction(depth);
        while (left >= 0 && Take('|')) {
            int right = Conjunction(depth);
            left = right < 0 ? -1 : Add(Node{Node::Kind::Or, 0, 0, left, right});
        }
        return left;
    }
    int Conjunction(int depth) {
        int left = Compared(depth);
        while (left >= 0 && Take('&')) {
            int right = Compared(depth);
            left = right < 0 ? -1 : Add(Node{Node::Kind::And, 0, 0, left, right});
        }
        return left;
    }
    int Compared(int depth) {
        int operand = Primary(depth);
        if (operand < 0 || at_ >= text_.size()) {
            return operand;
        }
        Node::Kind kind;
        switch (text_[at_]) {
        case '=':
            kind = Node::Kind::Equal;
            break;
        case '>':
            kind = Node::Kind::Greater;
            break;
        case '<':
            kind = Node::Kind::Less;
            break;
        default:
            return operand;
        }
        ++at_;
        Node node{kind, 0, 0, operand, -1};
        if (!Number(node.value) || (Take(',') && !Number(node.distinct))) {
            return -1;
        }
        return Add(node);
    }
    int Primary(int depth) {
        if (depth > MaxDepth) {
            return -1;
        }
        if (Take('(')) {
            int inner = Alternatives(depth + 1);
            return inner >= 0 && Take(')') ? inner : -1;
        }
        std::uint32_t index = 0;
        if (!Number(index) || index >= subs_) {
            return -1;
        }
        used_ |= std::uint64_t{1} << index;
        return Add(Node{Node::Kind::Sub, index, 0, -1, -1});
    }

    std::string_view text_;
    std::size_t subs_;
    LogicalExpression& out_;
    std::size_t at_ = 0;
    std::uint64_t used_ = 0;
};

std::optional<LogicalExpression> LogicalExpression::Parse(std::string_view text,
                                                          std::size_t subSignatures) {
    return Parse(text, subSignatures,
                 subSignatures >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << subSignatures) - 1);
}

std::optional<LogicalExpression> LogicalExpression::Parse(std::string_view text,
                                                          std::size_t subSignatures,
                                                          std::uint64_t required,
                                                          std::uint64_t* used) {
    LogicalExpression expression;
    if (subSignatures == 0 || subSignatures > 64) {
        return std::nullopt;
    }
    ExpressionParser parser(text, subSignatures, expression);
    if (!parser.Run(required)) {
        return std::nullopt;
    }
    if (used != nullptr) {
        *used = parser.Used();
    }
    return expression;
}

LogicalExpression::Value LogicalExpression::Eval(int index, const std::uint32_t* counts) const {
    const Node& node = nodes_[index];
    switch (node.kind) {
    case Node::Kind::Sub: {
        std::uint32_t count = counts[node.value];
        return Value{count > 0, count, count > 0 ? std::uint64_t{1} << node.value : 0};
    }
    case Node::Kind::And:
    case Node::Kind::Or: {
        Value left = Eval(node.left, counts);
        Value right = Eval(node.right, counts);
        bool truth =
            node.kind == Node::Kind::And ? left.truth && right.truth : left.truth || right.truth;
        return Value{truth, left.count + right.count, left.matched | right.matched};
    }
    default: {
        Value operand = Eval(node.left, counts);
        bool compared = node.kind == Node::Kind::Equal     ? operand.count == node.value
                        : node.kind == Node::Kind::Greater ? operand.count > node.value
                                                           : operand.count < node.value;
        bool enough = static_cast<std::uint32_t>(std::popcount(operand.matched)) >= node.distinct;
        return Value{compared && enough, operand.count, operand.matched};
    }
    }
}

std::uint64_t LogicalExpression::Counted() const {
    // Children come before their parents in nodes_: a pass from the root down marks what
    // lies under a comparison.
    std::vector<char> counted(nodes_.size(), 0);
    std::uint64_t mask = 0;
    for (std::size_t i = nodes_.size(); i-- > 0;) {
        const Node& node = nodes_[i];
        const bool under =
            counted[i] != 0 || (node.kind != Node::Kind::Sub && node.kind != Node::Kind::And &&
                                node.kind != Node::Kind::Or);
        if (node.kind == Node::Kind::Sub) {
            mask |= under ? std::uint64_t{1} << node.value : 0;
            continue;
        }
        for (int child : {node.left, node.right}) {
            if (child >= 0 && under) {
                counted[static_cast<std::size_t>(child)] = 1;
            }
        }
    }
    return mask;
}

std::uint32_t LogicalExpression::Largest() const {
    std::uint32_t largest = 0;
    for (const Node& node : nodes_) {
        if (node.kind != Node::Kind::Sub && node.kind != Node::Kind::And &&
            node.kind != Node::Kind::Or) {
            largest = std::max(largest, node.value);
        }
    }
    return largest;
}

void LogicalSignature::Finish() {
    std::uint32_t largest = expression.Largest();
    for (const auto& [index, regex] : regexes) {
        largest = std::max(largest, regex->Trigger().Largest());
    }
    countCap = largest == UINT32_MAX ? UINT32_MAX : largest + 1;
}

bool LogicalExpression::Evaluate(const std::uint32_t* counts) const {
    return root_ >= 0 && Eval(root_, counts).truth;
}

} // namespace Quorin
