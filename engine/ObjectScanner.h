// Examines one scanned file: the built-in test file, the hash signatures, the body
// signatures and, for archives, every member in turn (reported through the notification
// after it has been examined). An object is held in memory, or, when large, read in
// windows (ScanStream) and its ZIP members read as the walk needs them. One budget of
// matching work serves the file and everything in it. Polls the stop flag as it goes.
#pragma once

#include "formats/Container.h"
#include "bases/Bases.h"
#include "match/TargetFilter.h"
#include "match/MatchBudget.h"
#include "formats/PeImage.h"
#include "match/PassSet.h"
#include "MemberPipeline.h"
#include "StreamAnchors.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace Quorin {

class SpilledMember;
class ParallelMembers;

struct Finding {
    std::int32_t verdict = 0;
    const char* name = nullptr;      // threat name of the first detection
    const BodyEntry* body = nullptr; // the body signature, for a detection of own bytes
    MatchRanges ranges;              // what it matched
};

struct ScanLimits {
    ArchiveLimits archive;
    int maxDepth = 16; // archive nesting below the scanned object
};

// How far each body signature has been decided in the current object: anchor hits
// before `upTo` need no further look. Kept by the instance and reused from object to
// object; `generation` tells which object a slot speaks of.
struct DecidedTable {
    struct Slot {
        std::uint32_t generation = 0;
        std::size_t upTo = 0;
    };
    std::vector<Slot> slots;
    std::uint32_t generation = 0;
    void NextObject() {
        if (++generation == 0) {
            for (Slot& slot : slots) {
                slot.generation = 0;
            }
            generation = 1;
        }
    }
};

// A signature that is just its anchor (BodySignature::IsJustItsAnchor) matches at `start`.
bool AnchorAt(const BodySignature& signature, const std::uint8_t* data, std::size_t size,
              std::size_t start);

class ObjectScanner {
public:
    // Called for every inner object after it was examined: name, verdict, threat name
    // (null when clean).
    using Notify =
        std::function<void(const std::wstring& object, std::int32_t verdict, const char* threat)>;

    // `decided` belongs to the caller's instance, sized for the bases, and outlives the scan.
    ObjectScanner(const Bases& bases, const Digester& digester, const std::atomic<bool>& stop,
                  const ScanLimits& limits, DecidedTable& decided, Notify notify);

    // walkArchives false examines the object's own bytes only.
    Finding Scan(const std::uint8_t* data, std::size_t size, const std::wstring& name,
                 bool walkArchives);

    // Reads up to `size` bytes at `offset` into `out`: the count read, or SIZE_MAX when
    // the read failed.
    using ReadAt =
        std::function<std::size_t(std::uint64_t offset, std::uint8_t* out, std::size_t size)>;
    // The own bytes of an object too large to hold (no archive walk), read in windows
    // of `window` (reused): one pass finds the hash digests and the signatures whose
    // anchors occur, a second pass, from the first of those anchors on, decides them.
    // `readFailed` is set when a read failed (the finding is then clean).
    Finding ScanStream(const ReadAt& read, std::size_t size, std::vector<std::uint8_t>& window,
                       bool& readFailed);
    // The inner objects of a container of `format` whose bytes are read as the walk needs
    // them (its own bytes examined already, by ScanStream).
    Finding ScanContainer(const ContainerFormat& format, ArchiveBytes& bytes,
                          const std::wstring& name);

    // Workers for the first pass of an object read in windows (null: none).
    void UseWorkers(StreamAnchors* parallel) { parallel_ = parallel; }
    // Threads on which containers' readers decode the next members while the scanning
    // thread examines the ones read, and workers that examine those ahead (null: none).
    void UseMembers(ParallelMembers* members) { members_ = members; }
    // Every match of every curable body signature; `complete` false when the budget or a
    // stop ended the search first.
    MatchRanges CurableMatches(const std::uint8_t* data, std::size_t size, bool& complete);

