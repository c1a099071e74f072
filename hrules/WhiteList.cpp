#include "WhiteList.h"

#include "PathText.h"
#include "ProcessNameFilter.h"

#include <algorithm>
#include <string>

namespace HRules {

bool IsWhiteListedProcess(std::wstring_view path) {
    const std::wstring_view namePart = NamePart(path);
    if (namePart.empty() || FolderPart(path).empty()) {
        return false;
    }
    const std::wstring name = Normalise(namePart);
    const bool named = std::ranges::any_of(
        WhiteNames, [&](const WhiteNamesType& row) { return row.Name == name && row.Place == 1; });
    if (!named) {
        return false;
    }
    const std::wstring folder = TrimmedFolder(path);
    const TCapturedFolders& dirs = CapturedFolders();
    return !folder.empty() && (folder == dirs.SystemDir || folder == dirs.SysWow64Dir);
}

} // namespace HRules
