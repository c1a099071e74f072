#include "CoreProxy.h"

#include "AvCoreException.h"

#include <Log.h>

#include <stdexcept>
#include <utility>

namespace AvCore {
namespace {

constexpr DWORD CurrentDirectoryChars = 2048;

// Looks up one export. FARPROC goes through the generic function pointer type, which
// converts to any other function pointer without a cast warning.
template <typename Fn>
Fn BindExport(HMODULE module, const char* name) noexcept {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

void WINAPI EngineLogLine(std::int32_t level, const wchar_t* message) {
    if (message != nullptr) {
        Tavrix::Log(level == 1 ? Tavrix::LogLevel::Warn : Tavrix::LogLevel::Debug, message);
    }
}

// Sets the saved current directory back unless the start succeeded.
class CurrentDirectoryRestorer {
public:
    explicit CurrentDirectoryRestorer(const wchar_t* saved) noexcept : saved_(saved) {}
    CurrentDirectoryRestorer(const CurrentDirectoryRestorer&) = delete;
    CurrentDirectoryRestorer& operator=(const CurrentDirectoryRestorer&) = delete;
    ~CurrentDirectoryRestorer() {
        if (!kept_) {
            ::SetCurrentDirectoryW(saved_);
        }
    }
    void Keep() noexcept { kept_ = true; }

private:
    const wchar_t* saved_;
    bool kept_ = false;
};

} // namespace

std::wstring LibraryPath(const std::wstring& basesFolder) {
    std::wstring path = basesFolder;
    if (path.empty() || path.back() != L'\\') {
        path += L'\\';
    }
    return path + L"Quorin.DLL";
}

CCoreProxy::CCoreProxy(const std::wstring& basesFolder) {
    wchar_t saved[CurrentDirectoryChars] = {};
    // A result as long as the buffer means the directory did not fit and was not read.
    const DWORD length = ::GetCurrentDirectoryW(CurrentDirectoryChars, saved);
    if (length == 0 || length >= CurrentDirectoryChars) {
        throw AvCoreException("GetCurrentDirectoryW failed");
    }
    if (!::SetCurrentDirectoryW(basesFolder.c_str())) {
        throw AvCoreException("SetCurrentDirectoryW failed");
    }
    CurrentDirectoryRestorer restorer(saved);
    Start(basesFolder);
    restorer.Keep();
    Tavrix::LogDebug(L"CCoreProxy created");
}

void CCoreProxy::Start(const std::wstring& basesFolder) {
    module_.reset(::LoadLibraryW(LibraryPath(basesFolder).c_str()));
    if (!module_) {
        throw std::runtime_error("Failed to load Quorin.DLL");
    }
    HMODULE module = module_.get();
    exports_.coreInit = BindExport<Quorin::CoreInitFn>(module, "CoreInit");
    exports_.coreFree = BindExport<Quorin::CoreFreeFn>(module, "CoreFree");
    exports_.coreOptions = BindExport<Quorin::CoreOptionsFn>(module, "CoreOptions");
    exports_.coreFScan = BindExport<Quorin::CoreFScanFn>(module, "CoreFScan");
    exports_.coreMScan = BindExport<Quorin::CoreMScanFn>(module, "CoreMScan");
    exports_.coreRScan = BindExport<Quorin::CoreRScanFn>(module, "CoreRScan");
    exports_.coreStopScan = BindExport<Quorin::CoreStopScanFn>(module, "CoreStopScan");
    if (!exports_.coreInit || !exports_.coreFree || !exports_.coreOptions || !exports_.coreFScan ||
        !exports_.coreMScan || !exports_.coreRScan || !exports_.coreStopScan) {
        exports_ = {};
        module_.reset();
        throw std::runtime_error("Quorin.DLL has invalid format");
    }
    exports_.coreNextFile = BindExport<Quorin::CoreNextFileFn>(module, "CoreNextFile");
    // An engine that can hand its diagnostic lines over writes them into this program's
    // log rather than onto standard output, which may carry the program's results.
    if (const auto setLog = BindExport<Quorin::CoreSetLogFn>(module, "CoreSetLog")) {
        setLog(&EngineLogLine);
    }

    CoreInitParams params{};
    params.basesFolder = basesFolder.c_str();
    params.basesFolder2 = basesFolder.c_str();
    params.versionAndCount = outputs_;
    baseInstance_ = exports_.coreInit(&params);
    if (!Quorin::IsValidInstance(baseInstance_)) {
        exports_ = {};
        module_.reset();
        throw std::runtime_error("Failed to init avcore");
    }
}

CCoreProxy::~CCoreProxy() {
    FreeInstance(baseInstance_);
    module_.reset();
    Tavrix::LogDebug(L"CCoreProxy destroyed");
}

std::int32_t CCoreProxy::InitInstance(OnEngineObjectRoutine onObject, SecondRoutine second,
                                      void* context) {
    std::uint32_t scratch[2] = {};
    CoreInitParams params{};
    params.basesFolder = L"";
    params.basesFolder2 = L"";
    params.context = context;
    params.onEngineObject = onObject;
    params.secondRoutine = second;
    params.versionAndCount = scratch;
    std::lock_guard<std::mutex> guard(lock_);
    return exports_.coreInit(&params);
}

std::uint32_t CCoreProxy::QuerySkippedLines() {
    std::uint32_t value = 0;
    std::lock_guard<std::mutex> guard(lock_);
    if (exports_.coreOptions(baseInstance_, CoreQuerySkippedLines, &value) != 1) {
        return 0;
    }
    return value;
}

std::int32_t CCoreProxy::FreeInstance(std::int32_t instance) {
    std::lock_guard<std::mutex> guard(lock_);
    return exports_.coreFree(instance);
}

CCoreHandle::CCoreHandle(std::shared_ptr<CCoreProxy> proxy, OnEngineObjectRoutine onObject,
                         SecondRoutine second, void* context)
    : proxy_(std::move(proxy)), instance_(proxy_->InitInstance(onObject, second, context)) {
    if (!Quorin::IsValidInstance(instance_)) {
        throw AvCoreException("CoreInit failed");
    }
}

CCoreHandle::~CCoreHandle() {
    proxy_->FreeInstance(instance_);
    proxy_.reset();
}

} // namespace AvCore
