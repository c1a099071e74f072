// What the store offers: adding, listing, restoring and deleting entries.
#include "Quarantine.h"

#include "ContainerReader.h"
#include "ContainerWriter.h"
#include "ExtendedPath.h"
#include "Log.h"
#include "RestorePlace.h"

namespace Quarantine {
namespace {

// The length of the root of an extended path with its separator: "\\?\X:\" or
// "\\?\UNC\server\share\"; 0 for any other form.
std::size_t RootLength(const std::wstring& path) noexcept {
    constexpr std::wstring_view unc = L"\\\\?\\UNC\\";
    if (path.size() >= 7 && path.compare(0, 4, L"\\\\?\\") == 0 && path[5] == L':' &&
        path[6] == L'\\') {
        return 7;
    }
    if (path.compare(0, unc.size(), unc) != 0) {
        return 0;
    }
    const std::size_t server = path.find(L'\\', unc.size());
    const std::size_t share = server == std::wstring::npos ? server : path.find(L'\\', server + 1);
    return share == std::wstring::npos ? 0 : share + 1;
}

// Creates the folder (in its extended form) and the missing ones above it; true when it
// exists afterwards. A drive root or a share is never created.
bool MakeFolderChain(const std::wstring& folder) {
    if (::GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES) {
        return true;
    }
    const std::size_t root = RootLength(folder);
    if (root == 0 || root >= folder.size()) {
        return false;
    }
    for (std::size_t end = folder.find(L'\\', root);; end = folder.find(L'\\', end + 1)) {
        const std::wstring step = folder.substr(0, end);
        if (!::CreateDirectoryW(step.c_str(), nullptr) &&
            ::GetLastError() != ERROR_ALREADY_EXISTS) {
            return false;
        }
        if (end == std::wstring::npos) {
            return true;
        }
    }
}

// Creates the folder chain above destinationPath when it is missing.
void EnsureParentFolder(const std::wstring& destinationPath) {
    const auto separator = destinationPath.find_last_of(L"\\/");
    if (separator == std::wstring::npos) {
        return;
    }
    std::wstring parent = Tavrix::ExtendedPath(destinationPath.substr(0, separator + 1));
    while (parent.size() > 1 && parent.back() == L'\\' && parent[parent.size() - 2] != L':') {
        parent.pop_back();
    }
    if (!MakeFolderChain(parent)) {
        throw QuarantineException("Failed to create destination folder");
    }
}

// A new name in the folder of destinationPath, for the file a restore writes first.
std::wstring TemporaryBeside(const std::wstring& destinationPath) {
    const auto separator = destinationPath.find_last_of(L"\\/");
    const std::wstring folder =
        separator == std::wstring::npos ? std::wstring() : destinationPath.substr(0, separator + 1);
    return folder + L"~" + CQuarantine::CreateGuidString() + L".tmp";
}

// path in its extended form.
void RemoveFile(const std::wstring& path) noexcept {
    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(path.c_str());
}

// Puts the complete file at temporary in the place of destinationPath, whatever is there.
// A read-only destination would refuse to be replaced; it gets its attributes back if the
// replacement fails.
void ReplaceWith(const std::wstring& temporary, const std::wstring& destination) {
    const std::wstring destinationPath = Tavrix::ExtendedPath(destination);
    const DWORD previous = ::GetFileAttributesW(destinationPath.c_str());
    const bool readOnly = previous != INVALID_FILE_ATTRIBUTES &&
                          !(previous & FILE_ATTRIBUTE_DIRECTORY) &&
                          (previous & FILE_ATTRIBUTE_READONLY);
    if (readOnly) {
        ::SetFileAttributesW(destinationPath.c_str(), previous & ~FILE_ATTRIBUTE_READONLY);
    }
    if (!::MoveFileExW(Tavrix::ExtendedPath(temporary).c_str(), destinationPath.c_str(),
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
        ::DeleteFileW(Tavrix::ExtendedPath(partialPath).c_str());
        throw;
    }
    const std::wstring partial = Tavrix::ExtendedPath(partialPath);
    if (!::MoveFileW(partial.c_str(), Tavrix::ExtendedPath(finalPath).c_str())) {
        const DWORD code = ::GetLastError();
        ::DeleteFileW(partial.c_str());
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
    if (!MayRestoreTo(containerPath, object->OriginalPath, destinationPath, DriveType)) {
        throw QuarantineException("Cannot restore a copy of this drive to that place");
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
        RemoveFile(Tavrix::ExtendedPath(temporary));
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
    RemoveFile(Tavrix::ExtendedPath(containerPath));
    EntryRemoved(identifier);
}

} // namespace Quarantine
