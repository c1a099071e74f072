// The three actions of the file repository on real entries, and the folder dialog.
#include "BootNames.h"
#include "FileActions.h"
#include "ManagerFixture.h"

#include "BootEnvironment.h"

#include <cstring>

using namespace QuarantineTest;
using TestSupport::ReadBytes;

namespace {

// What the fake save dialog saw and how it answers.
struct DialogScript {
    bool confirm = false;
    std::wstring answer;
    int calls = 0;
    HWND owner = nullptr;
    DWORD flags = 0;
    std::wstring initialFile;
    std::wstring filter; // with its NULs
    // Starts as true so that the expected false can only come from a call of the fake.
    bool defaultExtension = true;
};
// Global because the dialog is passed as a plain function pointer, which can't carry state. SetUp
// resets it, and tests that loop over cases reset it again for each.
DialogScript script;

BOOL WINAPI FakeSaveDialog(LPOPENFILENAMEW dialog) {
    ++script.calls;
    script.owner = dialog->hwndOwner;
    script.flags = dialog->Flags;
    script.initialFile = dialog->lpstrFile;
    const wchar_t* end = dialog->lpstrFilter;
    // The filter ends with two NULs, so a single one doesn't stop the search. It stops at the
    // first of the pair, and end + 2 takes in both: for three dots, 3 + 2 = 5 characters are kept.
    while (end[0] != L'\0' || end[1] != L'\0') {
        ++end;
    }
    script.filter.assign(dialog->lpstrFilter, end + 2);
    script.defaultExtension = dialog->lpstrDefExt != nullptr;
    // An answer that doesn't fit with its terminator counts as cancelled, so the caller's buffer
    // is not overrun.
    if (!script.confirm || script.answer.size() >= dialog->nMaxFile) {
        return FALSE;
    }
    std::memcpy(dialog->lpstrFile, script.answer.c_str(),
                (script.answer.size() + 1) * sizeof(wchar_t));
    return TRUE;
}

// Runs each test on an initialised manager with office names as the boot environment. TearDown
// puts the name queries back before the base class ends the manager.
class FileActions : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        AvQuarantineManager::Init();
        script = DialogScript{};
        SetBootEnvironmentQueries(OfficeName, OfficeName);
    }
    void TearDown() override {
        SetBootEnvironmentQueries(nullptr, nullptr);
        ManagerTest::TearDown();
    }

    // An entry whose file was at originalPath and holds content.
    int Quarantined(const std::wstring& originalPath, const std::string& content) {
        static int serial = 0;
        return RegisterContainer(std::to_wstring(++serial) + L".tqr",
                                 ContainerBytes(L"?:\\x", Scrambled(content)), originalPath);
    }
};

} // namespace

TEST_F(FileActions, RestoreInPlaceRestoresThenDeletes) {
    const std::wstring path = dir / L"a.exe";
    MakeFile(path, "original");
    ASSERT_TRUE(AvQuarantineManager::Add(ThreatFor(path)));
    MakeFile(path, "cured");
    const int broken = RegisterContainer(L"broken.tqr", "not a container", dir / L"b.exe");

    CFileRestoreAction action;
    // Identifier 1 belongs to the file added first after Init, so Add has to stay ahead of
    // RegisterContainer above.
    EXPECT_TRUE(action.Execute(1));
    EXPECT_EQ(ReadBytes(path), "original");
    EXPECT_FALSE(Registered(1));
    EXPECT_EQ(TestSupport::ListFolder(FolderOf(L'D')), std::vector<std::wstring>{L"broken.tqr"});
    // The restore fails, so the delete that would follow must not happen and the entry stays.
    EXPECT_FALSE(action.Execute(broken));
    EXPECT_TRUE(Registered(broken));
    EXPECT_FALSE(action.Execute(broken + 1));
}

TEST_F(FileActions, DeleteIsTrueAlsoForUnknownIdentifiers) {
    const int id = Quarantined(dir / L"a.exe", "a");
    CFileDeleteAction action;
    EXPECT_TRUE(action.Execute(id));
    EXPECT_FALSE(Registered(id));
    EXPECT_TRUE(TestSupport::ListFolder(FolderOf(L'D')).empty());
    EXPECT_TRUE(action.Execute(id));
    EXPECT_TRUE(action.Execute(12345));
}

