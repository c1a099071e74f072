// Scans a list of files with Quorin.DLL through its exports and prints figures, one a
// line: "name: value unit". The detections go to a file, one "path<TAB>name" a line.
//   quorin_bench <dll> <bases folder> <list file> <detections file>
//   quorin_bench --open-read <list file>      reads every file, for comparison: twice,
//                                             with a 1 MB buffer and by exact size,
//                                             and gives the faster
//   quorin_bench --memory <dll> <bases folder> <list file> <megabytes> [passes]
//                                             matching alone: files read first, then
//                                             scanned from memory (CoreMScan), as
//                                             many times as asked (default once)
//   quorin_bench --hostile <dll> <work folder> [rounds]
//                                             the hostile inputs of the engine tests:
//                                             median seconds of each scan, and how long
//                                             each scan takes to end after a stop sent
//                                             100 ms into it
// The list holds one Windows path a line, in UTF-8.
#include "CoreApi.h"
#include "HostileInputs.h"
#include "ThreadStack.h"

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::wstring Wide(const std::string& text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::string Narrow(const std::wstring& text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), n,
                        nullptr, nullptr);
    return narrow;
}

std::vector<std::string> ReadList(const char* path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Files above this size are the ones the engine reads in windows; the figures of both
// runs are split there, to tell the cost per file from the cost per byte.
constexpr double LargeFileSize = 8 << 20;

// Seconds and bytes of the files at or below LargeFileSize and of those above it.
struct SizeSplit {
    double seconds[2] = {};
    double bytes[2] = {};
    std::size_t files[2] = {};
    void Add(double size, double secondsTaken) {
        int large = size > LargeFileSize ? 1 : 0;
        seconds[large] += secondsTaken;
        bytes[large] += size;
        ++files[large];
    }
    void Print(const char* prefix) const {
        const char* names[2] = {"small", "large"};
        for (int k = 0; k < 2; ++k) {
            std::printf("%s-%s-files: %zu files\n", prefix, names[k], files[k]);
            std::printf("%s-%s-seconds: %.2f s\n", prefix, names[k], seconds[k]);
            std::printf("%s-%s-mb-per-second: %.1f MB/s\n", prefix, names[k],
                        seconds[k] > 0 ? bytes[k] / 1e6 / seconds[k] : 0.0);
        }
    }
};

// How a bare read takes a file: a 1 MB buffer read until end of file, or one read of
// the file's exact size (the size asked first).
enum class ReadPattern { Buffer, ExactSize };

struct OpenReadRun {
    double seconds = 0;
    double bytes = 0;
    SizeSplit split;
};

OpenReadRun OpenReadOnce(const std::vector<std::string>& files, ReadPattern pattern,
                         std::vector<char>& buffer) {
    OpenReadRun run;
    auto start = std::chrono::steady_clock::now();
    for (const std::string& file : files) {
        auto fileStart = std::chrono::steady_clock::now();
        HANDLE h = CreateFileW(Wide(file).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            continue;
        }
        double fileBytes = 0;
        DWORD read = 0;
        if (pattern == ReadPattern::Buffer) {
            while (ReadFile(h, buffer.data(), 1u << 20, &read, nullptr) && read > 0) {
                fileBytes += read;
            }
        } else {
            LARGE_INTEGER size{};
            GetFileSizeEx(h, &size);
            std::uint64_t left = static_cast<std::uint64_t>(size.QuadPart);
            if (buffer.size() < left && left <= (1ull << 30)) {
                buffer.resize(static_cast<std::size_t>(left));
            }
            while (left > 0) {
                DWORD ask = static_cast<DWORD>(std::min<std::uint64_t>(left, buffer.size()));
                if (!ReadFile(h, buffer.data(), ask, &read, nullptr) || read == 0) {
                    break;
                }
                fileBytes += read;
                left -= read;
            }
        }
        CloseHandle(h);
        run.bytes += fileBytes;
        run.split.Add(fileBytes, Seconds(fileStart));
    }
    run.seconds = Seconds(start);
    return run;
}

// The bare reference: both patterns, one after the other, and the faster taken.
int OpenRead(const std::vector<std::string>& files) {
    std::vector<char> buffer(1u << 20);
    OpenReadRun buffered = OpenReadOnce(files, ReadPattern::Buffer, buffer);
    OpenReadRun exact = OpenReadOnce(files, ReadPattern::ExactSize, buffer);
    const bool exactFaster = exact.seconds < buffered.seconds;
    const OpenReadRun& best = exactFaster ? exact : buffered;
    std::printf("open-read-1mb-buffer-seconds: %.2f s\n", buffered.seconds);
    std::printf("open-read-exact-size-seconds: %.2f s\n", exact.seconds);
    std::printf("open-read-pattern: %s\n", exactFaster ? "exact-size" : "1mb-buffer");
    std::printf("open-read-seconds: %.2f s\n", best.seconds);
    std::printf("open-read-files-per-second: %.0f files/s\n", files.size() / best.seconds);
    std::printf("open-read-mb-per-second: %.1f MB/s\n", best.bytes / 1e6 / best.seconds);
    best.split.Print("open-read");
    return 0;
}

// Bytes of the process's address space in use (reserved or committed), committed, and
// committed private bytes. Under Wine much of a 32-bit process is reserved before
// the program runs: what loading adds is the difference.
struct AddressSpace {
    double used = 0;
    double committed = 0;
    double committedPrivate = 0;
};

AddressSpace MeasureAddressSpace() {
    AddressSpace space;
    MEMORY_BASIC_INFORMATION info{};
    const char* at = nullptr;
    while (VirtualQuery(at, &info, sizeof info) == sizeof info) {
        if (info.State != MEM_FREE) {
            space.used += static_cast<double>(info.RegionSize);
        }
        if (info.State == MEM_COMMIT) {
            space.committed += static_cast<double>(info.RegionSize);
        }
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) {
            space.committedPrivate += static_cast<double>(info.RegionSize);
        }
        const char* next = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
        if (next <= at) {
            break;
        }
        at = next;
    }
    return space;
}

