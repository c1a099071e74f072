// Binary contract of Quorin.DLL: the records its callers pass, the routines they hand in
// and the seven stdcall exports (names kept undecorated by Quorin.def).
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

extern "C" {

// Called once per object examined inside a scanned file, on the scanning thread.
using OnEngineObjectRoutine = std::int32_t(WINAPI*)(std::int32_t instance, const wchar_t* object,
                                                    std::uint32_t verdict, const char* threatName);
// Kept for the instance; never called by this engine.
using SecondRoutine = std::int32_t(WINAPI*)(std::uint32_t, std::uint32_t);

struct CoreInitParams {
    const wchar_t* basesFolder;  // a base instance loads the bases of this folder
    const wchar_t* basesFolder2; // same folder, or empty for a scanner instance
    std::uint32_t parameter;
    OnEngineObjectRoutine onEngineObject;
    SecondRoutine secondRoutine;
    std::uint32_t reserved;
    std::uint32_t* versionAndCount; // receives the engine version and the record count
};

struct CoreScanOptions {
    std::uint32_t options[8];
    std::uint32_t reserved[8];
    std::uint32_t one;
    std::uint32_t reserved2;
};

struct CoreScanResult {
    std::uint32_t objectsExamined; // the file and every inner object looked at
    std::uint32_t statusFlags;     // CoreStatus bits
    std::int32_t curable;          // 1: the detection can be cured
    std::int32_t actionDone;       // mode of a cure call that was carried out
    std::uint32_t reserved;
};

struct CoreScanParams {
    const wchar_t* path;
    std::int32_t mode; // CoreModeDetect or CoreModeCure
    std::int32_t scannerParameter;
    const CoreScanOptions* options;
    char* threatName; // 64 bytes
    CoreScanResult* result;
};

// Answers of CoreOptions.
enum CoreQuery : std::int32_t {
    CoreQueryRecordCount = 1,  // signatures loaded
    CoreQuerySkippedLines = 2, // base lines skipped as unsupported or malformed
    CoreQueryVersion = 3,
};

std::int32_t WINAPI CoreInit(CoreInitParams* params) noexcept;
std::int32_t WINAPI CoreFree(std::int32_t instance) noexcept;
std::int32_t WINAPI CoreOptions(std::int32_t instance, std::int32_t query,
                                std::uint32_t* value) noexcept;
std::int32_t WINAPI CoreFScan(std::int32_t instance, CoreScanParams* params) noexcept;
std::int32_t WINAPI CoreMScan(std::int32_t instance, const void* data, std::uint32_t size,
                              char* threatName) noexcept;
std::int32_t WINAPI CoreRScan(std::int32_t instance) noexcept;
std::int32_t WINAPI CoreStopScan(std::int32_t instance) noexcept;

} // extern "C"

namespace Quorin {

constexpr std::int32_t CoreModeDetect = 0;
constexpr std::int32_t CoreModeCure = 1;

constexpr int MaxInstances = 64;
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

// 1.0.0.0, most significant byte first.
constexpr std::uint32_t EngineVersion = 0x01000000;

static_assert(sizeof(void*) == 4, "the engine contract is 32-bit");
static_assert(sizeof(CoreInitParams) == 28);
static_assert(offsetof(CoreInitParams, onEngineObject) == 12);
static_assert(offsetof(CoreInitParams, versionAndCount) == 24);
static_assert(sizeof(CoreScanParams) == 24);
static_assert(offsetof(CoreScanParams, options) == 12);
static_assert(offsetof(CoreScanParams, result) == 20);
static_assert(sizeof(CoreScanOptions) == 72);
static_assert(offsetof(CoreScanOptions, one) == 64);
static_assert(sizeof(CoreScanResult) == 20);
static_assert(offsetof(CoreScanResult, curable) == 8);
static_assert(offsetof(CoreScanResult, actionDone) == 12);

} // namespace Quorin
