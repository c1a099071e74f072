#include "ObjectScanner.h"

#include "CoreApi.h"
#include "FileAccess.h"
#include "MemberPipeline.h"
#include "ParallelMembers.h"
#include "SpilledMember.h"
#include "StreamedFirstPass.h"
#include "common/ByteReader.h"
#include "formats/Containers.h"
#include "formats/Eicar.h"
#include "formats/Normalise.h"
#include "match/ByteCompare.h"
#include "match/RegexSubSignature.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

namespace Quorin {

namespace {

// Bytes searched for anchors between two looks at the stop flag.
constexpr std::size_t StopPollBytes = 256u << 10;
// A signature with bounded reach is decided over stretches of at least this many anchor
// starts at a time, so that frequent anchors never make it look at a byte twice over.
constexpr std::size_t DecideStretch = 64u << 10;
// Bytes searched for anchors before the signatures they name are decided that far: the
// first match is found after at most this much more work than its bytes need. The
// first stretches are shorter: a match near the start costs little whatever else hits.
constexpr std::size_t DecideBlock = 64u << 10;
constexpr std::size_t FirstDecideBlock = 4u << 10;
// A large object's candidates whose reach before their anchor is no longer than this
// are decided from their anchor hits in its second pass.
constexpr std::size_t MaxAnchoredReach = 64u << 10;
// Bytes of that search between two looks at the stop flag.
constexpr std::size_t StopPollPiece = 16u << 10;

// Bytes of a large object examined at a time, and what the windows overlap by for
// anchors that start near a window's end.
constexpr std::size_t StreamWindow = StreamWindowBytes;
// A member streamed from a container is held in memory up to this size, the size up to
// which files are read whole; a larger one is written to a temporary file as it is decoded.
constexpr std::size_t HeldWholeSize = 8u << 20;
// A container this large or larger has its reader run beside the scanning thread: below,
// handing its members over would cost more than it gains.
constexpr std::uint64_t PipelinedSize = 256u << 10;
// With fewer body signatures matching costs too little for that to pay.
constexpr std::size_t PipelinedSignatures = 1000;
// A member not known to fit that size goes into its file from this many bytes on, piece by
// piece as it is decoded: one that is larger is examined in windows anyway, and its buffer
// need not first fill to the size held whole.
constexpr std::size_t SpillStart = 1u << 20;
constexpr std::size_t AnchorOverlap = AnchorIndex::MaxAnchorLength;
// The start of an object read in windows that must hold its PE headers.
constexpr std::size_t PeHeaderBytes = 64u << 10;
// Sections of an object read in windows are hashed when no larger than this.
constexpr std::size_t MaxStreamedSection = 64u << 20;

// A signature decided from its anchor hits in an object read in windows: its reach around
// the anchor is bounded, and short before it. Any other has one pass from its first hit on.
bool IsAnchoredInStream(const BodyEntry& entry) {
    const BodySignature& signature = entry.signature;
    return !signature.IsPositional() && entry.logical == BodyEntry::NoLogical &&
           signature.LeftReach() <= MaxAnchoredReach &&
           signature.RightReach() != BodySignature::Unreachable;
}

// What the windows of an object read in windows are placed by, the same for every object.
struct StreamReach {
    std::size_t longest = 0;  // the longest segment of any signature
    std::size_t anchored = 0; // the longest reach before the anchor of one decided from its hits
    std::size_t late = 0;     // that of any other with an anchor (Unreachable: unbounded)
};

StreamReach ReachOf(const std::vector<BodyEntry>& bodies) {
    StreamReach reach;
    for (const BodyEntry& entry : bodies) {
        const BodySignature& signature = entry.signature;
        reach.longest = std::max(reach.longest, signature.LongestSegment());
        if (IsAnchoredInStream(entry)) {
            reach.anchored = std::max(reach.anchored, signature.LeftReach());
        } else if (!signature.IsPositional()) {
            reach.late = std::max(reach.late, signature.LeftReach());
        }
    }
    return reach;
}

// A nameless member (gzip data) takes the archive's name without its extension.
std::wstring UnpackedName(const std::wstring& archive) {
    std::wstring base = archive.substr(archive.find_last_of(L"/\\") + 1);
    std::size_t dot = base.find_last_of(L'.');
    return dot == std::wstring::npos || dot == 0 ? base + L".data" : base.substr(0, dot);
}

} // namespace

bool AnchorAt(const BodySignature& signature, const std::uint8_t* data, std::size_t size,
              std::size_t start) {
    const std::vector<std::uint8_t>& anchor = signature.Anchor();
    return start < size && size - start >= anchor.size() &&
           std::equal(anchor.begin(), anchor.end(), data + start);
}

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
    // An object on the allow-list is not reported, nor is anything inside it.
    if (Allowed(data, size) || MatchOwnBytes(data, size, finding) || PollStop()) {
        return finding;
    }
    if (!walkArchives) {
        return finding;
    }
    WalkContainers(data, size, name, depth, finding);
    return finding;
}

namespace {

// The container format an object is, or carries after its program; `start` receives
// where the container starts.
const ContainerFormat* InnerContainer(const std::uint8_t* data, std::size_t size,
                                      std::size_t& start) {
    start = 0;
    const ContainerFormat* format = FindContainer(data, size);
    if (format == nullptr || format == &ZipByEndRecords()) {
        // A program followed by a container (a self-extractor): the container's members
        // are the program's inner objects.
        const ContainerFormat* byEndRecords = format;
        start = static_cast<std::size_t>(PeOverlayStart(data, size));
        format = start != 0 ? FindContainer(data + start, size - start) : nullptr;
        if (format == nullptr) {
            const std::uint64_t strings = PeSymbolStringsAt(data, size, size, start);
            start = strings != 0 ? static_cast<std::size_t>(
                                       PastSymbolStrings(strings, ReadLe32(data + strings), size))
                                 : 0;
            format = start != 0 ? FindContainer(data + start, size - start) : nullptr;
        }
        if (byEndRecords != nullptr && (format == nullptr || !OutranksZipEndRecords(*format))) {
            format = byEndRecords; // the ZIP archive, walked over the whole object
            start = 0;
        }
    }
    return format;
}

} // namespace

