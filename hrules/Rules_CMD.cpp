/*
 * Reports a command interpreter whose command line holds a separate /C and names the event's
 * related file, provided that file is flagged fresh, dates from today and is not on the host's
 * white list. IsCommandInterpreterImage is a separate test of the image path and depends on the
 * folders CaptureFolders stored.
 */
#include "Rules_CMD.h"

#include "CommandLine.h"
#include "FileTests.h"
#include "PathText.h"
#include "ProcessNameFilter.h"
#include "UTypes.h"

#include <string_view>

namespace HRules {

namespace {

constexpr std::wstring_view InterpreterName = L"\\CMD.EXE";
constexpr std::wstring_view RunSwitch = L"/C";

} // namespace

bool IsCommandInterpreterImage(std::wstring_view normalisedPath) {
    const TCapturedFolders& dirs = CapturedFolders();
    return EqualsJoined(normalisedPath, dirs.SystemDir, InterpreterName) ||
           EqualsJoined(normalisedPath, dirs.SysWow64Dir, InterpreterName);
}

int32_t CheckCmdLine(std::wstring_view commandLine, const TText& relatedPath, uint32_t eventFlags) {
    if (relatedPath.empty()) {
        return 0;
    }
    const std::vector<std::wstring> tokens = SplitCommandLine(commandLine);
    if (tokens.size() < 2) {
        return 0;
    }
    const TText related = Normalise(relatedPath);
    bool runsRelated = false;
    bool hasRunSwitch = false;
    // Token 0 is skipped because it names the interpreter, not one of its arguments.
    for (size_t i = 1; i < tokens.size(); ++i) {
        const TText token = Normalise(tokens[i]);
        hasRunSwitch = hasRunSwitch || token.view() == RunSwitch;
        // FileExists gets the token as written, and only after its normalised text has matched.
        runsRelated = runsRelated || (token.view() == related.view() && FileExists(tokens[i]));
    }
    if (runsRelated && (eventFlags & EventFlagFreshProgram) != 0 && IsFileOfToday(relatedPath) &&
        hasRunSwitch && HIPSCheckWhiteListEntry(relatedPath) == 0) {
        SendThreatNotice(relatedPath, HiddenRunThreat);
        return 1;
    }
    return 0;
}

} // namespace HRules
