#include "AvCore.h"

#include "AvCoreScannerImpl.h"
#include "CoreProxy.h"

#include <mutex>
#include <set>
#include <utility>

namespace AvCore {

// The engine's proxy and the bookkeeping of live scanners.
class CAvCoreImpl {
public:
    explicit CAvCoreImpl(const std::wstring& basesFolder)
        : proxy_(std::make_shared<CCoreProxy>(basesFolder)) {}
    CAvCoreImpl(const CAvCoreImpl&) = delete;
    CAvCoreImpl& operator=(const CAvCoreImpl&) = delete;
    virtual ~CAvCoreImpl() = default;

    std::shared_ptr<CCoreProxy> Proxy() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return proxy_;
    }

    void AddScanner(CAvCoreScannerImpl* scanner) {
        std::lock_guard<std::mutex> guard(mutex_);
        scanners_.insert(scanner);
    }

    // Forgets the scanner, then destroys it outside the mutex.
    void DestroyScanner(std::unique_ptr<CAvCoreScannerImpl> scanner) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            scanners_.erase(scanner.get());
        }
        scanner.reset();
    }

    std::uint32_t GetCoreVersion() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return proxy_->GetCoreVersion();
    }

    std::uint32_t GetRecordCount() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return proxy_->GetRecordCount();
    }

    std::uint32_t GetSkippedLines() {
        std::lock_guard<std::mutex> guard(mutex_);
        return proxy_->QuerySkippedLines();
    }

    std::size_t LiveScanners() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return scanners_.size();
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<CCoreProxy> proxy_;
    std::set<CAvCoreScannerImpl*> scanners_;
};

CAvCore::CAvCore(const std::wstring& basesFolder)
    : impl_(std::make_shared<CAvCoreImpl>(basesFolder)) {}

CAvCore::~CAvCore() = default;

std::shared_ptr<CAvCoreScanner> CAvCore::CreateScanner(std::int32_t scannerParameter,
                                                       const std::uint32_t* options) noexcept {
    try {
        auto scanner =
            std::make_unique<CAvCoreScannerImpl>(impl_->Proxy(), scannerParameter, options);
        return std::make_shared<CAvCoreScanner>(impl_, std::move(scanner));
    } catch (...) {
        return {};
    }
}

std::uint32_t CAvCore::GetCoreVersion() const {
    return impl_->GetCoreVersion();
}

std::uint32_t CAvCore::GetRecordCount() const {
    return impl_->GetRecordCount();
}

std::uint32_t CAvCore::GetSkippedLines() const {
    return impl_->GetSkippedLines();
}

std::size_t CAvCore::GetLiveScannerCount() const {
    return impl_->LiveScanners();
}

CAvCoreScanner::CAvCoreScanner(std::weak_ptr<CAvCoreImpl> core,
                               std::unique_ptr<CAvCoreScannerImpl> impl)
    : core_(std::move(core)), impl_(std::move(impl)) {
    impl_->ObjectScanned.connect([this](const wchar_t* object, ObjectType type, bool inner) {
        ObjectScanned(object, type, inner);
    });
    impl_->ThreatFound.connect([this](const Threat& threat) { ThreatFound(threat); });
    // Registered last, so a scanner that fails to construct leaves no entry behind.
    if (const std::shared_ptr<CAvCoreImpl> owner = core_.lock()) {
        owner->AddScanner(impl_.get());
    }
}

CAvCoreScanner::~CAvCoreScanner() {
    // The CAvCore may already be gone; the implementation still frees its instance.
    if (const std::shared_ptr<CAvCoreImpl> core = core_.lock()) {
        core->DestroyScanner(std::move(impl_));
    }
    impl_.reset();
}

bool CAvCoreScanner::Scan(const std::wstring& path) {
    return Detect(path) != ScanResult::Threat;
}

ScanResult CAvCoreScanner::Detect(const std::wstring& path, const std::wstring* next) {
    return impl_->Detect(path, next);
}

bool CAvCoreScanner::Cure(const std::wstring& path, std::int32_t action) {
    if (action != Quorin::CoreModeCure) {
        return false;
    }
    return impl_->Cure(path);
}

void CAvCoreScanner::Stop() noexcept {
    impl_->Stop();
}

} // namespace AvCore