template <typename T>
T Bind(HMODULE module, const char* name) {
    return reinterpret_cast<T>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

int Scan(const char* dll, const char* bases, const std::vector<std::string>& files,
         const char* detectionsPath) {
    HMODULE module = LoadLibraryW(Wide(dll).c_str());
    if (module == nullptr) {
        std::fprintf(stderr, "cannot load %s\n", dll);
        return 1;
    }
    auto init = Bind<decltype(&CoreInit)>(module, "CoreInit");
    auto options = Bind<decltype(&CoreOptions)>(module, "CoreOptions");
    auto fscan = Bind<decltype(&CoreFScan)>(module, "CoreFScan");
    auto freeInstance = Bind<decltype(&CoreFree)>(module, "CoreFree");
    if (!init || !options || !fscan || !freeInstance) {
        std::fprintf(stderr, "Quorin.DLL lacks an export\n");
        return 1;
    }
    // Each scan names the file after it, as the scan task does, unless
    // QUORIN_NO_READ_AHEAD is set (or the engine cannot read ahead).
    auto nextFile = GetEnvironmentVariableA("QUORIN_NO_READ_AHEAD", nullptr, 0) == 0
                        ? Bind<decltype(&CoreNextFile)>(module, "CoreNextFile")
                        : nullptr;

    std::wstring folder = Wide(bases);
    std::uint32_t values[2] = {};
    AddressSpace before = MeasureAddressSpace();
    auto loadStart = std::chrono::steady_clock::now();
    CoreInitParams params{folder.c_str(), folder.c_str(), 0, nullptr, nullptr, 0, values};
    std::int32_t instance = init(&params);
    double loadSeconds = Seconds(loadStart);
    AddressSpace loaded = MeasureAddressSpace();
    if (instance < 1) {
        std::fprintf(stderr, "CoreInit failed\n");
        return 1;
    }
    std::uint32_t skipped = 0;
    options(instance, CoreQuerySkippedLines, &skipped);

    CoreScanOptions scanOptions{};
    scanOptions.one = 1;
    char name[Quorin::ThreatNameSize] = {};
    std::FILE* detections = std::fopen(detectionsPath, "wb");
    if (detections == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", detectionsPath);
        return 1;
    }
    std::size_t found = 0;
    std::size_t unreadable = 0;
    std::size_t incomplete = 0;
    double bytes = 0;
    std::vector<double> fileSeconds;
    fileSeconds.reserve(files.size());
    auto start = std::chrono::steady_clock::now();
    std::wstring next = files.empty() ? std::wstring() : Wide(files.front());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& file = files[i];
        const std::wstring path = std::move(next);
        next = i + 1 < files.size() ? Wide(files[i + 1]) : std::wstring();
        CoreScanResult result{};
        CoreScanParams scan{path.c_str(), Quorin::CoreModeDetect, -1, &scanOptions, name, &result};
        auto fileStart = std::chrono::steady_clock::now();
        if (nextFile != nullptr && !next.empty()) {
            nextFile(instance, next.c_str());
        }
        std::int32_t verdict = fscan(instance, &scan);
        fileSeconds.push_back(Seconds(fileStart));
        if (verdict == Quorin::VerdictThreat || verdict == Quorin::VerdictInnerThreat) {
            ++found;
            std::fprintf(detections, "%s\t%s\n", file.c_str(), name);
        } else if (verdict == Quorin::VerdictUnreadable) {
            ++unreadable;
        } else if (verdict == Quorin::VerdictIncomplete) {
            ++incomplete;
            std::fprintf(stderr, "incomplete (status %u): %s\n", result.statusFlags, file.c_str());
        }
    }
    double seconds = Seconds(start);
    std::uint32_t readAheadHits = 0;
    options(instance, CoreQueryReadAheadHits, &readAheadHits);
    std::fclose(detections);
    // Sizes are asked for after the timed scans.
    SizeSplit split;
    for (std::size_t i = 0; i < files.size(); ++i) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (GetFileAttributesExW(Wide(files[i]).c_str(), GetFileExInfoStandard, &data)) {
            double size = static_cast<double>(data.nFileSizeLow) +
                          static_cast<double>(data.nFileSizeHigh) * 4294967296.0;
            bytes += size;
            split.Add(size, fileSeconds[i]);
        }
    }
    freeInstance(instance);

    std::printf("quorin-records: %u signatures\n", values[1]);
    std::printf("quorin-skipped-lines: %u lines\n", skipped);
    std::printf("quorin-load-seconds: %.2f s\n", loadSeconds);
    std::printf("quorin-address-space-after-load: %.1f MB\n", loaded.used / 1e6);
    std::printf("quorin-address-space-of-bases: %.1f MB\n", (loaded.used - before.used) / 1e6);
    std::printf("quorin-committed-after-load: %.1f MB\n", loaded.committed / 1e6);
    std::printf("quorin-private-after-load: %.1f MB\n", loaded.committedPrivate / 1e6);
    std::printf("quorin-files: %zu files\n", files.size());
    std::printf("quorin-detected: %zu files\n", found);
    std::printf("quorin-unreadable: %zu files\n", unreadable);
    std::printf("quorin-incomplete: %zu files\n", incomplete);
    std::printf("quorin-read-ahead-hits: %u files\n", readAheadHits);
    std::printf("quorin-seconds: %.2f s\n", seconds);
    std::printf("quorin-files-per-second: %.0f files/s\n", files.size() / seconds);
    std::printf("quorin-mb-per-second: %.1f MB/s\n", bytes / 1e6 / seconds);
    split.Print("quorin");
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    if (GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory)) {
        std::printf("quorin-peak-working-set: %.1f MB\n", memory.PeakWorkingSetSize / 1e6);
    }
    return 0;
}

