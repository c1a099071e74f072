// The test engine through its own exports: what scripts and directives make it do.
#include "TestEngine.h"

#include <CoreApi.h>
#include <TestSupport.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Quorin;

struct Notice {
    std::int32_t instance;
    std::wstring object;
    std::uint32_t verdict;
};

// OnEngineObject of the test: the engine passes no context, so notices go to one list.
struct Recorded {
    std::vector<Notice> notices;
    std::atomic<int> count{0}; // read while a scan runs on another thread
};

Recorded& Recorder() {
    static Recorded recorded;
    return recorded;
}

std::vector<Notice>& Notices() {
    return Recorder().notices;
}

std::int32_t WINAPI Record(std::int32_t instance, const wchar_t* object, std::uint32_t verdict,
                           const char*) noexcept {
    Notices().push_back({instance, object ? object : L"", verdict});
    ++Recorder().count;
    return 0;
}

std::int32_t WINAPI Ignore(std::uint32_t, std::uint32_t) noexcept {
    return 0;
}

template <typename Fn>
Fn Export(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

class TestEngineTest : public ::testing::Test {
protected:
    void Load(const std::string& script = {}) {
        TestEngine::Install(bases_, script);
        module_ = LoadLibraryW((bases_ + L"\\Quorin.DLL").c_str());
        ASSERT_NE(module_, nullptr);
        init_ = Export<CoreInitFn>(module_, "CoreInit");
        free_ = Export<CoreFreeFn>(module_, "CoreFree");
        scan_ = Export<CoreFScanFn>(module_, "CoreFScan");
        CoreInitParams base{bases_.c_str(), bases_.c_str(), nullptr, nullptr, nullptr, 0, outputs_};
        base_ = init_(&base);
        std::uint32_t scratch[2] = {};
        CoreInitParams scanner{L"", L"", nullptr, &Record, &Ignore, 0, scratch};
        instance_ = init_(&scanner);
        Notices().clear();
    }

    ~TestEngineTest() override {
        if (module_) {
            free_(instance_);
            free_(base_);
            FreeLibrary(module_);
        }
    }

    std::int32_t Scan(const std::wstring& path, std::int32_t mode) {
        result_ = {};
        CoreScanParams params{path.c_str(), mode, -1, &options_, name_, &result_};
        return scan_(instance_, &params);
    }

    TestSupport::TempDir dir_{L"D:\\", L"engine"};
    std::wstring bases_ = dir_ / L"Bases";
    HMODULE module_ = nullptr;
    CoreInitFn init_ = nullptr;
    CoreFreeFn free_ = nullptr;
    CoreFScanFn scan_ = nullptr;
    std::uint32_t outputs_[2] = {};
    std::int32_t base_ = 0;
    std::int32_t instance_ = 0;
    CoreScanOptions options_{};
    CoreScanResult result_{};
    char name_[ThreatNameSize] = {};
};

TEST_F(TestEngineTest, ScriptSetsInstancesVersionAndRecords) {
    Load("base-init = 5\nscanner-init = 9\nversion = 0x0A0B0C0D\nrecords = 77\n");
    EXPECT_EQ(base_, 5);
    EXPECT_EQ(instance_, 9);
    EXPECT_EQ(outputs_[0], 0x0A0B0C0Du);
    EXPECT_EQ(outputs_[1], 77u);
}

struct CureCase {
    const char* label;
    TestEngine::File file;
    std::int32_t actionDone;
    std::int32_t result;
    bool changed;
};

TEST_F(TestEngineTest, CureSetsActionDoneAndRewritesOnlyWhenTold) {
    Load();
    using TestEngine::File;
    const CureCase cases[] = {
        {"CurableDefault", File().Verdict(1).Curable(1), 1, 1, false},
        {"NotCurable", File().Verdict(2), 0, 2, false},
        {"Refused", File().Verdict(1).Curable(1).CureDone(0), 0, 1, false},
        {"Rewritten", File().Verdict(1).Curable(1).CureWrite("cured").CureResult(0), 1, 0, true},
    };
    for (const CureCase& c : cases) {
        const std::wstring path = dir_ / L"cure.bin";
        const std::string content = c.file.Text();
        TestSupport::WriteBytes(path, content);
        EXPECT_EQ(Scan(path, CoreModeCure), c.result) << c.label;
        EXPECT_EQ(result_.actionDone, c.actionDone) << c.label;
        EXPECT_EQ(TestSupport::ReadBytes(path), c.changed ? "cured" : content) << c.label;
    }
}

TEST_F(TestEngineTest, StepsRunOnTheCallsTheyAreMeantFor) {
    Load();
    const std::wstring path = dir_ / L"steps.bin";
    for (const char* on : {"detect", "cure", "both"}) {
        TestSupport::WriteBytes(path, TestEngine::File().StepsOn(on).Notify(0, "x").Text());
        Notices().clear();
        Scan(path, CoreModeDetect);
        Scan(path, CoreModeCure);
        EXPECT_EQ(Notices().size(), std::string(on) == "both" ? 2u : 1u) << on;
    }
}

TEST_F(TestEngineTest, WaitsForAnEventAndSetsOne) {
    Load();
    const std::wstring go = L"tavrix-engine-go-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring done = L"tavrix-engine-done-" + std::to_wstring(GetCurrentProcessId());
    HANDLE goEvent = CreateEventW(nullptr, TRUE, FALSE, go.c_str());
    const std::wstring path = dir_ / L"wait.bin";
    TestSupport::WriteBytes(
        path, TestEngine::File().WaitEvent(go).Notify(0, "after").SetEvent(done).Text());
    Recorder().count = 0;
    std::thread scan([&] { Scan(path, CoreModeDetect); });
    ASSERT_TRUE(TestSupport::WaitFor(
        [&] { return !TestEngine::CallsStartingWith(bases_, "CoreFScan").empty(); }));
    // The engine is inside the scan and holds back the notification until the event.
    const bool heldBack = Recorder().count == 0;
    SetEvent(goEvent);
    scan.join();
    CloseHandle(goEvent);
    EXPECT_TRUE(heldBack);
    ASSERT_EQ(Notices().size(), 1u);
    EXPECT_EQ(Notices()[0].object, L"after");
    HANDLE doneEvent = OpenEventW(SYNCHRONIZE, FALSE, done.c_str());
    ASSERT_NE(doneEvent, nullptr);
    EXPECT_EQ(WaitForSingleObject(doneEvent, 0), WAIT_OBJECT_0);
    CloseHandle(doneEvent);
    EXPECT_TRUE(TestEngine::CallsStartingWith(bases_, "timeout").empty());
}

TEST_F(TestEngineTest, LogsUnknownDirectivesAndWritesWhereTheScriptSays) {
    const std::wstring log = dir_ / L"elsewhere.log";
    Load("log = " + TestSupport::Narrow(log) + "\n");
    const std::wstring path = dir_ / L"odd.bin";
    TestSupport::WriteBytes(path, TestEngine::File().Line("explode now").Text());
    Scan(path, CoreModeDetect);
    const std::string text = TestSupport::ReadBytes(log);
    EXPECT_NE(text.find("CoreFScan " + std::to_string(instance_) + " 0 " +
                        TestSupport::Narrow(path) + "\n"),
              std::string::npos);
    EXPECT_NE(text.find("unknown-directive explode now\n"), std::string::npos);
    EXPECT_FALSE(TestSupport::Exists(bases_ + L"\\calls.log"));
}

} // namespace
