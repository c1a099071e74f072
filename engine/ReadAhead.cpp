#include "ReadAhead.h"

#include "ExtendedPath.h"
#include "FileAccess.h"
#include "ThreadStack.h"

#include <algorithm>

namespace Quorin {

namespace {

// Reads this large see a cancel within about a millisecond.
constexpr DWORD ReadPiece = 1u << 20;
// A file written less than this long before its read began is not read ahead: a second
// write within the same tick of the file system's clock would leave its time as it was,
// and the bytes read could not be told from the file's new ones.
constexpr std::uint64_t SettledAge = 2 * 10'000'000ull; // FILETIME units of 100 ns

// The lock held for a scope, let go and taken again within it where a read runs. The
// system's own lock and condition variable: with the threads library's, the hand-over
// of each file measured about 1.7 times as slow under Wine.
class Locked {
public:
    explicit Locked(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    ~Locked() {
        if (held_) {
            ReleaseSRWLockExclusive(&lock_);
        }
    }
    void unlock() {
        ReleaseSRWLockExclusive(&lock_);
        held_ = false;
    }
    void lock() {
        AcquireSRWLockExclusive(&lock_);
        held_ = true;
    }

private:
    SRWLOCK& lock_;
    bool held_ = true;
};

std::uint64_t Ticks(const FILETIME& time) {
    return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

} // namespace

ReadAhead::~ReadAhead() {
    {
        Locked lock(lock_);
        quit_ = true;
        cancelled_ = true;
    }
    WakeAllConditionVariable(&changed_);
    if (thread_ != nullptr) {
        // Bounded: a thread held up by the process ending around it is left to the system.
        WaitForSingleObject(thread_, 2000);
        CloseHandle(thread_);
    }
}

bool ReadAhead::Start(const std::wstring& path) {
    Locked lock(lock_);
    ready_ = false;
    cancelled_ = reading_;
    queued_ = path;
    if (path.empty()) {
        return true;
    }
    if (thread_ == nullptr) {
        thread_ = CreateThread(nullptr, 64u << 10, &ThreadMain, this,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (thread_ == nullptr) {
            queued_.clear();
            return false;
        }
    }
    WakeAllConditionVariable(&changed_);
    return true;
}

void ReadAhead::Cancel() {
    Locked lock(lock_);
    queued_.clear();
    ready_ = false;
    cancelled_ = reading_;
    // A scan waiting for a read that had not begun waits no longer.
    WakeAllConditionVariable(&changed_);
}

bool ReadAhead::Take(const std::wstring& path, std::vector<std::uint8_t>& out) {
    Locked lock(lock_);
    if (queued_ == path || (reading_ && readPath_ == path)) {
        // Ends with the read, or within a piece of a cancel.
        while (reading_ || !queued_.empty()) {
            SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
        }
    }
    const bool held = ready_ && readPath_ == path;
    ready_ = false;
    if (!held) {
        // Another file comes than was said: its read is of no use.
        queued_.clear();
        cancelled_ = reading_;
        return false;
    }
    const std::uint64_t size = size_;
    const FILETIME written = written_;
    lock.unlock();
    WIN32_FILE_ATTRIBUTE_DATA now{};
    if (!GetFileAttributesExW(Tavrix::ExtendedPath(path).c_str(), GetFileExInfoStandard, &now) ||
        ((std::uint64_t{now.nFileSizeHigh} << 32) | now.nFileSizeLow) != size ||
        Ticks(now.ftLastWriteTime) != Ticks(written)) {
        return false;
    }
    lock.lock();
    if (reading_ || !queued_.empty()) {
        return false; // started again meanwhile (by the same caller: not expected)
    }
    out.swap(bytes_);
    if (bytes_.capacity() > MaxSize) {
        std::vector<std::uint8_t>().swap(bytes_);
    }
    ++hits_;
    return true;
}

bool ReadAhead::Settled() {
    Locked lock(lock_);
    return !reading_ && queued_.empty();
}

DWORD WINAPI ReadAhead::ThreadMain(LPVOID self) noexcept {
    Tavrix::ReleaseUnusedStack();
    try {
        static_cast<ReadAhead*>(self)->Run();
    } catch (...) {
        // A failure of the lock itself: the scans read their files themselves.
    }
    return 0;
}

void ReadAhead::Run() {
    Locked lock(lock_);
    for (;;) {
        while (!quit_ && queued_.empty()) {
            SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
        }
        if (quit_) {
            return;
        }
        readPath_ = std::move(queued_);
        queued_.clear();
        reading_ = true;
        ready_ = false;
        cancelled_ = false;
        lock.unlock();
        bool kept = false;
        try {
            kept = Read(readPath_);
        } catch (...) {
            // Out of memory: the scan reads the file itself.
        }
        lock.lock();
        reading_ = false;
        ready_ = kept && !cancelled_ && queued_.empty();
        if (!ready_) {
            bytes_.clear();
        }
        WakeAllConditionVariable(&changed_);
    }
}

bool ReadAhead::Read(const std::wstring& path) {
    FILETIME started{};
    GetSystemTimeAsFileTime(&started);
    Tavrix::unique_hfile file = OpenToScan(path);
    // Not GetFileInformationByHandle: the volume serial it tells costs a query of the
    // mount manager under Wine, longer than reading a small file.
    FILE_BASIC_INFO basic{};
    LARGE_INTEGER length{};
    if (!file || GetFileType(file.get()) != FILE_TYPE_DISK ||
        !GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic) ||
        (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !GetFileSizeEx(file.get(), &length)) {
        return false;
    }
    const auto size = static_cast<std::uint64_t>(length.QuadPart);
    const FILETIME written{static_cast<DWORD>(basic.LastWriteTime.QuadPart),
                           static_cast<DWORD>(basic.LastWriteTime.QuadPart >> 32)};
    if (size > MaxSize || Ticks(written) + SettledAge > Ticks(started)) {
        return false;
    }
    bytes_.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < bytes_.size()) {
        if (cancelled_.load(std::memory_order_relaxed)) {
            return false;
        }
        const DWORD piece =
            static_cast<DWORD>(std::min<std::size_t>(ReadPiece, bytes_.size() - done));
        DWORD read = 0;
        if (!ReadFile(file.get(), bytes_.data() + done, piece, &read, nullptr) || read == 0) {
            return false; // a failure, or the file shrank since its size was read
        }
        done += read;
    }
    size_ = size;
    written_ = written;
    return true;
}

} // namespace Quorin