std::string ReadWhole(const std::string& path) {
    std::string bytes;
    HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return bytes;
    }
    LARGE_INTEGER size{};
    if (GetFileSizeEx(h, &size) && size.QuadPart < (100 << 20)) {
        bytes.resize(static_cast<std::size_t>(size.QuadPart));
        DWORD read = 0;
        if (!ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) {
            read = 0;
        }
        bytes.resize(read);
    }
    CloseHandle(h);
    return bytes;
}

// Processor time of the calling thread so far.
double ThreadSeconds() {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) {
        return 0;
    }
    auto value = [](const FILETIME& time) {
        return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    return static_cast<double>(value(kernel) + value(user)) / 1e7;
}

int Memory(const char* dll, const char* bases, const std::vector<std::string>& files,
           double megabytes, int passes) {
    HMODULE module = LoadLibraryW(Wide(dll).c_str());
    auto init = module ? Bind<decltype(&CoreInit)>(module, "CoreInit") : nullptr;
    auto mscan = module ? Bind<decltype(&CoreMScan)>(module, "CoreMScan") : nullptr;
    if (!init || !mscan) {
        std::fprintf(stderr, "cannot load %s\n", dll);
        return 1;
    }
    std::wstring folder = Wide(bases);
    std::uint32_t values[2] = {};
    CoreInitParams params{folder.c_str(), folder.c_str(), 0, nullptr, nullptr, 0, values};
    std::int32_t instance = init(&params);
    // Every n-th file, so that the sample spreads over the corpus.
    std::vector<std::string> objects;
    double bytes = 0;
    for (std::size_t i = 0; i < files.size() && bytes < megabytes * 1e6; i += 7) {
        objects.push_back(ReadWhole(files[i]));
        bytes += static_cast<double>(objects.back().size());
    }
    char name[Quorin::ThreatNameSize] = {};
    std::size_t found = 0;
    // Each pass scans every object; the figures are the median pass with the fastest and
    // slowest. The thread's processor time tells the work apart from waiting for a
    // processor on a busy machine.
    std::vector<double> seconds;
    std::vector<double> cpu;
    for (int pass = 0; pass < passes; ++pass) {
        found = 0;
        const double cpuStart = ThreadSeconds();
        auto start = std::chrono::steady_clock::now();
        for (const std::string& object : objects) {
            std::int32_t verdict =
                mscan(instance, object.data(), static_cast<std::uint32_t>(object.size()), name);
            found += verdict == Quorin::VerdictThreat || verdict == Quorin::VerdictInnerThreat;
        }
        seconds.push_back(Seconds(start));
        cpu.push_back(ThreadSeconds() - cpuStart);
    }
    std::sort(seconds.begin(), seconds.end());
    std::sort(cpu.begin(), cpu.end());
    auto rate = [&](double s) { return bytes / 1e6 / s; };
    const std::size_t middle = seconds.size() / 2;
    std::printf("memory-objects: %zu objects\n", objects.size());
    std::printf("memory-detected: %zu objects\n", found);
    std::printf("memory-seconds: %.2f s\n", seconds[middle]);
    std::printf("memory-mb-per-second: %.1f MB/s (%.1f to %.1f, %d passes)\n",
                rate(seconds[middle]), rate(seconds.back()), rate(seconds.front()), passes);
    std::printf("memory-cpu-mb-per-second: %.1f MB/s (%.1f to %.1f)\n", rate(cpu[middle]),
                rate(cpu.back()), rate(cpu.front()));
    return 0;
}

void WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    if (h == INVALID_HANDLE_VALUE ||
        !WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
        std::fprintf(stderr, "cannot write a hostile input\n");
        std::exit(1);
    }
    CloseHandle(h);
}

std::string Slug(const char* text) {
    std::string slug;
    for (const char* p = text; *p; ++p) {
        char c = *p;
        bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
            keep = true;
        }
        if (keep) {
            slug += c;
        } else if (!slug.empty() && slug.back() != '-') {
            slug += '-';
        }
    }
    while (!slug.empty() && slug.back() == '-') {
        slug.pop_back();
    }
    return slug;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

struct Engine {
    decltype(&CoreInit) init = nullptr;
    decltype(&CoreFScan) fscan = nullptr;
    decltype(&CoreStopScan) stop = nullptr;
};

// Scans `path`; with `stopAfter`, another thread sends the stop that long into the scan
// (unless it ended first) and `afterStop` receives the seconds from the stop to the end.
std::int32_t TimedScan(const Engine& engine, std::int32_t instance, const std::wstring& path,
                       double& seconds, const std::chrono::milliseconds* stopAfter,
                       double* afterStop) {
    CoreScanOptions scanOptions{};
    scanOptions.one = 1;
    char name[Quorin::ThreatNameSize] = {};
    CoreScanResult result{};
    CoreScanParams scan{path.c_str(), Quorin::CoreModeDetect, -1, &scanOptions, name, &result};
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    std::chrono::steady_clock::time_point stoppedAt{};
    std::thread stopper;
    if (stopAfter != nullptr) {
        stopper = std::thread([&] {
            std::unique_lock<std::mutex> guard(lock);
            if (!ended.wait_for(guard, *stopAfter, [&] { return done; })) {
                stoppedAt = std::chrono::steady_clock::now();
                engine.stop(instance);
            }
        });
    }
    auto start = std::chrono::steady_clock::now();
    std::int32_t verdict = engine.fscan(instance, &scan);
    auto end = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> guard(lock);
        done = true;
    }
    ended.notify_all();
    if (stopper.joinable()) {
        stopper.join();
    }
    seconds = std::chrono::duration<double>(end - start).count();
    if (afterStop != nullptr) {
        *afterStop = stoppedAt == std::chrono::steady_clock::time_point{}
                         ? -1
                         : std::chrono::duration<double>(end - stoppedAt).count();
    }
    return verdict;
}

