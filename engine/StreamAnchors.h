// The anchor search of a large object's first pass, several windows at a time on the
// instance's workers while its digests are computed and the next windows are read: each
// window is searched on its own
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
    // Windows searched at once, of this many fresh bytes each; while they are searched
    // as many more are read.
    static constexpr std::size_t MaxWindows = 4;
    static constexpr std::size_t WindowBytes = 512u << 10;

    explicit StreamAnchors(WorkerPool& pool) : pool_(pool) {}
    WorkerPool& Pool() { return pool_; }

    struct Window {
        std::uint8_t* bytes = nullptr; // room for `slot` bytes, given by Place
        std::size_t start = 0;         // where bytes[0] lies in the object
        std::size_t lead = 0;          // bytes before the fresh ones
        std::size_t count = 0;         // fresh bytes
        std::size_t valid = 0;         // bytes read
        // (signature, start in the object) of the first hit of each signature whose
        // anchor's segment does not miss there, in the order one pass finds them.
        std::vector<std::pair<std::uint32_t, std::size_t>> hits;
        std::vector<std::uint32_t> seen; // per signature: `stamp` once in `hits`
        std::uint32_t stamp = 0;
    };
    // The two sets of windows: one searched while the other is read.
    std::vector<Window>& Windows(int set) { return windows_[set]; }
    // Lays the windows of both sets over `storage`, `slot` bytes each (2 * MaxWindows
    // slots), which outlives their use.
    void Place(std::uint8_t* storage, std::size_t slot);

    // Searches windows [0, count) of `set` in parallel, adds their fresh bytes to
    // `digests` in order and, meanwhile, calls readNext (when given: it fills the other
    // set). False when a stop was seen.
    bool Search(int set, std::size_t count, const Bases& bases, DigestStream& digests,
                const std::atomic<bool>& stop, const std::function<void()>& readNext);

private:
    void SearchWindow(Window& window, const Bases& bases, const std::atomic<bool>& stop);

    WorkerPool& pool_;
    std::vector<Window> windows_[2] = {std::vector<Window>(MaxWindows),
                                       std::vector<Window>(MaxWindows)};
};

} // namespace Quorin