void ObjectScanner::WalkContainers(const std::uint8_t* data, std::size_t size,
                                   const std::wstring& name, int depth, Finding& finding) {
    std::size_t start = 0;
    const ContainerFormat* format = InnerContainer(data, size, start);
    if (format == nullptr) {
        return;
    }
    if (depth >= limits_.maxDepth) {
        limitReached_ = true; // nested too deep: passed over, and said so
        return;
    }
    MemoryBytes bytes(data + start, size - start);
    ScanMembers(*format, bytes, name, depth, finding);
}

bool ObjectScanner::Allowed(const std::uint8_t* data, std::size_t size) {
    DigestKinds kinds = bases_.AllowListDigests(size);
    // Kept for the hash signatures of the same object, so that no digest is made twice.
    allowDigests_ = kinds.Any() ? digester_.Digests(data, size, kinds, stop_) : ObjectDigests{};
    return kinds.Any() && bases_.Allowed(size, allowDigests_);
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
    const FileTypes types = bases_.NeedsTypes() ? bases_.TypesOf(data, size) : FileTypes{};
    const PeImage* image = pe && bases_.AdmitsProgram(types) ? &*pe : nullptr;
    kind_ = ObjectKind{types, image != nullptr, MatchForm::Raw};
    ownSize_ = size;
    return MatchHashes(data, size, image, finding) || MatchBodies(data, size, image, finding) ||
           MatchNormalised(data, size, image, finding);
}

bool ObjectScanner::MatchNormalised(const std::uint8_t* data, std::size_t size, const PeImage* pe,
                                    Finding& finding) {
    const std::uint32_t targets = bases_.TypedTargets();
    auto matchForm = [&](MatchForm form, const std::string& text) {
        if (PollStop() || finding.verdict != 0) {
            return false;
        }
        kind_.form = form;
        const bool found = MatchBodies(reinterpret_cast<const std::uint8_t*>(text.data()),
                                       text.size(), pe, finding);
        kind_.form = MatchForm::Raw;
        if (found) {
            // Found in a form made for matching: there is nothing in the file to cure.
            finding.body = nullptr;
            finding.ranges.clear();
        }
        return found;
    };
    if (kind_.types.Has(FileType::Html) &&
        (targets >> static_cast<unsigned>(FileType::Html)) & 1u) {
        const HtmlForms forms = NormalisedHtml(data, size);
        return matchForm(MatchForm::HtmlPage, forms.page) ||
               matchForm(MatchForm::HtmlText, forms.text);
    }
    if (kind_.types.Has(FileType::Text) &&
        (targets >> static_cast<unsigned>(FileType::Text)) & 1u) {
        return matchForm(MatchForm::Text, NormalisedText(data, size));
    }
    return false;
}

bool ObjectScanner::MatchHashes(const std::uint8_t* data, std::size_t size, const PeImage* pe,
                                Finding& finding) {
    const char* name = nullptr;
    if (bases_.NeedsMd5(size)) {
        auto digest = allowDigests_.md5 ? allowDigests_.md5 : digester_.Md5(data, size, stop_);
        name = digest ? bases_.FindMd5(size, *digest) : nullptr;
    }
    if (name == nullptr && bases_.NeedsSha1(size) && !PollStop()) {
        auto digest = allowDigests_.sha1 ? allowDigests_.sha1 : digester_.Sha1(data, size, stop_);
        name = digest ? bases_.FindSha1(size, *digest) : nullptr;
    }
    if (name == nullptr && bases_.NeedsSha256(size) && !PollStop()) {
        auto digest =
            allowDigests_.sha256 ? allowDigests_.sha256 : digester_.Sha256(data, size, stop_);
        name = digest ? bases_.FindSha256(size, *digest) : nullptr;
    }
    if (name == nullptr) {
        return pe != nullptr && bases_.HasSectionHashes() && !PollStop() &&
               MatchSections(data, *pe, finding);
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
                                              section.rawSize, stop_);
        if (name != nullptr) {
            finding.verdict = VerdictThreat;
            finding.name = name;
            return true;
        }
    }
    return false;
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

bool ObjectScanner::Claim(std::uint32_t id, std::size_t start, bool everyMatch,
                          std::size_t& firstStart, std::size_t& lastStart) {
    DecidedTable::Slot& slot = decided_.slots[id];
    if (slot.generation != decided_.generation) {
        slot.generation = decided_.generation;
        slot.upTo = 0;
    } else if (start < slot.upTo) {
        return false; // a match from this anchor was looked for already
    }
    const BodySignature& signature = bases_.Bodies()[id].signature;
    std::size_t left = signature.LeftReach();
    std::size_t right = signature.RightReach();
    // A match holding this anchor starts at most `left` bytes before it; hits of the
    // same signature come in the order of their starts.
    firstStart = left == BodySignature::Unreachable ? 0 : start - std::min(start, left);
    lastStart = SIZE_MAX;
    if (!everyMatch && left != BodySignature::Unreachable && right != BodySignature::Unreachable) {
        // Bounded reach: decide a stretch of starts at a time; any later hit inside it
        // belongs to a match that this search has already seen.
        std::uint64_t stretch = std::max<std::uint64_t>(DecideStretch, 2ull * (left + right));
        lastStart =
            static_cast<std::size_t>(std::min<std::uint64_t>(SIZE_MAX - 1, start + stretch));
    }
    slot.upTo = lastStart == SIZE_MAX ? SIZE_MAX : lastStart + 1;
    return true;
}

