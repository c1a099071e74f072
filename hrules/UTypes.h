// Binary contract between a HIPS host and hrules.dll: the host record, the threat
// notice, the host functions, the exports and their result codes. Every record has
// its 32-bit little-endian layout; every function uses the standard calling
// convention with 32-bit arguments and results.
#pragma once

#include <cstddef>
#include <cstdint>

static_assert(sizeof(void*) == 4, "hrules is a 32-bit library");
static_assert(sizeof(wchar_t) == 2, "wide strings are UTF-16");

extern "C" {

// Built on the library's stack for the duration of one OnThreat call.
struct TThreatNotice {
    const wchar_t* ObjectPath;
    const char* ThreatName;
    int32_t NoticeKind;
};
static_assert(sizeof(TThreatNotice) == 12);
static_assert(offsetof(TThreatNotice, ObjectPath) == 0);
static_assert(offsetof(TThreatNotice, ThreatName) == 4);
static_assert(offsetof(TThreatNotice, NoticeKind) == 8);

// Host functions. The result of OnThreat is ignored.
using TOnThreat = int32_t(__stdcall*)(const TThreatNotice* notice);
using TCheckFileTrust = int32_t(__stdcall*)(const wchar_t* path, wchar_t* buffer,
                                            uint32_t capacity);
using TCheckWhiteListEntry = uint32_t(__stdcall*)(const wchar_t* path);

// The host's record. Size tells how many bytes the host filled: 8 to 15 registers
// OnThreat alone, 16 or more all three functions.
struct THostInterface {
    uint32_t Size;
    TOnThreat OnThreat;
    TCheckFileTrust CheckFileTrust;
    TCheckWhiteListEntry CheckWhiteListEntry;
};
static_assert(sizeof(THostInterface) == 16);
static_assert(offsetof(THostInterface, Size) == 0);
static_assert(offsetof(THostInterface, OnThreat) == 4);
static_assert(offsetof(THostInterface, CheckFileTrust) == 8);
static_assert(offsetof(THostInterface, CheckWhiteListEntry) == 12);

// Exports of hrules.dll.
using TInitLibrary = int32_t(__stdcall*)(const THostInterface* host);
using TRegEvent = int32_t(__stdcall*)(const wchar_t* processPath, const wchar_t* keyPath,
                                      const wchar_t* valueName, int32_t operation);
using TRegEventEx = int32_t(__stdcall*)(const wchar_t* processPath, const wchar_t* keyPath,
                                        const wchar_t* valueName, int32_t operation, uint32_t,
                                        uint32_t, uint32_t, uint32_t, uint32_t);
using TProcessEvent = int32_t(__stdcall*)(const wchar_t* processPath, const wchar_t* relatedPath,
                                          const wchar_t* commandLine, uint32_t eventFlags, uint32_t,
                                          uint32_t);
using TProcessEventEx = int32_t(__stdcall*)(const wchar_t* processPath, const wchar_t* relatedPath,
                                            const wchar_t* commandLine, uint32_t eventFlags,
                                            uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                            uint32_t, uint32_t);
using TNetConnectEvent = int32_t(__stdcall*)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                             uint32_t, uint32_t, uint32_t);
using TNetProtocolData = int32_t(__stdcall*)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                             uint32_t, uint32_t);

} // extern "C"

namespace HRules {

// Result codes of the four event exports.
inline constexpr int32_t ResultNothingFound = 1; // also: the event was not examined
inline constexpr int32_t ResultWhiteListed = 2;  // built-in white list, no rule examined
inline constexpr int32_t ResultRuleMatched = 3;  // verdict 1, or the rule sent its own notices
inline constexpr int32_t ResultThreat = 4;       // verdict 2, one notice sent

inline constexpr int32_t NoticeKindThreat = 2;

// Bits of the process events' flag word that the rules read.
inline constexpr uint32_t EventFlagFreshProgram = 0x80;

// Capacity, in characters, of the buffer handed to CheckFileTrust.
inline constexpr uint32_t TrustBufferCapacity = 1025;

} // namespace HRules
