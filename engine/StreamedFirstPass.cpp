#include "StreamedFirstPass.h"

#include <algorithm>

namespace Quorin {

namespace {

// Each window starts this far before its fresh bytes, so that an anchor whose key lies in
// them is seen whole even when it starts in the window before.
constexpr std::size_t AnchorOverlap = AnchorIndex::MaxAnchorLength;

} // namespace

ObjectScanner::FirstPass::FirstPass(ObjectScanner& scanner, const ReadAt& read, std::size_t size,
                                    DigestStream& digests, std::vector<std::uint8_t>& window,
                                    StreamAnchors* parallel)
    : scanner_(scanner), read_(read), size_(size), digests_(digests), window_(window),
      parallel_(parallel) {
    if (parallel_ != nullptr) {
        // The workers' two sets of windows in this buffer: no second one is held for them.
        const std::size_t slot = StreamAnchors::WindowBytes + 2 * AnchorOverlap;
        if (window_.size() < 2 * StreamAnchors::MaxWindows * slot) {
            window_.resize(2 * StreamAnchors::MaxWindows * slot);
        }
        parallel_->Place(window_.data(), slot);
    }
}

std::size_t ObjectScanner::FirstPass::Known() const {
    if (Done()) {
        return SIZE_MAX;
    }
    return covered_ - std::min(covered_, AnchorOverlap);
}

bool ObjectScanner::FirstPass::SearchTo(std::size_t to, std::vector<std::uint32_t>& found) {
    while (!Done() && Known() < to) {
        if (!(parallel_ != nullptr ? SearchBatch(found) : SearchPiece(found))) {
            return false;
        }
    }
    return true;
}

bool ObjectScanner::FirstPass::SearchPiece(std::vector<std::uint32_t>& found) {
    if (scanner_.PollStop()) {
        return false;
    }
    if (piece_ >= lead_ + count_) {
        // The next window: `covered_` is where its fresh bytes start.
        lead_ = std::min(covered_, AnchorOverlap);
        count_ = std::min(StreamWindowBytes, size_ - covered_);
        windowStart_ = covered_ - lead_;
        const std::size_t length =
            lead_ + std::min(StreamWindowBytes + AnchorOverlap, size_ - covered_);
        if (window_.size() < length) {
            window_.resize(length);
        }
        valid_ = read_(windowStart_, window_.data(), length);
        if (valid_ == SIZE_MAX || (valid_ < length && windowStart_ + valid_ < size_)) {
            readFailed_ = true;
            return false;
        }
        piece_ = lead_;
    }
    DecidedTable& decided = scanner_.decided_;
    const std::vector<BodyEntry>& bodies = scanner_.bases_.Bodies();
    const std::uint8_t* data = window_.data();
    auto onHit = [&](std::uint32_t id, std::size_t start) {
        DecidedTable::Slot& slot = decided.slots[id];
        if (slot.generation != decided.generation &&
            !bodies[id].signature.AnchorSegmentMisses(data, valid_, start)) {
            slot.generation = decided.generation;
            slot.upTo = windowStart_ + start; // wraps back for an anchor begun earlier
            found.push_back(id);
        }
        return true;
    };
    const std::size_t end = std::min(lead_ + count_, piece_ + StreamPieceBytes);
    digests_.Add(data + piece_, end - piece_);
    const AnchorIndex& index = scanner_.bases_.Index();
    const AnchorMatcher& matcher = scanner_.bases_.Matcher();
    if (!index.Empty()) {
        index.Run(data, valid_, piece_, end, onHit);
    }
    if (!matcher.Empty()) {
        matcher.Run(data, piece_, end, state_, onHit);
    }
    piece_ = end;
    covered_ = windowStart_ + end;
    return true;
}

std::size_t ObjectScanner::FirstPass::ReadBatch(int set) {
    constexpr std::size_t Fresh = StreamAnchors::WindowBytes;
    std::vector<StreamAnchors::Window>& windows = parallel_->Windows(set);
    std::size_t count = 0;
    for (; count < StreamAnchors::MaxWindows && fresh_ < size_; ++count, fresh_ += Fresh) {
        StreamAnchors::Window& window = windows[count];
        window.lead = std::min(fresh_, AnchorOverlap);
        window.count = std::min(Fresh, size_ - fresh_);
        window.start = fresh_ - window.lead;
        const std::size_t length = window.lead + std::min(Fresh + AnchorOverlap, size_ - fresh_);
        window.valid = read_(window.start, window.bytes, length);
        if (window.valid == SIZE_MAX || (window.valid < length && fresh_ + window.valid < size_)) {
            return SIZE_MAX;
        }
    }
    return count;
}

bool ObjectScanner::FirstPass::SearchBatch(std::vector<std::uint32_t>& found) {
    if (batch_ == SIZE_MAX) {
        batch_ = ReadBatch(set_);
    }
    if (batch_ == SIZE_MAX) {
        readFailed_ = true;
        return false;
    }
    std::size_t next = 0;
    std::function<void()> readNext;
    if (fresh_ < size_) {
        readNext = [&] { next = ReadBatch(1 - set_); };
    }
    if (!parallel_->Search(set_, batch_, scanner_.bases_, digests_, scanner_.stop_, readNext)) {
        scanner_.PollStop();
        return false;
    }
    // The first hit of each signature, window by window: as one pass finds them.
    DecidedTable& decided = scanner_.decided_;
    const std::vector<StreamAnchors::Window>& windows = parallel_->Windows(set_);
    for (std::size_t k = 0; k < batch_; ++k) {
        for (const auto& [id, start] : windows[k].hits) {
            DecidedTable::Slot& slot = decided.slots[id];
            if (slot.generation != decided.generation) {
                slot.generation = decided.generation;
                slot.upTo = start;
                found.push_back(id);
            }
        }
    }
    if (batch_ > 0) {
        const StreamAnchors::Window& last = windows[batch_ - 1];
        covered_ = last.start + last.lead + last.count;
    }
    if (batch_ == 0 || next == SIZE_MAX) {
        // Nothing was left to read, or the next read failed.
        readFailed_ = next == SIZE_MAX;
        if (batch_ == 0) {
            covered_ = size_;
        }
        return !readFailed_;
    }
    set_ = 1 - set_;
    batch_ = next;
    return true;
}

} // namespace Quorin
