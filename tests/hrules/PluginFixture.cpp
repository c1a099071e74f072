/*
 * Prepares the folders and environment that a suite shares, loads the library once and initialises
 * it again for each test. The temporary folders come first because Expand reads their paths, and
 * both variables are set before any InitLibrary captures them.
 */
#include "PluginFixture.h"

namespace HRulesTest {

std::unique_ptr<Plugin> PluginTest::plugin_;
std::unique_ptr<TestSupport::TempDir> PluginTest::root_;
std::unique_ptr<TestSupport::TempDir> PluginTest::removable_;

namespace {

// The search resumes after the inserted text, so a replacement that contains the searched text
// cannot loop forever.
void ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to) {
    for (size_t at = text.find(from); at != std::wstring::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

} // namespace

void PluginTest::SetUpTestSuite() {
    root_ = std::make_unique<TestSupport::TempDir>(L"D:\\", L"hr");
    removable_ = std::make_unique<TestSupport::TempDir>(L"F:\\", L"hr");
    MakeFolder(Expand(L"{pf}"));
    MakeFolder(Expand(L"{users}"));
    SetEnvironmentVariableW(L"ProgramFiles", Expand(L"{pf}").c_str());
    SetEnvironmentVariableW(L"ALLUSERSPROFILE", Expand(L"{users}").c_str());
    plugin_ = std::make_unique<Plugin>();
}

void PluginTest::TearDownTestSuite() {
    // These statics would otherwise live until the program ends; the explicit reset releases the
    // library before its folders go and lets a later suite load it afresh.
    plugin_.reset();
    removable_.reset();
    root_.reset();
}

void PluginTest::SetUp() {
    host.Reset();
    ASSERT_EQ(Init(sizeof(THostInterface)), 1);
}

int32_t PluginTest::Init(uint32_t size, bool withOnThreat) {
    record_ = host.Record(size, withOnThreat);
    return plugin_->InitLibrary(&record_);
}

std::wstring PluginTest::Expand(std::wstring text) {
    ReplaceAll(text, L"{pf}", root_->path() + L"\\Program Files");
    ReplaceAll(text, L"{users}", root_->path() + L"\\ProgramData");
    ReplaceAll(text, L"{root}", root_->path());
    ReplaceAll(text, L"{f}", removable_->path());
    return text;
}

} // namespace HRulesTest
