// One scanner's engine instance and the records it reuses for every call. Scan runs
// CoreFScan on the caller's thread; the engine's notifications reach the scanner
// through OnEngineObject and the thread's current scanner.
#pragma once

#include "AvCore.h"
#include "CoreProxy.h"

#include <CoreApi.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

namespace AvCore {

class CAvCoreScannerImpl {
public:
    // Creates the engine instance (AvCoreException "CoreInit failed" when refused).
    // `options` points to eight 32-bit scan options; null means all zero.
    CAvCoreScannerImpl(std::shared_ptr<CCoreProxy> proxy, std::int32_t scannerParameter,
                       const std::uint32_t* options);
    CAvCoreScannerImpl(const CAvCoreScannerImpl&) = delete;
    CAvCoreScannerImpl& operator=(const CAvCoreScannerImpl&) = delete;
    virtual ~CAvCoreScannerImpl();

    // A detect call; a threat is emitted before Threat is returned. An exception of a slot
    // run during the engine call is raised once the engine returned (also for Cure).
    // `next` names the file the following detect call will likely scan (null: none).
    ScanResult Detect(const std::wstring& path, const std::wstring* next = nullptr);
    // A cure call: true when the engine reports the action as done; records no threat.
    bool Cure(const std::wstring& path);
    void Stop() noexcept { stopRequested_.exchange(1); }

    // One notification of the engine, on the thread that runs Scan.
    void OnObject(const wchar_t* object, std::uint32_t verdict, const char* threatName) noexcept;

    CAvCoreScanner::ObjectScannedSignal ObjectScanned;
    CAvCoreScanner::ThreatFoundSignal ThreatFound;

private:
    std::shared_ptr<CCoreHandle> Handle() const;
    // One CoreFScan call in `mode`; its verdict.
    std::int32_t Call(const std::wstring& path, std::int32_t mode, const std::wstring* next);
    void EmitObject(const wchar_t* object, std::uint32_t verdict, const char* threatName);
    // Fills the reused threat record with a new id and emits it.
    void EmitThreat(std::wstring name, const wchar_t* path, bool viaNotification, bool verdictOne,
                    bool curable);

    std::shared_ptr<CCoreHandle> handle_;
    mutable std::mutex lock_;
    std::int32_t scannerParameter_;
    CoreScanOptions options_{};
    CoreScanResult result_{};
    char threatName_[Quorin::ThreatNameSize] = {};
    Threat threat_;
    // The inner object of the running engine call that was reported as a threat.
    std::wstring innerThreat_;
    std::atomic<std::int32_t> stopRequested_{0};
    // First failure of a slot during the running engine call.
    std::exception_ptr slotFailure_;
};

// The routines handed to the engine for every scanner instance.
std::int32_t WINAPI OnEngineObject(std::int32_t instance, const wchar_t* object,
                                   std::uint32_t verdict, const char* threatName) noexcept;
std::int32_t WINAPI SecondCallback(std::uint32_t, std::uint32_t) noexcept;

// Their types are the contract's (noexcept added).
static_assert(std::is_convertible_v<decltype(&OnEngineObject), OnEngineObjectRoutine>);
static_assert(std::is_convertible_v<decltype(&SecondCallback), SecondRoutine>);

} // namespace AvCore
