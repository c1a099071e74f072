/*
 * Recognises a listed system program by its name together with its exact folder, so a copy
 * elsewhere is not accepted.
 */
#include "WhiteList.h"

#include "PathText.h"
#include "ProcessNameFilter.h"

#include <algorithm>

namespace HRules {

bool IsWhiteListedProcess(std::wstring_view path) {
    const std::wstring_view namePart = NamePart(path);
    if (namePart.empty() || FolderPart(path).empty()) {
        return false;
    }
    const TText name = Normalise(namePart);
    const bool named = std::ranges::any_of(WhiteNames, [&](const WhiteNamesType& row) {
        return row.Name == name.view() && row.Place == 1;
    });
    if (!named) {
        return false;
    }
    const TText folder = TrimmedFolder(path);
    const TCapturedFolders& dirs = CapturedFolders();
    // A folder that was not captured is an empty string, so an empty folder has to be refused
    // before it can compare equal to one.
    return !folder.empty() &&
           (folder.view() == dirs.SystemDir || folder.view() == dirs.SysWow64Dir);
}

} // namespace HRules
