// Full scan through the scan manager against a bare one-thread walk that opens and
// reads every file once, and against a one-thread walk that hands every file to the
// engine directly, on a generated tree of a test drive. Ratios are rates of the scan
// over rates of the walk, measured side by side in each round; the median is printed.
//   scan_bench [root folder] [files]      defaults: E:\scanbench 50000
//   scan_bench --smoke                    200 files in E:\scanbench-smoke, one round: only
//                                         shows that it works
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

// Depth first, one search per level, `onFile` for every file's path.
template <typename OnFile>
void Walk(std::wstring& folder, long& files, OnFile& onFile) {
    const size_t length = folder.size();
    folder += L"\\*";
    WIN32_FIND_DATAW entry;
    Tavrix::unique_hfind search(FindFirstFileExW(folder.c_str(), FindExInfoBasic, &entry,
                                                 FindExSearchNameMatch, nullptr,
                                                 FIND_FIRST_EX_LARGE_FETCH));
    if (search) {
        do {
            if (entry.cFileName[0] == L'.' &&
                (entry.cFileName[1] == 0 || (entry.cFileName[1] == L'.' && !entry.cFileName[2]))) {
                continue;
            }
            folder.resize(length + 1);
            folder += entry.cFileName;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                Walk(folder, files, onFile);
            } else {
                onFile(folder);
                ++files;
            }
        } while (FindNextFileW(search.get(), &entry));
    }
    folder.resize(length);
}

// Opens the file and reads it to its end, as the engine does.
class OpenAndRead {
public:
    void operator()(const std::wstring& path) {
        Tavrix::unique_hfile file(CreateFileW(
            path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        DWORD got = 0;
        while (file &&
               ReadFile(file.get(), buffer_.data(), static_cast<DWORD>(buffer_.size()), &got,
                        nullptr) &&
               got > 0) {
        }
    }

private:
    std::vector<char> buffer_ = std::vector<char>(1 << 20);
};

// Hands the file to the engine directly, on the walking thread.
class EngineScan {
public:
    explicit EngineScan(std::shared_ptr<AvCore::CAvCoreScanner> scanner)
        : scanner_(std::move(scanner)) {}
    void operator()(const std::wstring& path) { scanner_->Scan(path); }

private:
    std::shared_ptr<AvCore::CAvCoreScanner> scanner_;
};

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

template <typename OnFile>
double WalkSeconds(const std::wstring& target, long& files, OnFile onFile) {
    std::wstring folder = target;
    folder.reserve(MAX_PATH);
    files = 0;
    const auto start = Clock::now();
    Walk(folder, files, onFile);
    return Seconds(Clock::now() - start);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const bool smoke = argc > 1 && std::wcscmp(argv[1], L"--smoke") == 0;
    const std::wstring root = smoke      ? L"E:\\scanbench-smoke"
                              : argc > 1 ? argv[1]
                                         : L"E:\\scanbench";
    const int files = smoke ? 200 : argc > 2 ? _wtoi(argv[2]) : 50000;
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

    const std::uint32_t options[8] = {};
    std::shared_ptr<AvCore::CAvCoreScanner> scanner = manager.GetCore()->CreateScanner(-1, options);

    long walked = 0;
    WalkSeconds(root, walked, OpenAndRead()); // warms the host's file cache
    // Side by side in rounds, so that no kind always runs on a colder or busier machine.
    const int Rounds = smoke ? 1 : 3;
    std::vector<double> walkTimes, engineTimes, scanTimes, scanRatios, engineRatios;
    ScanFigures scan;
    for (int round = 0; round < Rounds; ++round) {
        walkTimes.push_back(WalkSeconds(root, walked, OpenAndRead()));
        long engineFiles = 0;
        engineTimes.push_back(WalkSeconds(root, engineFiles, EngineScan(scanner)));
        scan = ManagerScan(manager, root);
        scanTimes.push_back(scan.seconds);
        scanRatios.push_back(walkTimes.back() / scanTimes.back());
        engineRatios.push_back(engineTimes.back() / scanTimes.back());
    }
    // Parts of the tree, for memory against tree size.
    ScanFigures hundred = ManagerScan(manager, root + L"\\d0\\s0");
    ScanFigures thousand = ManagerScan(manager, root + L"\\d0");
    scanner.reset();

    std::printf("tree-files: %ld files\n", walked);
    std::printf("manager-scan-files: %ld files\n", scan.files);
    std::printf("bare-walk-best-time: %.2f s\n",
                *std::min_element(walkTimes.begin(), walkTimes.end()));
    std::printf("engine-walk-best-time: %.2f s\n",
                *std::min_element(engineTimes.begin(), engineTimes.end()));
    std::printf("manager-scan-best-time: %.2f s\n",
                *std::min_element(scanTimes.begin(), scanTimes.end()));
    std::printf("bare-walk-median-rate: %.0f files/s\n", walked / Median(walkTimes));
    std::printf("manager-scan-median-rate: %.0f files/s\n", scan.files / Median(scanTimes));
    std::printf("manager-scan-counting-done-after: %.2f s\n", scan.countingSeconds);
    std::printf("scan-to-bare-walk-median-ratio: %.3f ratio\n", Median(scanRatios));
    std::printf("scan-to-engine-walk-median-ratio: %.3f ratio\n", Median(engineRatios));
    for (const ScanFigures* f : {&hundred, &thousand, &scan}) {
        std::printf("scan-memory-peak-growth-%ld-files: %lu KiB\n", f->files,
                    static_cast<unsigned long>(f->memoryGrowth / 1024));
        std::printf("scan-memory-kept-%ld-files: %lld KiB\n", f->files, f->memoryKept / 1024);
    }
    return 0;
}
