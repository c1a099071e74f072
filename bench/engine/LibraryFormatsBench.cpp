// The formats read through libarchive and libmspack: one large archive scanned through
// Quorin.DLL's exports, beside the library's own bare extraction of the same archive in
// the same kind of process (every member's data read and thrown away). Run through
// run-library-formats; prints "figure: value unit" lines.
//   library_formats_bench --bare <archive>          seconds of the bare extraction
//   library_formats_bench --scan <dll> <bases> <archive>
//                                                   seconds of the scan, its verdict and
//                                                   the process's peak memory
//   library_formats_bench --smoke <work folder>     both over a small tar.xz made there,
//                                                   with the default bases beside the
//                                                   program
#include "CoreApi.h"

#include <archive.h>
#include <archive_entry.h>
#include <mspack.h>
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::wstring Wide(const char* text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n - 1 : 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), n);
    return wide;
}

double PeakMegabytes() {
    PROCESS_MEMORY_COUNTERS memory{};
    GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
    return memory.PeakWorkingSetSize / 1e6;
}

// libarchive: every entry's data, read in pieces of 256 KB.
std::uint64_t BareLibarchive(const char* path) {
    archive* a = archive_read_new();
    archive_read_support_filter_all(a);
    archive_read_support_format_all(a);
    archive_read_support_format_raw(a);
    std::uint64_t total = 0;
    if (archive_read_open_filename(a, path, 256u << 10) == ARCHIVE_OK) {
        std::vector<char> buffer(256u << 10);
        archive_entry* entry = nullptr;
        while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
            la_ssize_t got;
            while ((got = archive_read_data(a, buffer.data(), buffer.size())) > 0) {
                total += static_cast<std::uint64_t>(got);
            }
        }
    }
    archive_read_free(a);
    return total;
}

// libmspack: every file of a cabinet, written to a sink that counts.
struct CountingFile {
    FILE* in = nullptr;
    std::uint64_t* written = nullptr;
};

std::uint64_t g_written = 0;

mspack_file* Open(mspack_system*, const char* name, int mode) {
    auto* f = new CountingFile;
    if (mode == MSPACK_SYS_OPEN_READ) {
        f->in = std::fopen(name, "rb");
        if (f->in == nullptr) {
            delete f;
            return nullptr;
        }
    } else {
        f->written = &g_written;
    }
    return reinterpret_cast<mspack_file*>(f);
}
void Close(mspack_file* file) {
    auto* f = reinterpret_cast<CountingFile*>(file);
    if (f->in != nullptr) {
        std::fclose(f->in);
    }
    delete f;
}
int Read(mspack_file* file, void* buffer, int bytes) {
    auto* f = reinterpret_cast<CountingFile*>(file);
    return f->in != nullptr ? static_cast<int>(std::fread(buffer, 1, bytes, f->in)) : -1;
}
int Write(mspack_file* file, void*, int bytes) {
    auto* f = reinterpret_cast<CountingFile*>(file);
    if (f->written != nullptr) {
        *f->written += static_cast<std::uint64_t>(bytes);
    }
    return bytes;
}
int Seek(mspack_file* file, off_t offset, int mode) {
    auto* f = reinterpret_cast<CountingFile*>(file);
    int whence = mode == MSPACK_SYS_SEEK_START ? SEEK_SET
                 : mode == MSPACK_SYS_SEEK_CUR ? SEEK_CUR
                                               : SEEK_END;
    return f->in != nullptr ? std::fseek(f->in, offset, whence) : 0;
}
off_t Tell(mspack_file* file) {
    auto* f = reinterpret_cast<CountingFile*>(file);
    return f->in != nullptr ? std::ftell(f->in) : 0;
}
void Message(mspack_file*, const char*, ...) {}
void* Alloc(mspack_system*, size_t bytes) {
    return std::malloc(bytes);
}
void Free(void* p) {
    std::free(p);
}
void Copy(void* from, void* to, size_t bytes) {
    std::memmove(to, from, bytes);
}

std::uint64_t BareCabinet(const char* path) {
    mspack_system system{Open, Close, Read, Write, Seek, Tell, Message, Alloc, Free, Copy, nullptr};
    mscab_decompressor* cab = mspack_create_cab_decompressor(&system);
    mscabd_cabinet* cabinet = cab->open(cab, path);
    for (mscabd_file* file = cabinet != nullptr ? cabinet->files : nullptr; file != nullptr;
         file = file->next) {
        cab->extract(cab, file, "out");
    }
    if (cabinet != nullptr) {
        cab->close(cab, cabinet);
    }
    mspack_destroy_cab_decompressor(cab);
    return g_written;
}

