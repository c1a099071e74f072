#include "AvQuarantineManager.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

constexpr std::int32_t kScannerTag = 100;
constexpr auto kLoadedPoll = std::chrono::milliseconds(10);

} // namespace

AvQuarantineManager::~AvQuarantineManager() {
    std::lock_guard<std::mutex> lock(StoreMutex);
    Store.reset();
}

AvQuarantineManager& AvQuarantineManager::Instance() {
    static AvQuarantineManager manager;
    return manager;
}

void AvQuarantineManager::Init() noexcept {
    AvQuarantineManager& self = Instance();
    std::shared_ptr<Quarantine::CQuarantine> store;
    try {
        std::lock_guard<std::mutex> lock(self.StoreMutex);
        if (self.Store) {
            return;
        }
        self.Loaded = false;
        const Quarantine::DriveTypeQuery query = self.DriveTypes.load();
        store = std::make_shared<Quarantine::CQuarantine>(query ? query : ::GetDriveTypeW);
        store->LoadingStarted.connect([&self] { self.OnLoadingStarted(); });
        store->LoadingFinished.connect([&self] { self.OnLoadingFinished(); });
        store->EntryAdded.connect([&self](int identifier, const Quarantine::Entry& entry) {
            self.OnEntryAdded(identifier, entry);
        });
        store->EntryRemoved.connect([&self](int identifier) { self.OnEntryRemoved(identifier); });
        // A pass that ended before the handlers were connected is not announced again.
        if (store->IsIdle()) {
            self.Loaded = true;
        }
        self.Store = store;
    } catch (...) {
        store.reset();
    }
    if (!store) {
        try {
            self.Ready(false);
        } catch (...) {
            // A failing handler is its own affair.
        }
        return;
    }
    while (!self.Loaded) {
        std::this_thread::sleep_for(kLoadedPoll);
    }
    try {
        self.Ready(true);
    } catch (...) {
        // A failing handler is its own affair.
    }
}

bool AvQuarantineManager::Add(const AvCore::Threat& threat, std::string* error) noexcept {
    try {
        const auto store = GetStore();
        if (!store) {
            if (error) {
                *error = "the quarantine is not available";
            }
            return false;
        }
        return store->Add(threat, kScannerTag) > 0;
    } catch (const std::exception& failure) {
        try {
            if (error) {
                *error = failure.what();
            }
        } catch (...) {
            // No room for the text: the failure itself is still reported.
        }
    } catch (...) {
    }
    return false;
}

void AvQuarantineManager::GetEntries(QuarantineEntryList& out) {
    const auto store = GetStore();
    if (!store) {
        return;
    }
    std::map<int, Quarantine::Entry> entries;
    store->GetEntries(entries);
    for (auto& [identifier, entry] : entries) {
        out.emplace_back(identifier, std::move(entry));
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return a.second.CreationTime < b.second.CreationTime;
    });
}

bool AvQuarantineManager::Restore(int identifier, std::string* error) {
    const auto store = GetStore();
    if (!store) {
        return false;
    }
    Quarantine::Entry entry;
    if (!store->GetEntry(identifier, entry)) {
        return false;
    }
    try {
        store->Restore(identifier, entry.OriginalPath, true);
    } catch (const std::exception& failure) {
        // The store's own family, and whatever else failed on the way (memory, paths).
        if (error) {
            *error = failure.what();
        }
        return false;
    }
    return true;
}

std::shared_ptr<Quarantine::CQuarantine> AvQuarantineManager::GetStore() {
    AvQuarantineManager& self = Instance();
    std::lock_guard<std::mutex> lock(self.StoreMutex);
    return self.Store;
}

void AvQuarantineManager::Release() noexcept {
    AvQuarantineManager& self = Instance();
    std::shared_ptr<Quarantine::CQuarantine> store;
    {
        std::lock_guard<std::mutex> lock(self.StoreMutex);
        store = std::move(self.Store);
    }
    self.Loaded = false;
}

void AvQuarantineManager::SetDriveTypeQuery(Quarantine::DriveTypeQuery query) noexcept {
    Instance().DriveTypes = query;
}

void AvQuarantineManager::OnLoadingStarted() {
    Loaded = false;
}

void AvQuarantineManager::OnLoadingFinished() {
    Loaded = true;
}

void AvQuarantineManager::OnEntryAdded(int, const Quarantine::Entry&) {}

void AvQuarantineManager::OnEntryRemoved(int) {}
