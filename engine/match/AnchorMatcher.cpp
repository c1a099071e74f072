#include "match/AnchorMatcher.h"

#include <stdexcept>

namespace Quorin {

namespace {

constexpr std::uint32_t NoNode = 0xFFFFFFFFu;

} // namespace

AnchorMatcher::AnchorMatcher() : table_(256, NoNode), own_(1) {}

void AnchorMatcher::Add(const std::vector<std::uint8_t>& anchor, std::uint32_t id) {
    if (anchor.empty()) {
        throw std::invalid_argument("empty anchor");
    }
    std::uint32_t node = 0;
    for (std::uint8_t b : anchor) {
        std::uint32_t& next = table_[node * 256 + b];
        if (next == NoNode) {
            std::uint32_t created = static_cast<std::uint32_t>(own_.size());
            if (created >= (OutputFlag >> 8)) {
                throw std::length_error("too many anchor states");
            }
            next = created;
            own_.emplace_back();
            table_.resize(table_.size() + 256, NoNode);
        }
        node = table_[node * 256 + b];
    }
    own_[node].push_back(Output{id, static_cast<std::uint32_t>(anchor.size())});
}

void AnchorMatcher::Build() {
    std::size_t count = own_.size();
    std::vector<std::uint32_t> fail(count, 0);
    std::vector<std::uint32_t> order;
    order.reserve(count);
    for (std::uint32_t b = 0; b < 256; ++b) {
        std::uint32_t& next = table_[b];
        if (next == NoNode) {
            next = 0;
        } else {
            fail[next] = 0;
            order.push_back(next);
        }
    }
    // Breadth-first: a node's failure node is always finished before the node.
    for (std::size_t k = 0; k < order.size(); ++k) {
        std::uint32_t node = order[k];
        for (std::uint32_t b = 0; b < 256; ++b) {
            std::uint32_t& next = table_[node * 256 + b];
            std::uint32_t viaFail = table_[fail[node] * 256 + b];
            if (next == NoNode) {
                next = viaFail;
            } else {
                fail[next] = viaFail;
                order.push_back(next);
            }
        }
    }
    // Outputs of a node: its own, then those of its failure chain.
    std::vector<std::vector<Output>> all(count);
    for (std::uint32_t node : order) {
        all[node] = own_[node];
        const auto& inherited = all[fail[node]];
        all[node].insert(all[node].end(), inherited.begin(), inherited.end());
    }
    outputStart_.assign(count + 1, 0);
    outputs_.clear();
    for (std::size_t node = 0; node < count; ++node) {
        outputStart_[node] = static_cast<std::uint32_t>(outputs_.size());
        outputs_.insert(outputs_.end(), all[node].begin(), all[node].end());
    }
    outputStart_[count] = static_cast<std::uint32_t>(outputs_.size());
    for (std::uint32_t& next : table_) {
        std::uint32_t flag = all[next].empty() ? 0 : OutputFlag;
        next = (next << 8) | flag;
    }
    own_.clear();
    own_.shrink_to_fit();
}

} // namespace Quorin
