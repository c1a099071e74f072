/*
 * Finds the script in a script host's command line and tests two independent cases: the script
 * lies on a removable drive, or the related program is flagged fresh and dates from today. Each
 * case asks the host's white list before it sends. Both can apply to one event, which then sends
 * three notices and still returns 1.
 */
#include "WScript.h"

#include "CommandLine.h"
#include "FileTests.h"
#include "PathText.h"
#include "ProcessNameFilter.h"
#include "UTypes.h"

#include <algorithm>
#include <string_view>

namespace HRules {

namespace {

constexpr std::wstring_view ScriptExtensions[] = {L".VBS", L".JS", L".WSF", L".VBE"};
constexpr std::wstring_view ScriptHostNames[] = {L"\\WSCRIPT.EXE", L"\\CSCRIPT.EXE"};

bool IsScriptFile(const std::wstring& token) {
    const TText extension = Normalise(ExtensionPart(token));
    return std::ranges::find(ScriptExtensions, extension.view()) != std::end(ScriptExtensions) &&
           FileExists(token);
}

} // namespace

bool IsScriptHostImage(std::wstring_view normalisedPath) {
    const TCapturedFolders& dirs = CapturedFolders();
    return std::ranges::any_of(ScriptHostNames, [&](std::wstring_view name) {
        return EqualsJoined(normalisedPath, dirs.SystemDir, name) ||
               EqualsJoined(normalisedPath, dirs.SysWow64Dir, name);
    });
}

int32_t CheckScriptHost(std::wstring_view commandLine, const TText& relatedPath,
                        uint32_t eventFlags) {
    // Without a related path neither case is tested, the removable drive included.
    if (relatedPath.empty()) {
        return 0;
    }
    const std::vector<std::wstring> tokens = SplitCommandLine(commandLine);
    if (tokens.size() < 2) {
        return 0;
    }
    // The search covers token 0 too, but a name ending in .EXE fails the extension test. Only the
    // first script found is examined.
    const auto script = std::ranges::find_if(tokens, IsScriptFile);
    if (script == tokens.end()) {
        return 0;
    }
    const TText scriptPath = Normalise(*script);
    bool sent = false;
    if (IsRemovableDrive(DrivePart(scriptPath)) && HIPSCheckWhiteListEntry(scriptPath) == 0) {
        SendThreatNotice(scriptPath, RemovableScriptThreat);
        sent = true;
    }
    if ((eventFlags & EventFlagFreshProgram) != 0 && IsFileOfToday(relatedPath) &&
        HIPSCheckWhiteListEntry(relatedPath) == 0) {
        // The white list was asked about the program alone; the script is reported along with it.
        SendThreatNotice(scriptPath, DownloaderScriptThreat);
        SendThreatNotice(relatedPath, DownloadedProgramThreat);
        sent = true;
    }
    return sent ? 1 : 0;
}

} // namespace HRules
