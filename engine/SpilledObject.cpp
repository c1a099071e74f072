// A member spilled to a temporary file, examined as a large file is: its own bytes in
// windows, a container inside walked from the file.

#include "CoreApi.h"
#include "FileAccess.h"
#include "ObjectScanner.h"
#include "SpilledMember.h"
#include "formats/Containers.h"
#include "formats/FileType.h"
#include "formats/ZipArchive.h"

#include <algorithm>

namespace Quorin {

ObjectScanner::SpillScan ObjectScanner::ScanSpilled(const SpilledMember& spill,
                                                    const std::wstring& name, int depth,
                                                    std::vector<std::uint8_t>& window,
                                                    Finding& finding) {
    const HANDLE file = spill.Handle();
    const std::size_t size = static_cast<std::size_t>(spill.Size());
    // What examining it in memory would look at beyond its bytes in windows: an allow-list
    // entry, a program (and what follows its sections), web pages and text in their
    // normalised forms, a container whose reader needs it whole. Those are held whole.
    if (bases_.AllowListDigests(size).Any()) {
        return SpillScan::HeldWhole;
    }
    window.resize(std::min(size, HtmlWindow));
    if (Quorin::ReadAt(file, 0, window.data(), window.size()) != window.size()) {
        return SpillScan::Failed;
    }
    if (window.size() >= 2 && window[0] == 'M' && window[1] == 'Z') {
        return SpillScan::HeldWhole;
    }
    const std::uint32_t targets = bases_.TypedTargets();
    if (targets != 0) {
        const FileTypes types = bases_.TypesOf(window.data(), window.size());
        for (FileType type : {FileType::Html, FileType::Text}) {
            if (types.Has(type) && ((targets >> static_cast<unsigned>(type)) & 1u)) {
                return SpillScan::HeldWhole;
            }
        }
    }
    const ContainerFormat* format = FindContainer(window.data(), window.size());
    if (format == nullptr) {
        const std::size_t tail = std::min(size, ZipTailSize);
        window.resize(tail);
        if (Quorin::ReadAt(file, size - tail, window.data(), tail) != tail) {
            return SpillScan::Failed;
        }
        format = ZipByEndRecords().recognise(window.data(), tail) ? &ZipByEndRecords() : nullptr;
    }
    if (format != nullptr && !format->readsFromFile) {
        return SpillScan::HeldWhole;
    }

    bool failed = false;
    finding =
        ScanStream([file](std::uint64_t offset, std::uint8_t* out,
                          std::size_t count) { return Quorin::ReadAt(file, offset, out, count); },
                   size, window, failed);
    if (failed) {
        return SpillScan::Failed;
    }
    if (format == nullptr || finding.verdict != VerdictClean || PollStop()) {
        return SpillScan::Examined;
    }
    if (depth >= limits_.maxDepth) {
        limitReached_ = true; // nested too deep: passed over, and said so
        return SpillScan::Examined;
    }
    FileBytes bytes(file, size);
    ScanMembers(*format, bytes, name, depth, finding);
    return SpillScan::Examined;
}

} // namespace Quorin