MatchOutcome ObjectScanner::Decide(std::uint32_t id, const std::uint8_t* data, std::size_t size,
                                   std::size_t start, MatchRanges* ranges, const PeImage* pe) {
    std::size_t firstStart = 0;
    std::size_t lastStart = 0;
    if (!Claim(id, start, ranges != nullptr, firstStart, lastStart)) {
        return MatchOutcome::None;
    }
    const BodySignature& signature = bases_.Bodies()[id].signature;
    const BodyEntry& entry = bases_.Bodies()[id];
    if (entry.fullword && ranges == nullptr) {
        return WholeWord(entry, data, size, firstStart, lastStart, pe) ? MatchOutcome::Found
               : matchBudget_.Exhausted() || PollStop()                ? MatchOutcome::Incomplete
                                                                       : MatchOutcome::None;
    }
    return signature.Find(data, size, firstStart, lastStart, ranges, matchBudget_, pe);
}

bool ObjectScanner::WholeWord(const BodyEntry& entry, const std::uint8_t* data, std::size_t size,
                              std::size_t firstStart, std::size_t lastStart, const PeImage* pe) {
    MatchRanges ranges;
    if (entry.signature.Find(data, size, firstStart, lastStart, &ranges, matchBudget_, pe) !=
        MatchOutcome::Found) {
        return false;
    }
    auto word = [](std::uint8_t b) { return std::isalnum(b) != 0; };
    // The ranges are the matched bytes, merged: a range that no letter or digit touches
    // holds a whole-word match.
    return std::any_of(ranges.begin(), ranges.end(), [&](const auto& range) {
        return (range.first == 0 || !word(data[range.first - 1])) &&
               (range.second >= size || !word(data[range.second]));
    });
}

bool ObjectScanner::MatchLogicals(const std::uint8_t* data, std::size_t length, std::size_t size,
                                  const PeImage* pe, Finding& finding) {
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
        if (!logical.target.Admits(size, pe)) {
            continue;
        }
        bool unknown = false;
        for (const auto& [index, compare] : logical.byteCompares) {
            if (compare->Reference() >= 64 || counts[compare->Reference()] == 0) {
                continue;
            }
            if (data == nullptr || compare->Count(data, length, pe, matchBudget_, counts[index]) ==
                                       MatchOutcome::Incomplete) {
                unknown = true;
            }
        }
        for (const auto& [index, regex] : logical.regexes) {
            if (!regex->Trigger().Evaluate(counts)) {
                continue;
            }
            if (data == nullptr ||
                regex->Count(data, length, pe, counts[index]) == MatchOutcome::Incomplete) {
                unknown = true;
            }
        }
        if (unknown) {
            // Whether it matches is not known: never clean for it.
            limitReached_ = true;
            continue;
        }
        if (logical.expression.Evaluate(counts)) {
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
                                                  matchBudget_, pe) != MatchOutcome::Found) {
            finding.ranges.clear();
        }
        return true;
    };
    subMatches_.clear();
    decided_.NextObject();
    NewSweeps();
    for (std::uint32_t id : bases_.Positional()) {
        const BodyEntry& entry = bodies[id];
        if (!kind_.Admits(entry.target)) {
            continue;
        }
        MatchOutcome outcome =
            entry.logical != BodyEntry::NoLogical ? CountPart(id, data, size, SIZE_MAX, pe)
            : entry.fullword
                ? (WholeWord(entry, data, size, 0, SIZE_MAX, pe) ? MatchOutcome::Found
                                                                 : MatchOutcome::None)
                : entry.signature.Find(data, size, 0, SIZE_MAX, nullptr, matchBudget_, pe);
        if (outcome == MatchOutcome::Incomplete) {
            return incomplete();
        }
        if (outcome == MatchOutcome::Found) {
            return detected(entry);
        }
    }
    // The anchors are searched a stretch at a time, and the signatures they name are
    // decided side by side up to its end, in the order of the object: the first match
    // ends the work.
    const BodyEntry* found = nullptr;
    bool ended = false;
    passes_.Clear();
    auto onHit = [&](std::uint32_t id, std::size_t start) {
        const DecidedTable::Slot& slot = decided_.slots[id];
        if (slot.generation == decided_.generation && start < slot.upTo) {
            return true; // the common case of a frequent anchor, kept cheap
        }
        const BodyEntry& entry = bodies[id];
        if (!kind_.Admits(entry.target)) {
            return true;
        }
        if (entry.signature.AnchorSegmentMisses(data, size, start)) {
            return true;
        }
        if (entry.logical == BodyEntry::NoLogical && !entry.fullword) {
            std::size_t firstStart = 0;
            std::size_t lastStart = 0;
            if (Claim(id, start, false, firstStart, lastStart)) {
                passes_.Add(entry.signature, size, firstStart, lastStart, pe, id);
            }
            return true;
        }
        MatchOutcome outcome = entry.logical != BodyEntry::NoLogical
                                   ? CountPart(id, data, size, start, pe)
                                   : Decide(id, data, size, start, nullptr, pe);
        if (outcome == MatchOutcome::None) {
            return true;
        }
        if (outcome == MatchOutcome::Found) {
            found = &entry;
        } else {
            ended = true;
        }
        return false;
    };
    const AnchorIndex& index = bases_.Index();
    const AnchorMatcher& matcher = bases_.Matcher();
    std::uint32_t state = 0;
    std::size_t block = FirstDecideBlock;
    for (std::size_t begin = 0, end = 0; begin < size && found == nullptr && !ended;
         begin = end, block = std::min(DecideBlock, 2 * block)) {
        if (PollStop()) {
            break;
        }
        end = std::min(size, begin + block);
        if ((!index.Empty() && !index.Run(data, size, begin, end, onHit)) ||
            (!matcher.Empty() && !matcher.Run(data, begin, end, state, onHit))) {
            break;
        }
        if (!passes_.Empty()) {
            // The starts up to `end` with every segment's bytes present.
            std::size_t length = end == size ? size : std::min(size, end + passes_.Longest());
            std::uint32_t id = passes_.Feed(data, 0, length, matchBudget_, ended,
                                            [](std::uint32_t) { return false; });
            if (id != PassSet::None) {
                found = &bodies[id];
            }
        }
    }
    // What is left when the anchors ran out: every pass to the end of the object.
    if (found == nullptr && !ended && !stopped_ && !passes_.Empty()) {
        std::uint32_t id =
            passes_.Feed(data, 0, size, matchBudget_, ended, [](std::uint32_t) { return false; });
        if (id != PassSet::None) {
            found = &bodies[id];
        }
    }
    if (ended || (found == nullptr && stopped_)) {
        return incomplete();
    }
    if (found == nullptr) {
        return MatchLogicals(data, size, ownSize_, pe, finding);
    }
    return detected(*found);
}

