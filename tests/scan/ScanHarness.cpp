#include "ScanHarness.h"

#include "TestEngine.h"

#include <chrono>

namespace ScanHarness {

std::string Text(const std::wstring& path) {
    return TestSupport::Narrow(path);
}

void Recorder::Attach(AvEngineManager& manager) {
    connections_.emplace_back(
        manager.EngineReady.connect([this](bool ok) { Add("EngineReady " + std::to_string(ok)); }));
    connections_.emplace_back(manager.ScanStarted.connect([this] { Add("ScanStarted"); }));
    connections_.emplace_back(manager.ScanPaused.connect([this] { Add("ScanPaused"); }));
    connections_.emplace_back(manager.ScanResumed.connect([this] { Add("ScanResumed"); }));
    connections_.emplace_back(manager.AbortPending.connect([this] { ++abortPending_; }));
    connections_.emplace_back(manager.ProgressChanged.connect(
        [this](int percent) { Add("Progress " + std::to_string(percent)); }));
    connections_.emplace_back(manager.ScanFinished.connect(
        [this](bool completed) { Add("ScanFinished " + std::to_string(completed)); }));
    connections_.emplace_back(manager.ObjectScanned.connect(
        [this](const wchar_t* object, AvCore::ObjectType type, bool inner) {
            EXPECT_EQ(type, AvCore::ObjectType::File);
            Add((inner ? "Inner " : "Object ") + Text(object ? object : L"<null>"));
        }));
    connections_.emplace_back(
        manager.ObjectNotScanned.connect([this](const wchar_t* path, NotScannedReason reason) {
            Add("NotScanned " + Text(path) + " " + std::to_string(static_cast<int>(reason)));
        }));
    connections_.emplace_back(manager.ThreatProcessed.connect(
        [this](const AvCore::Threat* threat, bool cured, bool quarantined) {
            Add("Threat " + Text(threat->name) + " cured " + std::to_string(cured) +
                " quarantined " + std::to_string(quarantined));
            std::lock_guard lock(mutex_);
            threats_.push_back({*threat, cured, quarantined});
        }));
}

void Recorder::Add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
}

void Recorder::Clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
    threats_.clear();
    abortPending_ = 0;
}

std::vector<std::string> Recorder::Events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<ProcessedThreat> Recorder::Threats() const {
    std::lock_guard lock(mutex_);
    return threats_;
}

bool Recorder::Has(const std::string& event) const {
    std::lock_guard lock(mutex_);
    for (const auto& e : events_) {
        if (e == event) {
            return true;
        }
    }
    return false;
}

bool Recorder::WaitForFinish() const {
    return TestSupport::WaitFor([this] { return Has("ScanFinished 1") || Has("ScanFinished 0"); },
                                std::chrono::seconds(30));
}

CountingPause::CountingPause(AvEngineManager& manager, std::function<void()> hold)
    : manager_(manager) {
    connections_.emplace_back(
        manager.ScanStarted.connect([this] { scanThread_ = GetCurrentThreadId(); }));
    connections_.emplace_back(manager.ScanPaused.connect([this, hold = std::move(hold)] {
        TestSupport::WaitFor([this] { return scanThread_ != 0; });
        if (GetCurrentThreadId() == scanThread_) {
            scanPaused_ = true;
        } else if (!countingPaused_.exchange(true)) {
            hold();
        }
    }));
}

std::shared_ptr<AvScanTask>
CountingPause::Start(const std::function<std::shared_ptr<AvScanTask>()>& makeTask,
                     Recorder& recorder) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        scanThread_ = 0;
        scanPaused_ = false;
        auto task = makeTask();
        if (!manager_.StartScan(task)) {
            return nullptr;
        }
        manager_.SetPaused(true);
        TestSupport::WaitFor([this] { return countingPaused_ || scanPaused_; });
        if (countingPaused_) {
            return task;
        }
        manager_.Abort();
        recorder.Clear();
    }
    return nullptr;
}

ScanTest::ScanTest() : dir(L"D:\\", L"scan"), bases(dir / L"Bases") {}

void ScanTest::SetUp() {
    TestEngine::Install(bases, EngineScript());
    manager = std::make_unique<AvEngineManager>();
    recorder.Attach(*manager);
    manager->LoadEngine(bases);
    ASSERT_TRUE(manager->HasEngine());
}

void ScanTest::TearDown() {
    manager.reset();
    LeaveBasesFolder();
}

void LeaveBasesFolder() {
    // The engine start made the bases folder current; a current folder cannot be removed.
    SetCurrentDirectoryW(TestSupport::ModuleDir().c_str());
}

std::wstring ScanTest::Write(const std::wstring& relative, const std::string& bytes) {
    std::wstring path = dir / relative;
    for (size_t slash = path.find(L'\\', dir.path().size() + 1); slash != std::wstring::npos;
         slash = path.find(L'\\', slash + 1)) {
        CreateDirectoryW(path.substr(0, slash).c_str(), nullptr);
    }
    TestSupport::WriteBytes(path, bytes);
    return path;
}

std::wstring ScanTest::MakeFolder(const std::wstring& relative) {
    std::wstring path = Write(relative + L"\\.keep", "");
    DeleteFileW(path.c_str());
    return dir / relative;
}

std::shared_ptr<AvScanTask> ScanTest::MakeTask(std::vector<std::wstring> targets,
                                               const std::wstring& extensions) {
    auto task = std::make_shared<AvScanTask>(ScanType::Custom);
    task->targets = std::move(targets);
    task->extensions = extensions;
    return task;
}

void ScanTest::RunScan(const std::shared_ptr<AvScanTask>& task) {
    ASSERT_NE(manager->StartScan(task), nullptr);
    ASSERT_TRUE(recorder.WaitForFinish());
}

} // namespace ScanHarness
