#include "Engine.h"

#include "ExtendedPath.h"
#include "Text.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace TestEngine {
namespace {

constexpr DWORD ReadChunk = 1 << 20;
constexpr DWORD PollMs = 2;

std::wstring InFolder(std::wstring folder, const wchar_t* name) {
    if (!folder.empty() && folder.back() != L'\\') {
        folder += L'\\';
    }
    return folder + name;
}

std::string CurrentDirectory() {
    wchar_t buffer[2048] = {};
    const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(std::size(buffer)), buffer);
    return length < std::size(buffer) ? ToUtf8(std::wstring_view(buffer, length)) : std::string();
}

void WriteWholeFile(const wchar_t* path, const std::string& bytes) {
    HANDLE file = CreateFileW(Tavrix::ExtendedPath(path).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, TRUNCATE_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD written = 0;
    if (!bytes.empty()) {
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }
    CloseHandle(file);
}

void Touch(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
}

// Named events the engine set; kept open so that they outlive the step.
class EventKeeper {
public:
    EventKeeper() = default;
    EventKeeper(const EventKeeper&) = delete;
    EventKeeper& operator=(const EventKeeper&) = delete;
    ~EventKeeper() {
        for (HANDLE event : events_) {
            CloseHandle(event);
        }
    }
    void Set(const std::wstring& name) {
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
        if (event == nullptr) {
            return;
        }
        SetEvent(event);
        std::lock_guard<std::mutex> guard(mutex_);
        events_.push_back(event);
    }

private:
    std::mutex mutex_;
    std::vector<HANDLE> events_;
};

EventKeeper& Events() {
    static EventKeeper keeper;
    return keeper;
}

std::string Words(const std::uint32_t* words, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += ' ' + std::to_string(words[i]);
    }
    return text;
}

// "params <scanner parameter> options <18 words> result <5 words>"; a missing record
// is "-".
std::string DescribeParams(const CoreScanParams& params) {
    std::string text = "params " + std::to_string(params.scannerParameter) + " options";
    if (params.options) {
        text += Words(params.options->options, 8) + Words(params.options->reserved, 8) +
                Words(&params.options->one, 1) + Words(&params.options->reserved2, 1);
    } else {
        text += " -";
    }
    text += " result";
    if (params.result) {
        const CoreScanResult& r = *params.result;
        const std::uint32_t words[] = {r.objectsExamined, r.statusFlags,
                                       static_cast<std::uint32_t>(r.curable),
                                       static_cast<std::uint32_t>(r.actionDone), r.reserved};
        text += Words(words, 5);
    } else {
        text += " -";
    }
    return text;
}

} // namespace

Engine& TheEngine() {
    static Engine engine;
    return engine;
}

std::int32_t Engine::Init(CoreInitParams* params) {
    if (params == nullptr) {
        return 0;
    }
    if (params->onEngineObject == nullptr) {
        return InitBase(params);
    }
    const InstanceCall call(*this, "CoreInit");
    return InitScanner(params);
}

Engine::InstanceCall::InstanceCall(Engine& engine, const char* name) : engine_(engine) {
    if (engine_.instanceCalls_.fetch_add(1) > 0) {
        engine_.log_.Write(std::string("overlap ") + name);
    }
    if (const unsigned ms = engine_.instanceCallMs_.load()) {
        Sleep(ms);
    }
}

Engine::InstanceCall::~InstanceCall() {
    engine_.instanceCalls_.fetch_sub(1);
}

