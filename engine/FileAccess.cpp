#include "FileAccess.h"

#include "ExtendedPath.h"

#include <algorithm>

namespace Quorin {

namespace {

// Reads this large see a stop within a few milliseconds.
constexpr std::size_t ReadPiece = 4u << 20;

} // namespace

Tavrix::unique_hfile OpenToScan(const std::wstring& path) {
    return Tavrix::unique_hfile(
        ::CreateFileW(Tavrix::ExtendedPath(path).c_str(), GENERIC_READ,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

ReadStatus ReadWholeFile(HANDLE file, std::uint64_t maxSize, const std::atomic<bool>& stop,
                         std::vector<std::uint8_t>& buffer, std::uint64_t knownSize, bool rewind) {
    LARGE_INTEGER size{};
    size.QuadPart = static_cast<LONGLONG>(knownSize);
    if (knownSize == UnknownFileSize && !::GetFileSizeEx(file, &size)) {
        return ReadStatus::Failed;
    }
    if (static_cast<std::uint64_t>(size.QuadPart) > maxSize) {
        return ReadStatus::TooLarge;
    }
    std::size_t expected = static_cast<std::size_t>(size.QuadPart);
    LARGE_INTEGER start{};
    if (rewind && !::SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) {
        return ReadStatus::Failed;
    }
    buffer.resize(expected);
    std::size_t done = 0;
    while (done < expected) {
        if (stop.load(std::memory_order_relaxed)) {
            return ReadStatus::Stopped;
        }
        DWORD piece = static_cast<DWORD>(std::min(ReadPiece, expected - done));
        DWORD read = 0;
        if (!::ReadFile(file, buffer.data() + done, piece, &read, nullptr)) {
            return ReadStatus::Failed;
        }
        if (read == 0) {
            break; // the file shrank since its size was read
        }
        done += read;
    }
    buffer.resize(done);
    return ReadStatus::Ok;
}

std::size_t ReadAt(HANDLE file, std::uint64_t offset, std::uint8_t* out, std::size_t size) {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) {
        return SIZE_MAX;
    }
    std::size_t done = 0;
    while (done < size) {
        DWORD piece = static_cast<DWORD>(std::min(ReadPiece, size - done));
        DWORD read = 0;
        if (!::ReadFile(file, out + done, piece, &read, nullptr)) {
            return SIZE_MAX;
        }
        if (read == 0) {
            break;
        }
        done += read;
    }
    return done;
}

const std::uint8_t* FileBytes::At(std::uint64_t offset, std::size_t count) {
    if (offset > size_ || size_ - offset < count) {
        return nullptr;
    }
    if (offset >= cacheStart_ && offset - cacheStart_ <= cached_ &&
        cached_ - (offset - cacheStart_) >= count) {
        return cache_.data() + (offset - cacheStart_);
    }
    // Small requests (headers, one after the other) read ahead a little.
    constexpr std::size_t ReadAhead = 64u << 10;
    std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(std::max(count, ReadAhead), size_ - offset));
    if (cache_.size() < want) {
        cache_.resize(want);
    }
    std::size_t got = ReadAt(file_, offset, cache_.data(), want);
    if (got == SIZE_MAX || got < count) {
        cached_ = 0;
        return nullptr;
    }
    cacheStart_ = offset;
    cached_ = got;
    return cache_.data();
}

bool WriteRanges(HANDLE file, const std::vector<std::uint8_t>& buffer, const MatchRanges& ranges) {
    for (const auto& [first, last] : ranges) {
        LARGE_INTEGER at{};
        at.QuadPart = static_cast<LONGLONG>(first);
        DWORD length = static_cast<DWORD>(last - first);
        DWORD written = 0;
        if (!::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) ||
            !::WriteFile(file, buffer.data() + first, length, &written, nullptr) ||
            written != length) {
            return false;
        }
    }
    return ::FlushFileBuffers(file) != FALSE;
}

WritableAttributes::WritableAttributes(const std::wstring& path)
    : path_(Tavrix::ExtendedPath(path)), original_(::GetFileAttributesW(path_.c_str())) {
    if (original_ != INVALID_FILE_ATTRIBUTES && (original_ & FILE_ATTRIBUTE_READONLY)) {
        DWORD writable = original_ & ~DWORD{FILE_ATTRIBUTE_READONLY};
        changed_ = ::SetFileAttributesW(path_.c_str(),
                                        writable == 0 ? FILE_ATTRIBUTE_NORMAL : writable) != FALSE;
    }
}

WritableAttributes::~WritableAttributes() {
    if (!changed_) {
        return;
    }
    // Only read-only was cleared; what the system changed since (the archive bit a
    // write sets) stays.
    DWORD now = ::GetFileAttributesW(path_.c_str());
    ::SetFileAttributesW(path_.c_str(),
                         now == INVALID_FILE_ATTRIBUTES
                             ? original_
                             : (now & ~DWORD{FILE_ATTRIBUTE_NORMAL}) | FILE_ATTRIBUTE_READONLY);
}

} // namespace Quorin