int Bare(const char* path) {
    char magic[4] = {};
    if (FILE* f = std::fopen(path, "rb")) {
        std::fread(magic, 1, 4, f);
        std::fclose(f);
    }
    auto start = std::chrono::steady_clock::now();
    std::uint64_t bytes =
        std::memcmp(magic, "MSCF", 4) == 0 ? BareCabinet(path) : BareLibarchive(path);
    double seconds = Seconds(start);
    std::printf("bare-seconds: %.3f s\nbare-bytes: %llu B\nbare-peak-working-set: %.1f MB\n",
                seconds, static_cast<unsigned long long>(bytes), PeakMegabytes());
    return 0;
}

int Scan(const char* dll, const char* bases, const char* path) {
    HMODULE module = LoadLibraryW(Wide(dll).c_str());
    if (module == nullptr) {
        std::fprintf(stderr, "cannot load %s\n", dll);
        return 1;
    }
    auto init = reinterpret_cast<decltype(&CoreInit)>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "CoreInit")));
    auto fscan = reinterpret_cast<decltype(&CoreFScan)>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "CoreFScan")));
    if (init == nullptr || fscan == nullptr) {
        std::fprintf(stderr, "Quorin.DLL lacks an export\n");
        return 1;
    }
    std::wstring folder = Wide(bases);
    std::uint32_t values[2] = {};
    CoreInitParams params{folder.c_str(), folder.c_str(), 0, nullptr, nullptr, 0, values};
    std::int32_t instance = init(&params);
    if (instance < 1) {
        std::fprintf(stderr, "CoreInit failed\n");
        return 1;
    }
    CoreScanOptions options{};
    options.one = 1;
    char name[Quorin::ThreatNameSize] = {};
    CoreScanResult result{};
    std::wstring file = Wide(path);
    CoreScanParams scan{file.c_str(), Quorin::CoreModeDetect, -1, &options, name, &result};
    auto start = std::chrono::steady_clock::now();
    std::int32_t verdict = fscan(instance, &scan);
    double seconds = Seconds(start);
    std::printf("scan-seconds: %.3f s\nscan-verdict: %d\nscan-objects: %u\n"
                "scan-peak-working-set: %.1f MB\n",
                seconds, verdict, result.objectsExamined, PeakMegabytes());
    return 0;
}

// A small xz-compressed tar written with libarchive, then both modes over it.
int Smoke(const char* work) {
    std::string folder = work;
    CreateDirectoryA(folder.c_str(), nullptr);
    std::string path = folder + "\\smoke.tar.xz";
    archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_xz(a);
    if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        archive_write_free(a);
        return 1;
    }
    std::string body;
    for (int i = 0; i < 20000; ++i) {
        body += "line " + std::to_string(i) + " of a smoke test member\n";
    }
    for (int i = 0; i < 4; ++i) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, ("member" + std::to_string(i) + ".txt").c_str());
        archive_entry_set_size(entry, static_cast<la_int64_t>(body.size()));
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_write_header(a, entry);
        archive_write_data(a, body.data(), body.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring program(self);
    program.resize(program.find_last_of(L'\\') + 1);
    char bases[MAX_PATH * 3] = {};
    WideCharToMultiByte(CP_UTF8, 0, (program + L"Bases").c_str(), -1, bases, sizeof bases, nullptr,
                        nullptr);
    std::string dll = std::string(bases) + "\\Quorin.DLL";
    int bare = Bare(path.c_str());
    return std::max(bare, Scan(dll.c_str(), bases, path.c_str()));
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--smoke") {
        return Smoke(argv[2]);
    }
    if (argc == 3 && std::string(argv[1]) == "--bare") {
        return Bare(argv[2]);
    }
    if (argc == 5 && std::string(argv[1]) == "--scan") {
        return Scan(argv[2], argv[3], argv[4]);
    }
    std::fprintf(
        stderr, "usage: library_formats_bench --bare <archive> | --scan <dll> <bases> <archive>\n");
    return 2;
}
