// Quarantine store figures, each beside the plain system operation it competes with,
// measured in one run: Add and Restore of a 50 MiB file against CopyFileW of it, and
// loading 10,000 containers against listing them and reading the same bytes.
// Uses D:\TVR.QUAR and E:\TVR.QUAR of the test drives; run by hand, never by CTest.
#include "Handles.h"
#include "Quarantine.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kRounds = 3;
constexpr int kContainers = 10000;
constexpr DWORD kBigSize = 50u * 1024 * 1024;

UINT WINAPI NoFixedDrive(LPCWSTR) {
    return DRIVE_NO_ROOT_DIR;
}
UINT WINAPI OnlyE(LPCWSTR root) {
    return towlower(root[0]) == L'e' ? DRIVE_FIXED : 0;
}

double Milliseconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Best of kRounds for each of two operations, run alternately.
std::pair<double, double> SideBySide(
    const std::function<void()>& first, const std::function<void()>& second,
    const std::function<void()>& between = [] {}) {
    double a = 1e300;
    double b = 1e300;
    for (int round = 0; round < kRounds; ++round) {
        a = std::min(a, Milliseconds(first));
        between();
        b = std::min(b, Milliseconds(second));
        between();
    }
    return {a, b};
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

void Print(const char* name, double value, const char* unit) {
    std::printf("%s: %.3f %s\n", name, value, unit);
}

void BenchAddAndRestore() {
    const std::wstring folder = L"D:\\quarantine-bench";
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring big = folder + L"\\big.bin";
    const std::wstring copy = folder + L"\\copy.bin";
    const std::wstring restored = folder + L"\\restored.bin";
    std::vector<unsigned char> content(kBigSize);
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
    }
    WriteFileBytes(big, content.data(), kBigSize);

    Quarantine::CQuarantine store(NoFixedDrive);
    AvCore::Threat threat;
    threat.name = L"Bench.Threat";
    threat.path = big;
    int id = 0;
    const auto [add, copyForAdd] = SideBySide(
        [&] {
            if (id != 0) {
                store.Delete(id);
            }
            id = store.Add(threat, 100);
        },
        [&] { Check(CopyFileW(big.c_str(), copy.c_str(), FALSE), "CopyFileW failed"); });
    Print("add-50mib", add, "ms");
    Print("copyfile-for-add-50mib", copyForAdd, "ms");
    Print("add-speed-vs-copyfile", copyForAdd / add, "x");

    const auto [restore, copyForRestore] =
        SideBySide([&] { store.Restore(id, restored, true); },
                   [&] { Check(CopyFileW(big.c_str(), copy.c_str(), FALSE), "CopyFileW failed"); });
    Print("restore-50mib", restore, "ms");
    Print("copyfile-for-restore-50mib", copyForRestore, "ms");
    Print("restore-speed-vs-copyfile", copyForRestore / restore, "x");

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
        Quarantine::CQuarantine writer(NoFixedDrive);
        AvCore::Threat threat;
        threat.name = L"Bench.Threat";
        threat.path = source;
        Quarantine::Entry entry;
        Check(writer.GetEntry(writer.Add(threat, 100), entry), "the first add failed");
        for (int i = 1; i < kContainers; ++i) {
            const std::wstring name =
                folder + L"\\" + Quarantine::CQuarantine::CreateGuidString() + L".tqr";
            Check(CopyFileW(entry.ContainerPath.c_str(), name.c_str(), TRUE), "CopyFileW failed");
        }
    }
    DeleteFileW(source.c_str());

    std::size_t loaded = 0;
    std::size_t listed = 0;
    const auto [load, bare] = SideBySide(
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
    Check(loaded == kContainers && listed == kContainers, "not every container was read");
    Print("load-10000-containers", load, "ms");
    Print("bare-list-and-read-10000", bare, "ms");
    Print("load-time-vs-bare-loop", load / bare, "x");
    RemoveFolder(folder);
}

} // namespace

int main() {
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
