#include "emu/Unpacker.h"

#include "emu/GuestMemory.h"
#include "emu/PeLoader.h"
#include "emu/WinSystem.h"
#include "emu/X86Cpu.h"

#include <chrono>
#include <cstring>

namespace Quorin::Emu {

namespace {

constexpr std::uint32_t ScnExecute = 0x20000000, ScnWrite = 0x80000000;
constexpr std::uint32_t FewImports = 8;
constexpr double HighEntropy = 7.2;
constexpr std::uint64_t Slice = 65536; // instructions between looks at the clock and the stop
constexpr std::uint32_t DumpHeaders = 0x1000;
constexpr std::uint32_t MaxDumpSections = 80;

void Put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
    std::memcpy(&out[at], &v, 2);
}
void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    std::memcpy(&out[at], &v, 4);
}

struct DumpSection {
    LoadedSection section;
    std::uint32_t guestAddress;
};

// The image as it stands in memory, as a PE file whose file layout is its memory layout,
// followed by the memory the program allocated and wrote; the entry point is `entry`.
std::vector<std::uint8_t> Dump(const GuestMemory& memory, const LoadedImage& image,
                               const std::vector<WinSystem::Allocation>& allocations,
                               std::uint32_t entry) {
    std::vector<DumpSection> sections;
    for (const LoadedSection& s : image.sections) {
        if (s.virtualAddress >= DumpHeaders) {
            sections.push_back({s, image.base + s.virtualAddress});
        }
    }
    std::uint32_t end = image.size;
    std::uint32_t entryRva = entry - image.base;
    bool entryFound = entry >= image.base && entry - image.base < image.size;
    for (const WinSystem::Allocation& allocation : allocations) {
        bool written = false;
        for (std::uint32_t at = 0; at < allocation.size && !written; at += GuestMemory::PageSize) {
            written = memory.PageWrittenByGuest(allocation.address + at);
        }
        if (!written || sections.size() >= MaxDumpSections) {
            continue;
        }
        LoadedSection s;
        std::memcpy(s.name, ".alloc", 6);
        s.virtualAddress = end;
        s.virtualSize = allocation.size;
        s.characteristics = 0xE0000060;
        if (entry >= allocation.address && entry - allocation.address < allocation.size) {
            entryRva = end + (entry - allocation.address);
            entryFound = true;
        }
        sections.push_back({s, allocation.address});
        end += allocation.size;
    }
    if (!entryFound) {
        entryRva = image.entryPoint - image.base;
    }
    std::vector<std::uint8_t> out(end, 0);
    for (const DumpSection& d : sections) {
        for (std::uint32_t at = 0; at < d.section.virtualSize; at += GuestMemory::PageSize) {
            std::uint32_t count = d.section.virtualSize - at < GuestMemory::PageSize
                                      ? d.section.virtualSize - at
                                      : GuestMemory::PageSize;
            if (d.section.virtualAddress + std::uint64_t{at} + count <= out.size()) {
                memory.Peek(d.guestAddress + at, &out[d.section.virtualAddress + at], count);
            }
        }
    }
    // Headers of our own: the program's may be damaged or wiped by now.
    std::memset(out.data(), 0, DumpHeaders);
    out[0] = 'M';
    out[1] = 'Z';
    Put32(out, 0x3C, 0x40);
    std::memcpy(&out[0x40], "PE\0\0", 4);
    Put16(out, 0x44, 0x014C);
    Put16(out, 0x46, static_cast<std::uint16_t>(sections.size()));
    Put16(out, 0x54, 0xE0);
    Put16(out, 0x56, image.isDll ? 0x2102 : 0x0102);
    const std::size_t optional = 0x58;
    Put16(out, optional, 0x10B);
    Put32(out, optional + 16, entryRva);
    Put32(out, optional + 28, image.base);
    Put32(out, optional + 32, GuestMemory::PageSize);
    Put32(out, optional + 36, GuestMemory::PageSize);
    Put16(out, optional + 40, 4);
    Put32(out, optional + 56, end);
    Put32(out, optional + 60, DumpHeaders);
    Put16(out, optional + 68, 2);
    Put32(out, optional + 92, 16);
    std::size_t table = optional + 0xE0;
    for (const DumpSection& d : sections) {
        std::memcpy(&out[table], d.section.name, 8);
        Put32(out, table + 8, d.section.virtualSize);
        Put32(out, table + 12, d.section.virtualAddress);
        Put32(out, table + 16, d.section.virtualSize);
        Put32(out, table + 20, d.section.virtualAddress);
        Put32(out, table + 36, d.section.characteristics);
        table += 40;
    }
    return out;
}

} // namespace

