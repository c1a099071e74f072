// Each test starts with a fresh scan manager, the test engine in a bases folder of its
// own on D:, an empty quarantine store over D: alone, and an answerer of message boxes
// on the window's thread.
#pragma once

#include "AvEngineManager.h"
#include "AvQuarantineManager.h"
#include "ManagerOnDriveD.h"
#include "QuarantineTestSupport.h"
#include "ScanWindowsDriver.h"
#include "TestEngine.h"
#include "TestSupport.h"
#include "WindowTest.h"
#include "resource.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class ScanWindowsTest : public testing::Test {
protected:
    void SetUp() override { QuarantineTest::StartManagerOnDriveD(); }
    void TearDown() override {
        engine.ReleaseEngine();
        // Loading the engine leaves the bases folder as the current one: it could not go.
        ::SetCurrentDirectoryW(TestSupport::ModuleDir().c_str());
        QuarantineTest::StopManager();
    }

    void InstallEngine(const std::string& script = {}) { TestEngine::Install(bases, script); }
    void LoadEngine(const std::string& script = {}) {
        InstallEngine(script);
        engine.LoadEngine(bases);
        ASSERT_TRUE(engine.HasEngine());
    }

    std::wstring MakeFile(const std::wstring& name, const std::string& content) {
        const std::wstring path = dir / name;
        TestSupport::WriteBytes(path, content);
        return path;
    }

    static std::shared_ptr<AvScanTask> CustomTask(std::vector<std::wstring> targets) {
        auto task = std::make_shared<AvScanTask>(ScanType::Custom);
        task->targets = std::move(targets);
        return task;
    }

    static std::size_t StoredCopies() {
        QuarantineEntryList entries;
        AvQuarantineManager::GetEntries(entries);
        return entries.size();
    }

    TestSupport::TempDir dir{L"D:\\", L"ui"};
    const std::wstring bases = dir / L"Bases";
    AvEngineManager engine;
    WindowTest::AutoAnswer answers;
};

// The texts of a file that the test engine reports as a threat.
inline std::string Uncurable(const std::string& name) {
    return TestEngine::File().Verdict(1).Name(name).Text();
}
inline std::string CuredOnCure(const std::string& name) {
    return TestEngine::File().Verdict(1).Name(name).Curable().CureWrite("clean now").Text();
}
