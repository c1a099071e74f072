// Binary contract of Quorin.DLL: the records its callers pass, the routines they hand in
// and the seven stdcall exports (names kept undecorated by a .def file), and the optional
// CoreSetLog and CoreNextFile, that a caller binds when they are there. The engine, the
// program's binding and every stand-in engine compile against this one header. Every
// layout is 32-bit little-endian.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

extern "C" {

// Called once per object examined inside a scanned file, on the scanning thread and
// before CoreFScan returns. Only the low byte of `verdict` carries the verdict code.
using OnEngineObjectRoutine = std::int32_t(WINAPI*)(std::int32_t instance, const wchar_t* object,
                                                    std::uint32_t verdict, const char* threatName);
// Kept for the instance; never called by the product engine. The program's one does nothing.
using SecondRoutine = std::int32_t(WINAPI*)(std::uint32_t, std::uint32_t);

// Receives the engine's diagnostic lines, once set by CoreSetLog: level 0 for a debug
// line, 1 for a warning; the message without prefix or line feed. Called on the thread
// that made the engine write the line (CoreInit's for the base loader's lines).
using CoreLogRoutine = void(WINAPI*)(std::int32_t level, const wchar_t* message);

// Only argument of CoreInit. A base instance gets the bases folder twice, no routines and
// the address of {version, record count}; a scanner instance gets empty folders, its two
// routines and a scratch pair.
struct CoreInitParams {
    const wchar_t* basesFolder;  // a base instance loads the bases of this folder
    const wchar_t* basesFolder2; // same folder, or empty for a scanner instance
    void* context;               // the creator's value for a scanner instance; null here
    OnEngineObjectRoutine onEngineObject;
    SecondRoutine secondRoutine;
    std::uint32_t reserved;
    std::uint32_t* versionAndCount; // receives the engine version and the record count
};

// Eight scan options of the scanner's creator, zeros, the value 1 and zeros.
struct CoreScanOptions {
    std::uint32_t options[8];
    std::uint32_t reserved[8];
    std::uint32_t one;
    std::uint32_t reserved2;
};

// Filled by the engine during CoreFScan; the program zeroes it before every call and reads
// only curable and actionDone.
struct CoreScanResult {
    std::uint32_t objectsExamined; // the file and every inner object looked at
    std::uint32_t statusFlags;     // CoreStatus bits
    std::int32_t curable;          // 1: the detection can be cured (detect call)
    std::int32_t actionDone;       // equal to the mode of a cure call: the cure was done
    std::uint32_t reserved;
};

// Second argument of CoreFScan.
struct CoreScanParams {
    const wchar_t* path;
    std::int32_t mode; // CoreModeDetect or CoreModeCure
    std::int32_t scannerParameter;
    const CoreScanOptions* options;
    char* threatName; // ThreatNameSize bytes
    CoreScanResult* result;
};

// Answers of CoreOptions.
enum CoreQuery : std::int32_t {
    CoreQueryRecordCount = 1,    // signatures loaded
    CoreQuerySkippedLines = 2,   // base lines skipped as unsupported, malformed or above the level
    CoreQueryVersion = 3,        // the engine's own version
    CoreQuerySkippedMembers = 4, // members of packed databases in formats not read
    CoreQueryRefusedDatabases = 5, // packed databases refused (bad header or MD5)
    CoreQueryDatabaseCount = 6,    // packed databases loaded
    CoreQueryLevel = 7,            // the functionality level the engine claims
    CoreQueryReadAheadHits = 8,    // detect calls of the instance whose file was read ahead
    // Plus the index (0 to count - 1) of a loaded packed database: its header's version,
    // or its file name, NUL-terminated and cut to fit: `value` then points to a buffer
    // of CoreDatabaseNameSize bytes.
    CoreQueryDatabaseVersion = 0x100,
    CoreQueryDatabaseName = 0x200,
};
constexpr std::size_t CoreDatabaseNameSize = 64;
constexpr std::int32_t CoreMaxDatabases = 0x100;

// CoreInit answers an instance number (1 to MaxInstances on success); CoreFScan a verdict.
std::int32_t WINAPI CoreInit(CoreInitParams* params) noexcept;
std::int32_t WINAPI CoreFree(std::int32_t instance) noexcept;
std::int32_t WINAPI CoreOptions(std::int32_t instance, std::int32_t query,
                                std::uint32_t* value) noexcept;
std::int32_t WINAPI CoreFScan(std::int32_t instance, CoreScanParams* params) noexcept;
std::int32_t WINAPI CoreMScan(std::int32_t instance, const void* data, std::uint32_t size,
                              char* threatName) noexcept;
std::int32_t WINAPI CoreRScan(std::int32_t instance) noexcept;
std::int32_t WINAPI CoreStopScan(std::int32_t instance) noexcept;
// Sends the engine's diagnostic lines to `routine` (null: standard output, the default).
// Optional: a caller looks it up by name and does without it when it is missing; it
// calls it before CoreInit so that the loader's lines go there too. Answers 1.
std::int32_t WINAPI CoreSetLog(CoreLogRoutine routine) noexcept;
// Names the file that the instance's next detect call is likely to be followed by: that
// call, made after this one, reads it on a thread of its own while its own file is
// matched. The bytes read serve only a later detect call that names the same path while
// the file has the size and last write time it had when read; any other call reads its
// file afresh. Null or empty names none. Holds for the next CoreFScan only. Optional like
// CoreSetLog: a caller binds it by name and does without. Answers 1, 0 for no instance.
std::int32_t WINAPI CoreNextFile(std::int32_t instance, const wchar_t* path) noexcept;

} // extern "C"

