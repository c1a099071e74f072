// The first pass over an object read in windows: its digests, and the signatures whose
// anchors occur in it, each with its first hit (in the DecidedTable's slot: generation
// and upTo), in the order the search finds them. It runs to the end at once when the
// digests decide first, or a stretch at a time just ahead of the second pass, so that
// the first detection ends the reading as well as the matching. On one thread it
// searches windows of 4 MB a piece at a time; with workers, several windows at once (see
// StreamAnchors), the next ones read meanwhile. Both find the same first hits in the
// same order however far they are asked to go at a time.
#pragma once

#include "ObjectScanner.h"

namespace Quorin {

// Fresh bytes of a window of an object read in windows, and of a piece of the search
// between two looks at the stop flag.
constexpr std::size_t StreamWindowBytes = 4u << 20;
constexpr std::size_t StreamPieceBytes = 256u << 10;

class ObjectScanner::FirstPass {
public:
    // `window` is the buffer of the pass on one thread (with workers, both sets of their
    // windows lie in it); `parallel` the workers, or null. It is not touched by anyone else
    // until the pass is done.
    FirstPass(ObjectScanner& scanner, const ReadAt& read, std::size_t size, DigestStream& digests,
              std::vector<std::uint8_t>& window, StreamAnchors* parallel);

    // Searches on until every anchor hit that starts before `to` is known (SIZE_MAX: to
    // the object's end); the signatures found for the first time are added to `found`.
    // False when a read failed (ReadFailed) or a stop was asked for.
    bool SearchTo(std::size_t to, std::vector<std::uint32_t>& found);
    // Every hit starting before this is known (SIZE_MAX once the whole object was searched).
    std::size_t Known() const;
    bool Done() const { return covered_ >= size_; }
    bool ReadFailed() const { return readFailed_; }

private:
    // One piece of a window on this thread; false on a failed read or a stop.
    bool SearchPiece(std::vector<std::uint32_t>& found);
    // One batch of windows on the workers.
    bool SearchBatch(std::vector<std::uint32_t>& found);
    // Reads the next windows of the workers into `set`: how many, or SIZE_MAX when a
    // read failed.
    std::size_t ReadBatch(int set);

    ObjectScanner& scanner_;
    const ReadAt& read_;
    const std::size_t size_;
    DigestStream& digests_;
    std::vector<std::uint8_t>& window_;
    StreamAnchors* const parallel_;
    std::size_t covered_ = 0; // fresh bytes searched
    bool readFailed_ = false;
    // On one thread: the window (where it lies, its fresh bytes, what was read), the next
    // piece in it and the state of the short anchors' automaton.
    std::size_t windowStart_ = 0;
    std::size_t lead_ = 0;
    std::size_t count_ = 0;
    std::size_t valid_ = 0;
    std::size_t piece_ = 0;
    std::uint32_t state_ = 0;
    // With workers: the set of windows to search next, how many it holds (SIZE_MAX: not
    // read yet), and the fresh bytes read so far.
    int set_ = 0;
    std::size_t batch_ = SIZE_MAX;
    std::size_t fresh_ = 0;
};

} // namespace Quorin
