#include "Instance.h"

#include "ExtendedPath.h"
#include "FileAccess.h"
#include "Handles.h"
#include "common/ByteReader.h"
#include "formats/Containers.h"
#include "formats/ZipArchive.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Quorin {

namespace {

// Files up to this size are read whole and examined in memory, containers walked.
constexpr std::uint64_t WholeFileSize = 8u << 20;
// A container up to this size is read whole for its inner objects; a larger one has its
// own bytes examined in windows, its inner objects not (the verdict says so), unless its
// reader walks it from the file as it goes (ZIP, of any size). Cures read the file whole,
// up to the same size.
constexpr std::uint64_t MaxArchiveSize = 100u << 20;
// Larger files are not scanned (the verdict says so): positions inside a file are 32 bits.
constexpr std::uint64_t MaxFileSize = 3ull << 30;
// The first bytes of a large file that tell its container format (an ISO 9660 image tells
// itself at 0x8001).
constexpr std::size_t HeadSize = 0x8006;
// A buffer grown beyond this by one large file is given back after its scan.
constexpr std::size_t KeptBufferSize = 32u << 20;

// The container a large program carries after its last section (an installer's data, a
// self-extractor's archive), told by the first bytes there; null when none. `overlay`
// receives where it starts.
const ContainerFormat* ContainerBehindProgram(HANDLE file, const std::uint8_t* head,
                                              std::size_t headSize, std::uint64_t size,
                                              std::uint64_t& overlay) {
    overlay = PeOverlayStart(head, headSize, size);
    std::uint8_t first[4096];
    std::size_t got = overlay != 0 ? ReadAt(file, overlay, first, sizeof first) : SIZE_MAX;
    const ContainerFormat* format = got != SIZE_MAX ? FindContainer(first, got) : nullptr;
    const std::uint64_t strings =
        format == nullptr ? PeSymbolStringsAt(head, headSize, size, overlay) : 0;
    std::uint8_t length[4];
    if (strings != 0 && ReadAt(file, strings, length, sizeof length) == sizeof length) {
        overlay = PastSymbolStrings(strings, ReadLe32(length), size);
        got = overlay != 0 ? ReadAt(file, overlay, first, sizeof first) : SIZE_MAX;
        format = got != SIZE_MAX ? FindContainer(first, got) : nullptr;
    }
    return format;
}

// The bytes of a file from an offset on: a container behind a program, walked from the file.
class BytesFrom final : public ArchiveBytes {
public:
    BytesFrom(ArchiveBytes& bytes, std::uint64_t start) : bytes_(bytes), start_(start) {}
    std::uint64_t Size() const override { return bytes_.Size() - start_; }
    const std::uint8_t* At(std::uint64_t offset, std::size_t count) override {
        return offset <= Size() ? bytes_.At(start_ + offset, count) : nullptr;
    }

private:
    ArchiveBytes& bytes_;
    std::uint64_t start_;
};

void CopyName(char* out, const char* name) {
    if (out == nullptr) {
        return;
    }
    std::size_t n = name ? std::min(std::strlen(name), ThreatNameSize - 1) : 0;
    std::memcpy(out, name ? name : "", n);
    out[n] = '\0';
}

bool AnyNonZero(const std::vector<std::uint8_t>& data, const MatchRanges& ranges) {
    return std::any_of(ranges.begin(), ranges.end(), [&](const auto& range) {
        return std::any_of(data.begin() + range.first, data.begin() + range.second,
                           [](std::uint8_t b) { return b != 0; });
    });
}

std::int32_t Unreadable(CoreScanResult& result, char* threatName) {
    result.statusFlags |= CoreStatusReadError;
    CopyName(threatName, nullptr);
    return VerdictUnreadable;
}

} // namespace

Instance::Instance(std::int32_t number, std::shared_ptr<const Bases> bases,
                   OnEngineObjectRoutine onEngineObject)
    : number_(number), bases_(std::move(bases)), onEngineObject_(onEngineObject) {}

StreamAnchors* Instance::Workers() {
    if (!workersTried_) {
        workersTried_ = true;
        // One per processor, no more than a batch of the first pass has parts.
        const unsigned size =
            std::min<unsigned>(WorkerPool::DefaultSize(), StreamAnchors::MaxWindows + 2);
        if (size > 1) {
            pool_ = std::make_unique<WorkerPool>(size);
            streamAnchors_ = std::make_unique<StreamAnchors>(*pool_);
        }
    }
    return streamAnchors_.get();
}

