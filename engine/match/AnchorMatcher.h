// Multi-pattern matcher over the anchors of the body signatures (Aho-Corasick, built
// into a full transition table), so that one pass over an object finds every place
// where some signature's anchor occurs, whatever the number of signatures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Quorin {

class AnchorMatcher {
public:
    AnchorMatcher();

    void Add(const std::vector<std::uint8_t>& anchor, std::uint32_t id);
    // Call once after the last Add and before the first Run.
    void Build();

    bool Empty() const { return outputs_.empty(); }

    // Feeds data[begin, end). For every anchor that ends at position i, calls
    // onHit(id, i + 1 - anchor length); onHit returns false to end the run early.
    // `state` carries the matcher across calls over consecutive ranges. Returns
    // false when onHit ended the run.
    template <typename OnHit>
    bool Run(const std::uint8_t* data, std::size_t begin, std::size_t end, std::uint32_t& state,
             OnHit&& onHit) const {
        const std::uint32_t* table = table_.data();
        std::uint32_t s = state;
        for (std::size_t i = begin; i < end; ++i) {
            s = table[s + data[i]];
            if (s & OutputFlag) {
                s &= ~OutputFlag;
                std::uint32_t node = s >> 8;
                for (std::uint32_t k = outputStart_[node]; k < outputStart_[node + 1]; ++k) {
                    const Output& output = outputs_[k];
                    if (!onHit(output.id, i + 1 - output.length)) {
                        state = s;
                        return false;
                    }
                }
            }
        }
        state = s;
        return true;
    }

private:
    static constexpr std::uint32_t OutputFlag = 0x80000000u;
    struct Output {
        std::uint32_t id;
        std::uint32_t length;
    };

    // table_[node * 256 + byte] = next node * 256, with OutputFlag when it has outputs.
    std::vector<std::uint32_t> table_;
    std::vector<std::vector<Output>> own_;
    std::vector<std::uint32_t> outputStart_;
    std::vector<Output> outputs_;
};

} // namespace Quorin
