#include "ObjectScanner.h"

#include "CoreApi.h"
#include "Eicar.h"
#include "GzipArchive.h"
#include "ZipArchive.h"

#include <algorithm>

namespace Quorin {

namespace {

// Bytes matched between two looks at the stop flag.
constexpr std::size_t StopPollBytes = 1u << 20;

// A nameless member (gzip data) takes the archive's name without its extension.
std::wstring UnpackedName(const std::wstring& archive) {
    std::wstring base = archive.substr(archive.find_last_of(L"/\\") + 1);
    std::size_t dot = base.find_last_of(L'.');
    return dot == std::wstring::npos || dot == 0 ? base + L".data" : base.substr(0, dot);
}

} // namespace

ObjectScanner::ObjectScanner(const Bases& bases, const Digester& digester,
                             const std::atomic<bool>& stop, const ScanLimits& limits,
                             GapMemos& memos, Notify notify)
    : bases_(bases), digester_(digester), stop_(stop), limits_(limits), memos_(memos),
      notify_(std::move(notify)), budget_(limits.archive) {}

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
    if (MatchOwnBytes(data, size, finding) || stopped_) {
        return finding;
    }
    if (!walkArchives) {
        return finding;
    }
    ArchiveWalker walker = LooksLikeZip(data, size)    ? &WalkZip
                           : LooksLikeGzip(data, size) ? &WalkGzip
                                                       : nullptr;
    if (walker != nullptr) {
        if (depth >= limits_.maxDepth) {
            limitReached_ = true;
        } else {
            ScanMembers(walker, data, size, name, depth, finding);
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
        name = bases_.FindMd5(size, digester_.Md5(data, size));
    }
    if (name == nullptr && bases_.NeedsSha256(size)) {
        name = bases_.FindSha256(size, digester_.Sha256(data, size));
    }
    if (name == nullptr) {
        return false;
    }
    finding.verdict = VerdictThreat;
    finding.name = name->c_str();
    return true;
}

template <typename OnHit>
void ObjectScanner::ForEachAnchorHit(const std::uint8_t* data, std::size_t size, bool pollStop,
                                     OnHit&& onHit) {
    const AnchorIndex& index = bases_.Index();
    const AnchorMatcher& matcher = bases_.Matcher();
    std::uint32_t state = 0;
    for (std::size_t begin = 0; begin < size; begin += StopPollBytes) {
        if (pollStop && PollStop()) {
            return;
        }
        std::size_t end = std::min(size, begin + StopPollBytes);
        if ((!index.Empty() && !index.Run(data, size, begin, end, onHit)) ||
            (!matcher.Empty() && !matcher.Run(data, begin, end, state, onHit))) {
            return;
        }
    }
}

bool ObjectScanner::MatchBodies(const std::uint8_t* data, std::size_t size, Finding& finding) {
    const std::vector<BodyEntry>& bodies = bases_.Bodies();
    for (std::uint32_t id : bases_.Positional()) {
        finding.ranges.clear();
        if (bodies[id].signature.MatchPositional(data, size, &finding.ranges)) {
            finding.verdict = VerdictThreat;
            finding.body = &bodies[id];
            finding.name = bodies[id].name.c_str();
            return true;
        }
    }
    const BodyEntry* found = nullptr;
    memos_.NextObject();
    ForEachAnchorHit(data, size, true, [&](std::uint32_t id, std::size_t start) {
        const BodyEntry& entry = bodies[id];
        // Ranges are only wanted to tell whether a cure would change anything.
        MatchRanges* ranges = entry.curable ? &finding.ranges : nullptr;
        GapMemo* memo =
            entry.memoSlot == BodyEntry::NoMemo ? nullptr : &memos_.slots[entry.memoSlot];
        finding.ranges.clear();
        if (!entry.signature.MatchAtAnchor(data, size, start, ranges, memo, memos_.generation)) {
            return true;
        }
        found = &entry;
        return false;
    });
    if (found == nullptr) {
        finding.ranges.clear();
        return false;
    }
    finding.verdict = VerdictThreat;
    finding.body = found;
    finding.name = found->name.c_str();
    return true;
}

void ObjectScanner::ScanMembers(ArchiveWalker walker, const std::uint8_t* data, std::size_t size,
                                const std::wstring& name, int depth, Finding& finding) {
    if (inflated_.size() <= static_cast<std::size_t>(depth)) {
        inflated_.resize(depth + 1);
    }
    // The walk below may reallocate inflated_ through nested calls: copy the buffer out.
    std::vector<std::uint8_t> buffer = std::move(inflated_[depth]);
    ArchiveWalk walk = walker(
        data, size, limits_.archive, budget_, buffer, [this] { return PollStop(); },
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
    if (walk == ArchiveWalk::Limit) {
        limitReached_ = true;
    }
}

MatchRanges ObjectScanner::CurableMatches(const std::uint8_t* data, std::size_t size) {
    MatchRanges all;
    MatchRanges one;
    const std::vector<BodyEntry>& bodies = bases_.Bodies();
    for (std::uint32_t id : bases_.Positional()) {
        one.clear();
        if (bodies[id].curable && bodies[id].signature.MatchPositional(data, size, &one)) {
            all.insert(all.end(), one.begin(), one.end());
        }
    }
    ForEachAnchorHit(data, size, false, [&](std::uint32_t id, std::size_t start) {
        one.clear();
        if (bodies[id].curable && bodies[id].signature.MatchAtAnchor(data, size, start, &one)) {
            all.insert(all.end(), one.begin(), one.end());
        }
        return true;
    });
    return all;
}

} // namespace Quorin
