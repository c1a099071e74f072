// What the store offers: adding, listing, restoring and deleting entries.
#include "Quarantine.h"

#include "ContainerReader.h"
#include "ContainerWriter.h"
#include "Log.h"

#include <filesystem>

namespace Quarantine {
namespace {

// Creates the folder chain above destinationPath when it is missing.
void EnsureParentFolder(const std::wstring& destinationPath) {
    namespace fs = std::filesystem;
    try {
        const fs::path parent = fs::path(destinationPath).parent_path();
        if (parent.empty()) {
            return;
        }
        std::error_code error;
        const bool exists = fs::exists(parent, error);
        if (!error && !exists) {
            fs::create_directories(parent, error);
        }
        if (!error) {
            return;
        }
    } catch (const std::exception&) {
        // Reported below like every other failure of this step.
    }
    throw QuarantineException("Failed to create destination folder");
}

// A new name in the folder of destinationPath, for the file a restore writes first.
std::wstring TemporaryBeside(const std::wstring& destinationPath) {
    const auto separator = destinationPath.find_last_of(L"\\/");
    const std::wstring folder =
        separator == std::wstring::npos ? std::wstring() : destinationPath.substr(0, separator + 1);
    return folder + L"~" + CQuarantine::CreateGuidString() + L".tmp";
}

void RemoveFile(const std::wstring& path) noexcept {
    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(path.c_str());
}

// Puts the complete file at temporary in the place of destinationPath, whatever is there.
// A read-only destination would refuse to be replaced; it gets its attributes back if the
// replacement fails.
void ReplaceWith(const std::wstring& temporary, const std::wstring& destinationPath) {
    const DWORD previous = ::GetFileAttributesW(destinationPath.c_str());
    const bool readOnly = previous != INVALID_FILE_ATTRIBUTES &&
                          !(previous & FILE_ATTRIBUTE_DIRECTORY) &&
                          (previous & FILE_ATTRIBUTE_READONLY);
    if (readOnly) {
        ::SetFileAttributesW(destinationPath.c_str(), previous & ~FILE_ATTRIBUTE_READONLY);
    }
    if (!::MoveFileExW(temporary.c_str(), destinationPath.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = ::GetLastError();
        if (readOnly) {
            ::SetFileAttributesW(destinationPath.c_str(), previous);
        }
        throw IOError("MoveFileExW failed", code);
    }
}

} // namespace

int CQuarantine::Add(const AvCore::Threat& threat, std::int32_t tag) {
    Tavrix::LogDebug(L"[Add]");
    const wchar_t letter = SelectDisk(threat.path);
    const std::wstring guid = CreateGuidString();
    const std::wstring folder = std::wstring(1, letter) + L":\\TVR.QUAR\\";
    EnsureQuarantineFolder(folder);
    const std::wstring finalPath = folder + guid + L".tqr";
    const std::wstring partialPath = folder + guid + L".!tqr";

    Entry entry;
    entry.ThreatName = threat.name;
    entry.ObjectType = threat.type;
    entry.Curable = threat.curable;
    entry.VerdictOne = threat.verdictOne;
    entry.ContainerPath = finalPath;
    entry.Tag = tag;
    try {
        CContainerWriter writer(partialPath, threat.name, tag);
        const ContainerObject& object =
            writer.AddFile(threat.path, threat.type, threat.curable, threat.verdictOne);
        entry.OriginalPath = object.OriginalPath;
        entry.CreationTime = writer.GetCreationTime();
        // A container gets its final name only once all of it is on the disk.
        writer.Flush();
    } catch (...) {
        ::DeleteFileW(partialPath.c_str());
        throw;
    }
    if (!::MoveFileW(partialPath.c_str(), finalPath.c_str())) {
        const DWORD code = ::GetLastError();
        ::DeleteFileW(partialPath.c_str());
        throw IOError("MoveFileW failed", code);
    }
    return RegisterEntry(entry);
}

int CQuarantine::RegisterEntry(const Entry& entry) {
    int identifier = 0;
    {
        std::lock_guard<std::mutex> lock(Mutex);
        identifier = ++LastId;
        Entries.emplace(identifier, entry);
    }
    EntryAdded(identifier, entry);
    return identifier;
}

void CQuarantine::GetEntries(std::map<int, Entry>& out) const {
    std::lock_guard<std::mutex> lock(Mutex);
    out = Entries;
}

bool CQuarantine::GetEntry(int identifier, Entry& out) const {
    std::lock_guard<std::mutex> lock(Mutex);
    const auto found = Entries.find(identifier);
    if (found == Entries.end()) {
        return false;
    }
    out = found->second;
    return true;
}

void CQuarantine::Restore(int identifier, const std::wstring& destinationPath, bool overwrite) {
    Tavrix::LogDebug(L"[Restore] : id=" + std::to_wstring(identifier));
    std::wstring containerPath;
    {
        std::lock_guard<std::mutex> lock(Mutex);
        const auto found = Entries.find(identifier);
        if (found != Entries.end()) {
            containerPath = found->second.ContainerPath;
        }
    }
    if (containerPath.empty()) {
        throw InvalidIdentifier(identifier);
    }
    CContainerReader reader(containerPath);
    const ContainerObject* object = reader.GetObject(0);
    if (object == nullptr) {
        throw QuarantineException("Container has no objects to restore");
    }
    if (object->ObjectType != AvCore::ObjectType::File) {
        throw QuarantineException("Cannot restore object of this type");
    }
    EnsureParentFolder(destinationPath);
    if (!overwrite) {
        reader.Extract(0, destinationPath, false);
        return;
    }
    // The existing file is replaced only by a complete copy with its times and
    // attributes: a full disk or any other failure leaves it as it was.
    const std::wstring temporary = TemporaryBeside(destinationPath);
    try {
        reader.Extract(0, temporary, false);
        ReplaceWith(temporary, destinationPath);
    } catch (...) {
        RemoveFile(temporary);
        throw;
    }
}

void CQuarantine::Delete(int identifier) {
    Tavrix::LogDebug(L"[Delete] : id=" + std::to_wstring(identifier));
    std::wstring containerPath;
    {
        std::lock_guard<std::mutex> lock(Mutex);
        const auto found = Entries.find(identifier);
        if (found == Entries.end()) {
            return;
        }
        containerPath = std::move(found->second.ContainerPath);
        Entries.erase(found);
    }
    ::SetFileAttributesW(containerPath.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(containerPath.c_str());
    EntryRemoved(identifier);
}

} // namespace Quarantine
