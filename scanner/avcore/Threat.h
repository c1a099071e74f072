// One detection, as the engine binding reports it and the rest of the scanner keeps it.
#pragma once

#include <cstdint>
#include <string>

namespace AvCore {

// Kind of a scanned object or threat. File is the only value produced.
enum class ObjectType : std::int32_t { File = 1 };

// What a detect call made of a file. The engine's verdicts 3 (incomplete: a limit or a
// stop ended the scan) and 4 (the file could not be opened or read) mean the file was not
// scanned; every other code that is not a threat counts as clean.
enum class ScanResult : std::int32_t { Clean, Threat, Incomplete, Unreadable };

// Copied by value wherever it is kept.
struct Threat {
    std::int32_t id = 0; // serial number, unique within one process run
    std::wstring name;   // threat name (from the engine's ANSI name); may be empty
    std::wstring path;   // scanned path, or the engine's object name for a notification
    ObjectType type = ObjectType::File;
    bool viaNotification = false; // came through a notification during a scan
    bool verdictOne = false;      // engine verdict 1 (false: verdict 2)
    bool curable = false;         // the engine said it can cure it (never for notifications)
};

} // namespace AvCore
