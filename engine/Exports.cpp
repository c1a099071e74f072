// The exports. Each one catches everything: no exception may leave the library.
#include "bases/BaseLoader.h"
#include "CoreApi.h"
#include "InstanceTable.h"
#include "Log.h"

#include <algorithm>
#include <atomic>
#include <string>

using Quorin::InstanceTable;

namespace {

std::atomic<CoreLogRoutine> logRoutine{nullptr};

// The library's log lines, handed to the caller's routine.
void ToLogRoutine(Tavrix::LogLevel level, const wchar_t* message) {
    if (const CoreLogRoutine routine = logRoutine.load()) {
        routine(level == Tavrix::LogLevel::Warn ? 1 : 0, message);
    }
}

} // namespace

extern "C" std::int32_t WINAPI CoreSetLog(CoreLogRoutine routine) noexcept {
    logRoutine.store(routine);
    Tavrix::SetLogSink(routine != nullptr ? &ToLogRoutine : nullptr);
    return 1;
}

extern "C" std::int32_t WINAPI CoreInit(CoreInitParams* params) noexcept {
    try {
        if (params == nullptr) {
            return 0;
        }
        const wchar_t* folder = params->basesFolder;
        bool baseInstance = folder != nullptr && *folder != L'\0';
        std::shared_ptr<const Quorin::Bases> bases =
            baseInstance ? Quorin::LoadBases(folder) : InstanceTable::Get().SharedBases();
        if (!bases) {
            return 0;
        }
        std::int32_t number =
            InstanceTable::Get().Create(bases, params->onEngineObject, baseInstance);
        if (number != 0 && params->versionAndCount != nullptr) {
            // With packed databases, the version shown is the newest of theirs.
            std::uint32_t databases = bases->NewestDatabaseVersion();
            params->versionAndCount[0] = databases != 0 ? databases : Quorin::EngineVersion;
            params->versionAndCount[1] = bases->RecordCount();
        }
        return number;
    } catch (...) {
        return 0;
    }
}

extern "C" std::int32_t WINAPI CoreFree(std::int32_t instance) noexcept {
    try {
        return InstanceTable::Get().Free(instance) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

extern "C" std::int32_t WINAPI CoreOptions(std::int32_t instance, std::int32_t query,
                                           std::uint32_t* value) noexcept {
    try {
        auto found = InstanceTable::Get().Find(instance);
        if (!found || value == nullptr) {
            return 0;
        }
        const Quorin::Bases& bases = found->GetBases();
        const auto& databases = bases.Databases();
        std::int32_t index = query & (CoreMaxDatabases - 1);
        if ((query & ~(CoreMaxDatabases - 1)) == CoreQueryDatabaseVersion ||
            (query & ~(CoreMaxDatabases - 1)) == CoreQueryDatabaseName) {
            if (static_cast<std::size_t>(index) >= databases.size()) {
                return 0;
            }
            const Quorin::DatabaseInfo& info = databases[index];
            if ((query & ~(CoreMaxDatabases - 1)) == CoreQueryDatabaseVersion) {
                *value = info.version;
            } else {
                char* name = reinterpret_cast<char*>(value);
                std::size_t n = std::min(info.name.size(), CoreDatabaseNameSize - 1);
                std::copy(info.name.begin(), info.name.begin() + n, name);
                name[n] = '\0';
            }
            return 1;
        }
        switch (query) {
        case CoreQuerySkippedMembers:
            *value = bases.SkippedMembers();
            return 1;
        case CoreQueryRefusedDatabases:
            *value = bases.RefusedDatabases();
            return 1;
        case CoreQueryDatabaseCount:
            *value = static_cast<std::uint32_t>(databases.size());
            return 1;
        case CoreQueryLevel:
            *value = Quorin::EngineLevel;
            return 1;
        case CoreQueryRecordCount:
            *value = found->GetBases().RecordCount();
            return 1;
        case CoreQuerySkippedLines:
            *value = found->GetBases().SkippedLines();
            return 1;
        case CoreQueryReadAheadHits:
            *value = found->ReadAheadHits();
            return 1;
        case CoreQueryVersion:
            *value = Quorin::EngineVersion;
            return 1;
        default:
            return 0;
        }
    } catch (...) {
        return 0;
    }
}

extern "C" std::int32_t WINAPI CoreFScan(std::int32_t instance, CoreScanParams* params) noexcept {
    try {
        auto found = InstanceTable::Get().Find(instance);
        if (!found || params == nullptr) {
            return Quorin::VerdictUnreadable;
        }
        return found->ScanFile(*params);
    } catch (...) {
        return Quorin::VerdictUnreadable;
    }
}

extern "C" std::int32_t WINAPI CoreNextFile(std::int32_t instance, const wchar_t* path) noexcept {
    try {
        auto found = InstanceTable::Get().Find(instance);
        if (!found) {
            return 0;
        }
        found->SetNextFile(path != nullptr ? path : L"");
        return 1;
    } catch (...) {
        return 0;
    }
}

extern "C" std::int32_t WINAPI CoreMScan(std::int32_t instance, const void* data,
                                         std::uint32_t size, char* threatName) noexcept {
    try {
        auto found = InstanceTable::Get().Find(instance);
        if (!found || (data == nullptr && size != 0)) {
            return Quorin::VerdictUnreadable;
        }
        return found->ScanMemory(static_cast<const std::uint8_t*>(data), size, threatName);
    } catch (...) {
        return Quorin::VerdictUnreadable;
    }
}

extern "C" std::int32_t WINAPI CoreRScan(std::int32_t) noexcept {
    return 0;
}

extern "C" std::int32_t WINAPI CoreStopScan(std::int32_t instance) noexcept {
    try {
        auto found = InstanceTable::Get().Find(instance);
        if (!found) {
            return 0;
        }
        found->Stop();
        return 1;
    } catch (...) {
        return 0;
    }
}
