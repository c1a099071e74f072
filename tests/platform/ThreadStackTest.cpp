#include "ThreadStack.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <psapi.h>

#include <cstdint>
#include <vector>

namespace {

// Uses about `frames` KB of stack, each frame's bytes checked after the deeper ones
// returned: false when a page below the trimmed frame lost what was written to it.
bool DeepAndIntact(int frames) {
    volatile std::uint8_t bytes[1000];
    for (std::size_t k = 0; k < sizeof bytes; ++k) {
        bytes[k] = static_cast<std::uint8_t>(frames + k);
    }
    bool deeper = frames <= 1 || DeepAndIntact(frames - 1);
    for (std::size_t k = 0; k < sizeof bytes; ++k) {
        if (bytes[k] != static_cast<std::uint8_t>(frames + k)) {
            return false;
        }
    }
    return deeper;
}

struct Probe {
    bool trim = false;
    bool intact = false;
    HANDLE ready = nullptr;
    HANDLE leave = nullptr;
};

DWORD WINAPI ProbeMain(LPVOID argument) {
    auto* probe = static_cast<Probe*>(argument);
    if (probe->trim) {
        Tavrix::ReleaseUnusedStack();
    }
    probe->intact = DeepAndIntact(300);
    SetEvent(probe->ready);
    WaitForSingleObject(probe->leave, 10000);
    return 0;
}

double WorkingSetMb() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return static_cast<double>(counters.WorkingSetSize) / (1 << 20);
}

// Starts `count` threads (1 MB stacks reserved), each trimmed or not, waits until each has
// gone 300 KB deep and back; the working set they added, and whether every stack kept
// what was written to it.
double ThreadsCost(int count, bool trim, bool& intact) {
    const double before = WorkingSetMb();
    std::vector<Probe> probes(count);
    std::vector<HANDLE> threads;
    HANDLE leave = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (Probe& probe : probes) {
        probe.trim = trim;
        probe.ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        probe.leave = leave;
        threads.push_back(CreateThread(nullptr, 1u << 20, &ProbeMain, &probe,
                                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    }
    intact = true;
    for (Probe& probe : probes) {
        intact = WaitForSingleObject(probe.ready, 10000) == WAIT_OBJECT_0 && probe.intact && intact;
    }
    const double after = WorkingSetMb();
    SetEvent(leave);
    WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, 10000);
    for (std::size_t k = 0; k < threads.size(); ++k) {
        CloseHandle(threads[k]);
        CloseHandle(probes[k].ready);
    }
    CloseHandle(leave);
    return after - before;
}

} // namespace

TEST(ThreadStack, ATrimmedStackStaysUsableAndGivesBackWhatTheSystemTouched) {
    // The calling thread too: what it holds above its frame is untouched.
    Tavrix::ReleaseUnusedStack();
    EXPECT_TRUE(DeepAndIntact(200));

    bool intact = false;
    const double plain = ThreadsCost(8, false, intact);
    EXPECT_TRUE(intact);
    const double trimmed = ThreadsCost(8, true, intact);
    EXPECT_TRUE(intact);
    // Each thread went 300 KB deep after the trim: that much is resident again at most.
    // Where the system had touched more of a fresh stack than that (Wine: the whole MB),
    // the trimmed threads cost less.
    if (plain > 8 * 0.8) {
        EXPECT_LT(trimmed, plain - 8 * 0.2) << "plain " << plain << " MB, trimmed " << trimmed;
    }
}
