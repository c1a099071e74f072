#include "ObjectScanner.h"

#include "CoreApi.h"
#include "Eicar.h"
#include "GzipArchive.h"
#include "ZipArchive.h"

#include <algorithm>
#include <optional>

namespace Quorin {

namespace {

// Bytes searched for anchors between two looks at the stop flag.
constexpr std::size_t StopPollBytes = 256u << 10;
// A signature with bounded reach is decided over stretches of at least this many anchor
// starts at a time, so that frequent anchors never make it look at a byte twice over.
constexpr std::size_t DecideStretch = 64u << 10;

// Bytes of a large object examined at a time, and what the windows overlap by for
// anchors that start near a window's end.
constexpr std::size_t StreamWindow = 4u << 20;
constexpr std::size_t AnchorOverlap = AnchorIndex::MaxAnchorLength;

// A nameless member (gzip data) takes the archive's name without its extension.
std::wstring UnpackedName(const std::wstring& archive) {
    std::wstring base = archive.substr(archive.find_last_of(L"/\\") + 1);
    std::size_t dot = base.find_last_of(L'.');
    return dot == std::wstring::npos || dot == 0 ? base + L".data" : base.substr(0, dot);
}

} // namespace

ObjectScanner::ObjectScanner(const Bases& bases, const Digester& digester,
                             const std::atomic<bool>& stop, const ScanLimits& limits,
                             DecidedTable& decided, Notify notify)
    : bases_(bases), digester_(digester), stop_(stop), limits_(limits), decided_(decided),
      notify_(std::move(notify)), budget_(limits.archive), matchBudget_(stop) {
    decided_.slots.resize(bases.Bodies().size());
}

bool ObjectScanner::PollStop() {
    if (stop_.load(std::memory_order_relaxed)) {
        stopped_ = true;
    }
    return stopped_;
}

Finding ObjectScanner::Scan(const std::uint8_t* data, std::size_t size, const std::wstring& name,
                            bool walkArchives) {
    return ScanObject(data, size, name, 0, walkArchives);
}

Finding ObjectScanner::ScanObject(const std::uint8_t* data, std::size_t size,
                                  const std::wstring& name, int depth, bool walkArchives) {
    Finding finding;
    ++examined_;
    matchBudget_.Grant(size);
    if (MatchOwnBytes(data, size, finding) || PollStop()) {
        return finding;
    }
    if (!walkArchives) {
        return finding;
    }
    ArchiveWalker walker = LooksLikeZip(data, size)    ? ArchiveWalker{&WalkZip}
                           : LooksLikeGzip(data, size) ? ArchiveWalker{&WalkGzip}
                                                       : nullptr;
    if (walker != nullptr) {
        if (depth >= limits_.maxDepth) {
            limitReached_ = true; // nested too deep: passed over, and said so
        } else {
            MemoryBytes bytes(data, size);
            ScanMembers(walker, bytes, name, depth, finding);
        }
    }
    return finding;
}

bool ObjectScanner::MatchOwnBytes(const std::uint8_t* data, std::size_t size, Finding& finding) {
    if (IsEicar(data, size)) {
        finding.verdict = VerdictThreat;
        finding.name = EicarThreatName;
        return true;
    }
    return MatchHashes(data, size, finding) || MatchBodies(data, size, finding);
}

bool ObjectScanner::MatchHashes(const std::uint8_t* data, std::size_t size, Finding& finding) {
    const std::string* name = nullptr;
    if (bases_.NeedsMd5(size)) {
        auto digest = digester_.Md5(data, size, stop_);
        name = digest ? bases_.FindMd5(size, *digest) : nullptr;
    }
    if (name == nullptr && bases_.NeedsSha256(size) && !PollStop()) {
        auto digest = digester_.Sha256(data, size, stop_);
        name = digest ? bases_.FindSha256(size, *digest) : nullptr;
    }
    if (name == nullptr) {
        return false;
    }
    finding.verdict = VerdictThreat;
    finding.name = name->c_str();
    return true;
}

template <typename OnHit>
void ObjectScanner::ForEachAnchorHit(const std::uint8_t* data, std::size_t size, OnHit&& onHit) {
    const AnchorIndex& index = bases_.Index();
    const AnchorMatcher& matcher = bases_.Matcher();
    std::uint32_t state = 0;
    for (std::size_t begin = 0; begin < size; begin += StopPollBytes) {
        if (PollStop()) {
            return;
        }
        std::size_t end = std::min(size, begin + StopPollBytes);
        if ((!index.Empty() && !index.Run(data, size, begin, end, onHit)) ||
            (!matcher.Empty() && !matcher.Run(data, begin, end, state, onHit))) {
            return;
        }
    }
}

MatchOutcome ObjectScanner::Decide(std::uint32_t id, const std::uint8_t* data, std::size_t size,
                                   std::size_t start, MatchRanges* ranges) {
    DecidedTable::Slot& slot = decided_.slots[id];
    if (slot.generation != decided_.generation) {
        slot.generation = decided_.generation;
        slot.upTo = 0;
    } else if (start < slot.upTo) {
        return MatchOutcome::None; // a match from this anchor was looked for already
    }
    const BodySignature& signature = bases_.Bodies()[id].signature;
    std::size_t left = signature.LeftReach();
    std::size_t right = signature.RightReach();
    // A match holding this anchor starts at most `left` bytes before it; hits of the
    // same signature come in the order of their starts.
    std::size_t firstStart = left == BodySignature::Unreachable ? 0 : start - std::min(start, left);
    std::size_t lastStart = SIZE_MAX;
    if (ranges == nullptr && left != BodySignature::Unreachable &&
        right != BodySignature::Unreachable) {
        // Bounded reach: decide a stretch of starts at a time; any later hit inside it
        // belongs to a match that this search has already seen.
        std::uint64_t stretch = std::max<std::uint64_t>(DecideStretch, 2ull * (left + right));
        lastStart =
            static_cast<std::size_t>(std::min<std::uint64_t>(SIZE_MAX - 1, start + stretch));
    }
    slot.upTo = lastStart == SIZE_MAX ? SIZE_MAX : lastStart + 1;
    return signature.Find(data, size, firstStart, lastStart, ranges, matchBudget_);
}

bool ObjectScanner::MatchBodies(const std::uint8_t* data, std::size_t size, Finding& finding) {
    const std::vector<BodyEntry>& bodies = bases_.Bodies();
    auto incomplete = [&] {
        limitReached_ = limitReached_ || matchBudget_.Exhausted();
        PollStop();
        finding.ranges.clear();
        return false;
    };
    auto detected = [&](const BodyEntry& entry) {
        finding.verdict = VerdictThreat;
        finding.body = &entry;
        finding.name = entry.name.c_str();
        finding.ranges.clear();
        // What a cure would zero, to tell whether it would change anything. When that
        // costs more than the budget allows, the file is not called curable.
        if (entry.curable && entry.signature.Find(data, size, 0, SIZE_MAX, &finding.ranges,
                                                  matchBudget_) != MatchOutcome::Found) {
            finding.ranges.clear();
        }
        return true;
    };
    for (std::uint32_t id : bases_.Positional()) {
        MatchOutcome outcome =
            bodies[id].signature.Find(data, size, 0, SIZE_MAX, nullptr, matchBudget_);
        if (outcome == MatchOutcome::Incomplete) {
            return incomplete();
        }
        if (outcome == MatchOutcome::Found) {
            return detected(bodies[id]);
        }
    }
    const BodyEntry* found = nullptr;
    bool ended = false;
    decided_.NextObject();
    ForEachAnchorHit(data, size, [&](std::uint32_t id, std::size_t start) {
        const DecidedTable::Slot& slot = decided_.slots[id];
        if (slot.generation == decided_.generation && start < slot.upTo) {
            return true; // the common case of a frequent anchor, kept cheap
        }
        const BodyEntry& entry = bodies[id];
        if (entry.signature.AnchorSegmentMisses(data, size, start)) {
            return true;
        }
        MatchOutcome outcome = Decide(id, data, size, start, nullptr);
        if (outcome == MatchOutcome::None) {
            return true;
        }
        if (outcome == MatchOutcome::Found) {
            found = &entry;
        } else {
            ended = true;
        }
        return false;
    });
    if (ended || (found == nullptr && stopped_)) {
        return incomplete();
    }
    return found != nullptr && detected(*found);
}

Finding ObjectScanner::ScanZipMembers(ArchiveBytes& bytes, const std::wstring& name) {
    Finding finding;
    ScanMembers(ArchiveWalker{&WalkZip}, bytes, name, 0, finding);
    return finding;
}

void ObjectScanner::ScanMembers(ArchiveWalker walker, ArchiveBytes& bytes, const std::wstring& name,
                                int depth, Finding& finding) {
    if (inflated_.size() <= static_cast<std::size_t>(depth)) {
        inflated_.resize(depth + 1);
    }
    // The walk below may reallocate inflated_ through nested calls: copy the buffer out.
    std::vector<std::uint8_t> buffer = std::move(inflated_[depth]);
    ArchiveWalk walk = walker(
        bytes, limits_.archive, budget_, buffer, [this] { return PollStop(); },
        [&](const ArchiveMember& member) {
            std::wstring memberName =
                name + L"/" + (member.name.empty() ? UnpackedName(name) : member.name);
            Finding inner = ScanObject(member.data, member.size, memberName, depth + 1, true);
            notify_(memberName, inner.verdict, inner.name);
            if (inner.verdict == VerdictThreat || inner.verdict == VerdictInnerThreat) {
                finding.verdict = VerdictInnerThreat;
                finding.name = inner.name;
                return false;
            }
            return !PollStop();
        });
    inflated_[depth] = std::move(buffer);
    if (walk == ArchiveWalk::Ended) {
        PollStop();
    }
}

Finding ObjectScanner::ScanStream(const ReadAt& read, std::size_t size,
                                  std::vector<std::uint8_t>& window, bool& readFailed) {
    Finding finding;
    ++examined_;
    matchBudget_.Grant(size);
    readFailed = false;
    const std::vector<BodyEntry>& bodies = bases_.Bodies();
    const AnchorIndex& index = bases_.Index();
    const AnchorMatcher& matcher = bases_.Matcher();
    auto fill = [&](std::size_t from, std::size_t length) -> std::optional<std::size_t> {
        if (window.size() < length) {
            window.resize(length);
        }
        std::size_t got = read(from, window.data(), length);
        if (got == SIZE_MAX || (got < length && from + got < size)) {
            readFailed = true;
            return std::nullopt;
        }
        return got;
    };

    // First pass: digests, and the first anchor of every signature that has one here.
    DigestStream digests(digester_, bases_.NeedsMd5(size), bases_.NeedsSha256(size));
    decided_.NextObject();
    std::vector<std::uint32_t> candidates;
    std::size_t windowStart = 0;
    std::size_t windowValid = 0; // bytes of the window read
    auto onHit = [&](std::uint32_t id, std::size_t start) {
        DecidedTable::Slot& slot = decided_.slots[id];
        if (slot.generation != decided_.generation &&
            !bodies[id].signature.AnchorSegmentMisses(window.data(), windowValid, start)) {
            slot.generation = decided_.generation;
            slot.upTo = windowStart + start; // wraps back for an anchor begun earlier
            candidates.push_back(id);
        }
        return true;
    };
    // Each window starts a little before its fresh bytes, so that an anchor whose key lies
    // in them is seen whole even when it starts in the window before.
    std::uint32_t state = 0;
    for (std::size_t fresh = 0; fresh < size; fresh += StreamWindow) {
        const std::size_t lead = std::min(fresh, AnchorOverlap);
        const std::size_t count = std::min(StreamWindow, size - fresh);
        windowStart = fresh - lead;
        auto got = fill(windowStart, lead + std::min(StreamWindow + AnchorOverlap, size - fresh));
        if (!got) {
            return finding;
        }
        windowValid = *got;
        for (std::size_t begin = lead; begin < lead + count; begin += StopPollBytes) {
            if (PollStop()) {
                return finding;
            }
            std::size_t end = std::min(lead + count, begin + StopPollBytes);
            digests.Add(window.data() + begin, end - begin);
            if (!index.Empty()) {
                index.Run(window.data(), *got, begin, end, onHit);
            }
            if (!matcher.Empty()) {
                matcher.Run(window.data(), begin, end, state, onHit);
            }
        }
    }
    const std::string* hashed = nullptr;
    if (auto md5 = digests.Md5()) {
        hashed = bases_.FindMd5(size, *md5);
    }
    if (auto sha256 = digests.Sha256(); hashed == nullptr && sha256) {
        hashed = bases_.FindSha256(size, *sha256);
    }
    if (hashed != nullptr) {
        finding.verdict = VerdictThreat;
        finding.name = hashed->c_str();
        return finding;
    }

    // Second pass: every candidate decided by its pass forward, all of them side by side.
    for (std::uint32_t id : bases_.Positional()) {
        decided_.slots[id].upTo = 0;
        candidates.push_back(id);
    }
    std::vector<BodySignature::Pass> passes;
    std::vector<const BodyEntry*> owners;
    std::size_t longest = 0;
    for (std::uint32_t id : candidates) {
        const BodySignature& signature = bodies[id].signature;
        std::size_t hit = decided_.slots[id].upTo;
        std::size_t left = signature.LeftReach();
        std::size_t firstStart = left == BodySignature::Unreachable || signature.IsPositional()
                                     ? 0
                                     : hit - std::min(hit, left);
        passes.emplace_back(signature, size, firstStart, SIZE_MAX);
        owners.push_back(&bodies[id]);
        longest = std::max(longest, signature.LongestSegment());
    }
    while (true) {
        std::size_t from = SIZE_MAX;
        for (const BodySignature::Pass& pass : passes) {
            if (!pass.Decided()) {
                from = std::min(from, pass.Next());
            }
        }
        if (from == SIZE_MAX || from >= size) {
            return finding;
        }
        auto got = fill(from, std::min(StreamWindow + longest, size - from));
        if (!got) {
            return finding;
        }
        for (std::size_t k = 0; k < passes.size(); ++k) {
            if (passes[k].Decided() || passes[k].Next() >= from + StreamWindow) {
                continue;
            }
            MatchOutcome outcome = passes[k].Feed(window.data(), from, *got, matchBudget_);
            if (outcome == MatchOutcome::Incomplete) {
                limitReached_ = limitReached_ || matchBudget_.Exhausted();
                PollStop();
                return finding;
            }
            if (outcome == MatchOutcome::Found) {
                finding.verdict = VerdictThreat;
                finding.body = owners[k];
                finding.name = owners[k]->name.c_str();
                return finding;
            }
        }
    }
}

MatchRanges ObjectScanner::CurableMatches(const std::uint8_t* data, std::size_t size,
                                          bool& complete) {
    MatchRanges all;
    MatchRanges one;
    complete = true;
    const std::vector<BodyEntry>& bodies = bases_.Bodies();
    matchBudget_.Grant(size);
    auto add = [&](MatchOutcome outcome) {
        if (outcome == MatchOutcome::Incomplete) {
            complete = false;
        }
        all.insert(all.end(), one.begin(), one.end());
        return complete;
    };
    for (std::uint32_t id : bases_.Positional()) {
        one.clear();
        if (bodies[id].curable &&
            !add(bodies[id].signature.Find(data, size, 0, SIZE_MAX, &one, matchBudget_))) {
            return all;
        }
    }
    decided_.NextObject();
    ForEachAnchorHit(data, size, [&](std::uint32_t id, std::size_t start) {
        one.clear();
        return !bodies[id].curable || bodies[id].signature.AnchorSegmentMisses(data, size, start) ||
               add(Decide(id, data, size, start, &one));
    });
    complete = complete && !PollStop();
    return all;
}

} // namespace Quorin
