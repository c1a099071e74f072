// The one place that touches the engine library: CCoreProxy loads Quorin.DLL from the
// bases folder, binds its exports, owns the base instance and serialises the creation
// and release of further instances. CCoreHandle is one further instance, kept for one
// scanner; it holds the proxy, so the library stays loaded while any instance exists.
#pragma once

#include <CoreApi.h>
#include <Handles.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace AvCore {

// The engine library in a bases folder given with or without its trailing backslash.
std::wstring LibraryPath(const std::wstring& basesFolder);

class CCoreProxy {
public:
    // Makes `basesFolder` the current directory, loads and binds the library and starts
    // the base instance. On success the current directory stays at the bases folder; on
    // a failure after it was changed it is set back before the exception leaves.
    explicit CCoreProxy(const std::wstring& basesFolder);
    CCoreProxy(const CCoreProxy&) = delete;
    CCoreProxy& operator=(const CCoreProxy&) = delete;
    // Frees the base instance, then unloads the library.
    virtual ~CCoreProxy();

    // CoreInit for a scanner instance, under the lock; the engine's result unchanged.
    std::int32_t InitInstance(OnEngineObjectRoutine onObject, SecondRoutine second, void* context);
    // CoreFree under the lock; the engine's result unchanged.
    std::int32_t FreeInstance(std::int32_t instance);

    std::uint32_t GetCoreVersion() const noexcept { return outputs_[0]; }
    std::uint32_t GetRecordCount() const noexcept { return outputs_[1]; }
    std::int32_t GetBaseInstance() const noexcept { return baseInstance_; }
    // CoreOptions' count of base lines skipped, asked of the base instance under the
    // lock; 0 when the engine does not answer the query.
    std::uint32_t QuerySkippedLines();

    // Called without the lock, on the scanning thread.
    Quorin::CoreFScanFn CoreFScan() const noexcept { return exports_.coreFScan; }
    Quorin::CoreStopScanFn CoreStopScan() const noexcept { return exports_.coreStopScan; }
    // Null when the engine cannot read the next file ahead.
    Quorin::CoreNextFileFn CoreNextFile() const noexcept { return exports_.coreNextFile; }

private:
    struct Exports {
        // CoreMScan and CoreRScan must exist but are never called; CoreOptions is asked
        // only for the count of skipped base lines.
        Quorin::CoreInitFn coreInit = nullptr;
        Quorin::CoreFreeFn coreFree = nullptr;
        Quorin::CoreOptionsFn coreOptions = nullptr;
        Quorin::CoreFScanFn coreFScan = nullptr;
        Quorin::CoreMScanFn coreMScan = nullptr;
        Quorin::CoreRScanFn coreRScan = nullptr;
        Quorin::CoreStopScanFn coreStopScan = nullptr;
        Quorin::CoreNextFileFn coreNextFile = nullptr; // optional
    };

    void Start(const std::wstring& basesFolder);

    std::mutex lock_;
    Tavrix::unique_hmodule module_;
    Exports exports_;
    // coreVersion, then recordCount: the base CoreInit fills both through one address.
    std::uint32_t outputs_[2] = {};
    std::int32_t baseInstance_ = 0;
};

class CCoreHandle {
public:
    // Creates an engine instance; throws AvCoreException "CoreInit failed" when the
    // engine answers with a number outside 1 to 64.
    CCoreHandle(std::shared_ptr<CCoreProxy> proxy, OnEngineObjectRoutine onObject,
                SecondRoutine second, void* context);
    CCoreHandle(const CCoreHandle&) = delete;
    CCoreHandle& operator=(const CCoreHandle&) = delete;
    // Frees the instance before the proxy reference goes.
    virtual ~CCoreHandle();

    const std::shared_ptr<CCoreProxy>& GetProxy() const noexcept { return proxy_; }
    std::int32_t GetInstance() const noexcept { return instance_; }

private:
    std::shared_ptr<CCoreProxy> proxy_;
    std::int32_t instance_;
};

} // namespace AvCore
