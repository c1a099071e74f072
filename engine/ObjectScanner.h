// Examines one object held in memory: the built-in test file, the hash signatures, the
// body signatures and, for archives, every member in turn (reported through the
// notification after it has been examined). Polls the stop flag as it goes.
#pragma once

#include "Archive.h"
#include "Bases.h"
#include "PeImage.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Quorin {

struct Finding {
    std::int32_t verdict = 0;
    const char* name = nullptr;      // threat name of the first detection
    const BodyEntry* body = nullptr; // the body signature, for a detection of own bytes
    MatchRanges ranges;              // what it matched
};

struct ScanLimits {
    ArchiveLimits archive;
    int maxDepth = 5; // archive nesting below the scanned object
};

class ObjectScanner {
public:
    // Called for every inner object after it was examined: name, verdict, threat name
    // (null when clean).
    using Notify =
        std::function<void(const std::wstring& object, std::int32_t verdict, const char* threat)>;

    // `memos` belong to the caller's instance, sized for the bases, and outlive the scan.
    ObjectScanner(const Bases& bases, const Digester& digester, const std::atomic<bool>& stop,
                  const ScanLimits& limits, GapMemos& memos, Notify notify);

    // walkArchives false examines the object's own bytes only.
    Finding Scan(const std::uint8_t* data, std::size_t size, const std::wstring& name,
                 bool walkArchives);

    // Every match of every curable body signature.
    MatchRanges CurableMatches(const std::uint8_t* data, std::size_t size);

    std::uint32_t ObjectsExamined() const { return examined_; }
    bool Stopped() const { return stopped_; }
    bool LimitReached() const { return limitReached_; }

private:
    Finding ScanObject(const std::uint8_t* data, std::size_t size, const std::wstring& name,
                       int depth, bool walkArchives);
    bool MatchOwnBytes(const std::uint8_t* data, std::size_t size, Finding& finding);
    bool MatchHashes(const std::uint8_t* data, std::size_t size, const PeImage* pe,
                     Finding& finding);
    bool MatchSections(const std::uint8_t* data, const PeImage& pe, Finding& finding);
    bool MatchBodies(const std::uint8_t* data, std::size_t size, const PeImage* pe,
                     Finding& finding);
    // A body entry matched at `start` (ranges, when asked for, hold what it covered):
    // true when that is a detection of its own, false when it only counts towards a
    // logical signature (or a whole-word condition failed).
    bool Matched(const BodyEntry& entry, const std::uint8_t* data, std::size_t size,
                 const MatchRanges& ranges);
    bool MatchLogicals(std::size_t size, const PeImage* pe, Finding& finding);
    using ArchiveWalker = ArchiveWalk (*)(const std::uint8_t*, std::size_t, const ArchiveLimits&,
                                          ArchiveBudget&, std::vector<std::uint8_t>&,
                                          const std::function<bool()>&,
                                          const std::function<bool(const ArchiveMember&)>&);
    void ScanMembers(ArchiveWalker walker, const std::uint8_t* data, std::size_t size,
                     const std::wstring& name, int depth, Finding& finding);
    bool PollStop();
    // Calls onHit(id, start) for every anchor found; onHit returns false to end early.
    template <typename OnHit>
    void ForEachAnchorHit(const std::uint8_t* data, std::size_t size, bool pollStop, OnHit&& onHit);

    const Bases& bases_;
    const Digester& digester_;
    const std::atomic<bool>& stop_;
    const ScanLimits& limits_;
    GapMemos& memos_;
    Notify notify_;
    ArchiveBudget budget_;
    std::vector<std::vector<std::uint8_t>> inflated_; // one buffer per nesting depth
    // Matches of logical sub-signatures in the current object: (logical, sub) -> count.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> subMatches_;
    std::uint32_t examined_ = 0;
    bool stopped_ = false;
    bool limitReached_ = false;
};

} // namespace Quorin
