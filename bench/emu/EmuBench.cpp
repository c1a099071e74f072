// Figures of the emulator that unpacks packed programs, one "name: value unit" a line:
//   emu_bench [folder of programs]
// - interpreter-speed: simple instructions (a loop of add, xor, dec, jnz) per second;
// - unpack-<sample>: how long each packed test program takes to unpack (median of 9);
// - with a folder: how long the packed-layout rule takes over its programs, and how many
//   of them it sends to the emulator (what ordinary programs pay).
// emu_bench --smoke runs each part once on little work (the layout rule over the engine
// beside the program), only to show that it works.
#include "emu/GuestMemory.h"
#include "emu/Unpacker.h"
#include "emu/X86Cpu.h"

#include "PackedSamples.h"
#include "TestSupport.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Loop rounds of the interpreter's measure, and rounds of each unpack.
std::uint32_t g_loops = 100000000;
int g_unpackRounds = 9;

void InterpreterSpeed() {
    using namespace Quorin::Emu;
    std::uint8_t loop[] = {
        0xB9, 0x00, 0xE1, 0xF5, 0x05, // mov ecx, 100,000,000
        0x01, 0xC8,                   // add eax, ecx
        0x31, 0xC2,                   // xor edx, eax
        0x49,                         // dec ecx
        0x75, 0xF9,                   // jnz back
        0xF4,                         // hlt
    };
    for (int i = 0; i < 4; ++i) {
        loop[1 + i] = static_cast<std::uint8_t>(g_loops >> (8 * i));
    }
    GuestMemory memory(1u << 20);
    memory.Map(0x401000, 4096, AccessAll);
    memory.Poke(0x401000, loop, sizeof loop);
    X86Cpu cpu(memory);
    cpu.state.eip = 0x401000;
    std::uint64_t total = 0, executed = 0;
    auto start = Clock::now();
    while (cpu.Run(1u << 20, executed) == Stop::Budget) {
        total += executed;
    }
    total += executed;
    double took = Seconds(Clock::now() - start);
    std::printf("interpreter-speed: %.1f million instructions/s\n", total / took / 1e6);
}

void UnpackTimes() {
    for (const wchar_t* name : EmuTest::SampleNames) {
        std::string packed = EmuTest::Packed(name);
        std::vector<double> times;
        Quorin::Emu::UnpackResult result;
        for (int round = 0; round < g_unpackRounds; ++round) {
            auto start = Clock::now();
            result = Quorin::Emu::Unpack(reinterpret_cast<const std::uint8_t*>(packed.data()),
                                         packed.size(), {}, [] { return false; });
            times.push_back(Seconds(Clock::now() - start));
        }
        std::sort(times.begin(), times.end());
        std::printf(
            "unpack-%s: %.3f ms (%llu instructions, %s)\n", TestSupport::Narrow(name).c_str(),
            times[times.size() / 2] * 1e3, static_cast<unsigned long long>(result.instructions),
            result.outcome == Quorin::Emu::UnpackOutcome::Unpacked ? "unpacked" : "not unpacked");
    }
}

void Walk(const std::wstring& folder, std::vector<std::wstring>& files) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            Walk(folder + L"\\" + name, files);
        } else {
            files.push_back(folder + L"\\" + name);
        }
    } while (FindNextFileW(find, &found));
    FindClose(find);
}

void LayoutRule(const std::wstring& folder) {
    std::vector<std::wstring> paths;
    Walk(folder, paths);
    std::vector<std::string> programs;
    for (const std::wstring& path : paths) {
        std::string bytes = TestSupport::ReadBytes(path);
        if (bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') {
            programs.push_back(std::move(bytes));
        }
    }
    std::size_t packed = 0, bytes = 0;
    auto start = Clock::now();
    for (const std::string& program : programs) {
        packed += Quorin::Emu::LooksPacked(reinterpret_cast<const std::uint8_t*>(program.data()),
                                           program.size());
        bytes += program.size();
    }
    double took = Seconds(Clock::now() - start);
    std::printf("layout-rule-programs: %zu files (%.1f MB)\n", programs.size(), bytes / 1e6);
    std::printf("layout-rule-time: %.2f us/program\n",
                programs.empty() ? 0.0 : took * 1e6 / programs.size());
    std::printf("layout-rule-looked-packed: %zu programs\n", packed);
}

} // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    const bool smoke = argv && argc > 1 && std::wstring(argv[1]) == L"--smoke";
    if (smoke) {
        g_loops = 100000;
        g_unpackRounds = 1;
    }
    InterpreterSpeed();
    UnpackTimes();
    if (smoke) {
        LayoutRule(TestSupport::ModuleDir() + L"Bases");
    } else if (argv && argc > 1) {
        LayoutRule(argv[1]);
    }
    return 0;
}