ObjectScanner Instance::MakeScanner() {
    return ObjectScanner(
        *bases_, digester_, stop_, limits_, decided_,
        [this](const std::wstring& object, std::int32_t verdict, const char* threat) {
            if (onEngineObject_ != nullptr) {
                onEngineObject_(number_, object.c_str(), static_cast<std::uint32_t>(verdict),
                                threat ? threat : "");
            }
        });
}

std::int32_t Instance::Conclude(const ObjectScanner& scanner, const Finding& finding,
                                CoreScanResult& result, char* threatName) const {
    result.objectsExamined = scanner.ObjectsExamined();
    result.statusFlags |= (scanner.Stopped() ? CoreStatusStopped : 0u) |
                          (scanner.LimitReached() ? CoreStatusLimit : 0u);
    CopyName(threatName, finding.name);
    if (finding.verdict == VerdictThreat || finding.verdict == VerdictInnerThreat) {
        return finding.verdict;
    }
    return scanner.Stopped() || scanner.LimitReached() ? VerdictIncomplete : VerdictClean;
}

std::int32_t Instance::ScanFile(const CoreScanParams& params) {
    stop_.store(false);
    CoreScanResult scratch{};
    CoreScanResult& result = params.result ? *params.result : scratch;
    result.objectsExamined = 0;
    result.statusFlags = 0;
    result.curable = 0;
    result.actionDone = 0;
    if (params.path == nullptr) {
        return Unreadable(result, params.threatName);
    }
    std::wstring path = params.path;
    const std::wstring next = std::exchange(nextFile_, std::wstring());
    std::int32_t verdict = 0;
    if (params.mode == CoreModeCure) {
        readAhead_.Cancel();
        verdict = Cure(path, result, params.threatName);
    } else {
        verdict = Detect(path, next, result, params.threatName);
    }
    if (buffer_.capacity() > KeptBufferSize) {
        std::vector<std::uint8_t>().swap(buffer_);
    }
    return verdict;
}

std::int32_t Instance::Detect(const std::wstring& path, const std::wstring& next,
                              CoreScanResult& result, char* threatName) {
    if (readAhead_.Take(path, buffer_)) {
        StartNext(next, buffer_.size());
        return DetectWhole(path, result, threatName);
    }
    Tavrix::unique_hfile file = OpenToScan(path);
    LARGE_INTEGER fileSize{};
    if (!file || !::GetFileSizeEx(file.get(), &fileSize)) {
        return Unreadable(result, threatName);
    }
    const std::uint64_t size = static_cast<std::uint64_t>(fileSize.QuadPart);
    if (size > MaxFileSize) {
        result.statusFlags |= CoreStatusLimit;
        CopyName(threatName, nullptr);
        return VerdictIncomplete;
    }
    bool whole = size <= WholeFileSize;
    const ContainerFormat* container = nullptr;
    std::uint64_t overlay = 0; // where a container behind a program starts
    if (!whole) {
        // Is it a container? Its start, or the end records of a ZIP archive behind a program.
        std::uint8_t head[HeadSize] = {};
        std::size_t headSize = ReadAt(file.get(), 0, head, sizeof head);
        std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(size, ZipTailSize));
        buffer_.resize(tail);
        std::size_t tailSize = ReadAt(file.get(), size - tail, buffer_.data(), tail);
        if (headSize == SIZE_MAX || tailSize == SIZE_MAX) {
            return Unreadable(result, threatName);
        }
        container = FindContainer(head, headSize);
        if (container == nullptr) {
            container = ContainerBehindProgram(file.get(), head, headSize, size, overlay);
            if (ZipByEndRecords().recognise(buffer_.data(), tailSize) &&
                (container == nullptr || !OutranksZipEndRecords(*container))) {
                container = &ZipByEndRecords();
                overlay = 0;
            }
        }
        // A container its reader cannot walk from the file is one object in memory.
        whole = container != nullptr && !container->readsFromFile && size <= MaxArchiveSize;
    }
    ObjectScanner scanner = MakeScanner();
    scanner.UseMembers(&members_);
    Finding finding;
    if (whole) {
        // Only a file larger than WholeFileSize had its ends looked at already.
        switch (
            ReadWholeFile(file.get(), MaxArchiveSize, stop_, buffer_, size, size > WholeFileSize)) {
        case ReadStatus::Ok:
            break;
        case ReadStatus::Failed:
        case ReadStatus::TooLarge:
            return Unreadable(result, threatName);
        case ReadStatus::Stopped:
            result.statusFlags |= CoreStatusStopped;
            CopyName(threatName, nullptr);
            return VerdictIncomplete;
        }
        file.reset();
        StartNext(next, size);
        if (size <= WholeFileSize) {
            return DetectWhole(path, result, threatName);
        }
        finding = scanner.Scan(buffer_.data(), buffer_.size(), path, true);
        result.curable = finding.verdict == VerdictThreat && finding.body &&
                         finding.body->curable && AnyNonZero(buffer_, finding.ranges);
    } else {
        StartNext(next, size);
        bool failed = false;
        HANDLE handle = file.get();
        scanner.UseWorkers(Workers());
        finding = scanner.ScanStream(
            [handle](std::uint64_t offset, std::uint8_t* out, std::size_t count) {
                return ReadAt(handle, offset, out, count);
            },
            static_cast<std::size_t>(size), buffer_, failed);
        if (failed) {
            return Unreadable(result, threatName);
        }
        if (container != nullptr && container->readsFromFile && finding.verdict == VerdictClean &&
            !scanner.Stopped()) {
            FileBytes bytes(handle, size);
            BytesFrom behind(bytes, overlay);
            finding = scanner.ScanContainer(*container, behind, path);
        } else if (container != nullptr && finding.verdict == VerdictClean) {
            result.statusFlags |= CoreStatusLimit; // its inner objects were not examined
        }
        // Not held whole, the matched bytes are not looked at: a cure of a file this size
        // is not done (and says so) when they are zero already.
        result.curable = finding.verdict == VerdictThreat && finding.body &&
                         finding.body->curable && size <= MaxArchiveSize;
    }
    std::int32_t verdict = Conclude(scanner, finding, result, threatName);
    if (verdict == VerdictClean && (result.statusFlags & CoreStatusLimit)) {
        verdict = VerdictIncomplete;
    }
    return verdict;
}

