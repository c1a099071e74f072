// The store's life: construction, drive attachment, the loader threads, destruction.
#include "Quarantine.h"

#include "ContainerReader.h"
#include "Handles.h"
#include "Log.h"
#include "LogText.h"

#include <cwctype>
#include <utility>

namespace Quarantine {
namespace {

bool EqualsIgnoringCase(std::wstring_view a, std::wstring_view b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(a[i]) != std::towlower(b[i])) {
            return false;
        }
    }
    return true;
}

// From the last '.' of the name, the dot included; empty without a dot.
std::wstring_view ExtensionOf(std::wstring_view name) noexcept {
    const auto dot = name.rfind(L'.');
    return dot == std::wstring_view::npos ? std::wstring_view{} : name.substr(dot);
}

Entry EntryFromContainer(const std::wstring& path) {
    CContainerReader reader(path);
    const ContainerObject* object = reader.GetObject(0);
    if (object == nullptr) {
        throw QuarantineException("Container has no objects");
    }
    Entry entry;
    entry.OriginalPath = object->OriginalPath;
    entry.ObjectType = object->ObjectType;
    entry.ThreatName = reader.GetThreatName();
    entry.Curable = object->Curable;
    entry.ContainerPath = path;
    entry.VerdictOne = object->VerdictOne;
    entry.CreationTime = reader.GetCreationTime();
    entry.Tag = reader.GetTag();
    return entry;
}

// Whether a removable drive holds a medium. With the critical-error mode set, an empty
// drive answers at once.
bool HasMedium(const wchar_t* root) noexcept {
    return ::GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0) != 0;
}

} // namespace

CQuarantine::CQuarantine(DriveTypeQuery driveType) : DriveType(driveType) {
    ::SetErrorMode(::GetErrorMode() | SEM_FAILCRITICALERRORS);
    try {
        for (wchar_t letter = L'c'; letter <= L'z'; ++letter) {
            const wchar_t root[] = {letter, L':', L'\\', L'\0'};
            const UINT type = driveType(root);
            if (type == DRIVE_FIXED || (type == DRIVE_REMOVABLE && HasMedium(root))) {
                AttachDisk(letter);
            }
        }
    } catch (...) {
        // The destructor does not run for a store that was never constructed.
        StopLoaders();
        throw;
    }
}

CQuarantine::~CQuarantine() {
    StopLoaders();
}

void CQuarantine::StopLoaders() noexcept {
    std::map<wchar_t, std::shared_ptr<std::jthread>> disks;
    try {
        std::lock_guard<std::mutex> lock(Mutex);
        disks = Disks;
    } catch (...) {
        return;
    }
    for (auto& [letter, loader] : disks) {
        loader->request_stop();
    }
    for (auto& [letter, loader] : disks) {
        if (loader->joinable() && loader->get_id() != std::this_thread::get_id()) {
            try {
                loader->join();
            } catch (...) {
                // A thread that cannot be joined has already ended.
            }
        }
    }
}

void CQuarantine::AttachDisk(wchar_t letter) {
    const std::wstring shown(1, letter);
    Tavrix::LogDebug(L"CQuarantine::AttachDisk : disk='" + shown + L"'");
    const auto key = static_cast<wchar_t>(std::towlower(letter));
    bool attached = false;
    {
        std::lock_guard<std::mutex> lock(Mutex);
        if (Disks.find(key) == Disks.end()) {
            Disks[key] = std::make_shared<std::jthread>(
                [this, key](std::stop_token stop) { RunLoader(stop, key); });
            ++RunningLoaders;
            attached = true;
        }
    }
    if (!attached) {
        Tavrix::LogWarn(L"Disk '" + shown + L"' is already attached");
    }
}

bool CQuarantine::IsIdle() const {
    std::lock_guard<std::mutex> lock(Mutex);
    return RunningLoaders == 0;
}

void CQuarantine::RunLoader(std::stop_token stop, wchar_t letter) noexcept {
    try {
        bool opened = false;
        {
            std::lock_guard<std::mutex> lock(Mutex);
            opened = std::exchange(Idle, false);
        }
        if (opened) {
            LoadingStarted();
        }
    } catch (...) {
        // A failing handler does not stop the loading.
    }
    try {
        LoadDisk(stop, letter);
    } catch (...) {
        // Ends the loading of this drive, stop requests included; nothing is reported.
    }
    try {
        bool finished = false;
        {
            std::lock_guard<std::mutex> lock(Mutex);
            finished = --RunningLoaders == 0;
            if (finished) {
                Idle = true;
            }
        }
        if (finished) {
            LoadingFinished();
        }
    } catch (...) {
        // Errors in a loader never reach other threads.
    }
}

void CQuarantine::LoadDisk(const std::stop_token& stop, wchar_t letter) {
    Tavrix::LogDebug(L"Loading disk: " + std::wstring(1, letter));
    const std::wstring folder = std::wstring(1, letter) + L":\\TVR.QUAR";
    Tavrix::LogDebug(L"Quarantine folder: " + folder);

    // The listing gives each entry's attributes, so telling files from folders costs no
    // further look at the disk.
    WIN32_FIND_DATAW data;
    Tavrix::unique_hfind find(::FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &data,
                                                 FindExSearchNameMatch, nullptr,
                                                 FIND_FIRST_EX_LARGE_FETCH));
    if (!find) {
        return;
    }
    do {
        if (stop.stop_requested()) {
            return;
        }
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            continue;
        }
        const std::wstring path = folder + L"\\" + data.cFileName;
        const std::wstring_view extension = ExtensionOf(data.cFileName);
        if (EqualsIgnoringCase(extension, L".!tqr")) {
            Tavrix::LogWarn(L"Partially created quarantine container found. Deleting. : " + path);
            ::DeleteFileW(path.c_str());
        } else if (EqualsIgnoringCase(extension, L".tqr")) {
            LoadContainer(path);
        }
    } while (::FindNextFileW(find.get(), &data));
}

void CQuarantine::LoadContainer(const std::wstring& path) {
    Tavrix::LogDebug(L"Loading container: " + path);
    try {
        RegisterEntry(EntryFromContainer(path));
    } catch (const QuarantineException& e) {
        Tavrix::LogWarn(L"Failed to load container : " + WidenMessage(e.what()));
    }
}

} // namespace Quarantine
