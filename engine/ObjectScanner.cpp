#include "ObjectScanner.h"

#include "CoreApi.h"
#include "Eicar.h"
#include "GzipArchive.h"
#include "ZipArchive.h"

#include <algorithm>
#include <cctype>
#include <optional>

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
    // An object on the allow-list is not reported, nor is anything inside it.
    if (bases_.Allowed(digester_, data, size)) {
        return finding;
    }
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
    std::optional<PeImage> pe;
    if (bases_.HasPeSignatures()) {
        pe = ReadPeImage(data, size);
    }
    const PeImage* image = pe ? &*pe : nullptr;
    return MatchHashes(data, size, image, finding) || MatchBodies(data, size, image, finding);
}

bool ObjectScanner::MatchHashes(const std::uint8_t* data, std::size_t size, const PeImage* pe,
                                Finding& finding) {
    const char* name = nullptr;
    if (bases_.NeedsMd5(size)) {
        name = bases_.FindMd5(size, digester_.Md5(data, size));
    }
    if (name == nullptr && bases_.NeedsSha256(size)) {
        name = bases_.FindSha256(size, digester_.Sha256(data, size));
    }
    if (name == nullptr) {
        return pe != nullptr && bases_.HasSectionHashes() && MatchSections(data, *pe, finding);
    }
    finding.verdict = VerdictThreat;
    finding.name = name;
    return true;
}

bool ObjectScanner::MatchSections(const std::uint8_t* data, const PeImage& pe, Finding& finding) {
    for (const PeSection& section : pe.sections) {
        if (section.rawSize == 0 || !bases_.NeedsSectionHash(section.rawSize)) {
            continue;
        }
        const char* name = bases_.FindSection(section.rawSize, digester_, data + section.rawOffset,
                                              section.rawSize);
        if (name != nullptr) {
            finding.verdict = VerdictThreat;
            finding.name = name;
            return true;
        }
    }
    return false;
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

bool ObjectScanner::Matched(const BodyEntry& entry, const std::uint8_t* data, std::size_t size,
                            const MatchRanges& ranges) {
    if (entry.fullword && !ranges.empty()) {
        std::size_t first = SIZE_MAX;
        std::size_t last = 0;
        for (const auto& [from, to] : ranges) {
            first = std::min(first, from);
            last = std::max(last, to);
        }
        auto word = [](std::uint8_t b) { return std::isalnum(b) != 0; };
        if ((first > 0 && word(data[first - 1])) || (last < size && word(data[last]))) {
            return false;
        }
    }
    if (entry.logical == BodyEntry::NoLogical) {
        return true;
    }
    std::uint64_t key = (std::uint64_t{entry.logical} << 8) | entry.subSignature;
    auto found = std::find_if(subMatches_.begin(), subMatches_.end(),
                              [key](const auto& match) { return match.first == key; });
    if (found == subMatches_.end()) {
        subMatches_.emplace_back(key, 1);
    } else if (found->second < UINT32_MAX) {
        ++found->second;
    }
    return false;
}

bool ObjectScanner::MatchLogicals(std::size_t size, const PeImage* pe, Finding& finding) {
    if (subMatches_.empty()) {
        return false;
    }
    std::sort(subMatches_.begin(), subMatches_.end());
    const std::vector<LogicalSignature>& logicals = bases_.Logicals();
    std::uint32_t counts[64];
    for (std::size_t i = 0; i < subMatches_.size();) {
        std::uint32_t id = static_cast<std::uint32_t>(subMatches_[i].first >> 8);
        std::fill(std::begin(counts), std::end(counts), 0u);
        for (; i < subMatches_.size() && (subMatches_[i].first >> 8) == id; ++i) {
            counts[subMatches_[i].first & 0xFF] = subMatches_[i].second;
        }
        const LogicalSignature& logical = logicals[id];
        if (logical.target.Admits(size, pe) && logical.expression.Evaluate(counts)) {
            finding.verdict = VerdictThreat;
            finding.name = logical.name.c_str();
            return true;
        }
    }
    return false;
}

bool ObjectScanner::MatchBodies(const std::uint8_t* data, std::size_t size, const PeImage* pe,
                                Finding& finding) {
    const std::vector<BodyEntry>& bodies = bases_.Bodies();
    subMatches_.clear();
    for (std::uint32_t id : bases_.Positional()) {
        const BodyEntry& entry = bodies[id];
        finding.ranges.clear();
        if ((!entry.peOnly || pe) &&
            entry.signature.MatchPositional(data, size, &finding.ranges, pe) &&
            Matched(entry, data, size, finding.ranges)) {
            finding.verdict = VerdictThreat;
            finding.body = &entry;
            finding.name = entry.name.c_str();
            return true;
        }
    }
    const BodyEntry* found = nullptr;
    memos_.NextObject();
    ForEachAnchorHit(data, size, true, [&](std::uint32_t id, std::size_t start) {
        const BodyEntry& entry = bodies[id];
        if (entry.peOnly && !pe) {
            return true;
        }
        // Ranges are only wanted to tell whether a cure would change anything, or where
        // a whole-word match ends.
        MatchRanges* ranges = entry.curable || entry.fullword ? &finding.ranges : nullptr;
        GapMemo* memo =
            entry.memoSlot == BodyEntry::NoMemo ? nullptr : &memos_.slots[entry.memoSlot];
        finding.ranges.clear();
        if (!entry.signature.MatchAtAnchor(data, size, start, ranges, memo, memos_.generation,
                                           pe) ||
            !Matched(entry, data, size, finding.ranges)) {
            return true;
        }
        found = &entry;
        return false;
    });
    if (found == nullptr) {
        finding.ranges.clear();
        return !stopped_ && MatchLogicals(size, pe, finding);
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
    std::optional<PeImage> pe;
    if (bases_.HasPeSignatures()) {
        pe = ReadPeImage(data, size);
    }
    const PeImage* image = pe ? &*pe : nullptr;
    for (std::uint32_t id : bases_.Positional()) {
        one.clear();
        if (bodies[id].curable && bodies[id].signature.MatchPositional(data, size, &one, image)) {
            all.insert(all.end(), one.begin(), one.end());
        }
    }
    ForEachAnchorHit(data, size, false, [&](std::uint32_t id, std::size_t start) {
        one.clear();
        if (bodies[id].curable &&
            bodies[id].signature.MatchAtAnchor(data, size, start, &one, nullptr, 0, image)) {
            all.insert(all.end(), one.begin(), one.end());
        }
        return true;
    });
    return all;
}

} // namespace Quorin
