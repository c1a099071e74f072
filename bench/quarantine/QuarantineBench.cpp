// Quarantine store figures, each beside the plain system operation it competes with,
// measured in interleaved rounds of one run: Add and Restore of a 50 MiB file against
// CopyFileW of it with a flush of the copy (a container is flushed before it is named),
// and loading 10,000 containers against listing them and reading the same bytes. Each
// figure is the lowest of the rounds, with the highest beside it ("-high").
// Uses D:\TVR.QUAR and E:\TVR.QUAR of the test drives. Run by hand for the figures;
//   quarantine_bench --smoke
// (a 64 KiB file, 20 containers, one round) is what the tests run to see that it works.
#include "Handles.h"
#include "Quarantine.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Sizes {
    int rounds = 5;
    int containers = 10000;
    DWORD bigSize = 50u * 1024 * 1024;
};
Sizes g_sizes;

// Only the drive named: the store attaches it alone, and every copy goes there.
UINT WINAPI OnlyD(LPCWSTR root) {
    return towlower(root[0]) == L'd' ? DRIVE_FIXED : DRIVE_NO_ROOT_DIR;
}
UINT WINAPI OnlyE(LPCWSTR root) {
    return towlower(root[0]) == L'e' ? DRIVE_FIXED : DRIVE_NO_ROOT_DIR;
}

double Milliseconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

struct Spread {
    double low = 1e300;
    double high = 0;
    void Add(double value) {
        low = std::min(low, value);
        high = std::max(high, value);
    }
};

struct Pair {
    Spread first;
    Spread second;
    Spread ratio; // second / first, of each round
};

// Two operations in alternate rounds, so that both meet the same load of the machine.
Pair SideBySide(const std::function<void()>& first, const std::function<void()>& second) {
    Pair pair;
    for (int round = 0; round < g_sizes.rounds; ++round) {
        const double a = Milliseconds(first);
        const double b = Milliseconds(second);
        pair.first.Add(a);
        pair.second.Add(b);
        pair.ratio.Add(b / a);
    }
    return pair;
}

void Check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(what);
    }
}

void WriteFileBytes(const std::wstring& path, const void* data, DWORD size) {
    Tavrix::unique_hfile file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    Check(file && WriteFile(file.get(), data, size, &written, nullptr) && written == size,
          "cannot write a benchmark file");
}

void RemoveFolder(const std::wstring& folder) {
    WIN32_FIND_DATAW data;
    Tavrix::unique_hfind find(FindFirstFileW((folder + L"\\*").c_str(), &data));
    if (find) {
        do {
            const std::wstring path = folder + L"\\" + data.cFileName;
            if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(find.get(), &data));
    }
    find.reset();
    SetFileAttributesW(folder.c_str(), FILE_ATTRIBUTE_NORMAL);
    RemoveDirectoryW(folder.c_str());
}

void Print(const std::string& name, const Spread& spread, const char* unit) {
    std::printf("%s: %.3f %s\n", name.c_str(), spread.low, unit);
    std::printf("%s-high: %.3f %s\n", name.c_str(), spread.high, unit);
}

// CopyFileW, then the copy flushed to the disk, as the store flushes a container.
void CopyAndFlush(const std::wstring& from, const std::wstring& to) {
    Check(CopyFileW(from.c_str(), to.c_str(), FALSE), "CopyFileW failed");
    Tavrix::unique_hfile copy(
        CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    Check(copy && FlushFileBuffers(copy.get()), "cannot flush the copy");
}

std::string SizeName(DWORD bytes) {
    return bytes >= (1u << 20) ? std::to_string(bytes >> 20) + "mib"
                               : std::to_string(bytes >> 10) + "kib";
}

void BenchAddAndRestore() {
    const std::wstring folder = L"D:\\quarantine-bench";
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring big = folder + L"\\big.bin";
    const std::wstring copy = folder + L"\\copy.bin";
    const std::wstring restored = folder + L"\\restored.bin";
    const DWORD size = g_sizes.bigSize;
    std::vector<unsigned char> content(size);
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
    }
    WriteFileBytes(big, content.data(), size);

    Quarantine::CQuarantine store(OnlyD);
    AvCore::Threat threat;
    threat.name = L"Bench.Threat";
    threat.path = big;
    int id = 0;
    const std::string sized = SizeName(size);
    const Pair add = SideBySide(
        [&] {
            if (id != 0) {
                store.Delete(id);
            }
            id = store.Add(threat, 100);
            Check(id > 0, "Add failed");
        },
        [&] { CopyAndFlush(big, copy); });
    Print("add-" + sized, add.first, "ms");
    Print("copyfile-flush-for-add-" + sized, add.second, "ms");
    Print("add-speed-vs-copyfile-flush", add.ratio, "x");

    const Pair restore =
        SideBySide([&] { store.Restore(id, restored, true); }, [&] { CopyAndFlush(big, copy); });
    Print("restore-" + sized, restore.first, "ms");
    Print("copyfile-flush-for-restore-" + sized, restore.second, "ms");
    Print("restore-speed-vs-copyfile-flush", restore.ratio, "x");

    store.Delete(id);
    for (const auto& path : {big, copy, restored}) {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
    }
    RemoveDirectoryW(folder.c_str());
    RemoveFolder(L"D:\\TVR.QUAR");
}

