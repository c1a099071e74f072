// Quorin.DLL loaded through its exports, and small owners for its instances: a base
// instance over a bases folder, scanner instances that record their notifications.
#pragma once

#include "CoreApi.h"
#include "TestSupport.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace EngineTest {

struct Exports {
    decltype(&CoreInit) init = nullptr;
    decltype(&CoreFree) free = nullptr;
    decltype(&CoreOptions) options = nullptr;
    decltype(&CoreFScan) fscan = nullptr;
    decltype(&CoreMScan) mscan = nullptr;
    decltype(&CoreRScan) rscan = nullptr;
    decltype(&CoreStopScan) stop = nullptr;
    decltype(&CoreNextFile) nextFile = nullptr;
};

// bin\Bases\Quorin.DLL, loaded once for the test program.
const Exports& Engine();
std::wstring DefaultBasesFolder();

// A bases folder on a test drive, with the files the test writes into it.
class BasesFolder {
public:
    BasesFolder() : dir_(L"D:\\", L"bases") {}
    const std::wstring& path() const { return dir_.path(); }
    void Write(const std::wstring& name, const std::string& text) const {
        TestSupport::WriteBytes(dir_ / name, text);
    }

private:
    TestSupport::TempDir dir_;
};

// The base instance that loads a folder's bases; freed with the object.
class BaseInstance {
public:
    explicit BaseInstance(const std::wstring& folder);
    BaseInstance(const BaseInstance&) = delete;
    BaseInstance& operator=(const BaseInstance&) = delete;
    ~BaseInstance();

    std::int32_t number() const { return number_; }
    std::uint32_t version() const { return values_[0]; }
    std::uint32_t records() const { return values_[1]; }
    std::uint32_t Query(std::int32_t query) const;

private:
    std::int32_t number_ = 0;
    std::uint32_t values_[2] = {};
};

// A bases folder holding the given files, and the base instance that loaded it: what a
// test suite scans with.
class LoadedBases {
public:
    explicit LoadedBases(const std::vector<std::pair<std::wstring, std::string>>& files);
    const BaseInstance& base() const { return *base_; }

private:
    BasesFolder folder_;
    std::unique_ptr<BaseInstance> base_;
};

struct Notification {
    std::int32_t instance;
    std::wstring object;
    std::uint32_t verdict;
    std::string threat;
    DWORD thread;
};

struct ScanOutcome {
    std::int32_t verdict = -1;
    std::string name;
    CoreScanResult result{};
};

// A scanner instance (created without a folder, sharing the latest base instance's
// bases) whose OnEngineObject calls are recorded.
class ScannerInstance {
public:
    ScannerInstance();
    ScannerInstance(const ScannerInstance&) = delete;
    ScannerInstance& operator=(const ScannerInstance&) = delete;
    ~ScannerInstance();

    std::int32_t number() const { return number_; }
    ScanOutcome Scan(const std::wstring& path, std::int32_t mode = Quorin::CoreModeDetect);
    // A detect call of `path` that names `next` as the file to come.
    ScanOutcome ScanBefore(const std::wstring& path, const std::wstring& next);
    std::uint32_t Query(std::int32_t query) const;
    ScanOutcome ScanMemory(const std::string& bytes);
    // Called inside every notification, after it was recorded.
    void OnNotify(std::function<void(const Notification&)> action) { action_ = std::move(action); }
    std::vector<Notification> Notifications() const;
    void ClearNotifications();

private:
    static std::int32_t WINAPI OnObject(std::int32_t instance, const wchar_t* object,
                                        std::uint32_t verdict, const char* threat) noexcept;
    static std::int32_t WINAPI Second(std::uint32_t, std::uint32_t) noexcept { return 0; }

    std::int32_t number_ = 0;
    char name_[Quorin::ThreatNameSize] = {};
    CoreScanOptions options_{};
    mutable std::mutex lock_;
    std::vector<Notification> notifications_;
    std::function<void(const Notification&)> action_;
};

// Loads a bases folder of these files and scans `content` from memory: the threat name
// of a detection of the content's own bytes, "" otherwise.
std::string DetectWith(const std::vector<std::pair<std::wstring, std::string>>& files,
                       const std::string& content);

// Hex text of bytes, as a .ndb pattern writes them.
std::string Hex(const std::string& bytes);

// A sample that tests/engine/samples/make-samples.sh made with a format's own tools.
std::string Sample(const std::wstring& name);

} // namespace EngineTest
