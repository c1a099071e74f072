#include "StreamAnchors.h"

#include <algorithm>

namespace Quorin {

namespace {

// Bytes searched between two looks at the stop flag: few enough that anchors hitting at
// every byte (each looked up among all anchors sharing their key) still stop soon.
constexpr std::size_t StopPollBytes = 8u << 10;

} // namespace

void StreamAnchors::Place(std::uint8_t* storage, std::size_t slot) {
    for (std::vector<Window>& set : windows_) {
        for (Window& window : set) {
            window.bytes = storage;
            storage += slot;
        }
    }
}

bool StreamAnchors::Search(int set, std::size_t count, const Bases& bases, DigestStream& digests,
                           const std::atomic<bool>& stop, const std::function<void()>& readNext) {
    std::vector<Window>& windows = windows_[set];
    std::atomic<bool> stopped{false};
    pool_.Run(count + 2, [&](std::size_t part) {
        if (part < count) {
            SearchWindow(windows[part], bases, stop);
        } else if (part == count + 1) {
            if (readNext) {
                readNext();
            }
        } else {
            for (std::size_t k = 0; k < count && !stopped; ++k) {
                const Window& window = windows[k];
                for (std::size_t begin = window.lead; begin < window.lead + window.count;
                     begin += StopPollBytes) {
                    if (stop.load(std::memory_order_relaxed)) {
                        stopped = true;
                        break;
                    }
                    std::size_t end = std::min(window.lead + window.count, begin + StopPollBytes);
                    digests.Add(window.bytes + begin, end - begin);
                }
            }
        }
    });
    return !stopped && !stop.load(std::memory_order_relaxed);
}

void StreamAnchors::SearchWindow(Window& window, const Bases& bases,
                                 const std::atomic<bool>& stop) {
    const std::vector<BodyEntry>& bodies = bases.Bodies();
    const AnchorIndex& index = bases.Index();
    const AnchorMatcher& matcher = bases.Matcher();
    window.hits.clear();
    if (window.seen.size() != bodies.size() || ++window.stamp == 0) {
        window.seen.assign(bodies.size(), 0);
        window.stamp = 1;
    }
    const std::uint8_t* data = window.bytes;
    auto onHit = [&](std::uint32_t id, std::size_t start) {
        if (window.seen[id] != window.stamp &&
            !bodies[id].signature.AnchorSegmentMisses(data, window.valid, start)) {
            window.seen[id] = window.stamp;
            window.hits.emplace_back(id, window.start + start);
        }
        return true;
    };
    // The automaton's state at the fresh bytes: its anchors are shorter than the lead,
    // so the bytes before set it as one pass from the object's start would have.
    std::uint32_t state = 0;
    if (!matcher.Empty() && window.lead > 0) {
        matcher.Run(data, 0, window.lead, state, [](std::uint32_t, std::size_t) { return true; });
    }
    for (std::size_t begin = window.lead; begin < window.lead + window.count;
         begin += StopPollBytes) {
        if (stop.load(std::memory_order_relaxed)) {
            return;
        }
        std::size_t end = std::min(window.lead + window.count, begin + StopPollBytes);
        if (!index.Empty()) {
            index.Run(data, window.valid, begin, end, onHit);
        }
        if (!matcher.Empty()) {
            matcher.Run(data, begin, end, state, onHit);
        }
    }
}

} // namespace Quorin
