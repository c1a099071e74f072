#include "match/MatchStarts.h"

#include <algorithm>

namespace Quorin {

namespace {

// Starts decided at a time, at least (and at least twice what a match may reach).
constexpr std::size_t StretchBytes = 64u << 10;

std::size_t SaturatedAdd(std::size_t a, std::size_t b) {
    return a > SIZE_MAX - b ? SIZE_MAX : a + b;
}

} // namespace

bool BodySignature::Starts::Applies(const BodySignature& signature) {
    return signature.offset_.kind == SignatureOffset::Kind::Any;
}

BodySignature::Starts::Starts(const BodySignature& signature, const std::uint8_t* data,
                              std::size_t size)
    : signature_(signature), data_(data), size_(size) {}

BodySignature BodySignature::Starts::Part(const BodySignature& whole, std::size_t from,
                                          std::size_t to) {
    BodySignature part;
    part.segments_.assign(whole.segments_.begin() + static_cast<std::ptrdiff_t>(from),
                          whole.segments_.begin() + static_cast<std::ptrdiff_t>(to));
    part.gaps_.assign(whole.gaps_.begin() + static_cast<std::ptrdiff_t>(from),
                      whole.gaps_.begin() + static_cast<std::ptrdiff_t>(to - 1));
    part.alternatives_ = whole.alternatives_;
    part.ComputeReach(); // from its first byte: no reach before, its whole length after
    return part;
}

bool BodySignature::Starts::Prepare(MatchBudget& budget) {
    const std::vector<Gap>& gaps = signature_.gaps_;
    const auto open =
        std::find_if(gaps.begin(), gaps.end(), [](const Gap& gap) { return gap.max == Unbounded; });
    if (open == gaps.end()) {
        bounded_ = &signature_;
        end_ = size_;
    } else {
        // A match is the head, then at least the gap's minimum, then the rest starting
        // anywhere after: at its last start at the latest.
        const std::size_t cut = static_cast<std::size_t>(open - gaps.begin()) + 1;
        const BodySignature rest = Part(signature_, cut, signature_.segments_.size());
        std::size_t lastStart = 0;
        const MatchOutcome outcome = rest.LastStart(data_, size_, budget, nullptr, lastStart);
        if (outcome == MatchOutcome::Incomplete) {
            return false;
        }
        if (outcome == MatchOutcome::Found && lastStart >= open->min) {
            head_ = Part(signature_, 0, cut);
            bounded_ = &*head_;
            end_ = lastStart - open->min;
        }
    }
    if (bounded_ != nullptr) {
        span_ = 0;
        for (std::size_t s = 0; s < bounded_->segments_.size(); ++s) {
            span_ = SaturatedAdd(span_, bounded_->segments_[s].length);
            if (s < bounded_->gaps_.size()) {
                span_ = SaturatedAdd(span_, bounded_->gaps_[s].max);
            }
        }
    }
    prepared_ = true;
    return true;
}

bool BodySignature::Starts::Decide(std::size_t from, MatchBudget& budget) {
    const BodySignature& signature = *bounded_;
    decided_ = true;
    first_ = from;
    last_ = std::min(end_ - 1, SaturatedAdd(from, std::max(StretchBytes, 2 * span_) - 1));
    starts_.clear();
    cursor_ = 0;
    // Forward: where each segment may start after the ones before it, from this stretch.
    Pass pass(signature, end_, first_, last_, true, nullptr);
    const MatchOutcome outcome = pass.Feed(data_, 0, end_, budget);
    if (outcome != MatchOutcome::Found) {
        return outcome != MatchOutcome::Incomplete;
    }
    // Back: where each may start so that the ones after it can follow.
    std::vector<Intervals> back;
    if (!signature.Backward(data_, end_, pass.kept_, budget, back)) {
        return false;
    }
    // The starts: where the first segment lies and both allow it.
    const Segment& head = signature.segments_.front();
    if (end_ < head.length) {
        return true;
    }
    const Intervals& a = pass.kept_.front();
    const Intervals& b = back.front();
    std::size_t j = 0;
    for (const Interval& x : a) {
        while (j < b.size() && b[j].last < x.first) {
            ++j;
        }
        for (std::size_t k = j; k < b.size() && b[k].first <= x.last; ++k) {
            const std::size_t low = std::max(x.first, b[k].first);
            const std::size_t high = std::min({x.last, b[k].last, end_ - head.length});
            for (std::size_t p = low; p <= high && low <= high; ++p) {
                p = signature.NextOccurrence(0, data_, end_, p, high, budget);
                if (p == SIZE_MAX) {
                    break;
                }
                std::size_t run = p;
                if (head.uniform && p < high) {
                    // A run of padding: a start at every byte of it.
                    run = signature.UniformRunLast(0, data_, end_, p, high);
                    if (!budget.Spend(1 + (run - p) / 64)) {
                        return false;
                    }
                }
                if (!starts_.empty() && p <= starts_.back().last + 1) {
                    starts_.back().last = run;
                } else {
                    starts_.push_back(Interval{p, run});
                }
                p = run;
            }
            if (budget.Ended()) {
                return false;
            }
        }
    }
    return true;
}

MatchOutcome BodySignature::Starts::Any(std::size_t first, std::size_t last, MatchBudget& budget,
                                        std::size_t& next) {
    next = SIZE_MAX;
    if (!prepared_ && !Prepare(budget)) {
        return MatchOutcome::Incomplete;
    }
    if (bounded_ == nullptr || first >= end_) {
        return MatchOutcome::None;
    }
    if (first > last) {
        next = last + 1;
        return MatchOutcome::None;
    }
    MatchOutcome outcome = MatchOutcome::None;
    while (true) {
        if (!decided_ || first < first_ || first > last_) {
            if (budget.Stopped() || !Decide(first, budget)) {
                return MatchOutcome::Incomplete;
            }
        }
        while (cursor_ < starts_.size() && starts_[cursor_].last < first) {
            ++cursor_;
        }
        if (cursor_ < starts_.size() && starts_[cursor_].first <= std::min(last, last_)) {
            outcome = MatchOutcome::Found;
            break;
        }
        if (last <= last_ || last_ + 1 >= end_) {
            break;
        }
        first = last_ + 1;
    }
    // The next start after `last` that this stretch holds, or what lies past it.
    if (last < last_) {
        std::size_t k = cursor_;
        while (k < starts_.size() && starts_[k].last <= last) {
            ++k;
        }
        next = k < starts_.size() ? std::max(starts_[k].first, last + 1) : last_ + 1;
    } else {
        next = last + 1;
    }
    if (next >= end_) {
        next = SIZE_MAX;
    }
    return outcome;
}

} // namespace Quorin
