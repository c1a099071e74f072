// The engine script: "testengine.ini" in the bases folder, read by the base CoreInit.
// Lines of "key = value"; '#' starts a comment line. See README.md.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace TestEngine {

struct Script {
    std::int32_t baseInit = 1;
    // Result of every scanner CoreInit; empty: the lowest free instance number.
    std::optional<std::int32_t> scannerInit;
    // Results of single scanner CoreInit calls, by their 1-based position.
    std::map<int, std::int32_t> scannerInitAt;
    std::uint32_t version = 0x01020304;
    std::uint32_t records = 1000;
    // How long every scanner CoreInit and every CoreFree takes.
    unsigned instanceCallMs = 0;
    // Result of a CoreFScan call for a file that cannot be opened (missing, a folder, held
    // without sharing); the product engine answers 4.
    std::int32_t unopenable = 0;
    std::wstring logPath; // empty: calls.log in the bases folder
};

// Reads `path`; a missing file gives the defaults.
Script ReadScript(const std::wstring& path);
// The script's text itself, for tests of the parser.
Script ParseScript(const std::string& text);

} // namespace TestEngine
