// Installation packages of the phone system's releases 3 to 6, written from the public
// description of the format: the file header (three UIDs, the checksum UID computed from
// them, counts and pointers), language records, file records (simple, one file per
// language, and condition lines) and the names and data they point at; in release 6 the
// data is zlib-compressed unless the package says not, and names are UTF-16.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace EngineTest {

struct SisFile {
    std::string target;               // "!:\system\apps\demo\demo.app"; empty for none
    std::vector<std::string> data;    // one per language (more than one: a languages line)
    std::uint32_t type = 0;           // 0 a standard file, 2 a component package
    std::uint64_t statedOriginal = 0; // release 6: the original length to state, 0 for the true one
};

struct SisLayout {
    bool releaseSix = true;
    bool compressed = true; // release 6 only
    std::uint16_t languages = 1;
    bool conditions = false; // If / Else / EndIf lines around the files
};

std::string Sis(const std::vector<SisFile>& files, const SisLayout& layout = {});

} // namespace EngineTest