bool LooksPacked(const std::uint8_t* data, std::size_t size) {
    if (size < 64 || data[0] != 'M' || data[1] != 'Z') {
        return false;
    }
    ProgramLayout layout = ReadProgramLayout(data, size, LayoutDetail::Sections);
    if (!layout.isImage) {
        return false;
    }
    // Code that runs first and lies where compilers and linkers never put it.
    auto odd = [&layout](int section) {
        if (section != 0) {
            return true;
        }
        std::uint32_t c = layout.sections[0].characteristics;
        return (c & ScnExecute) && (c & ScnWrite);
    };
    // A DLL without an entry point (resources only) has nothing to run there.
    bool oddStart = (!layout.isDll || layout.entryRva != 0) && odd(layout.entrySection);
    for (int section : layout.tlsCallbackSections) {
        oddStart = oddStart || odd(section);
    }
    if (!oddStart) {
        return false; // the common case: ordinary programs and DLLs stop here
    }
    if (ReadProgramLayout(data, size, LayoutDetail::Imports).importedFunctions <= FewImports) {
        return true;
    }
    return ReadProgramLayout(data, size, LayoutDetail::Entropy).highestEntropy >= HighEntropy;
}

UnpackResult Unpack(const std::uint8_t* data, std::size_t size, const EmulationLimits& limits,
                    const std::function<bool()>& stopped) {
    UnpackResult result;
    if (!LooksPacked(data, size)) {
        return result;
    }
    GuestMemory memory(limits.maxMemory);
    X86Cpu cpu(memory);
    WinSystem system(memory, cpu);
    if (!system.Start()) {
        return result;
    }
    std::optional<LoadedImage> image = LoadProgram(data, size, memory, system);
    StartPlan plan;
    if (image) {
        plan.imageBase = image->base;
        plan.imageSize = image->size;
        plan.entryPoint = image->entryPoint;
        plan.isDll = image->isDll;
        plan.tlsCallbacks = image->tlsCallbacks;
    }
    if (!image || !system.Begin(plan)) {
        return result;
    }
    cpu.watchWrittenCode = true;
    result.outcome = UnpackOutcome::Ended;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.maxMilliseconds);
    for (;;) {
        if (stopped()) {
            result.outcome = UnpackOutcome::Stopped;
            break;
        }
        if (result.instructions >= limits.maxInstructions ||
            std::chrono::steady_clock::now() >= deadline) {
            result.reason = "budget";
            break;
        }
        std::uint64_t slice = limits.maxInstructions - result.instructions;
        slice = slice < Slice ? slice : Slice;
        std::uint64_t executed = 0;
        Stop why = cpu.Run(slice, executed);
        result.instructions += executed;
        if (why == Stop::Budget) {
            continue;
        }
        if (why == Stop::WrittenCode) {
            result.outcome = UnpackOutcome::Unpacked;
            result.originalEntryPoint = cpu.state.eip;
            break;
        }
        if (why == Stop::SystemCall) {
            SystemOutcome outcome = system.Call();
            if (outcome == SystemOutcome::Continue) {
                continue;
            }
            result.reason = outcome == SystemOutcome::Exited ? "exited"
                            : outcome == SystemOutcome::Unknown
                                ? "function not carried: " + system.LastUnknown()
                                : "system call failed";
            break;
        }
        if (why == Stop::Fault) {
            if (system.RaiseException(cpu.Fault())) {
                continue;
            }
            result.reason = "unhandled exception";
            break;
        }
        result.reason = "instruction not carried";
        break;
    }
    if (result.outcome == UnpackOutcome::Unpacked) {
        result.image = Dump(memory, *image, system.Allocations(), result.originalEntryPoint);
    }
    return result;
}

} // namespace Quorin::Emu