int Hostile(const char* dll, const char* work, int rounds) {
    HMODULE module = LoadLibraryW(Wide(dll).c_str());
    Engine engine;
    if (module != nullptr) {
        engine.init = Bind<decltype(&CoreInit)>(module, "CoreInit");
        engine.fscan = Bind<decltype(&CoreFScan)>(module, "CoreFScan");
        engine.stop = Bind<decltype(&CoreStopScan)>(module, "CoreStopScan");
    }
    if (!engine.init || !engine.fscan || !engine.stop) {
        std::fprintf(stderr, "cannot load %s\n", dll);
        return 1;
    }
    std::wstring folder = Wide(work);
    std::wstring bases = folder + L"\\bases";
    CreateDirectoryW(folder.c_str(), nullptr);
    CreateDirectoryW(bases.c_str(), nullptr);
    for (const auto& [file, text] : EngineTest::Hostile::BaseFiles()) {
        WriteFileBytes(bases + L"\\" + file, text);
    }
    std::uint32_t values[2] = {};
    CoreInitParams baseParams{bases.c_str(), bases.c_str(), 0, nullptr, nullptr, 0, values};
    std::uint32_t scratch[2] = {};
    CoreInitParams scannerParams{L"", L"", 0, nullptr, nullptr, 0, scratch};
    if (engine.init(&baseParams) < 1) {
        std::fprintf(stderr, "CoreInit failed\n");
        return 1;
    }
    std::int32_t instance = engine.init(&scannerParams);
    std::wstring path = folder + L"\\hostile.bin";
    const std::chrono::milliseconds stopAfter(100);
    auto measure = [&](const EngineTest::Hostile::Case& c, bool timed) {
        WriteFileBytes(path, c.make(c.size));
        std::string slug = Slug(c.recipe);
        if (timed) {
            std::vector<double> times;
            std::int32_t verdict = -1;
            for (int round = 0; round < rounds; ++round) {
                double seconds = 0;
                verdict = TimedScan(engine, instance, path, seconds, nullptr, nullptr);
                times.push_back(seconds);
            }
            std::printf("hostile-%s-seconds: %.3f s\n", slug.c_str(), Median(times));
            std::printf("hostile-%s-verdict: %d verdict\n", slug.c_str(), verdict);
        }
        double seconds = 0;
        double afterStop = 0;
        TimedScan(engine, instance, path, seconds, &stopAfter, &afterStop);
        if (afterStop < 0) {
            std::printf("hostile-%s-ended-before-stop: %.3f s\n", slug.c_str(), seconds);
        } else {
            std::printf("hostile-%s-stop-to-end: %.1f ms\n", slug.c_str(), afterStop * 1000);
        }
        std::fflush(stdout);
    };
    for (const EngineTest::Hostile::Case& c : EngineTest::Hostile::Cases()) {
        measure(c, true);
    }
    for (const EngineTest::Hostile::Case& c : EngineTest::Hostile::LongCases()) {
        measure(c, false);
    }
    DeleteFileW(path.c_str());
    return 0;
}

