#include "AvEngineManager.h"

#include "ExtendedPath.h"
#include "FileLookAhead.h"
#include "FixedDrives.h"
#include "Handles.h"
#include "Log.h"
#include "ScanFilter.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <optional>

namespace {

enum class TargetKind { Folder, File, Unreadable };

// A path whose attributes say "directory" is a folder; a path that does not exist is
// handled as a file; any other failure to read the attributes makes it unreadable.
TargetKind KindOf(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(Tavrix::ExtendedPath(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? TargetKind::Folder : TargetKind::File;
    }
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_NOT_READY:
    case ERROR_INVALID_PARAMETER:
    case ERROR_BAD_PATHNAME:
    case ERROR_BAD_NETPATH:
        return TargetKind::File;
    default:
        return TargetKind::Unreadable;
    }
}

bool IsDotEntry(const wchar_t* name) noexcept {
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// Whether the folder whose names start at nameAt of path is the root of a drive or a
// share: "X:\" or "\\server\share\".
bool IsRoot(const std::wstring& path, std::size_t nameAt) noexcept {
    if (nameAt == 3 && path[1] == L':') {
        return true;
    }
    if (nameAt < 5 || path[0] != L'\\' || path[1] != L'\\') {
        return false;
    }
    int separators = 0;
    for (std::size_t i = 2; i < nameAt; ++i) {
        separators += path[i] == L'\\' ? 1 : 0;
    }
    return separators == 2;
}

// The store's own folder in a drive root: its containers are no files of the user's,
// and their bytes are scrambled.
bool IsQuarantineFolder(const std::wstring& path, std::size_t nameAt) noexcept {
    return IsRoot(path, nameAt) &&
           CompareStringOrdinal(path.c_str() + nameAt, static_cast<int>(path.size() - nameAt),
                                L"TVR.QUAR", 8, TRUE) == CSTR_EQUAL;
}

} // namespace

AvEngineManager::~AvEngineManager() {
    try {
        Abort();
    } catch (...) {
        abortRequested = true;
    }
    workers.JoinAll();
}

AvEngineManager& AvEngineManager::Instance() {
    static AvEngineManager manager;
    return manager;
}

void AvEngineManager::LoadEngine(const std::wstring& basesFolder) {
    bool ok = false;
    try {
        core = std::make_shared<AvCore::CAvCore>(basesFolder);
        ok = true;
    } catch (...) {
        // AvCoreException, std::runtime_error or a file-system error: the engine is not
        // started and whatever was loaded before stays.
    }
    EngineReady(ok);
}

std::shared_ptr<AvScanTask> AvEngineManager::MakeQuickScanTask() const {
    if (!HasEngine()) {
        return nullptr;
    }
    auto task = std::make_shared<AvScanTask>(ScanType::Quick);
    AddFixedDrives(*task);
    task->extensions = PotentiallyDangerousExtensions;
    return task;
}

std::shared_ptr<AvScanTask> AvEngineManager::MakeFullScanTask() const {
    if (!HasEngine()) {
        return nullptr;
    }
    auto task = std::make_shared<AvScanTask>(ScanType::Full);
    AddFixedDrives(*task);
    return task;
}

std::shared_ptr<AvCore::CAvCoreScanner>
AvEngineManager::StartScan(const std::shared_ptr<AvScanTask>& task) {
    if (!core || !task) {
        return nullptr;
    }
    abortRequested = false;
    pauseRequested = false;
    std::uint32_t run = ++scanRun;
    currentTask = task;
    const std::uint32_t options[8] = {};
    auto scanner = core->CreateScanner(-1, options);
    if (!scanner) {
        return nullptr;
    }
    task->scanner = scanner;
    try {
        scanThread = workers.Start([this, task, run] { Run(task, run); });
    } catch (const std::exception&) {
        Tavrix::LogWarn(L"Scan thread could not be started");
        task->scanner.reset();
        return nullptr;
    }
    return scanner;
}

void AvEngineManager::Abort() {
    RequestAbort();
    std::shared_ptr<WorkerThread> thread = scanThread;
    do {
        AbortPending();
    } while (thread && !thread->WaitFor(std::chrono::milliseconds(50)));
}

void AvEngineManager::ReleaseEngine() {
    Abort();
    workers.JoinAll();
    scanThread.reset();
    currentTask.reset();
    core.reset();
}

void AvEngineManager::Run(const std::shared_ptr<AvScanTask>& task, std::uint32_t run) {
    try {
        // The counting thread's handle is let go at once; the workers keep it.
        workers.Start([this, task, run] { CountFiles(task, run); });
    } catch (const std::exception&) {
        Tavrix::LogWarn(L"Counting thread could not be started");
    }
    bool completed = false;
    // Destroyed after ScanFinished, which may still see the scanner's last emissions.
    std::optional<AvEngineScanFile> operation;
    try {
        ScanStarted();
        SetThreadIdealProcessor(GetCurrentThread(), 0);
        WaitForCountingHeadStart(*task);
        operation.emplace(
            *task, *this,
            [this, &task = *task, run](const wchar_t* object, AvCore::ObjectType type, bool inner) {
                OnObject(task, run, object, type, inner);
            });
        FileLookAhead lookAhead(*operation, [this, run] { return CheckPauseAbort(run); });
        DescentPath descent;
        const Walk walk{*task, lookAhead, run, descent, task->exclusions};
        completed = true;
        for (const std::wstring& target : task->targets) {
            ProcessTarget(target, walk);
            lookAhead.Checked();
            if (CheckPauseAbort(run)) {
                completed = false;
                break;
            }
        }
        // The last file is scanned after the last target's check: it gets one of its own.
        lookAhead.Flush();
        if (completed && CheckPauseAbort(run)) {
            completed = false;
        }
        if (completed) {
            ProgressChanged(100);
        }
    } catch (...) {
        // A failure of a listener or of memory ends the scan as aborted, but the windows
        // still hear of its end: every started scan ends with ScanFinished.
        Tavrix::LogWarn(L"Scan ended by an exception");
        completed = false;
    }
    try {
        ScanFinished(completed);
    } catch (...) {
        Tavrix::LogWarn(L"A listener of the end of a scan failed");
    }
}

void AvEngineManager::WaitForCountingHeadStart(const AvScanTask& task) {
    const auto& targets = task.targets;
    if (task.countingHeadStart <= std::chrono::milliseconds::zero()) {
        return;
    }
    if (targets.empty() ||
        std::any_of(targets.begin(), targets.end(), [](const std::wstring& target) {
            return KindOf(target) == TargetKind::Folder;
        })) {
        Sleep(static_cast<DWORD>(task.countingHeadStart.count()));
        return;
    }
    // Files only: counting them takes a moment, and the scan then shows its percentage
    // from the first file on, as after a full head start.
    const auto until = std::chrono::steady_clock::now() + task.countingHeadStart;
    while (!task.stats.countingDone && std::chrono::steady_clock::now() < until) {
        Sleep(1);
    }
}

void AvEngineManager::CountFiles(const std::shared_ptr<AvScanTask>& task, std::uint32_t run) {
    AvEngineCountFiles operation(task->stats);
    task->stats.total = 0;
    DescentPath descent;
    const Walk walk{*task, operation, run, descent, task->exclusions};
    for (const std::wstring& target : task->targets) {
        ProcessTarget(target, walk);
    }
    task->stats.countingDone = true;
}

void AvEngineManager::ProcessTarget(const std::wstring& target, const Walk& walk) {
    switch (KindOf(target)) {
    case TargetKind::Folder: {
        std::wstring folder = target;
        if (walk.exclusions.Empty()) {
            WalkDirectory(folder, walk);
        } else {
            const ScanExclusions within = walk.exclusions.Within(target);
            WalkDirectory(folder, Walk{walk.task, walk.operation, walk.run, walk.descent, within});
        }
        break;
    }
    case TargetKind::File:
        walk.operation.Execute(target);
        break;
    case TargetKind::Unreadable:
        walk.operation.NotScanned(target, NotScannedReason::Unreadable);
        break;
    }
}

void AvEngineManager::WalkDirectory(std::wstring& folder, const Walk& walk) {
    // One path buffer for the whole walk: each level appends its entry's name and cuts
    // it off again, so nothing but the open searches is kept per level.
    const size_t folderLength = folder.size();
    if (folder.empty() || folder.back() != L'\\') {
        folder += L'\\';
    }
    const size_t nameAt = folder.size();
    folder += L'*';
    const DescentPath::Level level(walk.descent, folderLength);
    WIN32_FIND_DATAW entry;
    Tavrix::unique_hfind search(FindFirstFileExW(Tavrix::ExtendedPath(folder).c_str(),
                                                 FindExInfoBasic, &entry, FindExSearchNameMatch,
                                                 nullptr, FIND_FIRST_EX_LARGE_FETCH));
    // Only an empty drive root has no entries at all, not even "." and "..".
    bool listed = search || GetLastError() == ERROR_FILE_NOT_FOUND;
    while (search) {
        if (!IsDotEntry(entry.cFileName)) {
            walk.operation.Checked();
            if (CheckPauseAbort(walk.run)) {
                break;
            }
            folder.resize(nameAt);
            folder += entry.cFileName;
            if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                ProcessFile(folder, walk);
            } else if (!IsQuarantineFolder(folder, nameAt) &&
                       !walk.exclusions.ExcludesFolder(folder) &&
                       (!(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
                        !walk.descent.LeadsBack(folder))) {
                WalkDirectory(folder, walk);
            }
        }
        if (!FindNextFileW(search.get(), &entry)) {
            listed = GetLastError() == ERROR_NO_MORE_FILES;
            break;
        }
    }
    folder.resize(folderLength);
    if (!listed) {
        walk.operation.NotScanned(folder, NotScannedReason::FolderNotListed);
    }
}

void AvEngineManager::ProcessFile(const std::wstring& path, const Walk& walk) {
    if (ExtensionMatches(walk.task, path) && !walk.exclusions.ExcludesFile(path)) {
        walk.operation.Execute(path);
    }
}

void AvEngineManager::OnObject(AvScanTask& task, std::uint32_t run, const wchar_t* object,
                               AvCore::ObjectType type, bool inner) {
    ObjectScanned(object, type, inner);
    if (CheckPauseAbort(run)) {
        task.scanner->Stop();
    }
}

bool AvEngineManager::StopRequested(std::uint32_t run) const noexcept {
    return abortRequested || scanRun != run;
}

bool AvEngineManager::CheckPauseAbort(std::uint32_t run) {
    bool paused = false;
    while (pauseRequested) {
        if (StopRequested(run)) {
            break;
        }
        if (!paused) {
            ScanPaused();
            paused = true;
        }
        Sleep(10);
    }
    if (paused && !StopRequested(run)) {
        ScanResumed();
    }
    return StopRequested(run);
}