// The inner objects of one container, handed over by its reader: each is named by its path
// inside the container, held to the limits and examined (its own inner objects too) in turn.
class ObjectScanner::MemberWalk final : public MemberSink {
public:
    MemberWalk(ObjectScanner& scanner, const std::wstring& name, int depth, Finding& finding,
               DepthBuffers& buffers, std::uint64_t containerSize, bool behindData)
        : scanner_(scanner), name_(name), depth_(depth), finding_(finding), buffers_(buffers),
          signatures_(scanner.bases_.Containers(), containerSize, behindData) {}

    const ArchiveLimits& Limits() const override { return scanner_.limits_.archive; }
    std::uint64_t Room() const override {
        const ArchiveBudget& budget = scanner_.budget_;
        return budget.membersLeft == 0 ? 0 : std::min(Limits().maxMemberSize, budget.bytesLeft);
    }
    bool Stopped() override {
        return pipeline_ != nullptr
                   ? scanner_.stop_.load(std::memory_order_relaxed) || pipeline_->Ended()
                   : scanner_.PollStop();
    }
    std::vector<std::uint8_t>& Buffer() override { return buffers_.decoded; }
    void Skip(Skipped why) override {
        if (pipeline_ != nullptr) {
            pipeline_->Skip(static_cast<int>(why));
        } else {
            Passed();
        }
    }

    // The reader runs on a thread of its own and tells the scanning thread through
    // `pipeline` (see MemberPipeline): what follows is called on the scanning thread.
    void Pipe(MemberPipeline* pipeline) { pipeline_ = pipeline; }
    bool Take(MemberPipeline::Event& event) {
        switch (event.kind) {
        case MemberPipeline::Event::Kind::Examine: {
            if (scanner_.PollStop()) {
                return false;
            }
            Finding inner;
            return scanner_.TakeAhead(event.ahead, event.bytes.size(), inner)
                       ? Examined(event.object, inner)
                       : Examine(event.object, event.bytes.data(), event.bytes.size());
        }
        case MemberPipeline::Event::Kind::Skip:
            Passed();
            return true;
        case MemberPipeline::Event::Kind::Threat:
            return Threat(event.object, event.threat);
        case MemberPipeline::Event::Kind::Call:
            return (*event.call)();
        }
        return true;
    }

    // An entry whose records match a container metadata signature is a threat of its own,
    // read or not.
    bool Describe(const MemberInfo& entry) override {
        if (scanner_.bases_.Containers().Empty()) {
            return true;
        }
        bool incomplete = false;
        const char* threat = signatures_.Match(entry, incomplete);
        if (incomplete) {
            Skip(Skipped::Limit);
        }
        if (threat == nullptr) {
            return true;
        }
        std::wstring object =
            name_ + L"/" + (entry.name.empty() ? UnpackedName(name_) : std::wstring(entry.name));
        if (pipeline_ != nullptr) {
            pipeline_->Threat(std::move(object), threat);
            return false;
        }
        return Threat(object, threat);
    }

    bool Member(const std::wstring& name, const std::uint8_t* data, std::size_t size) override {
        return Hand(name, data, size, nullptr);
    }

    // A member in memory; `owned`, when not null, is the buffer that holds it and may be
    // handed over whole instead of copied.
    bool Hand(const std::wstring& name, const std::uint8_t* data, std::size_t size,
              std::vector<std::uint8_t>* owned) {
        if (scanner_.budget_.membersLeft == 0 || size > Room()) {
            Skip(Skipped::Limit);
            return !Stopped();
        }
        --scanner_.budget_.membersLeft;
        scanner_.budget_.bytesLeft -= size;
        std::wstring object = name_ + L"/" + (name.empty() ? UnpackedName(name_) : name);
        if (pipeline_ == nullptr) {
            return Examine(object, data, size);
        }
        // A member with containers inside takes from the room the next member gets: the
        // reader waits for it. So it does for a large one, examined without a copy.
        std::size_t start = 0;
        const std::size_t most =
            owned != nullptr ? MemberPipeline::MaxHandedOver : MemberPipeline::MaxCopied;
        if (size < most && InnerContainer(data, size, start) == nullptr) {
            pipeline_->Examine(std::move(object), data, size, owned);
            return !Stopped();
        }
        return pipeline_->Call([&] { return Examine(object, data, size); });
    }