// Every mode once over a corpus of three files made in `work`, with the engine and the
// default base beside this program: only shows that the modes work.
int Smoke(const char* work) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring program(self);
    program.resize(program.find_last_of(L'\\') + 1);
    const std::string bases = Narrow(program + L"Bases");
    const std::string dll = bases + "\\Quorin.DLL";
    const std::string folder = work;
    CreateDirectoryW(Wide(folder).c_str(), nullptr);
    const std::vector<std::pair<std::string, std::string>> corpus = {
        {"clean.txt", "nothing to see here\n"},
        {"eicar.com", "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*"},
        {"large.bin", std::string(1u << 20, 'L')},
    };
    std::vector<std::string> files;
    for (const auto& [name, bytes] : corpus) {
        files.push_back(folder + "\\" + name);
        WriteFileBytes(Wide(files.back()), bytes);
    }
    const std::string detections = folder + "\\detections.txt";
    const int status =
        std::max({Scan(dll.c_str(), bases.c_str(), files, detections.c_str()), OpenRead(files),
                  Memory(dll.c_str(), bases.c_str(), files, 1.0, 2)});
    for (const std::string& file : files) {
        DeleteFileW(Wide(file).c_str());
    }
    DeleteFileW(Wide(detections).c_str());
    RemoveDirectoryW(Wide(folder).c_str());
    return status;
}

} // namespace

int main(int argc, char** argv) {
    Tavrix::ReleaseUnusedStack(); // as the scanners' own threads do
    if (argc == 3 && std::string(argv[1]) == "--smoke") {
        return Smoke(argv[2]);
    }
    if ((argc == 4 || argc == 5) && std::string(argv[1]) == "--hostile") {
        return Hostile(argv[2], argv[3], argc == 5 ? std::atoi(argv[4]) : 5);
    }
    if ((argc == 6 || argc == 7) && std::string(argv[1]) == "--memory") {
        return Memory(argv[2], argv[3], ReadList(argv[4]), std::atof(argv[5]),
                      argc == 7 ? std::max(1, std::atoi(argv[6])) : 1);
    }
    if (argc == 3 && std::string(argv[1]) == "--open-read") {
        return OpenRead(ReadList(argv[2]));
    }
    if (argc != 5) {
        std::fprintf(stderr, "usage: quorin_bench <dll> <bases> <list> <detections>\n"
                             "       quorin_bench --open-read <list>\n"
                             "       quorin_bench --smoke <work folder>\n");
        return 2;
    }
    return Scan(argv[1], argv[2], ReadList(argv[3]), argv[4]);
}
