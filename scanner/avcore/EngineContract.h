// Binary contract with the engine library Quorin.DLL: the records it exchanges with the
// program, the exports' types and the routines the program hands to it. Every layout
// is 32-bit little-endian and every entry point uses the Win32 calling convention.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace AvCore {

extern "C" {

// Called by the engine once per object it examines during CoreFScan, on the scanning
// thread. Only the low byte of `verdict` carries the verdict code.
using OnObjectRoutine = std::int32_t(WINAPI*)(std::int32_t instance, const wchar_t* object,
                                              std::uint32_t verdict, const char* threatName);
// The engine's second routine; the program's one does nothing.
using SecondRoutine = std::int32_t(WINAPI*)(std::uint32_t, std::uint32_t);

// Only argument of CoreInit. The base instance gets the bases folder twice, no routines
// and the address of {coreVersion, recordCount}; a scanner instance gets empty folders,
// its two routines and a scratch pair.
struct CoreInitParams {
    const wchar_t* folder;
    const wchar_t* folderAgain;
    void* context;
    OnObjectRoutine onObject;
    SecondRoutine second;
    std::uint32_t reserved;
    std::uint32_t* outputs;
};

// Eight scan options of the scanner's creator, zeros, the value 1 and zeros.
struct CoreScanOptions {
    std::uint32_t options[8];
    std::uint32_t zeros[8];
    std::uint32_t one;
    std::uint32_t tail;
};

// Filled by the engine during CoreFScan; zeroed by the program before every call.
struct CoreScanResult {
    std::uint32_t unused0;
    std::uint32_t unused1;
    std::int32_t curable;    // 1: the detected object can be cured (detect call)
    std::int32_t actionDone; // equal to the mode of a cure call: the cure was done
    std::uint32_t unused4;
};

// Length of the threat-name buffer; a name that fills it carries no terminating NUL.
inline constexpr std::size_t ThreatNameBytes = 64;

enum ScanMode : std::int32_t { ModeDetect = 0, ModeCure = 1 };

// Second argument of CoreFScan.
struct CoreScanParams {
    const wchar_t* path;
    std::int32_t mode;
    std::int32_t scannerParameter;
    CoreScanOptions* options;
    char* threatName; // ThreatNameBytes bytes
    CoreScanResult* result;
};

using CoreInitFn = std::int32_t(WINAPI*)(CoreInitParams* params);
using CoreFreeFn = std::int32_t(WINAPI*)(std::int32_t instance);
using CoreFScanFn = std::int32_t(WINAPI*)(std::int32_t instance, CoreScanParams* params);
using CoreStopScanFn = std::int32_t(WINAPI*)(std::int32_t instance);
// CoreOptions, CoreMScan and CoreRScan must exist but are never called.
using CoreUnusedFn = void(WINAPI*)();

} // extern "C"

// Instance numbers the engine may hand out.
inline constexpr std::int32_t FirstInstance = 1;
inline constexpr std::int32_t LastInstance = 64;
inline constexpr bool IsValidInstance(std::int32_t instance) noexcept {
    return instance >= FirstInstance && instance <= LastInstance;
}

// Verdict codes: 1 and 2 are threats, anything else counts as clean.
inline constexpr bool IsThreatVerdict(std::int32_t verdict) noexcept {
    return verdict == 1 || verdict == 2;
}

static_assert(sizeof(void*) == 4, "the engine contract is 32-bit");
static_assert(sizeof(CoreInitParams) == 28);
static_assert(offsetof(CoreInitParams, folder) == 0);
static_assert(offsetof(CoreInitParams, folderAgain) == 4);
static_assert(offsetof(CoreInitParams, context) == 8);
static_assert(offsetof(CoreInitParams, onObject) == 12);
static_assert(offsetof(CoreInitParams, second) == 16);
static_assert(offsetof(CoreInitParams, reserved) == 20);
static_assert(offsetof(CoreInitParams, outputs) == 24);

static_assert(sizeof(CoreScanParams) == 24);
static_assert(offsetof(CoreScanParams, path) == 0);
static_assert(offsetof(CoreScanParams, mode) == 4);
static_assert(offsetof(CoreScanParams, scannerParameter) == 8);
static_assert(offsetof(CoreScanParams, options) == 12);
static_assert(offsetof(CoreScanParams, threatName) == 16);
static_assert(offsetof(CoreScanParams, result) == 20);

static_assert(sizeof(CoreScanOptions) == 72);
static_assert(offsetof(CoreScanOptions, zeros) == 32);
static_assert(offsetof(CoreScanOptions, one) == 64);
static_assert(offsetof(CoreScanOptions, tail) == 68);

static_assert(sizeof(CoreScanResult) == 20);
static_assert(offsetof(CoreScanResult, curable) == 8);
static_assert(offsetof(CoreScanResult, actionDone) == 12);

} // namespace AvCore
