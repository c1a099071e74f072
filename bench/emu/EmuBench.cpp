// Figures of the emulator that unpacks packed programs, one "name: value unit" a line:
//   emu_bench [folder of programs]
// - interpreter-speed: simple instructions (a loop of add, xor, dec, jnz) per second, and
//   -memory: a loop that changes a byte of memory in place as decoding stubs do; each also
//   -decoding-each: without the decoded blocks, every instruction decoded as it runs;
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

// Runs `code` (whose first instruction is mov ecx, <rounds>) from 0x401000 with a page of
// data at 0x500000 until it stops: instructions per second.
double Speed(std::vector<std::uint8_t> code, bool decodedBlocks) {
    using namespace Quorin::Emu;
    for (int i = 0; i < 4; ++i) {
        code[1 + i] = static_cast<std::uint8_t>(g_loops >> (8 * i));
    }
    GuestMemory memory(1u << 20);
    memory.Map(0x401000, 4096, AccessAll);
    memory.Map(0x500000, 4096, AccessRead | AccessWrite);
    memory.Poke(0x401000, code.data(), static_cast<std::uint32_t>(code.size()));
    X86Cpu cpu(memory);
    cpu.decodedBlocks = decodedBlocks;
    cpu.state.eip = 0x401000;
    std::uint64_t total = 0, executed = 0;
    auto start = Clock::now();
    while (cpu.Run(1u << 20, executed) == Stop::Budget) {
        total += executed;
    }
    total += executed;
    return total / Seconds(Clock::now() - start);
}

void InterpreterSpeed() {
    const std::vector<std::uint8_t> registers = {
        0xB9, 0x00, 0xE1, 0xF5, 0x05, // mov ecx, rounds
        0x01, 0xC8,                   // add eax, ecx
        0x31, 0xC2,                   // xor edx, eax
        0x49,                         // dec ecx
        0x75, 0xF9,                   // jnz back
        0xF4,                         // hlt
    };
    // What a decoding stub's loop does: a byte of memory changed in place, the pointer on.
    const std::vector<std::uint8_t> memory = {
        0xB9, 0x00, 0xE1, 0xF5, 0x05,       // mov ecx, rounds
        0xBE, 0x00, 0x00, 0x50, 0x00,       // mov esi, 0x500000
        0x80, 0x36, 0x5A,                   // xor byte [esi], 0x5A
        0x46,                               // inc esi
        0x81, 0xE6, 0xFF, 0x0F, 0x50, 0x00, // and esi, 0x500FFF
        0xE2, 0xF4,                         // loop back
        0xF4,                               // hlt
    };
    // The same loops with every instruction decoded each time it runs (the interpreter
    // without its decoded blocks), side by side.
    std::printf("interpreter-speed: %.1f million instructions/s\n", Speed(registers, true) / 1e6);
    std::printf("interpreter-speed-decoding-each: %.1f million instructions/s\n",
                Speed(registers, false) / 1e6);
    std::printf("interpreter-speed-memory: %.1f million instructions/s\n",
                Speed(memory, true) / 1e6);
    std::printf("interpreter-speed-memory-decoding-each: %.1f million instructions/s\n",
                Speed(memory, false) / 1e6);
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
