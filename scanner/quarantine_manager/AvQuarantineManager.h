// The scanner's single owner of the quarantine store. One object of static lifetime;
// the operations are static and work on it. Windows connect to its Ready signal:
//   AvQuarantineManager::Instance().Ready.connect(handler);   // handler(bool available)
#pragma once

#include "Quarantine.h"
#include "Threat.h"

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

using QuarantineEntryList = std::vector<std::pair<int, Quarantine::Entry>>;

class AvQuarantineManager {
public:
    // Raised once by Init: false when the store could not be created, true when its
    // first loading pass has ended.
    boost::signals2::signal<void(bool available)> Ready;

    virtual ~AvQuarantineManager();
    AvQuarantineManager(const AvQuarantineManager&) = delete;
    AvQuarantineManager& operator=(const AvQuarantineManager&) = delete;

    static AvQuarantineManager& Instance();

    // Creates the store once and blocks until its loading pass has ended, then raises
    // Ready. Returns at once when the store exists.
    static void Init() noexcept;
    // Quarantines the threat's file with tag 100; true on success. Never raises. On
    // failure `error` (when given) receives the store's text.
    static bool Add(const AvCore::Threat& threat, std::string* error = nullptr) noexcept;
    // Appends every entry to out and sorts out by CreationTime, oldest first (stable).
    static void GetEntries(QuarantineEntryList& out);
    // Restores the entry's file to its OriginalPath, replacing a file there. The entry
    // stays in the store. On failure `error` (when given) receives the store's text.
    static bool Restore(int identifier, std::string* error = nullptr);
    static std::shared_ptr<Quarantine::CQuarantine> GetStore();

    // Releases the store (stopping its loaders once no one else holds it); a later Init
    // creates a new one.
    static void Release() noexcept;
    // Chooses the drive type query of the next store Init creates; null restores
    // GetDriveTypeW. For tests: the machine's fixed drives cannot be taken away.
    static void SetDriveTypeQuery(Quarantine::DriveTypeQuery query) noexcept;

private:
    AvQuarantineManager() = default;

    void OnLoadingStarted();
    void OnLoadingFinished();
    void OnEntryAdded(int identifier, const Quarantine::Entry& entry);
    void OnEntryRemoved(int identifier);

    std::atomic<bool> Loaded{false};
    std::shared_ptr<Quarantine::CQuarantine> Store;
    mutable std::mutex StoreMutex; // guards Store
    std::atomic<Quarantine::DriveTypeQuery> DriveTypes{nullptr};
};