namespace Quorin {

// Types of the exports, for callers that bind them with GetProcAddress.
using CoreInitFn = decltype(&::CoreInit);
using CoreFreeFn = decltype(&::CoreFree);
using CoreOptionsFn = decltype(&::CoreOptions);
using CoreFScanFn = decltype(&::CoreFScan);
using CoreMScanFn = decltype(&::CoreMScan);
using CoreRScanFn = decltype(&::CoreRScan);
using CoreStopScanFn = decltype(&::CoreStopScan);
using CoreSetLogFn = decltype(&::CoreSetLog);
using CoreNextFileFn = decltype(&::CoreNextFile);

constexpr std::int32_t CoreModeDetect = 0;
constexpr std::int32_t CoreModeCure = 1;

constexpr int MaxInstances = 64;
constexpr bool IsValidInstance(std::int32_t instance) noexcept {
    return instance >= 1 && instance <= MaxInstances;
}

// Length of the threat-name buffer. The engine writes a NUL-terminated name in the ANSI
// code page; a reader must still not run past the buffer.
constexpr std::size_t ThreatNameSize = 64;

// Results of CoreFScan and verdicts of OnEngineObject.
enum Verdict : std::int32_t {
    VerdictClean = 0,
    VerdictThreat = 1,      // a signature matched the object's own bytes
    VerdictInnerThreat = 2, // an object inside it (an archive member) holds the threat
    VerdictIncomplete = 3,  // stopped, or a limit ended the scan before it was complete
    VerdictUnreadable = 4,  // the file could not be opened or read
};

enum CoreStatus : std::uint32_t {
    CoreStatusStopped = 1,
    CoreStatusLimit = 2,
    CoreStatusReadError = 4,
    CoreStatusWriteError = 8,
};

// Version of the product engine, 1.0.0.0, most significant byte first.
constexpr std::uint32_t EngineVersion = 0x01000000;

static_assert(sizeof(void*) == 4, "the engine contract is 32-bit");
static_assert(sizeof(CoreInitParams) == 28);
static_assert(offsetof(CoreInitParams, basesFolder) == 0);
static_assert(offsetof(CoreInitParams, basesFolder2) == 4);
static_assert(offsetof(CoreInitParams, context) == 8);
static_assert(offsetof(CoreInitParams, onEngineObject) == 12);
static_assert(offsetof(CoreInitParams, secondRoutine) == 16);
static_assert(offsetof(CoreInitParams, reserved) == 20);
static_assert(offsetof(CoreInitParams, versionAndCount) == 24);
static_assert(sizeof(CoreScanParams) == 24);
static_assert(offsetof(CoreScanParams, path) == 0);
static_assert(offsetof(CoreScanParams, mode) == 4);
static_assert(offsetof(CoreScanParams, scannerParameter) == 8);
static_assert(offsetof(CoreScanParams, options) == 12);
static_assert(offsetof(CoreScanParams, threatName) == 16);
static_assert(offsetof(CoreScanParams, result) == 20);
static_assert(sizeof(CoreScanOptions) == 72);
static_assert(offsetof(CoreScanOptions, reserved) == 32);
static_assert(offsetof(CoreScanOptions, one) == 64);
static_assert(offsetof(CoreScanOptions, reserved2) == 68);
static_assert(sizeof(CoreScanResult) == 20);
static_assert(offsetof(CoreScanResult, curable) == 8);
static_assert(offsetof(CoreScanResult, actionDone) == 12);

} // namespace Quorin