std::int32_t Engine::InitBase(CoreInitParams* params) {
    const std::wstring folder = params->basesFolder ? params->basesFolder : L"";
    std::lock_guard<std::mutex> guard(mutex_);
    script_ = ReadScript(InFolder(folder, L"testengine.ini"));
    log_.Open(script_.logPath.empty() ? InFolder(folder, L"calls.log") : script_.logPath);
    scannerInits_ = 0;
    instanceCallMs_ = script_.instanceCallMs;
    unopenable_ = script_.unopenable;
    const std::int32_t result = script_.baseInit;
    if (params->versionAndCount) {
        params->versionAndCount[0] = script_.version;
        params->versionAndCount[1] = script_.records;
    }
    if (Quorin::IsValidInstance(result)) {
        instances_[result] = std::make_unique<Instance>();
    }
    log_.Write("CoreInit base " + std::to_string(result));
    log_.Write("cwd " + CurrentDirectory());
    log_.Write("folder " + ToUtf8(folder));
    const std::wstring again = params->basesFolder2 ? params->basesFolder2 : L"";
    if (params->basesFolder2 != params->basesFolder) {
        log_.Write("folder-again " + ToUtf8(again));
    }
    return result;
}

std::int32_t Engine::FreeNumber() const {
    for (std::int32_t number = 1; number <= Quorin::MaxInstances; ++number) {
        if (!instances_[number]) {
            return number;
        }
    }
    return 0;
}

std::int32_t Engine::InitScanner(CoreInitParams* params) {
    std::lock_guard<std::mutex> guard(mutex_);
    const int position = ++scannerInits_;
    std::int32_t result = script_.scannerInit.value_or(FreeNumber());
    if (const auto at = script_.scannerInitAt.find(position); at != script_.scannerInitAt.end()) {
        result = at->second;
    }
    if (Quorin::IsValidInstance(result)) {
        instances_[result] = std::make_unique<Instance>();
        instances_[result]->onObject = params->onEngineObject;
    }
    if (params->versionAndCount) {
        params->versionAndCount[0] = 0;
        params->versionAndCount[1] = 0;
    }
    log_.Write("CoreInit scanner " + std::to_string(result));
    return result;
}

std::int32_t Engine::Free(std::int32_t instance) {
    const InstanceCall call(*this, "CoreFree");
    std::lock_guard<std::mutex> guard(mutex_);
    log_.Write("CoreFree " + std::to_string(instance));
    if (!Quorin::IsValidInstance(instance) || !instances_[instance]) {
        return 0;
    }
    instances_[instance].reset();
    return 1;
}

Engine::Instance* Engine::Find(std::int32_t instance) {
    std::lock_guard<std::mutex> guard(mutex_);
    return Quorin::IsValidInstance(instance) ? instances_[instance].get() : nullptr;
}

std::int32_t Engine::NextFile(std::int32_t instance, const wchar_t* path) {
    log_.Write("CoreNextFile " + std::to_string(instance) + " " + ToUtf8(path ? path : L""));
    return Find(instance) != nullptr ? 1 : 0;
}

std::int32_t Engine::StopScan(std::int32_t instance) {
    log_.Write("CoreStopScan " + std::to_string(instance));
    if (Instance* self = Find(instance)) {
        self->stopped = true;
        return 1;
    }
    return 0;
}

