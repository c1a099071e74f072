/*
 * Decides whether a start-up key counts against the program acting on it. The table row is looked
 * up first, so the file and trust tests run only for a listed key; the row's Kind then picks the
 * test. No matching row, a failed test or another Kind gives the empty outcome.
 */
#include "AutoRunRegistry.h"

#include "FileTests.h"
#include "PathText.h"
#include "ProcessNameFilter.h"

namespace HRules::AutoRunRegistry {

namespace {

bool FreshAndUntrusted(const TText& processPath, TFileTrustQuery& trust) {
    return IsFileOfToday(processPath) && trust.Check(processPath) == 0;
}

bool FreshOrStrayAndUntrusted(const TText& processPath, TFileTrustQuery& trust) {
    // The day is read once for both tests below; a missing file ends here without a trust query.
    const FileDay day = LastWriteDay(processPath);
    if (day == FileDay::Missing) {
        return false;
    }
    if (day == FileDay::Today && trust.Check(processPath) == 0) {
        return true;
    }
    const TText folder = Normalise(FolderPart(processPath));
    const TCapturedFolders& dirs = CapturedFolders();
    const bool usualFolder = Contains(folder, dirs.ProgramFilesDir) ||
                             Contains(folder, dirs.SystemDir) || Contains(folder, dirs.SysWow64Dir);
    return !usualFolder && trust.Check(processPath) == 0;
}

} // namespace

TRuleOutcome CheckAutoRunRegistry(const TText& processPath, const TRegistryTarget& target) {
    const TBlackReg* row = FindRegistryRow(UserKeys, MachineKeys, target);
    if (row == nullptr) {
        return {};
    }
    TFileTrustQuery trust;
    bool holds = false;
    if (row->Kind == KindFreshProgram) {
        holds = FreshAndUntrusted(processPath, trust);
    } else if (row->Kind == KindFreshOrStrayProgram) {
        holds = FreshOrStrayAndUntrusted(processPath, trust);
    }
    if (!holds) {
        return {};
    }
    return {row->Verdict, row->ThreatName};
}

} // namespace HRules::AutoRunRegistry
