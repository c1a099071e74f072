// Full scan through the scan manager against a bare one-thread walk that opens and
// reads every file once, on a generated tree of a test drive.
//   scan_bench [root folder] [files]      defaults: E:\scanbench 50000
// The tree is made on first use and kept (a marker file tells it is complete). The
// engine is the test engine, which opens and reads each file once and finds nothing.
#include "AvEngineManager.h"
#include "Handles.h"

#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int FilesPerFolder = 100;
constexpr int SubfoldersPerFolder = 10;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    Tavrix::unique_hfile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    return file &&
           WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                     nullptr) &&
           written == bytes.size();
}

// root\dNN\sNN\fNNN.bin: folders of 100 files, ten per parent folder.
bool MakeTree(const std::wstring& root, int files) {
    const std::wstring marker = root + L"\\complete-" + std::to_wstring(files);
    if (GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES) {
        return true;
    }
    std::fprintf(stderr, "making %d files below %ls\n", files, root.c_str());
    CreateDirectoryW(root.c_str(), nullptr);
    const std::string content(512, 'x');
    int made = 0;
    for (int top = 0; made < files; ++top) {
        const std::wstring topFolder = root + L"\\d" + std::to_wstring(top);
        CreateDirectoryW(topFolder.c_str(), nullptr);
        for (int sub = 0; sub < SubfoldersPerFolder && made < files; ++sub) {
            const std::wstring folder = topFolder + L"\\s" + std::to_wstring(sub);
            CreateDirectoryW(folder.c_str(), nullptr);
            for (int f = 0; f < FilesPerFolder && made < files; ++f, ++made) {
                if (!WriteFileBytes(folder + L"\\f" + std::to_wstring(f) + L".bin", content)) {
                    return false;
                }
            }
        }
    }
    return WriteFileBytes(marker, "");
}

// The bare walk: depth first, one search per level, each file opened and read once.
void BareWalk(std::wstring& folder, long& files, std::vector<char>& buffer) {
    const size_t length = folder.size();
    folder += L"\\*";
    WIN32_FIND_DATAW entry;
    Tavrix::unique_hfind search(FindFirstFileExW(folder.c_str(), FindExInfoBasic, &entry,
                                                 FindExSearchNameMatch, nullptr,
                                                 FIND_FIRST_EX_LARGE_FETCH));
    folder.resize(length + 1);
    if (search) {
        do {
            if (entry.cFileName[0] == L'.' &&
                (entry.cFileName[1] == 0 || (entry.cFileName[1] == L'.' && !entry.cFileName[2]))) {
                continue;
            }
            folder.resize(length + 1);
            folder += entry.cFileName;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                BareWalk(folder, files, buffer);
                continue;
            }
            Tavrix::unique_hfile file(
                CreateFileW(folder.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
            DWORD got = 0;
            while (file &&
                   ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got,
                            nullptr) &&
                   got > 0) {
            }
            ++files;
        } while (FindNextFileW(search.get(), &entry));
    }
    folder.resize(length);
}

SIZE_T PrivateBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.PagefileUsage;
}

struct ScanFigures {
    double seconds = 0;
    double countingSeconds = 0;
    long files = 0;
    SIZE_T memoryGrowth = 0;  // peak private bytes during the scan, over those before it
    long long memoryKept = 0; // private bytes after the scan, over those before it
};

ScanFigures ManagerScan(AvEngineManager& manager, const std::wstring& target) {
    auto task = std::make_shared<AvScanTask>(ScanType::Full);
    task->targets.push_back(target);
    std::atomic<bool> finished{false};
    boost::signals2::scoped_connection done =
        manager.ScanFinished.connect([&](bool) { finished = true; });
    const SIZE_T before = PrivateBytes();
    SIZE_T peak = before;
    ScanFigures figures;
    const auto start = Clock::now();
    if (!manager.StartScan(task)) {
        std::fprintf(stderr, "the scan did not start\n");
        return figures;
    }
    while (!finished) {
        if (figures.countingSeconds == 0 && task->stats.countingDone) {
            figures.countingSeconds = Seconds(Clock::now() - start);
        }
        peak = std::max(peak, PrivateBytes());
        Sleep(20);
    }
    figures.seconds = Seconds(Clock::now() - start);
    figures.files = task->stats.checked;
    figures.memoryGrowth = peak - before;
    manager.Abort(); // waits for the scan thread's end
    figures.memoryKept = static_cast<long long>(PrivateBytes()) - static_cast<long long>(before);
    return figures;
}

