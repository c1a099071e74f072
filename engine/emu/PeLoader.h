// Maps a PE32 program into a guest address space as the Windows loader would: headers
// and sections with their rights, relocations when it cannot sit at its preferred base,
// and its imports bound to the functions of the emulated system. A hostile header can
// only make the program not loadable.
#pragma once

#include "emu/GuestMemory.h"
#include "emu/WinSystem.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Quorin::Emu {

struct LoadedSection {
    char name[8] = {};
    std::uint32_t virtualAddress = 0; // relative to the image base
    std::uint32_t virtualSize = 0;    // rounded up to the section alignment
    std::uint32_t characteristics = 0;
};

struct LoadedImage {
    std::uint32_t base = 0;
    std::uint32_t size = 0; // SizeOfImage, rounded up to pages
    std::uint32_t entryPoint = 0;
    std::uint32_t sectionAlignment = 0x1000;
    std::uint32_t headersSize = 0;
    std::vector<LoadedSection> sections;
    bool isDll = false;
    std::uint32_t tlsCallbacks = 0; // guest address of the TLS callback list; 0: none
};

// The parts of a program's headers that tell whether it is worth emulating.
struct ProgramLayout {
    bool isImage = false; // a PE32 i386 executable image: a program or a DLL
    bool isDll = false;
    std::uint32_t entryRva = 0;
    int entrySection = -1; // -1: the entry point lies in no section
    std::vector<LoadedSection> sections;
    // The TLS callbacks (up to MaxTlsCallbacks), and the sections they lie in (-1: none).
    std::vector<std::uint32_t> tlsCallbackRvas;
    std::vector<int> tlsCallbackSections;
    std::uint32_t importedFunctions = 0;
    double highestEntropy = 0; // bits a byte, over sections of at least 512 bytes
};
// How much to read: the headers and sections only, the imports too, or also every
// section's bytes for their entropy. What is not read stays 0.
enum class LayoutDetail { Sections, Imports, Entropy };
ProgramLayout ReadProgramLayout(const std::uint8_t* data, std::size_t size, LayoutDetail detail);

std::optional<LoadedImage> LoadProgram(const std::uint8_t* data, std::size_t size,
                                       GuestMemory& memory, WinSystem& system);

} // namespace Quorin::Emu
