// File access of a scan: the whole file read once in large reads, or a piece at a time, the matched
// ranges of a cure written back, and the attributes a cure must clear and put back.
#pragma once

#include "formats/Archive.h"
#include "match/BodySignature.h"

#include "Handles.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace Quorin {

enum class ReadStatus { Ok, Failed, TooLarge, Stopped };

// Opens a file to be read by a scan: every share mode, so that nobody who writes, renames
// or deletes it meanwhile is refused, and read from start to end.
Tavrix::unique_hfile OpenToScan(const std::wstring& path);

constexpr std::uint64_t UnknownFileSize = UINT64_MAX;

// Reads the file behind `file` into `buffer` (resized to what was read): from where its
// position is, or from its start with `rewind`. `knownSize` spares asking for the size.
ReadStatus ReadWholeFile(HANDLE file, std::uint64_t maxSize, const std::atomic<bool>& stop,
                         std::vector<std::uint8_t>& buffer,
                         std::uint64_t knownSize = UnknownFileSize, bool rewind = false);

// Up to `size` bytes at `offset`: the count read (less only at the end of the file), or
// SIZE_MAX when a read failed.
std::size_t ReadAt(HANDLE file, std::uint64_t offset, std::uint8_t* out, std::size_t size);

// A file's bytes for an archive walk: what is asked for is read, and kept until the
// next request that it does not cover.
class FileBytes final : public ArchiveBytes {
public:
    FileBytes(HANDLE file, std::uint64_t size) : file_(file), size_(size) {}
    std::uint64_t Size() const override { return size_; }
    const std::uint8_t* At(std::uint64_t offset, std::size_t count) override;

private:
    HANDLE file_;
    std::uint64_t size_;
    std::vector<std::uint8_t> cache_;
    std::uint64_t cacheStart_ = 0;
    std::size_t cached_ = 0;
};

// Writes buffer's bytes of every range back to the file; true when all were written.
bool WriteRanges(HANDLE file, const std::vector<std::uint8_t>& buffer, const MatchRanges& ranges);

// Clears the read-only attribute of a file for the time it lives and sets it again
// afterwards; hidden, system and the others are never touched.
class WritableAttributes {
public:
    explicit WritableAttributes(const std::wstring& path);
    WritableAttributes(const WritableAttributes&) = delete;
    WritableAttributes& operator=(const WritableAttributes&) = delete;
    ~WritableAttributes();

private:
    std::wstring path_;
    DWORD original_ = INVALID_FILE_ATTRIBUTES;
    bool changed_ = false;
};

} // namespace Quorin