// Lists the folder and reads the header and first record of every file in it.
std::size_t BareLoad(const std::wstring& folder) {
    std::vector<char> buffer(148 + 4144);
    std::size_t files = 0;
    WIN32_FIND_DATAW data;
    Tavrix::unique_hfind find(FindFirstFileW((folder + L"\\*").c_str(), &data));
    Check(static_cast<bool>(find), "cannot list the folder");
    do {
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            continue;
        }
        const std::wstring path = folder + L"\\" + data.cFileName;
        Tavrix::unique_hfile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                              OPEN_EXISTING, 0, nullptr));
        DWORD read = 0;
        Check(file && ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read,
                               nullptr),
              "cannot read a container");
        files += read == buffer.size();
    } while (FindNextFileW(find.get(), &data));
    return files;
}

void BenchLoad() {
    const std::wstring folder = L"E:\\TVR.QUAR";
    RemoveFolder(folder);
    Check(CreateDirectoryW(folder.c_str(), nullptr), "cannot create the quarantine folder");
    const std::wstring source = L"E:\\quarantine-bench-source.bin";
    const std::string small(100, 's');
    WriteFileBytes(source, small.data(), static_cast<DWORD>(small.size()));
    {
        // One real container, written by the store, under kContainers names.
        Quarantine::CQuarantine writer(OnlyE);
        AvCore::Threat threat;
        threat.name = L"Bench.Threat";
        threat.path = source;
        Quarantine::Entry entry;
        Check(writer.GetEntry(writer.Add(threat, 100), entry), "the first add failed");
        for (int i = 1; i < g_sizes.containers; ++i) {
            const std::wstring name =
                folder + L"\\" + Quarantine::CQuarantine::CreateGuidString() + L".tqr";
            Check(CopyFileW(entry.ContainerPath.c_str(), name.c_str(), TRUE), "CopyFileW failed");
        }
    }
    DeleteFileW(source.c_str());

    std::size_t loaded = 0;
    std::size_t listed = 0;
    const Pair load = SideBySide(
        [&] {
            Quarantine::CQuarantine store(OnlyE);
            while (!store.IsIdle()) {
                Sleep(1);
            }
            std::map<int, Quarantine::Entry> entries;
            store.GetEntries(entries);
            loaded = entries.size();
        },
        [&] { listed = BareLoad(folder); });
    const auto count = static_cast<std::size_t>(g_sizes.containers);
    Check(loaded == count && listed == count, "not every container was read");
    const std::string counted = std::to_string(count);
    Print("load-" + counted + "-containers", load.first, "ms");
    Print("bare-list-and-read-" + counted, load.second, "ms");
    // Each round's bare time over its load time: the inverse of the time ratio.
    Spread time;
    time.Add(1 / load.ratio.high);
    time.Add(1 / load.ratio.low);
    Print("load-time-vs-bare-loop", time, "x");
    RemoveFolder(folder);
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--smoke") == 0) {
        g_sizes = {1, 20, 64u << 10};
    }
    try {
        std::wcout.rdbuf(nullptr); // the store's diagnostic lines go nowhere
        BenchAddAndRestore();
        BenchLoad();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        return 1;
    }
}
