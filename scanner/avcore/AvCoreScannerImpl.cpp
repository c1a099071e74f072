#include "AvCoreScannerImpl.h"

#include "ThreatName.h"

#include <Log.h>

#include <algorithm>
#include <utility>

namespace AvCore {
namespace {

// The scanner whose Scan is running on this thread; OnEngineObject, which the engine
// calls with nothing but an instance number, finds its scanner through it.
thread_local CAvCoreScannerImpl* currentScanner = nullptr;

// Makes a scanner current for one engine call and puts the previous one back, so the
// thread never keeps a pointer to a scanner that may be destroyed after the call.
class CurrentScannerScope {
public:
    explicit CurrentScannerScope(CAvCoreScannerImpl* scanner) noexcept
        : previous_(std::exchange(currentScanner, scanner)) {}
    CurrentScannerScope(const CurrentScannerScope&) = delete;
    CurrentScannerScope& operator=(const CurrentScannerScope&) = delete;
    ~CurrentScannerScope() { currentScanner = previous_; }

private:
    CAvCoreScannerImpl* previous_;
};

// Verdicts 1 and 2 are threats; every other code counts as clean.
constexpr bool IsThreatVerdict(std::int32_t verdict) noexcept {
    return verdict == Quorin::VerdictThreat || verdict == Quorin::VerdictInnerThreat;
}

// Serial numbers of threat records, unique within the process run.
std::int32_t NextThreatId() noexcept {
    static std::atomic<std::int32_t> counter{0};
    return counter.fetch_add(1) + 1;
}

} // namespace

CAvCoreScannerImpl::CAvCoreScannerImpl(std::shared_ptr<CCoreProxy> proxy,
                                       std::int32_t scannerParameter, const std::uint32_t* options)
    : handle_(std::make_shared<CCoreHandle>(std::move(proxy), &OnEngineObject, &SecondCallback,
                                            nullptr)),
      scannerParameter_(scannerParameter) {
    if (options) {
        std::copy(options, options + std::size(options_.options), options_.options);
    }
    options_.one = 1;
    Tavrix::LogDebug(L"CAvCoreScannerImpl created");
}

CAvCoreScannerImpl::~CAvCoreScannerImpl() {
    Tavrix::LogDebug(L"CAvCoreScannerImpl destroyed");
    std::shared_ptr<CCoreHandle> handle;
    {
        std::lock_guard<std::mutex> guard(lock_);
        handle = std::move(handle_);
    }
    // Frees the engine instance outside the lock.
    handle.reset();
}

std::shared_ptr<CCoreHandle> CAvCoreScannerImpl::Handle() const {
    std::lock_guard<std::mutex> guard(lock_);
    return handle_;
}

std::int32_t CAvCoreScannerImpl::Call(const std::wstring& path, std::int32_t mode,
                                      const std::wstring* next) {
    CurrentScannerScope scope(this);
    stopRequested_.exchange(0);
    slotFailure_ = nullptr;
    result_ = {};
    innerThreat_.clear();
    CoreScanParams params{path.c_str(), mode, scannerParameter_, &options_, threatName_, &result_};
    std::int32_t verdict = 0;
    {
        const std::shared_ptr<CCoreHandle> handle = Handle();
        const std::shared_ptr<CCoreProxy>& proxy = handle->GetProxy();
        if (next != nullptr && proxy->CoreNextFile() != nullptr) {
            proxy->CoreNextFile()(handle->GetInstance(), next->c_str());
        }
        verdict = proxy->CoreFScan()(handle->GetInstance(), &params);
    }
    if (slotFailure_) {
        std::rethrow_exception(std::exchange(slotFailure_, nullptr));
    }
    return verdict;
}

ScanResult CAvCoreScannerImpl::Detect(const std::wstring& path, const std::wstring* next) {
    const std::int32_t verdict = Call(path, Quorin::CoreModeDetect, next);
    switch (verdict) {
    case Quorin::VerdictThreat:
    case Quorin::VerdictInnerThreat:
        EmitThreat(ThreatNameFromBuffer(threatName_), path.c_str(), false,
                   verdict == Quorin::VerdictThreat, result_.curable == 1);
        return ScanResult::Threat;
    case Quorin::VerdictIncomplete:
        return ScanResult::Incomplete;
    case Quorin::VerdictUnreadable:
        return ScanResult::Unreadable;
    default:
        return ScanResult::Clean;
    }
}

bool CAvCoreScannerImpl::Cure(const std::wstring& path) {
    Call(path, Quorin::CoreModeCure, nullptr);
    return result_.actionDone == Quorin::CoreModeCure;
}

void CAvCoreScannerImpl::OnObject(const wchar_t* object, std::uint32_t verdict,
                                  const char* threatName) noexcept {
    try {
        // A failed slot ends the scan as a stop request would: the engine is asked to
        // stop and nothing more is emitted until the failure is raised after CoreFScan.
        if (stopRequested_.load() != 0 || slotFailure_) {
            const std::shared_ptr<CCoreHandle> handle = Handle();
            handle->GetProxy()->CoreStopScan()(handle->GetInstance());
            return;
        }
        EmitObject(object ? object : L"", verdict, threatName);
    } catch (...) {
        slotFailure_ = std::current_exception();
    }
}

void CAvCoreScannerImpl::EmitObject(const wchar_t* object, std::uint32_t verdict,
                                    const char* threatName) {
    ObjectScanned(object, ObjectType::File, true);
    const std::int32_t code = static_cast<std::int32_t>(verdict & 0xFF);
    if (!IsThreatVerdict(code)) {
        return;
    }
    // The engine reports a nested object before the containers around it: the innermost
    // one that holds the threat is kept, not the archive that holds it in turn.
    const std::wstring named = object;
    const bool holdsKept = innerThreat_.size() > named.size() &&
                           innerThreat_.compare(0, named.size(), named) == 0 &&
                           innerThreat_[named.size()] == L'/';
    if (!holdsKept) {
        innerThreat_ = named;
    }
    EmitThreat(ThreatNameFromString(threatName), object, true, code == Quorin::VerdictThreat,
               false);
}

void CAvCoreScannerImpl::EmitThreat(std::wstring name, const wchar_t* path, bool viaNotification,
                                    bool verdictOne, bool curable) {
    threat_.id = NextThreatId();
    threat_.name = std::move(name);
    threat_.path = path;
    threat_.type = ObjectType::File;
    threat_.viaNotification = viaNotification;
    threat_.verdictOne = verdictOne;
    threat_.curable = curable;
    if (viaNotification || verdictOne) {
        threat_.innerObject.clear();
    } else {
        threat_.innerObject = innerThreat_;
    }
    ThreatFound(threat_);
}

std::int32_t WINAPI OnEngineObject(std::int32_t instance, const wchar_t* object,
                                   std::uint32_t verdict, const char* threatName) noexcept {
    if (!Quorin::IsValidInstance(instance)) {
        return 0;
    }
    if (CAvCoreScannerImpl* scanner = currentScanner) {
        scanner->OnObject(object, verdict, threatName);
    }
    return 0;
}

std::int32_t WINAPI SecondCallback(std::uint32_t, std::uint32_t) noexcept {
    return 0;
}

} // namespace AvCore
