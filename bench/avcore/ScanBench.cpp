// Files per second and notifications per second through CAvCoreScanner, and the same
// work done by calling the engine's CoreFScan directly, measured side by side.
//   avcore_bench [folder]            (default D:\)
//   avcore_bench --smoke [folder]    a few files, one round: only shows that it works
#include <AvCore.h>
#include <CoreApi.h>
#include <TestEngine.h>
#include <TestSupport.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

int SmallFiles = 400;
int Rounds = 7;
int Notifications = 20000;

struct Pair {
    double bound;
    double direct;
};

double Seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return took.count();
}

// Best of several rounds, the two kinds of work taking turns so that both meet the same
// load of the shared machine.
Pair Compare(const std::function<void()>& bound, const std::function<void()>& direct) {
    Pair best{1e9, 1e9};
    for (int round = 0; round < Rounds; ++round) {
        best.bound = std::min(best.bound, Seconds(bound));
        best.direct = std::min(best.direct, Seconds(direct));
    }
    return best;
}

std::int32_t WINAPI CountObject(std::int32_t, const wchar_t*, std::uint32_t, const char*) noexcept {
    return 0;
}
std::int32_t WINAPI Nothing(std::uint32_t, std::uint32_t) noexcept {
    return 0;
}

// The engine's own CoreFScan, called without the binding.
class DirectEngine {
public:
    explicit DirectEngine(const std::wstring& library) : module_(LoadLibraryW(library.c_str())) {
        auto init = Bind<Quorin::CoreInitFn>("CoreInit");
        scan_ = Bind<Quorin::CoreFScanFn>("CoreFScan");
        free_ = Bind<Quorin::CoreFreeFn>("CoreFree");
        std::uint32_t scratch[2] = {};
        CoreInitParams params{L"", L"", nullptr, &CountObject, &Nothing, 0, scratch};
        instance_ = init(&params);
    }
    DirectEngine(const DirectEngine&) = delete;
    DirectEngine& operator=(const DirectEngine&) = delete;
    ~DirectEngine() {
        free_(instance_);
        FreeLibrary(module_);
    }
    void Scan(const std::wstring& path) {
        result_ = {};
        CoreScanParams params{path.c_str(), 0, -1, &options_, name_, &result_};
        scan_(instance_, &params);
    }

private:
    template <typename Fn>
    Fn Bind(const char* name) {
        return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module_, name)));
    }
    HMODULE module_;
    Quorin::CoreFScanFn scan_ = nullptr;
    Quorin::CoreFreeFn free_ = nullptr;
    std::int32_t instance_ = 0;
    CoreScanOptions options_{};
    CoreScanResult result_{};
    char name_[Quorin::ThreatNameSize] = {};
};

void Figure(const char* name, double value, const char* unit) {
    std::printf("%s: %.2f %s\n", name, value, unit);
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--smoke") == 0) {
        SmallFiles = 10;
        Rounds = 1;
        Notifications = 200;
        --argc;
        ++argv;
    }
    const std::wstring parent =
        argc > 1 ? std::wstring(argv[1], argv[1] + std::strlen(argv[1])) : L"D:\\";
    TestSupport::TempDir dir(parent, L"avcore-bench");
    const std::wstring bases = dir / L"Bases";
    TestEngine::Install(bases);

    std::vector<std::wstring> files;
    const std::string clean(4096, 'c');
    for (int i = 0; i < SmallFiles; ++i) {
        files.push_back(dir / (L"f" + std::to_wstring(i) + L".bin"));
        TestSupport::WriteBytes(files.back(), clean);
    }
    TestEngine::File many;
    for (int i = 0; i < Notifications; ++i) {
        many.Notify(i % 50 == 0 ? 2 : 0, "inner", "Inner.Threat");
    }
    const std::wstring notifying = dir / L"many.bin";
    TestSupport::WriteBytes(notifying, many.Text());

    wchar_t saved[2048] = {};
    GetCurrentDirectoryW(2048, saved);
    {
        // The binding's log lines would mix with the figures.
        TestSupport::CaptureWcout quiet;
        AvCore::CAvCore core(bases);
        auto scanner = core.CreateScanner(-1, nullptr);
        std::size_t threats = 0;
        scanner->ThreatFound.connect([&](const AvCore::Threat&) { ++threats; });
        DirectEngine direct(bases + L"\\Quorin.DLL");

        const Pair small = Compare(
            [&] {
                for (const std::wstring& file : files) {
                    scanner->Scan(file);
                }
            },
            [&] {
                for (const std::wstring& file : files) {
                    direct.Scan(file);
                }
            });
        Figure("scan-small-files", SmallFiles / small.bound, "files/s");
        Figure("engine-direct-small-files", SmallFiles / small.direct, "files/s");
        Figure("binding-over-direct-small-files", small.bound / small.direct, "ratio");

        const Pair notes =
            Compare([&] { scanner->Scan(notifying); }, [&] { direct.Scan(notifying); });
        Figure("scan-notifications", Notifications / notes.bound, "notifications/s");
        Figure("engine-direct-notifications", Notifications / notes.direct, "notifications/s");
        Figure("binding-over-direct-notifications", notes.bound / notes.direct, "ratio");
    }
    SetCurrentDirectoryW(saved);
    return 0;
}
