// The library module: InitLibrary and the event exports. Nothing thrown inside the
// library leaves an export; a failed evaluation answers the neutral result code.
#include "LogicProcess.h"
#include "LogicRegistry.h"
#include "ProcessNameFilter.h"
#include "UTypes.h"
#include "hrules_Common.h"

#include <type_traits>

using namespace HRules;

extern "C" {

// Registers the host's functions and captures the system folders, returning 1 on success. The old
// callbacks are cleared first, so a refused record or an exception leaves no earlier host
// registered.
int32_t __stdcall InitLibrary(const THostInterface* host) noexcept {
    try {
        ClearHostCallbacks();
        // This runs before the record is checked, so the folders are refreshed even when a null or
        // too small record makes the call return 0.
        CaptureFolders();
        if (host == nullptr || host->Size < 8) {
            return 0;
        }
        // Size decides which members may be read. With 12, CheckFileTrust would lie inside the
        // record but is still not taken, and both queries then answer 0.
        if (host->Size >= 16) {
            StoreHostCallbacks(host->OnThreat, host->CheckFileTrust, host->CheckWhiteListEntry);
        } else {
            StoreHostCallbacks(host->OnThreat, nullptr, nullptr);
        }
        return 1;
    } catch (...) {
        return 0;
    }
}

// An exception leaving a noexcept function would terminate the host process, so it is turned into
// a result code here.
int32_t __stdcall RegEvent(const wchar_t* processPath, const wchar_t* keyPath,
                           const wchar_t* valueName, int32_t operation) noexcept {
    try {
        return HandleRegEvent(processPath, keyPath, valueName, operation);
    } catch (...) {
        return ResultNothingFound;
    }
}

// The five extra arguments are unused but must stay declared: under the 32-bit standard calling
// convention the callee removes them from the stack.
int32_t __stdcall RegEventEx(const wchar_t* processPath, const wchar_t* keyPath,
                             const wchar_t* valueName, int32_t operation, uint32_t, uint32_t,
                             uint32_t, uint32_t, uint32_t) noexcept {
    return RegEvent(processPath, keyPath, valueName, operation);
}

int32_t __stdcall ProcessEvent(const wchar_t* processPath, const wchar_t* relatedPath,
                               const wchar_t* commandLine, uint32_t eventFlags, uint32_t,
                               uint32_t) noexcept {
    try {
        return HandleProcessEvent(processPath, relatedPath, commandLine, eventFlags);
    } catch (...) {
        return ResultNothingFound;
    }
}

// The two zeros fill parameters that ProcessEvent ignores, so both exports evaluate an event
// alike.
int32_t __stdcall ProcessEventEx(const wchar_t* processPath, const wchar_t* relatedPath,
                                 const wchar_t* commandLine, uint32_t eventFlags, uint32_t,
                                 uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                 uint32_t) noexcept {
    return ProcessEvent(processPath, relatedPath, commandLine, eventFlags, 0, 0);
}

// Examines nothing; its 0 lies outside the result codes 1 to 4 of the other event exports.
int32_t __stdcall NetConnectEvent(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                  uint32_t, uint32_t) noexcept {
    return 0;
}

int32_t __stdcall NetProtocolData(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                  uint32_t) noexcept {
    return 0;
}

} // extern "C"

// The exports keep the signatures hosts bind them with.
static_assert(std::is_convertible_v<decltype(&InitLibrary), TInitLibrary>);
// Convertibility is tested rather than sameness because the exports are noexcept and the contract
// types are not.
static_assert(std::is_convertible_v<decltype(&RegEvent), TRegEvent>);
static_assert(std::is_convertible_v<decltype(&RegEventEx), TRegEventEx>);
static_assert(std::is_convertible_v<decltype(&ProcessEvent), TProcessEvent>);
static_assert(std::is_convertible_v<decltype(&ProcessEventEx), TProcessEventEx>);
static_assert(std::is_convertible_v<decltype(&NetConnectEvent), TNetConnectEvent>);
static_assert(std::is_convertible_v<decltype(&NetProtocolData), TNetProtocolData>);