    bool Member(const std::wstring& name, ObjectStream& stream) override {
        constexpr std::size_t Piece = 256u << 10; // read between two looks at the stop flag
        const std::uint64_t room = Room();
        const std::uint64_t stated = stream.Size();
        if (room == 0 || (stated != ObjectStream::UnknownSize && stated > room)) {
            Skip(Skipped::Limit); // said to be too large: not even read
            return !Stopped();
        }
        std::vector<std::uint8_t>& out = buffers_.streamed;
        // A stated size that is held whole gets its room at once (and one byte past it,
        // that tells a member running on): grown by doubling, the buffer would be copied
        // on the way and end up to twice the member's size. The old one goes first; the
        // pages are only touched as the data comes. Any other member goes on in a
        // temporary file once it has grown past SpillStart.
        const bool fits = stated != ObjectStream::UnknownSize && stated <= HeldWholeSize;
        const std::size_t spillAfter = fits ? HeldWholeSize : SpillStart;
        const std::size_t reserved =
            fits ? static_cast<std::size_t>(stated) + 1 : SpillStart + Piece;
        if (out.capacity() < reserved) {
            std::vector<std::uint8_t>().swap(out);
            out.reserve(reserved);
        }
        SpilledMember spill;
        bool spillable = true; // false once no temporary file can be made or written
        std::uint64_t length = 0;
        std::size_t held = 0; // of it in `out`: all unless spilled
        bool damaged = false;
        while (true) {
            if (Stopped()) {
                return false;
            }
            // One byte past the room tells a member that is too large; one past the size
            // it states, whether more follows.
            std::uint64_t limit = room + 1;
            if (stated != ObjectStream::UnknownSize && length <= stated) {
                limit = stated + 1;
            }
            std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(Piece, limit - length));
            if (held < out.size()) {
                want = std::min(want, out.size() - held); // fill what there is first
            }
            if (out.size() < held + want) {
                std::size_t grown =
                    std::max(held + want, static_cast<std::size_t>(std::min<std::uint64_t>(
                                              std::uint64_t{out.size()} * 2, room + 1)));
                if (held + want <= out.capacity()) {
                    grown = std::min(grown, out.capacity()); // within the room reserved
                }
                if (spillable) {
                    grown = std::min(grown, std::max(held + want, spillAfter + Piece));
                }
                out.resize(grown);
            }
            std::size_t got = stream.Read(out.data() + held, want);
            if (got == SIZE_MAX) {
                damaged = true;
                break;
            }
            if (got == 0) {
                break;
            }
            got = std::min(got, want);
            length += got;
            held += got;
            std::uint64_t consumed = stream.Consumed();
            if (length > room || (length > Limits().ratioFloor && consumed != 0 &&
                                  length / consumed > Limits().maxRatio)) {
                Skip(Skipped::Limit);
                return !Stopped();
            }
            if (spillable && !spill.IsOpen() && held > spillAfter) {
                spillable = spill.Open();
            }
            if (spill.IsOpen()) {
                if (spill.Append(out.data(), held)) {
                    held = 0;
                } else {
                    spillable = false; // a full disk: the rest is held in memory
                    if (!Unspill(spill, out, held)) {
                        Skip(Skipped::Limit); // neither written nor read back
                        return !Stopped();
                    }
                }
            }
        }
        if (damaged) {
            Skip(Skipped::Damaged); // what was read before the damage is examined
            if (length == 0) {
                return !Stopped();
            }
        }
        // One that ends within the size held whole after all (it stated no size, or more
        // than it holds) is held whole as any member of its size.
        if (spill.IsOpen() && length <= HeldWholeSize && !Unspill(spill, out, held)) {
            Skip(Skipped::Limit);
            return !Stopped();
        }
        if (spill.IsOpen()) {
            // Examined from its file on the scanning thread, the reader waiting.
            int outcome = 0; // 1: the walk goes on, 0: it ends, -1: read back and held whole
            const std::function<bool()> examine = [&] {
                outcome = ExamineSpilled(name, spill, out, held, length);
                return outcome != 0;
            };
            if (pipeline_ == nullptr) {
                examine();
            } else {
                pipeline_->Call(examine);
            }
            if (outcome >= 0) {
                return outcome == 1;
            }
        }
        // A member far shorter than it said gives back the rest of its buffer: the members
        // nested in it get buffers of their own, so at no depth is more held than read.
        if (out.capacity() > Piece && out.capacity() / 2 > held) {
            std::vector<std::uint8_t> fitted(out.begin(),
                                             out.begin() + static_cast<std::ptrdiff_t>(held));
            out.swap(fitted);
        }
        return Hand(name, out.data(), held, &out);
    }

