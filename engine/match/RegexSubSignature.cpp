#include "match/RegexSubSignature.h"

#include <pcre2.h>

#include <algorithm>

namespace Quorin {

struct RegexSubSignature::Compiled {
    pcre2_code* code = nullptr;
    ~Compiled() { pcre2_code_free(code); }
};

RegexSubSignature::~RegexSubSignature() = default;

namespace {

// PCRE2's match limit counts afresh at every start position, so over a large object it
// bounds nothing. Every step of the matcher is a callout (the pattern is compiled with
// automatic callouts), counted here against a budget for the whole search: one for the
// step, and one for each byte it moved over (a quantifier or back reference that runs
// over much of the object costs that much).
struct StepBudget {
    std::uint64_t left;
    std::size_t position = 0;
};

int CountStep(pcre2_callout_block* block, void* data) {
    auto* budget = static_cast<StepBudget*>(data);
    const std::size_t at = block->current_position;
    const std::uint64_t cost =
        1 + (at > budget->position ? at - budget->position : budget->position - at);
    budget->position = at;
    if (budget->left < cost) {
        budget->left = 0;
        return PCRE2_ERROR_CALLOUT; // ends the match
    }
    budget->left -= cost;
    return 0;
}

bool IsTriggerChar(char c) {
    return (c >= '0' && c <= '9') || c == '&' || c == '|' || c == '(' || c == ')' || c == '=' ||
           c == '<' || c == '>' || c == ',';
}

} // namespace

bool RegexSubSignature::IsRegex(std::string_view text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos || slash == 0 || text.rfind('/') == slash) {
        return false;
    }
    const std::string_view head = text.substr(0, slash);
    const std::size_t colon = head.rfind(':');
    const std::string_view trigger =
        colon == std::string_view::npos ? head : head.substr(colon + 1);
    return !trigger.empty() && std::all_of(trigger.begin(), trigger.end(), IsTriggerChar);
}

std::shared_ptr<const RegexSubSignature>
RegexSubSignature::Parse(std::string_view text, std::size_t subSignatures, bool peOnly) {
    if (!IsRegex(text)) {
        return nullptr;
    }
    const std::size_t open = text.find('/');
    const std::size_t close = text.rfind('/');
    std::string_view head = text.substr(0, open);
    const std::string_view pattern = text.substr(open + 1, close - open - 1);
    const std::string_view flags = text.substr(close + 1);

    std::shared_ptr<RegexSubSignature> regex(new RegexSubSignature());
    const std::size_t colon = head.rfind(':');
    if (colon != std::string_view::npos) {
        regex->offset_ = SignatureOffset::Parse(head.substr(0, colon));
        if (!regex->offset_ || (regex->offset_->NeedsPe() && !peOnly)) {
            return nullptr;
        }
        if (regex->offset_->kind == SignatureOffset::Kind::Any) {
            regex->offset_.reset();
        }
        head = head.substr(colon + 1);
    }
    auto trigger = LogicalExpression::Parse(head, subSignatures, 0, &regex->triggerUses_);
    if (!trigger || pattern.empty()) {
        return nullptr;
    }
    regex->trigger_ = std::move(*trigger);

    std::uint32_t options = 0;
    for (char flag : flags) {
        switch (flag) {
        case 'i':
            options |= PCRE2_CASELESS;
            break;
        case 's':
            options |= PCRE2_DOTALL;
            break;
        case 'm':
            options |= PCRE2_MULTILINE;
            break;
        case 'x':
            options |= PCRE2_EXTENDED;
            break;
        case 'A':
            options |= PCRE2_ANCHORED;
            break;
        case 'E':
            options |= PCRE2_DOLLAR_ENDONLY;
            break;
        case 'U':
            options |= PCRE2_UNGREEDY;
            break;
        case 'g':
            regex->global_ = true;
            break;
        case 'r':
            regex->rolling_ = true;
            break;
        case 'e':
            regex->encompass_ = true;
            break;
        default:
            return nullptr;
        }
    }
    auto compiled = std::make_unique<Compiled>();
    int error = 0;
    PCRE2_SIZE errorOffset = 0;
    compiled->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   options | PCRE2_AUTO_CALLOUT, &error, &errorOffset, nullptr);
    if (compiled->code == nullptr) {
        return nullptr;
    }
    regex->compiled_ = std::move(compiled);
    return regex;
}

MatchOutcome RegexSubSignature::Count(const std::uint8_t* data, std::size_t size, const PeImage* pe,
                                      std::uint32_t& count) const {
    count = 0;
    // Where a match may start: the offset's window; with r, anywhere from its start on.
    std::size_t first = 0;
    std::size_t last = size;
    if (offset_) {
        const auto window = offset_->Window(size, pe);
        if (!window) {
            return MatchOutcome::Found;
        }
        first = static_cast<std::size_t>(window->first);
        last = rolling_ ? size
                        : static_cast<std::size_t>(std::min<std::uint64_t>(window->second, size));
    }
    // With e, the match must also end inside the window.
    const std::size_t end = offset_ && encompass_ ? std::min(size, last) : size;
    pcre2_match_data* match = pcre2_match_data_create_from_pattern(compiled_->code, nullptr);
    pcre2_match_context* context = pcre2_match_context_create(nullptr);
    if (match == nullptr || context == nullptr) {
        pcre2_match_data_free(match);
        pcre2_match_context_free(context);
        return MatchOutcome::Incomplete;
    }
    StepBudget budget{BaseSteps + StepsPerByte * std::uint64_t{size}};
    pcre2_set_match_limit(context, MatchLimit);
    pcre2_set_depth_limit(context, DepthLimit);
    pcre2_set_heap_limit(context, HeapLimitKb);
    pcre2_set_callout(context, &CountStep, &budget);
    MatchOutcome outcome = MatchOutcome::Found;
    std::size_t from = first;
    while (from <= last && from <= end) {
        // The leftmost match from `from` on: it must start by `last`.
        const int result = pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(data), end,
                                       from, 0, match, context);
        if (result == PCRE2_ERROR_NOMATCH) {
            break;
        }
        if (result < 0) {
            // The match, depth or heap limit, or another failure: not known.
            outcome = MatchOutcome::Incomplete;
            break;
        }
        const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(match);
        if (vector[0] > last) {
            break;
        }
        ++count;
        if (!global_ || count >= MaxCount) {
            break;
        }
        from = std::max<std::size_t>(vector[1], vector[0] + 1);
    }
    pcre2_match_data_free(match);
    pcre2_match_context_free(context);
    return outcome;
}

} // namespace Quorin
