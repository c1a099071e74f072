// A bases folder with the test engine on drive D:, and the process's current directory
// put back after every test (starting the engine changes it).
#pragma once

#include <AvCore.h>
#include <TestEngine.h>
#include <TestSupport.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class EngineFixture : public ::testing::Test {
protected:
    EngineFixture() : bases_(dir_ / L"Bases") { savedDirectory_ = CurrentDirectory(); }
    ~EngineFixture() override { SetCurrentDirectoryW(savedDirectory_.c_str()); }

    static std::wstring CurrentDirectory() {
        wchar_t buffer[2048] = {};
        GetCurrentDirectoryW(2048, buffer);
        return buffer;
    }

    // Installs the engine with `script` and starts it.
    void StartEngine(const std::string& script = {}) {
        TestEngine::Install(bases_, script);
        core_ = std::make_unique<AvCore::CAvCore>(bases_);
    }

    // Writes a file to scan into the test folder and returns its path.
    std::wstring WriteFile(const std::wstring& name, const std::string& content) const {
        const std::wstring path = dir_ / name;
        TestSupport::WriteBytes(path, content);
        return path;
    }

    std::vector<std::string> Calls(const std::string& prefix) const {
        return TestEngine::CallsStartingWith(bases_, prefix);
    }

    TestSupport::TempDir dir_{L"D:\\", L"avcore"};
    std::wstring bases_;
    std::wstring savedDirectory_;
    std::unique_ptr<AvCore::CAvCore> core_;
};