private:
    // On the scanning thread: something passed over, an entry that is a threat, a member
    // examined, a spilled member examined from its file (see Member above).
    void Passed() { ++scanner_.budget_.skipped; }
    bool Threat(const std::wstring& object, const char* threat) {
        scanner_.notify_(object, VerdictThreat, threat);
        finding_.verdict = VerdictInnerThreat;
        finding_.name = threat;
        return false;
    }
    bool Examine(const std::wstring& object, const std::uint8_t* data, std::size_t size) {
        return Examined(object, scanner_.ScanObject(data, size, object, depth_ + 1, true));
    }
    int ExamineSpilled(const std::wstring& name, SpilledMember& spill,
                       std::vector<std::uint8_t>& out, std::size_t& held, std::uint64_t length) {
        std::wstring object = name_ + L"/" + (name.empty() ? UnpackedName(name_) : name);
        if (scanner_.budget_.membersLeft == 0 || length > Room()) {
            Passed();
            return scanner_.PollStop() ? 0 : 1;
        }
        Finding inner;
        switch (scanner_.ScanSpilled(spill, object, depth_ + 1, out, inner)) {
        case SpillScan::Examined:
            --scanner_.budget_.membersLeft;
            scanner_.budget_.bytesLeft -= length;
            spill.Close();
            return Examined(object, inner) ? 1 : 0;
        case SpillScan::Failed:
            Passed();
            return scanner_.PollStop() ? 0 : 1;
        case SpillScan::HeldWhole:
            if (!Unspill(spill, out, held)) {
                Passed();
                return scanner_.PollStop() ? 0 : 1;
            }
            break;
        }
        return -1;
    }

    // Tells what an inner object was found to be; false when the walk is to end.
    bool Examined(const std::wstring& object, const Finding& inner) {
        scanner_.notify_(object, inner.verdict, inner.name);
        if (inner.verdict == VerdictThreat || inner.verdict == VerdictInnerThreat) {
            finding_.verdict = VerdictInnerThreat;
            finding_.name = inner.name;
            return false;
        }
        return !scanner_.PollStop();
    }

    // The spilled bytes read back ahead of the `held` ones of `out`; false when that failed.
    static bool Unspill(SpilledMember& spill, std::vector<std::uint8_t>& out, std::size_t& held) {
        const std::size_t spilled = static_cast<std::size_t>(spill.Size());
        if (out.size() < spilled + held) {
            out.resize(spilled + held);
        }
        std::memmove(out.data() + spilled, out.data(), held);
        if (spilled != 0 && Quorin::ReadAt(spill.Handle(), 0, out.data(), spilled) != spilled) {
            return false;
        }
        held += spilled;
        spill.Close();
        return true;
    }

    ObjectScanner& scanner_;
    const std::wstring& name_;
    int depth_;
    Finding& finding_;
    DepthBuffers& buffers_;
    ContainerSignatures::Walk signatures_;
    MemberPipeline* pipeline_ = nullptr;
};

Finding ObjectScanner::ScanContainer(const ContainerFormat& format, ArchiveBytes& bytes,
                                     const std::wstring& name) {
    Finding finding;
    ScanMembers(format, bytes, name, 0, finding);
    return finding;
}

void ObjectScanner::ScanMembers(const ContainerFormat& format, ArchiveBytes& bytes,
                                const std::wstring& name, int depth, Finding& finding) {
    if (buffers_.size() <= static_cast<std::size_t>(depth)) {
        buffers_.resize(depth + 1);
    }
    // The walk below may reallocate buffers_ through nested calls: move the buffers out.
    DepthBuffers buffers = std::move(buffers_[depth]);
    MemberWalk walk(*this, name, depth, finding, buffers, bytes.Size(),
                    &format == &ZipByEndRecords());
    if (!WalkOnReader(format, bytes, walk) && format.walk(bytes, walk) == ArchiveWalk::Ended) {
        PollStop();
    }
    buffers_[depth] = std::move(buffers);
}