    std::uint32_t ObjectsExamined() const { return examined_; }
    bool Stopped() const { return stopped_; }
    // Something was left unexamined: a member over a limit, encrypted, packed by an
    // unknown method or damaged, nesting too deep, or verification that ran out of its
    // budget.
    bool LimitReached() const { return limitReached_ || budget_.skipped > 0; }

private:
    // How a member spilled to a temporary file was dealt with.
    enum class SpillScan { Examined, HeldWhole, Failed };
    // Examines a spilled member as a large file is examined (in windows, a container inside
    // walked from the file), when that tells exactly what examining it in memory would;
    // HeldWhole when it is to be read back and examined in memory instead, Failed when its
    // file could not be read.
    SpillScan ScanSpilled(const SpilledMember& spill, const std::wstring& name, int depth,
                          std::vector<std::uint8_t>& window, Finding& finding);
    Finding ScanObject(const std::uint8_t* data, std::size_t size, const std::wstring& name,
                       int depth, bool walkArchives);
    bool Allowed(const std::uint8_t* data, std::size_t size);
    bool MatchOwnBytes(const std::uint8_t* data, std::size_t size, Finding& finding);
    bool MatchHashes(const std::uint8_t* data, std::size_t size, const PeImage* pe,
                     Finding& finding);
    bool MatchSections(const std::uint8_t* data, const PeImage& pe, Finding& finding);
    bool MatchBodies(const std::uint8_t* data, std::size_t size, const PeImage* pe,
                     Finding& finding);
    // Takes the anchor hit at `start` of signature `id` for deciding (see DecidedTable):
    // false when a look from an earlier hit covers it already; else where a match that
    // holds it may start. `everyMatch`: every start at once, not a stretch.
    bool Claim(std::uint32_t id, std::size_t start, bool everyMatch, std::size_t& firstStart,
               std::size_t& lastStart);
    // One signature over the object, from an anchor hit at `start` (see DecidedTable).
    MatchOutcome Decide(std::uint32_t id, const std::uint8_t* data, std::size_t size,
                        std::size_t start, MatchRanges* ranges, const PeImage* pe);
    // A sub-signature of a logical signature, from an anchor hit at `start` (or, for a
    // positional one, anywhere its offset allows): counts a match that starts after
    // the ones counted before.
    MatchOutcome CountPart(std::uint32_t id, const std::uint8_t* data, std::size_t size,
                           std::size_t start, const PeImage* pe);
    // A match of a whole-word signature that no letter or digit touches.
    bool WholeWord(const BodyEntry& entry, const std::uint8_t* data, std::size_t size,
                   std::size_t firstStart, std::size_t lastStart, const PeImage* pe);
    // `data`: what was matched (null for an object read in windows, whose regular
    // expressions cannot be looked for: the scan is then incomplete when one's trigger
    // holds).
    bool MatchLogicals(const std::uint8_t* data, std::size_t length, std::size_t size,
                       const PeImage* pe, Finding& finding);
    // The logical signatures of an object read in windows, decided as for the same bytes
    // whole (StreamedLogicals.cpp). `parts`: the sub-signatures whose anchors occur, or
    // that are positional; subMatches_ holds those that matched at all.
    void DecideStreamedLogicals(const ReadAt& read, std::size_t size, const PeImage* pe,
                                const std::vector<std::uint32_t>& parts,
                                std::vector<std::uint8_t>& window, bool& readFailed,
                                Finding& finding);
    // The normalised forms of an object read in windows (StreamedForms.cpp).
    void MatchStreamedForms(const ReadAt& read, std::size_t size, const PeImage* pe,
                            std::vector<std::uint8_t>& window, bool& readFailed, Finding& finding);
    // The signatures for web pages and text over the object's normalised forms.
    bool MatchNormalised(const std::uint8_t* data, std::size_t size, const PeImage* pe,
                         Finding& finding);
    // The name of a section hash signature for a section of an object read in windows
    // (sections up to 64 MB), read through `fill` into `window`.
    template <typename Fill>
    const char* StreamedSectionHash(const PeImage& pe, Fill& fill,
                                    std::vector<std::uint8_t>& window);
    // The walk of a container's inner objects (ObjectScanner.cpp): the limits, the names,
    // and every object examined in turn.
    class MemberWalk;
    // The container formats an object in memory is (or carries after its program).
    void WalkContainers(const std::uint8_t* data, std::size_t size, const std::wstring& name,
                        int depth, Finding& finding);
    void ScanMembers(const ContainerFormat& format, ArchiveBytes& bytes, const std::wstring& name,
                     int depth, Finding& finding);
    // The walk with its reader on one of readers_ (MemberPipeline); false when it was not
    // started there (the container is small, or no thread is free).
    bool WalkOnReader(const ContainerFormat& format, ArchiveBytes& bytes, MemberWalk& walk);
    // The members among `events` examined on the workers, before their turn
    // (ParallelMembers.cpp); their results are kept in the events.
    void ExamineAhead(std::deque<MemberPipeline::Event>& events);
    // A result found ahead, taken in the member's turn as if examined now; false when it is
    // to be examined again instead (its budget could differ).
    bool TakeAhead(const MemberPipeline::Examination& ahead, std::size_t size, Finding& finding);
    bool PollStop();
    // The first pass of ScanStream (StreamedFirstPass.h).
    class FirstPass;
    // Calls onHit(id, start) for every anchor found; onHit returns false to end early.
    template <typename OnHit>
    void ForEachAnchorHit(const std::uint8_t* data, std::size_t size, OnHit&& onHit);

    const Bases& bases_;
    const Digester& digester_;
    // What the object being matched is, and which form of it is matched; its own size
    // (a normalised form's differs).
    ObjectKind kind_;
    std::size_t ownSize_ = 0;
    const std::atomic<bool>& stop_;
    const ScanLimits& limits_;
    DecidedTable& decided_;
    Notify notify_;
    ArchiveBudget budget_;
    MatchBudget matchBudget_;
    PassSet passes_; // the body signatures being decided in the current object
    StreamAnchors* parallel_ = nullptr;
    ParallelMembers* members_ = nullptr;
    // Per signature: its place among a large object's candidates.
    std::vector<std::uint32_t> rank_;
    // Decoded and streamed members' bytes, one pair of buffers per nesting depth.
    struct DepthBuffers {
        std::vector<std::uint8_t> decoded;
        std::vector<std::uint8_t> streamed;
    };
    std::vector<DepthBuffers> buffers_;
    // The digests the allow-list asked of the object being examined (see Allowed).
    ObjectDigests allowDigests_;
    // Matches of logical sub-signatures in the current object: (logical, sub) -> count.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> subMatches_;
    std::uint32_t examined_ = 0;
    bool stopped_ = false;
    bool limitReached_ = false;
};

} // namespace Quorin