std::optional<std::string> Engine::ReadDirectives(Instance& self, const wchar_t* path) {
    // Opened as the engine opens it: names ending in a dot or a blank stay as they are.
    HANDLE file = CreateFileW(Tavrix::ExtendedPath(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    if (self.buffer.empty()) {
        self.buffer.resize(ReadChunk);
    }
    std::string directives;
    DWORD got = 0;
    bool first = true;
    while (ReadFile(file, self.buffer.data(), ReadChunk, &got, nullptr) && got > 0) {
        if (first) {
            const std::string_view chunk(self.buffer.data(), got);
            if (chunk.substr(0, DirectiveMagic.size()) == DirectiveMagic) {
                directives.assign(chunk);
            }
            first = false;
        }
    }
    CloseHandle(file);
    return directives;
}

void Engine::Wait(const Step& step, unsigned timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const auto remaining = [&] {
        const auto left = deadline - std::chrono::steady_clock::now();
        return static_cast<DWORD>(std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count()));
    };
    if (step.kind == Step::Kind::WaitFile) {
        while (GetFileAttributesW(step.target.c_str()) == INVALID_FILE_ATTRIBUTES) {
            if (remaining() == 0) {
                log_.Write("timeout wait-file " + ToUtf8(step.target));
                return;
            }
            Sleep(PollMs);
        }
        return;
    }
    HANDLE event = nullptr;
    while ((event = OpenEventW(SYNCHRONIZE, FALSE, step.target.c_str())) == nullptr) {
        if (remaining() == 0) {
            log_.Write("timeout wait-event " + ToUtf8(step.target));
            return;
        }
        Sleep(PollMs);
    }
    if (WaitForSingleObject(event, remaining()) != WAIT_OBJECT_0) {
        log_.Write("timeout wait-event " + ToUtf8(step.target));
    }
    CloseHandle(event);
}

void Engine::Notify(Instance& self, std::int32_t number, const Step& step, const wchar_t* path) {
    const wchar_t* object = step.objectIsPath ? path : step.object ? step.object->c_str() : nullptr;
    const char* name = step.threatName ? step.threatName->c_str() : nullptr;
    const std::int32_t instance = step.instance.value_or(number);
    OnEngineObjectRoutine routine = self.onObject;
    if (routine == nullptr) {
        return;
    }
    if (step.kind == Step::Kind::NotifyFromThread) {
        std::thread other([=] { routine(instance, object, step.verdict, name); });
        other.join();
    } else {
        routine(instance, object, step.verdict, name);
    }
}

void Engine::RunSteps(Instance& self, std::int32_t number, const Behaviour& behaviour,
                      const wchar_t* path) {
    using Kind = Step::Kind;
    for (const Step& step : behaviour.steps) {
        if (behaviour.honourStop && self.stopped) {
            return;
        }
        switch (step.kind) {
        case Kind::Notify:
        case Kind::NotifyFromThread:
            if (behaviour.delayMs > 0) {
                Sleep(behaviour.delayMs);
            }
            Notify(self, number, step, path);
            break;
        case Kind::WaitFile:
        case Kind::WaitEvent:
            Wait(step, behaviour.waitTimeoutMs);
            break;
        case Kind::Touch:
            Touch(step.target);
            break;
        case Kind::SetEvent:
            Events().Set(step.target);
            break;
        case Kind::SleepMs:
            Sleep(step.milliseconds);
            break;
        }
    }
}

std::int32_t Engine::FScan(std::int32_t instance, CoreScanParams* params) {
    if (params == nullptr) {
        return 0;
    }
    const wchar_t* path = params->path ? params->path : L"";
    log_.Write("CoreFScan " + std::to_string(instance) + " " + std::to_string(params->mode) + " " +
               ToUtf8(path));
    Instance* self = Find(instance);
    if (self == nullptr) {
        return 0;
    }
    self->stopped = false;
    const std::optional<std::string> directives = ReadDirectives(*self, path);
    if (!directives) {
        return unopenable_;
    }
    const Behaviour behaviour = ParseDirectives(*directives);
    for (const std::string& line : behaviour.unknown) {
        log_.Write("unknown-directive " + line);
    }
    if (behaviour.logParams) {
        log_.Write(DescribeParams(*params));
    }
    const bool cure = params->mode == Quorin::CoreModeCure;
    if (behaviour.stepsOn == StepsOn::Both ||
        behaviour.stepsOn == (cure ? StepsOn::Cure : StepsOn::Detect)) {
        RunSteps(*self, instance, behaviour, path);
    }
    if (behaviour.name && params->threatName) {
        const std::size_t length = std::min(behaviour.name->size(), Quorin::ThreatNameSize);
        std::memcpy(params->threatName, behaviour.name->data(), length);
        if (length < Quorin::ThreatNameSize) {
            params->threatName[length] = '\0';
        }
    }
    if (params->result) {
        params->result->curable = behaviour.curable;
        if (cure) {
            params->result->actionDone =
                behaviour.cureDone.value_or(behaviour.curable == 1 ? 1 : 0);
        }
    }
    if (!cure) {
        return behaviour.verdict;
    }
    if (behaviour.cureWrite) {
        WriteWholeFile(path, *behaviour.cureWrite);
    }
    return behaviour.cureResult.value_or(behaviour.verdict);
}

} // namespace TestEngine
