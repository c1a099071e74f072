// The anchor search of a large object's first pass, several windows at a time on the
// instance's workers while its digests are computed: each window is searched on its own
// (the short anchors' automaton started a few bytes before its fresh bytes), and the
// first hit of each signature, window by window, is what one thread would have found.
#pragma once

#include "WorkerPool.h"
#include "bases/Bases.h"
#include "bases/Digest.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace Quorin {

class StreamAnchors {
public:
    // Windows searched at once: each holds a window of the object in memory.
    static constexpr std::size_t MaxWindows = 4;

    explicit StreamAnchors(WorkerPool& pool) : pool_(pool) {}
    WorkerPool& Pool() { return pool_; }

    struct Window {
        std::vector<std::uint8_t> bytes;
        std::size_t start = 0; // where bytes[0] lies in the object
        std::size_t lead = 0;  // bytes before the fresh ones
        std::size_t count = 0; // fresh bytes
        std::size_t valid = 0; // bytes read
        // (signature, start in the object) of the first hit of each signature whose
        // anchor's segment does not miss there, in the order one pass finds them.
        std::vector<std::pair<std::uint32_t, std::size_t>> hits;
        std::vector<std::uint32_t> seen; // per signature: `stamp` once in `hits`
        std::uint32_t stamp = 0;
    };
    std::vector<Window>& Windows() { return windows_; }

    // Searches windows_[0, count) in parallel and adds their fresh bytes to `digests`
    // in order. False when a stop was seen.
    bool Search(std::size_t count, const Bases& bases, DigestStream& digests,
                const std::atomic<bool>& stop);

private:
    void SearchWindow(Window& window, const Bases& bases, const std::atomic<bool>& stop);

    WorkerPool& pool_;
    std::vector<Window> windows_{MaxWindows};
};

} // namespace Quorin
