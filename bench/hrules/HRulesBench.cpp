// Events per second through hrules.dll's RegEvent and ProcessEvent, for events
// that match no rule and for events that match, on one thread and on all cores.
// Prints one line per figure: "name: value unit". With --smoke each figure is measured
// for a moment only, to show that the program works.
#include "UTypes.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
auto Duration = std::chrono::milliseconds(700);

std::atomic<unsigned> g_notices{0};

int32_t __stdcall OnThreat(const TThreatNotice*) noexcept {
    g_notices.fetch_add(1, std::memory_order_relaxed);
    return 0;
}
int32_t __stdcall CheckFileTrust(const wchar_t*, wchar_t*, uint32_t) noexcept {
    return 0;
}
uint32_t __stdcall CheckWhiteListEntry(const wchar_t*) noexcept {
    return 0;
}

template <typename Function>
Function Bind(HMODULE module, const char* name) {
    const FARPROC address = GetProcAddress(module, name);
    if (address == nullptr) {
        std::fprintf(stderr, "hrules.dll lacks %s\n", name);
        std::exit(1);
    }
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

// Events per second of `event` run by `threads` threads for the measuring time.
double Rate(const std::function<void()>& event, unsigned threads) {
    std::atomic<bool> go{false};
    std::atomic<unsigned long long> total{0};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&]() noexcept {
            while (!go.load()) {
                std::this_thread::yield();
            }
            const auto deadline = Clock::now() + Duration;
            unsigned long long count = 0;
            try {
                do {
                    for (int i = 0; i < 256; ++i) {
                        event();
                    }
                    count += 256;
                } while (Clock::now() < deadline);
            } catch (...) {
            }
            total += count;
        });
    }
    const Clock::time_point start = Clock::now();
    go = true;
    for (std::thread& worker : workers) {
        worker.join();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return static_cast<double>(total.load()) / seconds;
}

void Print(const char* name, double value, const char* unit) {
    std::printf("%s: %.0f %s\n", name, value, unit);
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--smoke") {
        Duration = std::chrono::milliseconds(20);
    }
    wchar_t self[MAX_PATH * 4] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    std::wstring dll(self);
    dll = dll.substr(0, dll.find_last_of(L'\\') + 1) + L"hrules.dll";
    const HMODULE module = LoadLibraryW(dll.c_str());
    if (module == nullptr) {
        std::fprintf(stderr, "cannot load hrules.dll\n");
        return 1;
    }
    const auto initLibrary = Bind<TInitLibrary>(module, "InitLibrary");
    const auto regEvent = Bind<TRegEvent>(module, "RegEvent");
    const auto processEvent = Bind<TProcessEvent>(module, "ProcessEvent");
    const THostInterface host{sizeof(THostInterface), &OnThreat, &CheckFileTrust,
                              &CheckWhiteListEntry};
    if (initLibrary(&host) != 1) {
        std::fprintf(stderr, "InitLibrary refused the record\n");
        return 1;
    }

    const wchar_t* app = L"C:\\Program Files\\Vendor\\Suite\\app.exe";
    const auto regMiss = [&] {
        regEvent(app, L"\\REGISTRY\\MACHINE\\SOFTWARE\\Vendor\\Suite\\Settings\\", L"Theme", 2);
    };
    const auto regHit = [&] {
        regEvent(app, L"\\REGISTRY\\USER\\S-1-5-21-11-22-33\\Software\\Locky\\", L"id", 2);
    };
    const auto processMiss = [&] {
        processEvent(app, L"C:\\Windows\\explorer.exe",
                     L"\"C:\\Program Files\\Vendor\\Suite\\app.exe\" --background", 0, 0, 0);
    };
    const auto processMissForeign = [&] {
        processEvent(L"C:\\Users\\\u0418\u0432\u0430\u043d\\AppData\\\u041f\u0440\u043e\u0433.exe",
                     L"C:\\Windows\\explorer.exe", L"\u041f\u0440\u043e\u0433.exe", 0, 0, 0);
    };
    const auto processHit = [&] {
        processEvent(L"C:\\Users\\Public\\svch0st.exe", L"C:\\Windows\\explorer.exe",
                     L"svch0st.exe -k", 0, 0, 0);
    };

    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::function<void()> events[] = {regMiss, regHit, processMiss, processMissForeign,
                                            processHit};
    const char* names[] = {"regevent-nomatch", "regevent-match", "processevent-nomatch",
                           "processevent-nomatch-non-ascii", "processevent-match"};
    std::printf("threads-all-cores: %u threads\n", cores);
    for (size_t i = 0; i < std::size(events); ++i) {
        const double one = Rate(events[i], 1);
        const double all = Rate(events[i], cores);
        Print((std::string(names[i]) + "-1-thread").c_str(), one, "events/s");
        Print((std::string(names[i]) + "-all-cores").c_str(), all, "events/s");
        std::printf("%s-scaling: %.2f x\n", names[i], all / one);
    }
    std::printf("notices-sent: %u notices\n", g_notices.load());
    return 0;
}
