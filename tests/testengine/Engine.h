// The test engine's state: the script, the call log and the live instances. One object
// per loaded copy of the library; the exports forward to it.
#pragma once

#include "CallLog.h"
#include "Directives.h"
#include "Script.h"

#include <CoreApi.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace TestEngine {

class Engine {
public:
    std::int32_t Init(CoreInitParams* params);
    std::int32_t Free(std::int32_t instance);
    std::int32_t FScan(std::int32_t instance, CoreScanParams* params);
    std::int32_t StopScan(std::int32_t instance);
    // Only written to the log: "CoreNextFile <instance> <path>".
    std::int32_t NextFile(std::int32_t instance, const wchar_t* path);

private:
    struct Instance {
        OnEngineObjectRoutine onObject = nullptr;
        std::atomic<bool> stopped{false};
        std::vector<char> buffer;
    };

    // A scanner CoreInit or any CoreFree: notes in the log when another one is running
    // at the same time, and lasts as long as the script says.
    class InstanceCall {
    public:
        InstanceCall(Engine& engine, const char* name);
        InstanceCall(const InstanceCall&) = delete;
        InstanceCall& operator=(const InstanceCall&) = delete;
        ~InstanceCall();

    private:
        Engine& engine_;
    };

    std::int32_t InitBase(CoreInitParams* params);
    std::int32_t InitScanner(CoreInitParams* params);
    std::int32_t FreeNumber() const;
    Instance* Find(std::int32_t instance);
    // Reads the whole file; returns its directive block (or an empty text), nothing when
    // the file cannot be opened.
    std::optional<std::string> ReadDirectives(Instance& instance, const wchar_t* path);
    void RunSteps(Instance& self, std::int32_t number, const Behaviour& behaviour,
                  const wchar_t* path);
    void Notify(Instance& self, std::int32_t number, const Step& step, const wchar_t* path);
    void Wait(const Step& step, unsigned timeoutMs);

    std::mutex mutex_;
    Script script_;
    CallLog log_;
    int scannerInits_ = 0;
    std::atomic<int> instanceCalls_{0};
    std::atomic<unsigned> instanceCallMs_{0};
    std::atomic<std::int32_t> unopenable_{0};
    std::array<std::unique_ptr<Instance>, Quorin::MaxInstances + 1> instances_;
};

// The engine of this copy of the library.
Engine& TheEngine();

} // namespace TestEngine
