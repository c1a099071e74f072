#include "emu/PeLoader.h"

#include "common/ByteReader.h"

#include <cmath>
#include <cstring>

namespace Quorin::Emu {

namespace {

constexpr std::uint32_t MaxImageSize = 64u << 20;
constexpr std::uint32_t MaxSections = 96;
constexpr std::uint32_t MaxImportModules = 256;
constexpr std::uint32_t MaxImportedFunctions = 8192;
constexpr std::uint32_t ScnExecute = 0x20000000, ScnRead = 0x40000000, ScnWrite = 0x80000000,
                        ScnCode = 0x00000020;

// The fixed headers of a PE32 file, every offset checked against the file.
struct Headers {
    std::uint32_t optional = 0; // file offset of the optional header
    std::uint16_t characteristics = 0;
    std::uint32_t entryRva = 0, imageBase = 0, sectionAlignment = 0, fileAlignment = 0;
    std::uint32_t imageSize = 0, headersSize = 0, directoryCount = 0;
    std::vector<LoadedSection> sections;
    std::vector<std::uint32_t> rawOffset, rawSize;
    std::uint32_t Directory(std::uint32_t index, const std::uint8_t* data, bool sizeToo) const {
        if (index >= directoryCount) {
            return 0;
        }
        return ReadLe32(data + optional + 96 + 8 * index + (sizeToo ? 4 : 0));
    }
};

bool ReadHeaders(const std::uint8_t* data, std::size_t size, Headers& h) {
    if (size < 64 || data[0] != 'M' || data[1] != 'Z') {
        return false;
    }
    std::uint64_t pe = ReadLe32(data + 0x3C);
    if (pe + 24 > size || std::memcmp(data + pe, "PE\0\0", 4) != 0 ||
        ReadLe16(data + pe + 4) != 0x014C) {
        return false;
    }
    std::uint32_t sectionCount = ReadLe16(data + pe + 6);
    std::uint32_t optionalSize = ReadLe16(data + pe + 20);
    h.characteristics = ReadLe16(data + pe + 22);
    h.optional = static_cast<std::uint32_t>(pe + 24);
    if (optionalSize < 96 || h.optional + std::uint64_t{optionalSize} > size ||
        ReadLe16(data + h.optional) != 0x10B || sectionCount == 0 || sectionCount > MaxSections) {
        return false;
    }
    const std::uint8_t* o = data + h.optional;
    h.entryRva = ReadLe32(o + 16);
    h.imageBase = ReadLe32(o + 28);
    h.sectionAlignment = ReadLe32(o + 32);
    h.fileAlignment = ReadLe32(o + 36);
    h.imageSize = ReadLe32(o + 56);
    h.headersSize = ReadLe32(o + 60);
    h.directoryCount = ReadLe32(o + 92);
    if (h.directoryCount > 16 || 96 + 8 * h.directoryCount > optionalSize) {
        h.directoryCount = (optionalSize - 96) / 8 < 16 ? (optionalSize - 96) / 8 : 16;
    }
    std::uint64_t table = std::uint64_t{h.optional} + optionalSize;
    if (table + 40ull * sectionCount > size) {
        return false;
    }
    for (std::uint32_t i = 0; i < sectionCount; ++i) {
        const std::uint8_t* at = data + table + 40 * i;
        LoadedSection section;
        std::memcpy(section.name, at, 8);
        section.virtualSize = ReadLe32(at + 8);
        section.virtualAddress = ReadLe32(at + 12);
        section.characteristics = ReadLe32(at + 36);
        h.sections.push_back(section);
        h.rawSize.push_back(ReadLe32(at + 16));
        h.rawOffset.push_back(ReadLe32(at + 20));
    }
    return true;
}

// Where an RVA's bytes lie in the file, for reading headers before anything is mapped.
const std::uint8_t* FileAt(const std::uint8_t* data, std::size_t size, const Headers& h,
                           std::uint32_t rva, std::uint32_t count) {
    for (std::size_t i = 0; i < h.sections.size(); ++i) {
        std::uint32_t va = h.sections[i].virtualAddress;
        if (rva >= va && rva - va < h.rawSize[i]) {
            std::uint64_t offset = std::uint64_t{h.rawOffset[i]} + (rva - va);
            if (offset + count <= size && rva - va + std::uint64_t{count} <= h.rawSize[i]) {
                return data + offset;
            }
            return nullptr;
        }
    }
    if (rva + std::uint64_t{count} <= h.headersSize && rva + std::uint64_t{count} <= size) {
        return data + rva;
    }
    return nullptr;
}

double Entropy(const std::uint8_t* data, std::size_t size) {
    std::uint32_t counts[256] = {};
    for (std::size_t i = 0; i < size; ++i) {
        ++counts[data[i]];
    }
    double bits = 0;
    for (std::uint32_t count : counts) {
        if (count) {
            double p = static_cast<double>(count) / static_cast<double>(size);
            bits -= p * std::log2(p);
        }
    }
    return bits;
}

std::uint8_t AccessOfSection(std::uint32_t characteristics) {
    std::uint8_t access = 0;
    if (characteristics & ScnRead) {
        access |= AccessRead;
    }
    if (characteristics & ScnWrite) {
        access |= AccessRead | AccessWrite;
    }
    if (characteristics & (ScnExecute | ScnCode)) {
        access |= AccessExecute | AccessRead;
    }
    return access ? access : static_cast<std::uint8_t>(AccessRead);
}

std::uint32_t RoundUp(std::uint64_t value, std::uint32_t alignment) {
    return static_cast<std::uint32_t>((value + alignment - 1) / alignment * alignment);
}

bool ReadGuestString(const GuestMemory& memory, std::uint32_t address, std::string& out) {
    out.clear();
    for (int i = 0; i < 256; ++i) {
        char c;
        if (!memory.Peek(address + static_cast<std::uint32_t>(i), &c, 1)) {
            return false;
        }
        if (c == 0) {
            return true;
        }
        out.push_back(c);
    }
    return false;
}

} // namespace

ProgramLayout ReadProgramLayout(const std::uint8_t* data, std::size_t size, LayoutDetail detail) {
    ProgramLayout layout;
    Headers h;
    if (!ReadHeaders(data, size, h) || !(h.characteristics & 0x2)) {
        return layout;
    }
    layout.isImage = true;
    layout.isDll = (h.characteristics & 0x2000) != 0;
    layout.entryRva = h.entryRva;
    layout.sections = h.sections;
    auto sectionOf = [&h](std::uint32_t rva) {
        for (std::size_t i = 0; i < h.sections.size(); ++i) {
            const LoadedSection& s = h.sections[i];
            std::uint32_t extent = s.virtualSize ? s.virtualSize : h.rawSize[i];
            if (rva >= s.virtualAddress && rva - s.virtualAddress < extent) {
                return static_cast<int>(i);
            }
        }
        return -1;
    };
    layout.entrySection = sectionOf(h.entryRva);
    // The TLS callbacks, from the file: their list and their addresses are virtual
    // addresses at the preferred base.
    const std::uint32_t tls = h.Directory(9, data, false);
    const std::uint8_t* directory = tls ? FileAt(data, size, h, tls, 24) : nullptr;
    const std::uint32_t list = directory ? ReadLe32(directory + 12) - h.imageBase : 0;
    for (std::uint32_t i = 0; directory && i < MaxTlsCallbacks; ++i) {
        const std::uint8_t* entry = FileAt(data, size, h, list + 4 * i, 4);
        if (!entry || ReadLe32(entry) == 0) {
            break;
        }
        const std::uint32_t rva = ReadLe32(entry) - h.imageBase;
        layout.tlsCallbackRvas.push_back(rva);
        layout.tlsCallbackSections.push_back(sectionOf(rva));
    }
    for (std::size_t i = 0; detail == LayoutDetail::Entropy && i < h.sections.size(); ++i) {
        std::uint64_t end = std::uint64_t{h.rawOffset[i]} + h.rawSize[i];
        if (h.rawSize[i] >= 512 && end <= size) {
            double bits = Entropy(data + h.rawOffset[i], h.rawSize[i]);
            layout.highestEntropy = bits > layout.highestEntropy ? bits : layout.highestEntropy;
        }
    }
    // Imported functions, counted up to a bound.
    std::uint32_t imports = detail == LayoutDetail::Sections ? 0 : h.Directory(1, data, false);
    for (std::uint32_t d = 0; imports && d < MaxImportModules; ++d) {
        const std::uint8_t* descriptor = FileAt(data, size, h, imports + 20 * d, 20);
        if (!descriptor || ReadLe32(descriptor + 12) == 0) {
            break;
        }
        std::uint32_t thunks =
            ReadLe32(descriptor) ? ReadLe32(descriptor) : ReadLe32(descriptor + 16);
        for (std::uint32_t t = 0; t < 64; ++t) {
            const std::uint8_t* thunk = FileAt(data, size, h, thunks + 4 * t, 4);
            if (!thunk || ReadLe32(thunk) == 0) {
                break;
            }
            ++layout.importedFunctions;
        }
    }
    return layout;
}

std::optional<LoadedImage> LoadProgram(const std::uint8_t* data, std::size_t size,
                                       GuestMemory& memory, WinSystem& system) {
    Headers h;
    if (!ReadHeaders(data, size, h) || h.imageSize == 0 || h.imageSize > MaxImageSize ||
        h.sectionAlignment == 0 || (h.sectionAlignment & (h.sectionAlignment - 1)) ||
        h.fileAlignment == 0 || h.headersSize > h.imageSize) {
        return std::nullopt;
    }
    LoadedImage image;
    image.isDll = (h.characteristics & 0x2000) != 0;
    image.sectionAlignment = h.sectionAlignment;
    image.headersSize = h.headersSize;
    image.size = RoundUp(h.imageSize, GuestMemory::PageSize);
    const std::uint32_t alignment =
        h.sectionAlignment < GuestMemory::PageSize ? 1 : h.sectionAlignment;

    // The preferred base, or anywhere else when the program can be relocated.
    std::uint32_t base = h.imageBase;
    const std::uint32_t relocations = h.Directory(5, data, false);
    bool fits = base >= Layout::AllocationStart && (base & 0xFFFF) == 0 &&
                std::uint64_t{base} + image.size <= Layout::Kernel32Base &&
                memory.IsFree(base, image.size);
    if (!fits) {
        if (relocations == 0 || (h.characteristics & 0x1)) {
            return std::nullopt;
        }
        base = 0;
        for (std::uint32_t at = 0x10000000; at + std::uint64_t{image.size} <= Layout::Kernel32Base;
             at += 0x10000) {
            if (memory.IsFree(at, image.size)) {
                base = at;
                break;
            }
        }
        if (base == 0) {
            return std::nullopt;
        }
    }
    image.base = base;
    image.entryPoint = base + h.entryRva;
    // A program whose sections are aligned below a page is mapped as one block, all rights.
    const bool lowAlignment = h.sectionAlignment < GuestMemory::PageSize;
    if (!memory.Map(base, image.size, lowAlignment ? AccessAll : AccessRead)) {
        return std::nullopt;
    }
    std::uint32_t headers = h.headersSize < size ? h.headersSize : static_cast<std::uint32_t>(size);
    memory.Poke(base, data, headers);
    for (std::size_t i = 0; i < h.sections.size(); ++i) {
        LoadedSection section = h.sections[i];
        std::uint32_t extent = section.virtualSize ? section.virtualSize : h.rawSize[i];
        section.virtualSize =
            RoundUp(extent, alignment < GuestMemory::PageSize ? GuestMemory::PageSize : alignment);
        if (std::uint64_t{section.virtualAddress} + extent > image.size) {
            return std::nullopt;
        }
        std::uint64_t span =
            std::uint64_t{section.virtualAddress} + section.virtualSize > image.size
                ? image.size - section.virtualAddress
                : section.virtualSize;
        if (!lowAlignment && span > 0 &&
            (section.virtualAddress & (GuestMemory::PageSize - 1)) == 0) {
            memory.Protect(base + section.virtualAddress, static_cast<std::uint32_t>(span),
                           AccessOfSection(section.characteristics));
        }
        std::uint64_t raw = h.rawSize[i] < extent ? h.rawSize[i] : extent;
        if (h.rawOffset[i] < size && raw > 0) {
            raw = raw < size - h.rawOffset[i] ? raw : size - h.rawOffset[i];
            memory.Poke(base + section.virtualAddress, data + h.rawOffset[i],
                        static_cast<std::uint32_t>(raw));
        }
        image.sections.push_back(section);
    }

    // Relocations, when not at the preferred base.
    if (base != h.imageBase) {
        const std::uint32_t delta = base - h.imageBase;
        std::uint32_t at = relocations;
        const std::uint32_t end = relocations + h.Directory(5, data, true);
        while (at + 8 <= end) {
            std::uint32_t page, blockSize;
            if (!memory.Peek(base + at, &page, 4) || !memory.Peek(base + at + 4, &blockSize, 4) ||
                blockSize < 8 || blockSize > end - at) {
                break;
            }
            for (std::uint32_t e = 8; e + 2 <= blockSize; e += 2) {
                std::uint16_t entry;
                memory.Peek(base + at + e, &entry, 2);
                if ((entry >> 12) == 3) {
                    std::uint32_t target = base + page + (entry & 0xFFF), value;
                    if (memory.Peek(target, &value, 4)) {
                        value += delta;
                        memory.Poke(target, &value, 4);
                    }
                }
            }
            at += blockSize;
        }
    }

    // Imports, bound to the system's functions.
    std::uint32_t imports = h.Directory(1, data, false);
    std::uint32_t bound = 0;
    for (std::uint32_t d = 0; imports && d < MaxImportModules; ++d) {
        std::uint32_t descriptor[5];
        if (!memory.Peek(base + imports + 20 * d, descriptor, sizeof descriptor) ||
            descriptor[3] == 0) {
            break;
        }
        std::string name;
        if (!ReadGuestString(memory, base + descriptor[3], name)) {
            break;
        }
        std::uint32_t module = system.ModuleHandle(name, true);
        if (module == 0) {
            return std::nullopt;
        }
        std::uint32_t names = descriptor[0] ? descriptor[0] : descriptor[4];
        for (std::uint32_t t = 0; bound < MaxImportedFunctions; ++t, ++bound) {
            std::uint32_t thunk;
            if (!memory.Peek(base + names + 4 * t, &thunk, 4) || thunk == 0) {
                break;
            }
            std::uint32_t address;
            if (thunk & 0x80000000u) {
                address = system.ProcAddress(module, "", thunk & 0xFFFF);
            } else {
                std::string function;
                ReadGuestString(memory, base + thunk + 2, function);
                address = system.ProcAddress(module, function, 0);
            }
            memory.Poke(base + descriptor[4] + 4 * t, &address, 4);
        }
    }

    // Thread-local storage: the program's slot is the first, and its callbacks are where
    // the (relocated) directory says.
    const std::uint32_t tls = h.Directory(9, data, false);
    std::uint32_t directory[6];
    if (tls && memory.Peek(base + tls, directory, sizeof directory)) {
        const std::uint32_t slot = 0;
        memory.Poke(directory[2], &slot, 4);
        image.tlsCallbacks = directory[3];
    }
    return image;
}

} // namespace Quorin::Emu