bool ObjectScanner::WalkOnReader(const ContainerFormat& format, ArchiveBytes& bytes,
                                 MemberWalk& walk) {
    // Measured to pay where matching costs more than reading: many signatures, and
    // members that come as streams (their buffers handed over, never copied).
    if (members_ == nullptr || bytes.Size() < PipelinedSize ||
        (!members_->Always() &&
         (!format.streamsMembers || bases_.Bodies().size() < PipelinedSignatures))) {
        return false;
    }
    MemberPipeline pipeline;
    walk.Pipe(&pipeline);
    if (!pipeline.Start(members_->Readers(), [&] { format.walk(bytes, walk); })) {
        walk.Pipe(nullptr);
        return false;
    }
    pipeline.Run([&](MemberPipeline::Event& event) { return walk.Take(event); },
                 [&](std::deque<MemberPipeline::Event>& events) { ExamineAhead(events); });
    walk.Pipe(nullptr);
    // The reader looks at the stop flag without telling the scan: a stop it saw is the
    // scan's too, however the walk ended.
    PollStop();
    return true;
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

    // The PE headers, from the object's start.
    std::optional<PeImage> pe;
    if (bases_.HasPeSignatures()) {
        auto got = fill(0, std::min(PeHeaderBytes, size));
        if (!got) {
            return finding;
        }
        pe = ReadPeImage(window.data(), *got, size);
    }
    // The file's types by its first bytes. Its normalised forms are not made: signatures
    // for web pages and text do not apply to a file this large.
    FileTypes types;
    if (bases_.NeedsTypes()) {
        auto got = fill(0, std::min(MagicWindow, size));
        if (!got) {
            return finding;
        }
        types = bases_.TypesOf(window.data(), *got);
    }
    const PeImage* image = pe && bases_.AdmitsProgram(types) ? &*pe : nullptr;
    kind_ = ObjectKind{types, image != nullptr, MatchForm::Raw};
    ownSize_ = size;

    // First pass: digests, and the first anchor of every signature that has one here.
    const DigestKinds allowList = bases_.AllowListDigests(size);
    const DigestKinds needed{bases_.NeedsMd5(size) || allowList.md5,
                             bases_.NeedsSha1(size) || allowList.sha1,
                             bases_.NeedsSha256(size) || allowList.sha256};
    DigestStream digests(digester_, needed);
    decided_.NextObject();
    const StreamReach reach = ReachOf(bodies);
    // Unless digests decide first, or a signature may match far before its first anchor,
    // the first pass goes only as far ahead of the second as the second needs: a detection
    // ends the reading too. Otherwise it runs to the end first, and the second pass
    // decides the same way.
    const bool ahead = !needed.Any() && reach.late != BodySignature::Unreachable;
    const bool inParallel =
        parallel_ != nullptr && parallel_->Pool().Size() > 1 && size > StreamWindow;
    std::vector<std::uint8_t> firstWindow; // the first pass's own, when the passes take turns
    FirstPass first(*this, read, size, digests, ahead ? firstWindow : window,
                    inParallel ? parallel_ : nullptr);
    std::vector<std::uint32_t> found;
    auto failed = [&] {
        readFailed = first.ReadFailed();
        return finding;
    };
    if (!ahead && !first.SearchTo(SIZE_MAX, found)) {
        return failed();
    }
    if (needed.Any()) {
        const ObjectDigests digest = digests.Finish();
        if (bases_.Allowed(size, digest)) {
            return finding;
        }
        const char* hashed = nullptr;
        if (digest.md5 && bases_.NeedsMd5(size)) {
            hashed = bases_.FindMd5(size, *digest.md5);
        }
        if (hashed == nullptr && digest.sha1 && bases_.NeedsSha1(size)) {
            hashed = bases_.FindSha1(size, *digest.sha1);
        }
        if (hashed == nullptr && digest.sha256 && bases_.NeedsSha256(size)) {
            hashed = bases_.FindSha256(size, *digest.sha256);
        }
        if (hashed != nullptr) {
            finding.verdict = VerdictThreat;
            finding.name = hashed;
            return finding;
        }
    }
    if (image != nullptr && bases_.HasSectionHashes()) {
        const char* hashed = StreamedSectionHash(*image, fill, window);
        if (readFailed) {
            return finding;
        }
        if (hashed != nullptr) {
            finding.verdict = VerdictThreat;
            finding.name = hashed;
            return finding;
        }
    }

    // Second pass: every candidate decided by its pass forward, all of them side by side.
    // A candidate whose reach around its anchor is short is decided from its anchor
    // hits, found again as the windows go by (a stretch of starts at a time, as in an
    // object held whole); any other has one pass from its first hit to the end.
    // Of two candidates matching in the same stretch, the one the first pass found first
    // names the detection (the positional ones after all others).
    enum : std::uint8_t { Unseen, Anchored, Passed };
    std::vector<std::uint8_t> role(bodies.size(), Unseen);
    std::vector<std::uint32_t> parts;           // sub-signatures of logical signatures
    std::vector<std::uint32_t> positionalParts; // of them, the positional ones
    std::size_t searched = SIZE_MAX;            // anchors are searched again from here
    const std::size_t back = reach.anchored + AnchorOverlap;
    const std::size_t longest = reach.longest;
    std::size_t searchBase = 0; // where the window of the search lies in the object
    std::size_t windowValid = 0;
    rank_.resize(bodies.size());
    subMatches_.clear();
    passes_.Clear();
    // Parts that cannot apply here (PE-only ones outside a PE file) are never decided. (A
    // whole-word part's pass tells whether its bytes occur at all.)
    auto admit = [&](std::uint32_t id, std::uint32_t rank, std::size_t hit) {
        const BodyEntry& entry = bodies[id];
        if (!kind_.Admits(entry.target)) {
            return;
        }
        const BodySignature& signature = entry.signature;
        const std::size_t left = signature.LeftReach();
        rank_[id] = rank;
        if (entry.logical != BodyEntry::NoLogical) {
            (signature.IsPositional() ? positionalParts : parts).push_back(id);
        }
        if (IsAnchoredInStream(entry)) {
            role[id] = Anchored;
            decided_.slots[id].upTo = 0;
            searched = std::min(searched, hit);
            return;
        }
        role[id] = Passed;
        std::size_t firstStart = left == BodySignature::Unreachable || signature.IsPositional()
                                     ? 0
                                     : hit - std::min(hit, left);
        passes_.Add(signature, size, firstStart, SIZE_MAX, image, id, rank);
    };
    std::uint32_t ranked = 0;
    auto admitFound = [&] {
        for (std::uint32_t id : found) {
            admit(id, ranked++, decided_.slots[id].upTo);
        }
        found.clear();
    };
    // With the first pass ahead: searched on until no signature it has not found yet can
    // have a match starting at or before `upTo`, nor move where the second pass starts.
    const std::size_t margin = ahead ? std::max(reach.late, back) + 1 : 0;
    auto beyond = [&](std::size_t upTo) {
        return upTo > SIZE_MAX - margin ? SIZE_MAX : upTo + margin;
    };
    auto knowUpTo = [&](std::size_t upTo) {
        if (!first.SearchTo(beyond(upTo), found)) {
            return false;
        }
        admitFound();
        return true;
    };
    admitFound();
    std::uint32_t positionalRank = 0x80000000u;
    for (std::uint32_t id : bases_.Positional()) {
        admit(id, positionalRank++, 0);
    }
    auto onRehit = [&](std::uint32_t id, std::size_t start) {
        // Only the anchored candidates, with upTo set by Claim; start is relative to the
        // window below, which holds every byte of the anchor's segment.
        const DecidedTable::Slot& slot = decided_.slots[id];
        if (slot.generation != decided_.generation || role[id] != Anchored ||
            start + searchBase < slot.upTo ||
            bodies[id].signature.AnchorSegmentMisses(window.data(), windowValid, start)) {
            return true;
        }
        std::size_t firstStart = 0;
        std::size_t lastStart = 0;
        if (Claim(id, start + searchBase, false, firstStart, lastStart)) {
            passes_.Add(bodies[id].signature, size, firstStart, lastStart, image, id, rank_[id]);
        }
        return true;
    };
    // A part of a logical signature is counted once in an object this large; any other
    // match ends the work.
    auto onFound = [&](std::uint32_t id) {
        const BodyEntry& owner = bodies[id];
        if (owner.logical == BodyEntry::NoLogical) {
            return false;
        }
        subMatches_.emplace_back((std::uint64_t{owner.logical} << 8) | owner.subSignature, 1);
        return true;
    };
    std::uint32_t state = 0;
    while (true) {
        // Where the passes go on. With the first pass ahead, it is searched on a step at a
        // time until what it has not found yet starts farther on.
        std::size_t from = SIZE_MAX;
        while (true) {
            from = passes_.Next();
            if (searched < size) {
                // An anchor may start a little before its key, which is searched from here.
                from = std::min(from, searched - std::min(searched, back));
            }
            if (first.Done() || first.Known() >= beyond(from)) {
                break;
            }
            if (!knowUpTo(std::min(from, first.Known()))) {
                return failed();
            }
        }
        if (from == SIZE_MAX || from >= size) {
            parts.insert(parts.end(), positionalParts.begin(), positionalParts.end());
            DecideStreamedLogicals(read, size, image, parts, window, readFailed, finding);
            if (!readFailed && !stopped_) {
                MatchStreamedForms(read, size, image, window, readFailed, finding);
            }
            return finding;
        }
        const std::size_t extra = std::max(longest, AnchorOverlap);
        auto got = fill(from, std::min(StreamWindow + extra, size - from));
        if (!got) {
            return finding;
        }
        const bool lastWindow = from + *got >= size;
        // Anchors are searched up to here: past it an anchor's segment may lie beyond.
        const std::size_t searchEnd = lastWindow ? size : from + *got - extra;
        searchBase = from;
        windowValid = *got;
        // The window a stretch at a time: anchors searched, then every pass moved along
        // side by side; the first match in the object ends the work.
        std::size_t block = FirstDecideBlock;
        for (std::size_t done = 0; done < *got; block = std::min(DecideBlock, 2 * block)) {
            done = std::min(*got, done + block);
            if (PollStop()) {
                return finding;
            }
            // Starts below done - longest have all their segments' bytes here (all of
            // them in the last window).
            const std::size_t length = std::min(*got, done + longest);
            if (!knowUpTo(from + length)) {
                return failed();
            }
            if (searched < size && searched < from + done) {
                const std::size_t begin = searched - from;
                const std::size_t end = std::min(searchEnd, from + done) - from;
                // In pieces, each after a look at the stop flag: anchors that hit at
                // every byte make even a few kilobytes cost.
                for (std::size_t piece = begin; piece < end; piece += StopPollPiece) {
                    const std::size_t pieceEnd = std::min(end, piece + StopPollPiece);
                    if (PollStop()) {
                        return finding;
                    }
                    if (!index.Empty()) {
                        index.Run(window.data(), *got, piece, pieceEnd, onRehit);
                    }
                    if (!matcher.Empty()) {
                        matcher.Run(window.data(), piece, pieceEnd, state, onRehit);
                    }
                    searched = from + pieceEnd;
                }
            }
            bool ended = false;
            std::uint32_t id =
                passes_.Feed(window.data(), from, length, matchBudget_, ended, onFound);
            if (ended) {
                limitReached_ = limitReached_ || matchBudget_.Exhausted();
                PollStop();
                return finding;
            }
            if (id != PassSet::None) {
                finding.verdict = VerdictThreat;
                finding.body = &bodies[id];
                finding.name = bodies[id].name.c_str();
                return finding;
            }
            if (done + longest >= *got) {
                break;
            }
        }
    }
}

