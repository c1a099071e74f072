#include "ScanMonitor.h"

#include <stdexcept>
#include <utility>

ScanMonitor::ScanMonitor(AvScanSignals& signals, bool trackObjects)
    : threatArrived_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      finished_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), trackObjects_(trackObjects) {
    if (!threatArrived_ || !finished_) {
        throw std::runtime_error("CreateEventW failed");
    }
    connections_.emplace_back(signals.ObjectScanned.connect(
        [this](const wchar_t* object, AvCore::ObjectType type, bool inner) {
            OnObjectScanned(object, type, inner);
        }));
    connections_.emplace_back(signals.ThreatProcessed.connect(
        [this](const AvCore::Threat* threat, bool cured, bool quarantined) {
            OnThreatProcessed(threat, cured, quarantined);
        }));
    connections_.emplace_back(
        signals.ObjectNotScanned.connect([this](const wchar_t* path, NotScannedReason reason) {
            OnObjectNotScanned(path, reason);
        }));
    connections_.emplace_back(
        signals.ProgressChanged.connect([this](int percent) { OnProgressChanged(percent); }));
    connections_.emplace_back(
        signals.ScanFinished.connect([this](bool completed) { OnScanFinished(completed); }));
}

std::vector<ThreatLine> ScanMonitor::TakeThreats() {
    std::lock_guard<std::mutex> guard(mutex_);
    return std::exchange(threats_, {});
}

std::vector<NotScannedLine> ScanMonitor::TakeNotScanned() {
    std::lock_guard<std::mutex> guard(mutex_);
    return std::exchange(notScanned_, {});
}

std::wstring ScanMonitor::CurrentObject() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return object_;
}

void ScanMonitor::OnObjectScanned(const wchar_t* object, AvCore::ObjectType, bool) noexcept {
    if (!trackObjects_ || object == nullptr) {
        return;
    }
    try {
        std::lock_guard<std::mutex> guard(mutex_);
        object_.assign(object);
    } catch (...) {
        // A name that cannot be kept is only not shown.
    }
}

void ScanMonitor::OnThreatProcessed(const AvCore::Threat* threat, bool cured,
                                    bool quarantined) noexcept {
    if (threat == nullptr) {
        return;
    }
    try {
        ThreatLine line{threat->path, threat->name, cured, quarantined};
        std::lock_guard<std::mutex> guard(mutex_);
        threats_.push_back(std::move(line));
    } catch (...) {
        // Out of memory: the detection still counts in the summary.
    }
    SetEvent(threatArrived_.get());
}

void ScanMonitor::OnObjectNotScanned(const wchar_t* path, NotScannedReason reason) noexcept {
    try {
        NotScannedLine line{path ? path : L"", reason};
        std::lock_guard<std::mutex> guard(mutex_);
        notScanned_.push_back(std::move(line));
    } catch (...) {
        // Out of memory: the object still counts in the summary.
    }
    SetEvent(threatArrived_.get());
}

void ScanMonitor::OnProgressChanged(int percent) noexcept {
    if (percent >= 0 && percent <= 100) {
        percent_.store(percent);
    }
}

void ScanMonitor::OnScanFinished(bool completed) noexcept {
    completed_.store(completed);
    SetEvent(finished_.get());
}