TEST_F(FileActions, FolderDialogIsAskedOnceWithItsFlagsAndTexts) {
    struct Case {
        NameQuery computer;
        NameQuery user;
        const wchar_t* text;
    };
    // The shown text depends on both names: office names give three dots, the boot pair a single
    // one.
    const Case cases[] = {{OfficeName, OfficeName, L"..."}, {BootComputerName, BootUserName, L"."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(TestSupport::Narrow(c.text));
        SetBootEnvironmentQueries(c.computer, c.user);
        script = DialogScript{};
        // An invented handle that is only compared and not used as a window.
        const HWND owner = reinterpret_cast<HWND>(0x1234);
        CFileRestoreToFolderAction action(owner, FakeSaveDialog);
        // The count is already 1 before any Execute, so the constructor is what asks.
        EXPECT_EQ(script.calls, 1);
        EXPECT_EQ(script.owner, owner);
        EXPECT_EQ(script.flags, 0x8010Du);
        EXPECT_EQ(script.initialFile, c.text);
        EXPECT_EQ(script.filter, std::wstring(c.text) + std::wstring(2, L'\0'));
        EXPECT_FALSE(script.defaultExtension);
    }
}

TEST_F(FileActions, FolderIsTheChosenPathBeforeItsLastBackslash) {
    struct Case {
        const wchar_t* answer;
        const wchar_t* folder;
    };
    // The part after the last backslash is dropped whatever it is. A root keeps no backslash, so
    // D:\x gives D:, and an answer without one gives the empty folder that a cancelled dialog also
    // gives.
    const Case cases[] = {
        {L"D:\\out\\anything.name", L"D:\\out"},
        {L"D:\\out\\deeper\\...", L"D:\\out\\deeper"},
        {L"D:\\x", L"D:"},
        {L"no backslash", L""},
    };
    for (const Case& c : cases) {
        script = DialogScript{};
        script.confirm = true;
        script.answer = c.answer;
        EXPECT_EQ(CFileRestoreToFolderAction(nullptr, FakeSaveDialog).GetFolder(), c.folder)
            << TestSupport::Narrow(c.answer);
    }
}

TEST_F(FileActions, RestoreToFolderKeepsTheFileNameAndReplacesAFileThere) {
    const int first = Quarantined(L"C:\\a\\b.exe", "first content");
    const int second = Quarantined(L"noslash.bin", "second content");
    // The text after the last backslash is x/../../evil.exe. Joined to out as it stands, it would
    // resolve to evil.exe in the parent of out, so forward slashes must separate too. The listing
    // at the end shows that just the three plain names arrived.
    const int climbing = Quarantined(L"C:\\a\\x/../../evil.exe", "climbing content");
    const std::wstring out = dir / L"out";
    ASSERT_TRUE(CreateDirectoryW(out.c_str(), nullptr));
    MakeFile(out + L"\\b.exe", "existing", FILE_ATTRIBUTE_READONLY);
    script.confirm = true;
    script.answer = out + L"\\ignored";
    CFileRestoreToFolderAction action(nullptr, FakeSaveDialog);
    EXPECT_TRUE(action.Execute(first));
    EXPECT_EQ(ReadBytes(out + L"\\b.exe"), "first content");
    EXPECT_FALSE(Registered(first));
    // The successful restore removed the entry, so the same identifier now fails.
    EXPECT_FALSE(action.Execute(first));
    // Names that are not a plain path's last part still land in the folder.
    EXPECT_TRUE(action.Execute(second));
    EXPECT_EQ(ReadBytes(out + L"\\noslash.bin"), "second content");
    EXPECT_TRUE(action.Execute(climbing));
    EXPECT_EQ(ReadBytes(out + L"\\evil.exe"), "climbing content");
    EXPECT_EQ(TestSupport::ListFolder(out),
              (std::vector<std::wstring>{L"b.exe", L"evil.exe", L"noslash.bin"}));
}

TEST_F(FileActions, CancelledFolderDialogTouchesNothing) {
    const int id = Quarantined(dir / L"a.exe", "content");
    const auto before = TestSupport::ListFolder(dir.path());
    // SetUp left confirm false, so the fake answers as a cancelled dialog. Execute must then fail
    // for known and unknown identifiers alike, with the entry, its container and the test folder
    // unchanged.
    CFileRestoreToFolderAction action(nullptr, FakeSaveDialog);
    EXPECT_TRUE(action.GetFolder().empty());
    EXPECT_FALSE(action.Execute(id));
    EXPECT_FALSE(action.Execute(id + 1));
    EXPECT_TRUE(Registered(id));
    EXPECT_EQ(TestSupport::ListFolder(dir.path()), before);
    EXPECT_EQ(TestSupport::ListFolder(FolderOf(L'D')).size(), 1u);
}