template <typename Fill>
const char* ObjectScanner::StreamedSectionHash(const PeImage& pe, Fill& fill,
                                               std::vector<std::uint8_t>& window) {
    for (const PeSection& section : pe.sections) {
        if (section.rawSize == 0 || section.rawSize > MaxStreamedSection ||
            !bases_.NeedsSectionHash(section.rawSize) || PollStop()) {
            continue;
        }
        auto got = fill(section.rawOffset, section.rawSize);
        if (!got) {
            return nullptr;
        }
        const char* name =
            bases_.FindSection(section.rawSize, digester_, window.data(), *got, stop_);
        if (name != nullptr) {
            return name;
        }
    }
    return nullptr;
}

MatchRanges ObjectScanner::CurableMatches(const std::uint8_t* data, std::size_t size,
                                          bool& complete) {
    MatchRanges all;
    MatchRanges one;
    complete = true;
    const std::vector<BodyEntry>& bodies = bases_.Bodies();
    matchBudget_.Grant(size);
    std::optional<PeImage> pe;
    if (bases_.HasPeSignatures()) {
        pe = ReadPeImage(data, size);
    }
    const PeImage* image = pe ? &*pe : nullptr;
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
            !add(bodies[id].signature.Find(data, size, 0, SIZE_MAX, &one, matchBudget_, image))) {
            return all;
        }
    }
    decided_.NextObject();
    ForEachAnchorHit(data, size, [&](std::uint32_t id, std::size_t start) {
        one.clear();
        return !bodies[id].curable || bodies[id].signature.AnchorSegmentMisses(data, size, start) ||
               add(Decide(id, data, size, start, &one, image));
    });
    complete = complete && !PollStop();
    return all;
}

} // namespace Quorin