double BareWalkSeconds(const std::wstring& target, long& files, long long& memoryKept) {
    std::vector<char> buffer(1 << 20);
    std::wstring folder = target;
    folder.reserve(MAX_PATH);
    files = 0;
    const SIZE_T before = PrivateBytes();
    const auto start = Clock::now();
    BareWalk(folder, files, buffer);
    const double seconds = Seconds(Clock::now() - start);
    memoryKept = static_cast<long long>(PrivateBytes()) - static_cast<long long>(before);
    return seconds;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring root = argc > 1 ? argv[1] : L"E:\\scanbench";
    const int files = argc > 2 ? _wtoi(argv[2]) : 50000;
    if (!MakeTree(root, files)) {
        std::fprintf(stderr, "cannot make the tree below %ls\n", root.c_str());
        return 1;
    }
    // The test engine beside this program, installed into a bases folder of its own,
    // with its call log sent to a folder that does not exist.
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring programFolder(self, std::wcsrchr(self, L'\\'));
    const std::wstring bases = root + L"-bases";
    CreateDirectoryW(bases.c_str(), nullptr);
    CopyFileW((programFolder + L"\\testengine\\full\\Quorin.DLL").c_str(),
              (bases + L"\\Quorin.DLL").c_str(), FALSE);
    WriteFileBytes(bases + L"\\testengine.ini",
                   "log = " + std::string(bases.begin(), bases.end()) + "\\no-log\\calls.log\n");

    AvEngineManager manager;
    manager.LoadEngine(bases);
    if (!manager.HasEngine()) {
        std::fprintf(stderr, "the engine did not load\n");
        return 1;
    }

    long walked = 0;
    long long walkKept = 0;
    BareWalkSeconds(root, walked, walkKept); // warms the host's file cache
    // Side by side, twice, so that neither always runs on a colder or busier machine.
    double walkBest = 1e9;
    ScanFigures scanBest;
    scanBest.seconds = 1e9;
    for (int round = 0; round < 2; ++round) {
        walkBest = std::min(walkBest, BareWalkSeconds(root, walked, walkKept));
        ScanFigures scan = ManagerScan(manager, root);
        if (scan.seconds < scanBest.seconds) {
            scanBest = scan;
        }
    }
    // Parts of the tree, for memory against tree size.
    ScanFigures hundred = ManagerScan(manager, root + L"\\d0\\s0");
    ScanFigures thousand = ManagerScan(manager, root + L"\\d0");
    ScanFigures again = ManagerScan(manager, root);

    const double walkRate = walked / walkBest;
    const double scanRate = scanBest.files / scanBest.seconds;
    std::printf("tree-files: %ld files\n", walked);
    std::printf("bare-walk-time: %.2f s\n", walkBest);
    std::printf("bare-walk-rate: %.0f files/s\n", walkRate);
    std::printf("manager-scan-time: %.2f s\n", scanBest.seconds);
    std::printf("manager-scan-files: %ld files\n", scanBest.files);
    std::printf("manager-scan-counting-done-after: %.2f s\n", scanBest.countingSeconds);
    std::printf("manager-scan-rate: %.0f files/s\n", scanRate);
    std::printf("manager-scan-rate-without-head-start: %.0f files/s\n",
                scanBest.files / (scanBest.seconds - 1.0));
    std::printf("scan-to-walk-ratio: %.3f ratio\n", scanRate / walkRate);
    for (const ScanFigures* f : {&hundred, &thousand, &scanBest, &again}) {
        std::printf("scan-memory-peak-growth-%ld-files: %lu KiB\n", f->files,
                    static_cast<unsigned long>(f->memoryGrowth / 1024));
        std::printf("scan-memory-kept-%ld-files: %lld KiB\n", f->files, f->memoryKept / 1024);
    }
    std::printf("bare-walk-memory-kept: %lld KiB\n", walkKept / 1024);
    return 0;
}
