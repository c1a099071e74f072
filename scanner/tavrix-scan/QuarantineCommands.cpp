#include "QuarantineCommands.h"

#include "AvQuarantineManager.h"
#include "Console.h"
#include "ContainerReader.h"
#include "ExitStatus.h"
#include "ExtendedPath.h"
#include "FileActions.h"
#include "FullPath.h"
#include "PrintableText.h"

#include <windows.h>

#include <ctime>
#include <cwchar>
#include <iterator>
#include <optional>

namespace {

// The scanner's own entries carry this tag.
constexpr std::int32_t kScannerTag = 100;

// The GUID of a container: its file name without the extension.
std::wstring ContainerGuid(const std::wstring& containerPath) {
    const auto slash = containerPath.find_last_of(L"\\/");
    std::wstring name =
        slash == std::wstring::npos ? containerPath : containerPath.substr(slash + 1);
    const auto dot = name.rfind(L'.');
    if (dot != std::wstring::npos) {
        name.resize(dot);
    }
    return name;
}

// Local time as the file repository shows it; empty when it cannot be converted.
std::wstring FormatDate(std::int64_t seconds) {
    const __time64_t time = seconds;
    std::tm local{};
    if (_localtime64_s(&local, &time) != 0) {
        return {};
    }
    wchar_t text[128];
    const std::size_t length = std::wcsftime(text, std::size(text), L"%H:%M %d.%m.%Y", &local);
    return std::wstring(text, length);
}

bool OpenStore() {
    AvQuarantineManager::Init();
    if (!AvQuarantineManager::GetStore()) {
        Console::Error(L"the quarantine is not available");
        return false;
    }
    return true;
}

struct FoundEntry {
    int identifier;
    Quarantine::Entry entry;
};

// Why the container of guid, found in the quarantine folder of a drive, was not listed:
// the reader's error; empty when there is no such container or it reads well.
std::wstring RefusedContainer(const std::wstring& guid) {
    if (guid.empty() || guid.find_first_not_of(L"0123456789abcdefABCDEF-") != std::wstring::npos) {
        return {};
    }
    const DWORD drives = GetLogicalDrives();
    for (int drive = 2; drive < 26; ++drive) {
        const std::wstring path =
            std::wstring(1, static_cast<wchar_t>(L'A' + drive)) + L":\\TVR.QUAR\\" + guid + L".tqr";
        if (!(drives & (1u << drive)) ||
            GetFileAttributesW(Tavrix::ExtendedPath(path).c_str()) == INVALID_FILE_ATTRIBUTES) {
            continue;
        }
        try {
            const Quarantine::CContainerReader reader(path);
        } catch (const std::exception& error) {
            return L"the container " + path + L" is refused: " + FromAnsi(error.what());
        }
    }
    return {};
}

// Identifiers change from run to run; the container's GUID does not.
std::optional<FoundEntry> FindByGuid(const std::wstring& guid) {
    QuarantineEntryList entries;
    AvQuarantineManager::GetEntries(entries);
    for (auto& [identifier, entry] : entries) {
        const std::wstring own = ContainerGuid(entry.ContainerPath);
        if (CompareStringOrdinal(own.c_str(), static_cast<int>(own.size()), guid.c_str(),
                                 static_cast<int>(guid.size()), TRUE) == CSTR_EQUAL) {
            return FoundEntry{identifier, std::move(entry)};
        }
    }
    const std::wstring refused = RefusedContainer(guid);
    Console::Error(L"no quarantine entry with the GUID " + guid +
                   (refused.empty() ? L"" : L": " + refused));
    return std::nullopt;
}

// A folder as the restore action takes it: a full path without a trailing backslash.
std::wstring DestinationFolder(const std::wstring& folder) {
    std::wstring full = FullPath(folder);
    while (!full.empty() && (full.back() == L'\\' || full.back() == L'/')) {
        full.pop_back();
    }
    return full;
}

// Where the restore action puts a file in a folder: the folder, one backslash, and what
// follows the original path's last separator.
std::wstring PathInFolder(const std::wstring& folder, const std::wstring& originalPath) {
    const auto separator = originalPath.find_last_of(L"\\/");
    return folder + L"\\" +
           (separator == std::wstring::npos ? originalPath : originalPath.substr(separator + 1));
}

bool ContainerRemains(const Quarantine::Entry& entry) {
    return GetFileAttributesW(Tavrix::ExtendedPath(entry.ContainerPath).c_str()) !=
           INVALID_FILE_ATTRIBUTES;
}

} // namespace

int ListQuarantine(bool allEntries) {
    if (!OpenStore()) {
        return ExitStatus::Error;
    }
    QuarantineEntryList entries;
    AvQuarantineManager::GetEntries(entries);
    std::wstring text;
    for (const auto& [identifier, entry] : entries) {
        if (!allEntries && entry.Tag != kScannerTag) {
            continue;
        }
        text += Printable(ContainerGuid(entry.ContainerPath)) + L"\t" +
                FormatDate(entry.CreationTime) + L"\t" + Printable(entry.ThreatName) + L"\t" +
                Printable(entry.OriginalPath) + L"\n";
    }
    Console::Out().Write(text);
    return ExitStatus::Clean;
}

int RestoreQuarantined(const std::wstring& guid, const std::wstring& folder, bool overwrite) {
    if (!OpenStore()) {
        return ExitStatus::Error;
    }
    const auto found = FindByGuid(guid);
    if (!found) {
        return ExitStatus::Error;
    }
    std::wstring destination = found->entry.OriginalPath;
    bool restored = false;
    std::string reason;
    if (folder.empty()) {
        CFileRestoreAction action;
        restored = action.Execute(found->identifier);
        reason = action.GetError();
    } else {
        const std::wstring target = DestinationFolder(folder);
        destination = PathInFolder(target, found->entry.OriginalPath);
        // Into its own folder the file takes its place, as a restore in place does; any
        // other file of its name is someone else's.
        const bool replace = overwrite || SamePath(destination, found->entry.OriginalPath);
        if (!replace && GetFileAttributesW(Tavrix::ExtendedPath(destination).c_str()) !=
                            INVALID_FILE_ATTRIBUTES) {
            Console::Error(L"cannot restore " + guid + L": " + destination +
                           L" already exists (give --overwrite to replace it)");
            return ExitStatus::Error;
        }
        CFileRestoreToFolderAction action(target, replace);
        restored = action.Execute(found->identifier);
        reason = action.GetError();
    }
    if (!restored) {
        Console::Error(L"cannot restore " + guid + L" to " + destination +
                       (reason.empty() ? L"" : L": " + FromAnsi(reason)));
        return ExitStatus::Error;
    }
    Console::Out().Write(L"Restored\t" + Printable(destination) + L"\n");
    if (ContainerRemains(found->entry)) {
        Console::Error(L"the container " + found->entry.ContainerPath + L" could not be removed");
    }
    return ExitStatus::Clean;
}

int DeleteQuarantined(const std::wstring& guid) {
    if (!OpenStore()) {
        return ExitStatus::Error;
    }
    const auto found = FindByGuid(guid);
    if (!found) {
        return ExitStatus::Error;
    }
    CFileDeleteAction().Execute(found->identifier);
    if (ContainerRemains(found->entry)) {
        Console::Error(L"the container " + found->entry.ContainerPath + L" could not be removed");
        return ExitStatus::Error;
    }
    Console::Out().Write(L"Deleted\t" + Printable(guid) + L"\n");
    return ExitStatus::Clean;
}
