// Where containers go: the drive of a new container, its folder and its name.
#include "Quarantine.h"

#include "ExtendedPath.h"
#include "SystemFunction.h"

#include <rpc.h>

#include <vector>

namespace Quarantine {

wchar_t CQuarantine::SelectDisk(const std::wstring& path) const {
    if (path.size() > 2 && path[1] == L':' && path[0] != L'\0') {
        const wchar_t root[] = {path[0], L':', L'\\', L'\0'};
        const UINT type = DriveType(root);
        // A copy on any other kind of drive would be out of the store's reach in the next
        // run, and on a network drive it would land in the share's root.
        if (type == DRIVE_FIXED || type == DRIVE_REMOVABLE) {
            return path[0];
        }
    }
    std::vector<wchar_t> letters;
    {
        std::lock_guard<std::mutex> lock(Mutex);
        for (const auto& [letter, loader] : Disks) {
            letters.push_back(letter);
        }
    }
    for (const wchar_t letter : letters) {
        const wchar_t root[] = {letter, L':', L'\\', L'\0'};
        if (DriveType(root) == DRIVE_FIXED) {
            return letter;
        }
    }
    throw QuarantineException(letters.empty() ? "No disks attached" : "No fixed disk attached");
}

bool CQuarantine::IsOnRemovableDrive(const Entry& entry) const {
    const std::wstring& path = entry.ContainerPath;
    if (path.size() < 3 || path[1] != L':') {
        return false;
    }
    const wchar_t root[] = {path[0], L':', L'\\', L'\0'};
    return DriveType(root) == DRIVE_REMOVABLE;
}

namespace {

// The extended form of path without its trailing backslashes: with one, a file of that
// name is reported as missing rather than as a file.
std::wstring WithoutTrailingSeparator(const std::wstring& path) {
    std::wstring trimmed = path;
    while (trimmed.size() > 3 && trimmed.back() == L'\\') {
        trimmed.pop_back();
    }
    return Tavrix::ExtendedPath(trimmed);
}

} // namespace

void CQuarantine::EnsureQuarantineFolder(const std::wstring& folderPath) {
    const std::wstring extended = WithoutTrailingSeparator(folderPath);
    const DWORD attributes = ::GetFileAttributesW(extended.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (!::CreateDirectoryW(extended.c_str(), nullptr)) {
            const DWORD code = ::GetLastError();
            // Another add may have created it a moment ago.
            const DWORD now = ::GetFileAttributesW(extended.c_str());
            if (code == ERROR_ALREADY_EXISTS && now != INVALID_FILE_ATTRIBUTES &&
                (now & FILE_ATTRIBUTE_DIRECTORY)) {
                return;
            }
            throw IOError("CreateDirectoryW failed", code);
        }
        if (!::SetFileAttributesW(extended.c_str(), FILE_ATTRIBUTE_DIRECTORY |
                                                        FILE_ATTRIBUTE_SYSTEM |
                                                        FILE_ATTRIBUTE_HIDDEN)) {
            ThrowLastError("SetFileAttributesW failed");
        }
        return;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        throw QuarantineException("File exists with a name of quarantine folder");
    }
}

std::wstring CQuarantine::CreateGuidString() {
    // The library is mapped with the first copy kept, not in every scan that keeps none.
    static const auto create =
        Tavrix::SystemFunction<decltype(&::UuidCreate)>(L"rpcrt4.dll", "UuidCreate");
    static const auto toString =
        Tavrix::SystemFunction<decltype(&::UuidToStringW)>(L"rpcrt4.dll", "UuidToStringW");
    static const auto freeString =
        Tavrix::SystemFunction<decltype(&::RpcStringFreeW)>(L"rpcrt4.dll", "RpcStringFreeW");
    UUID uuid;
    if (create == nullptr || toString == nullptr || freeString == nullptr ||
        create(&uuid) != RPC_S_OK) {
        throw QuarantineException("Failed to create guid");
    }
    RPC_WSTR text = nullptr;
    if (toString(&uuid, &text) != RPC_S_OK || text == nullptr || text[0] == 0) {
        if (text != nullptr) {
            freeString(&text);
        }
        throw QuarantineException("Failed to convert guid to string");
    }
    std::wstring guid(reinterpret_cast<const wchar_t*>(text));
    freeString(&text);
    return guid;
}

} // namespace Quarantine