std::int32_t Instance::DetectWhole(const std::wstring& path, CoreScanResult& result,
                                   char* threatName) {
    ObjectScanner scanner = MakeScanner();
    scanner.UseMembers(&members_);
    const Finding finding = scanner.Scan(buffer_.data(), buffer_.size(), path, true);
    result.curable = finding.verdict == VerdictThreat && finding.body && finding.body->curable &&
                     AnyNonZero(buffer_, finding.ranges);
    return Conclude(scanner, finding, result, threatName);
}

std::int32_t Instance::Cure(const std::wstring& path, CoreScanResult& result, char* threatName) {
    WritableAttributes attributes(path);
    // Nobody else writes while the matched bytes are overwritten.
    Tavrix::unique_hfile file(::CreateFileW(Tavrix::ExtendedPath(path).c_str(),
                                            GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return Unreadable(result, threatName);
    }
    if (ReadWholeFile(file.get(), MaxArchiveSize, stop_, buffer_) != ReadStatus::Ok) {
        return Unreadable(result, threatName);
    }
    ObjectScanner scanner = MakeScanner();
    Finding finding = scanner.Scan(buffer_.data(), buffer_.size(), path, false);
    if (finding.verdict != VerdictThreat || !finding.body || !finding.body->curable) {
        return Conclude(scanner, finding, result, threatName);
    }
    bool complete = true;
    MatchRanges ranges = scanner.CurableMatches(buffer_.data(), buffer_.size(), complete);
    if (!complete || !AnyNonZero(buffer_, ranges)) {
        // Not every match is known: a partial cure would leave the file infected.
        return Conclude(scanner, finding, result, threatName);
    }
    for (const auto& [first, last] : ranges) {
        std::fill(buffer_.begin() + first, buffer_.begin() + last, std::uint8_t{0});
    }
    if (!WriteRanges(file.get(), buffer_, ranges)) {
        result.statusFlags |= CoreStatusWriteError;
        return Conclude(scanner, finding, result, threatName);
    }
    result.actionDone = CoreModeCure;
    ObjectScanner rescan = MakeScanner();
    Finding after = rescan.Scan(buffer_.data(), buffer_.size(), path, false);
    return Conclude(rescan, after, result, threatName);
}

std::int32_t Instance::ScanMemory(const std::uint8_t* data, std::size_t size, char* threatName) {
    stop_.store(false);
    ObjectScanner scanner = MakeScanner();
    Finding finding = scanner.Scan(data, size, L"memory", true);
    CoreScanResult result{};
    return Conclude(scanner, finding, result, threatName);
}

} // namespace Quorin
