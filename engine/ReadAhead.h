// Reading ahead between files: while one file is matched, the file the caller says comes
// next is read on a thread of the instance's own, so that the next scan finds its bytes
// in memory. The bytes go only to a scan of the same path whose file still has the size
// and last write time it had when it was read; any other scan reads its file afresh, so
// no verdict ever comes from stale bytes. Only files up to MaxSize are read ahead, whole;
// the file is opened as a scan opens it (every share mode) and closed once read. The
// instance asks for it only while it matches a file large enough to hide the read.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace Quorin {

class ReadAhead {
public:
    // Larger files are read by their own scan (windows of a large one overlap already).
    static constexpr std::uint64_t MaxSize = 4u << 20;
    // The next file is read only while a file of at least this size is matched (about
    // 0.6 ms at the corpus's matching speed, longer than a file takes to be opened and
    // read under Wine). A smaller one is matched before another thread has opened and
    // read the next, and the scan would wait for it.
    static constexpr std::uint64_t MinMatched = 256u << 10;

    ReadAhead() = default;
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    // Cancels a read still running and ends the thread (waiting a moment for it).
    ~ReadAhead();

    // Starts reading `path` (nothing for an empty one), in place of whatever was read or
    // is being read ahead. The thread starts with the first call; false when it cannot.
    bool Start(const std::wstring& path);
    // Ends a read still running within one piece and forgets what was read. Any thread.
    void Cancel();
    // When `path` was read ahead (a read of it still running is waited for) and its file
    // still has the size and write time it had then: true, and `out` holds its bytes.
    // Otherwise false and `out` is unchanged. What was read ahead is forgotten either way.
    bool Take(const std::wstring& path, std::vector<std::uint8_t>& out);
    // Nothing is queued or being read: for callers that wait for the thread to settle.
    bool Settled();
    // Scans that took their bytes from here.
    std::uint32_t Hits() const { return hits_; }

private:
    static DWORD WINAPI ThreadMain(LPVOID self) noexcept;
    void Run();
    // Reads `path` whole into bytes_; false when its bytes are not to be kept.
    bool Read(const std::wstring& path);

    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE changed_ = CONDITION_VARIABLE_INIT;
    HANDLE thread_ = nullptr;
    bool quit_ = false;
    std::wstring queued_;                // the next file to read; empty for none
    bool reading_ = false;               // the thread reads readPath_ into bytes_
    bool ready_ = false;                 // bytes_ hold readPath_ as it was
    std::atomic<bool> cancelled_{false}; // the running read is to end
    std::wstring readPath_;
    // The thread's own while reading_; the callers' otherwise.
    std::vector<std::uint8_t> bytes_;
    std::uint64_t size_ = 0;
    FILETIME written_{};
    std::atomic<std::uint32_t> hits_{0};
};

} // namespace Quorin
