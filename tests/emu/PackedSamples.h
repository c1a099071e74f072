// The packed test programs: each sample program as the build made it, with its payload
// stored the way its stub decodes it, and the base whose body signature finds the payload
// once it is unpacked.
#pragma once

#include <cstddef>
#include <string>

namespace EmuTest {

// What every payload carries.
std::string Marker();

// The samples, by name.
inline const wchar_t* const SampleNames[] = {L"XorPacked", L"LzPacked",       L"ImportPacked",
                                             L"SehPacked", L"TwoStagePacked", L"TlsPacked",
                                             L"DllPacked"};

// The sample's file name in bin\emu: DllPacked is a DLL, the others are programs.
std::wstring SampleFile(const std::wstring& name);

// The payload: code that ends the program with exit code 42, the marker, filler.
std::string Payload(std::size_t size);

// A sample (bin\emu\<name>.exe, or .dll) packed: one of SampleNames.
std::string Packed(const std::wstring& name);

// The file offset and size of a section's file data; false when there is no such section.
bool FindSection(const std::string& pe, const std::string& name, std::size_t& offset,
                 std::size_t& size);
// The program with the start of its stub section replaced by `code`.
std::string WithStub(std::string pe, const std::string& code);

} // namespace EmuTest
