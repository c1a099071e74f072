// Fixture of the plug-in tests: hrules.dll loaded once per test suite, "ProgramFiles"
// and "ALLUSERSPROFILE" pointed at folders of a test folder on D:, and a fresh
// InitLibrary with all three callbacks before every test.
#pragma once

#include "PluginHost.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace HRulesTest {

class PluginTest : public testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    // Initialises the library afresh with a record of `size` bytes.
    int32_t Init(uint32_t size, bool withOnThreat = true);

    // Replaces {root} (the test folder on D:), {pf} (its Program Files), {users} (its
    // all-users folder) and {f} (a test folder on the removable drive F:).
    static std::wstring Expand(std::wstring text);

    static Plugin& plugin() { return *plugin_; }
    Host& host = Host::Current();

private:
    static std::unique_ptr<Plugin> plugin_;
    static std::unique_ptr<TestSupport::TempDir> root_;
    static std::unique_ptr<TestSupport::TempDir> removable_;
    THostInterface record_{};
};

} // namespace HRulesTest
