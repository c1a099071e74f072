#include "FileIdentity.h"

#include "ExtendedPath.h"
#include "Handles.h"

#include <functional>
#include <unordered_map>

std::wstring LowerLongName(const std::wstring& path) {
    // Most paths fit the first buffer; a longer one is asked again at its length.
    std::wstring name(MAX_PATH, L'\0');
    DWORD length = ::GetLongPathNameW(path.c_str(), name.data(), static_cast<DWORD>(name.size()));
    if (length >= name.size()) {
        name.assign(length, L'\0');
        length = ::GetLongPathNameW(path.c_str(), name.data(), static_cast<DWORD>(name.size()));
    }
    name.resize(length > 0 && length < name.size() ? length : 0);
    if (name.empty()) {
        name = path;
    }
    ::LCMapStringW(LOCALE_INVARIANT, LCMAP_LOWERCASE, name.data(), static_cast<int>(name.size()),
                   name.data(), static_cast<int>(name.size()));
    return name;
}

std::optional<FileIndex> IndexOf(const std::wstring& path) {
    // No access asked for: the file's data stays untouched, and a file that another
    // program holds open can still be asked.
    Tavrix::unique_hfile file(
        ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!file || !::GetFileInformationByHandle(file.get(), &information)) {
        return std::nullopt;
    }
    return FileIndex{information.dwVolumeSerialNumber, information.nFileIndexHigh,
                     information.nFileIndexLow};
}

void LeaveOutRepeatedNames(std::vector<std::wstring>& paths) {
    // A hash of each kept path's form, to the places of the kept paths that have it.
    std::unordered_multimap<std::size_t, std::size_t> byForm;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::wstring path = Tavrix::ExtendedPath(paths[i]);
        const std::wstring form = LowerLongName(path);
        const std::size_t hash = std::hash<std::wstring>{}(form);
        std::optional<std::optional<FileIndex>> index;
        bool repeated = false;
        const auto [first, last] = byForm.equal_range(hash);
        for (auto it = first; it != last && !repeated; ++it) {
            const std::wstring earlier = Tavrix::ExtendedPath(paths[it->second]);
            if (LowerLongName(earlier) != form) {
                continue;
            }
            if (!index) {
                index = IndexOf(path);
            }
            // A path that cannot be asked is never taken for another.
            if (!*index) {
                break;
            }
            const auto earlierIndex = IndexOf(earlier);
            repeated = earlierIndex && *earlierIndex == **index;
        }
        if (repeated) {
            continue;
        }
        byForm.emplace(hash, kept);
        if (kept != i) {
            paths[kept] = std::move(paths[i]);
        }
        ++kept;
    }
    paths.resize(kept);
}
