// The quarantine store: one hidden folder "TVR.QUAR" per drive holding one container
// per quarantined file. Construction attaches every fixed drive and every removable
// drive that is ready, and loads each one on a loader thread of its own; destruction
// stops and joins them.
#pragma once

#include "Entry.h"
#include "QuarantineErrors.h"
#include "Threat.h"

#include <windows.h>

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace Quarantine {

// Shape of GetDriveTypeW, so that a caller can choose which drives count as fixed.
using DriveTypeQuery = UINT(WINAPI*)(LPCWSTR rootPath);

class CQuarantine {
public:
    // Notifications are raised on the calling thread (loaded containers and the loading
    // pass: on a loader thread), never while the store's lock is held.
    boost::signals2::signal<void(int identifier, const Entry& entry)> EntryAdded;
    boost::signals2::signal<void(int identifier)> EntryRemoved;
    boost::signals2::signal<void()> LoadingStarted;
    boost::signals2::signal<void()> LoadingFinished;

    // Attaches every drive from c to z that driveType reports as DRIVE_FIXED, and every
    // DRIVE_REMOVABLE one that holds a medium. Sets the process's error mode so that a
    // drive without a medium fails at once instead of asking the user for a disk.
    explicit CQuarantine(DriveTypeQuery driveType = ::GetDriveTypeW);
    // Must not run on a loader thread.
    virtual ~CQuarantine();
    CQuarantine(const CQuarantine&) = delete;
    CQuarantine& operator=(const CQuarantine&) = delete;

    // Copies the threat's file into a new container on the drive SelectDisk chooses;
    // returns the new identifier (1 or more). A failed add leaves no container and
    // registers nothing.
    int Add(const AvCore::Threat& threat, std::int32_t tag);
    // Replaces out with a copy of every entry, in identifier order.
    void GetEntries(std::map<int, Entry>& out) const;
    bool GetEntry(int identifier, Entry& out) const;
    // Writes the entry's file to destinationPath; the entry stays registered. With
    // overwrite, the file is written beside the destination first and replaces it only
    // once complete, so a failure leaves an existing file as it was.
    void Restore(int identifier, const std::wstring& destinationPath, bool overwrite);
    // Removes the entry and its container; unknown identifiers are ignored.
    void Delete(int identifier);
    int RegisterEntry(const Entry& entry);

    void AttachDisk(wchar_t letter);
    // The drive whose quarantine folder receives a container for the file at path: the
    // file's own drive when that is fixed or removable (drives the store loads), else the
    // first attached fixed drive. Raises when there is none.
    wchar_t SelectDisk(const std::wstring& path) const;
    // True when no loader is running or about to start.
    bool IsIdle() const;
    // Whether the entry's container lies on a removable drive: a copy that may have been
    // written elsewhere, and that goes back onto that drive only.
    bool IsOnRemovableDrive(const Entry& entry) const;

    static void EnsureQuarantineFolder(const std::wstring& folderPath);
    static std::wstring CreateGuidString();

private:
    void RunLoader(std::stop_token stop, wchar_t letter) noexcept;
    void LoadDisk(const std::stop_token& stop, wchar_t letter);
    void LoadContainer(const std::wstring& path);
    void StopLoaders() noexcept;

    DriveTypeQuery DriveType;
    std::map<int, Entry> Entries;
    std::map<wchar_t, std::shared_ptr<std::jthread>> Disks;
    mutable std::mutex Mutex;
    int LastId = 0;
    int RunningLoaders = 0;
    bool Idle = true;
};

} // namespace Quarantine
