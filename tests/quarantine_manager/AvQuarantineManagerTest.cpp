// The manager's life (Init and Ready) and its operations on the store.
#include "ManagerFixture.h"

#include <stdexcept>

using namespace QuarantineTest;
using TestSupport::ReadBytes;
using TestSupport::WriteBytes;

namespace {

// Throws out of the drive query, which makes the creation of the store fail inside Init.
UINT WINAPI FailingDriveQuery(LPCWSTR) {
    throw std::runtime_error("no drive list");
}

} // namespace

// With no drive to load, Init must still finish and report. The second call finds the store in
// place, so the list of reports keeps its single element.
TEST_F(ManagerTest, InitWithoutAnyFixedDriveEndsAndReportsReadyOnce) {
    AvQuarantineManager::SetDriveTypeQuery(NoFixedDrive);
    AvQuarantineManager::Init();
    EXPECT_EQ(ready, std::vector<bool>{true});
    ASSERT_NE(AvQuarantineManager::GetStore(), nullptr);
    AvQuarantineManager::Init();
    EXPECT_EQ(ready, std::vector<bool>{true});
}

// The 40 containers exist before Init, and the entries are read straight after it with no wait, so
// an early return would show as a smaller count. The bytes are identical under different names,
// which also shows that equal containers count as separate entries.
TEST_F(ManagerTest, InitReturnsOnlyWhenTheDrivesAreLoaded) {
    const std::wstring folder = FolderOf(L'D');
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const std::string bytes = ContainerBytes(L"?:\\a.exe", "abc");
    for (int i = 0; i < 40; ++i) {
        WriteBytes(folder + L"\\" + std::to_wstring(i) + L".tqr", bytes);
    }
    AvQuarantineManager::Init();
    EXPECT_EQ(ready, std::vector<bool>{true});
    QuarantineEntryList entries;
    AvQuarantineManager::GetEntries(entries);
    EXPECT_EQ(entries.size(), 40u);
}

TEST_F(ManagerTest, InitEndsWhenThePassEndedBeforeItsHandlersWereConnected) {
    // Loaders over missing folders end at once, often before Init connects.
    AvQuarantineManager::SetDriveTypeQuery(FixedOnly<L'd', L'e'>);
    // The order of the loaders' end and the connecting is a matter of timing, so the round is
    // repeated to meet both. Release comes first because Init over an existing store reports
    // nothing; each round must therefore add exactly one true.
    for (int round = 0; round < 20; ++round) {
        AvQuarantineManager::Release();
        AvQuarantineManager::Init();
    }
    EXPECT_EQ(ready, std::vector<bool>(20, true));
}

TEST_F(ManagerTest, FailedStoreCreationReportsNotReadyAndEveryOperationFails) {
    AvQuarantineManager::SetDriveTypeQuery(FailingDriveQuery);
    AvQuarantineManager::Init();
    EXPECT_EQ(ready, std::vector<bool>{false});
    EXPECT_EQ(AvQuarantineManager::GetStore(), nullptr);
    const std::wstring path = dir / L"a.exe";
    // The file exists, so the Add below can't fail for want of a source.
    MakeFile(path, "a");
    EXPECT_FALSE(AvQuarantineManager::Add(ThreatFor(path)));
    EXPECT_FALSE(AvQuarantineManager::Restore(1));
    // Starts with one element to show that GetEntries without a store leaves the caller's list as
    // it was, neither cleared nor extended.
    QuarantineEntryList entries(1);
    AvQuarantineManager::GetEntries(entries);
    EXPECT_EQ(entries.size(), 1u);
    // A further call tries again.
    AvQuarantineManager::SetDriveTypeQuery(FixedOnly<L'd'>);
    // No Release is needed here: the failed attempt left no store, so Init creates one and adds a
    // second report after the first false.
    AvQuarantineManager::Init();
    EXPECT_EQ(ready, (std::vector<bool>{false, true}));
}

TEST_F(ManagerTest, AddStoresWithTag100AndTurnsFailuresIntoFalse) {
    AvQuarantineManager::Init();
    const std::wstring path = dir / L"a.exe";
    MakeFile(path, "a");
    EXPECT_TRUE(AvQuarantineManager::Add(ThreatFor(path)));
    EXPECT_FALSE(AvQuarantineManager::Add(ThreatFor(dir / L"missing.exe")));
    // The 64 characters would fill the whole name field of a header and leave no room for the
    // terminator. Neither this failure nor the missing file may leave an entry, hence the single
    // one expected below.
    EXPECT_FALSE(AvQuarantineManager::Add(ThreatFor(path, std::wstring(64, L'n'))));
    QuarantineEntryList entries;
    AvQuarantineManager::GetEntries(entries);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].second.Tag, 100);
    EXPECT_EQ(entries[0].second.OriginalPath, path);
}

TEST_F(ManagerTest, GetEntriesSortsByCreationTimeKeepingIdentifierOrderForTies) {
    AvQuarantineManager::Init();
    const std::string bytes = ContainerBytes(L"?:\\a.exe", "abc");
    const int late1 = RegisterContainer(L"1.tqr", bytes, L"D:\\1", 200);
    const int early = RegisterContainer(L"2.tqr", bytes, L"D:\\2", 100);
    const int late2 = RegisterContainer(L"3.tqr", bytes, L"D:\\3", 200);
    QuarantineEntryList entries;
    // GetEntries adds to the caller's list and sorts all of it, so this element has to move. The
    // times are 150 for it and 200, 100, 200 for the registered ones, which gives early, 99,
    // late1, late2; the two at 200 stay in identifier order. The containers' own bytes all say
    // 1000, so the registered times decide.
    entries.emplace_back(99, Quarantine::Entry{});
    entries.back().second.CreationTime = 150;
    AvQuarantineManager::GetEntries(entries);
    std::vector<int> order;
    for (const auto& [identifier, entry] : entries) {
        order.push_back(identifier);
    }
    EXPECT_EQ(order, (std::vector<int>{early, 99, late1, late2}));
}

TEST_F(ManagerTest, RestoreReplacesTheFileAtItsOriginalPathAndKeepsTheEntry) {
    AvQuarantineManager::Init();
    const std::wstring path = dir / L"a.exe";
    MakeFile(path, "stored content");
    ASSERT_TRUE(AvQuarantineManager::Add(ThreatFor(path)));
    QuarantineEntryList entries;
    AvQuarantineManager::GetEntries(entries);
    ASSERT_EQ(entries.size(), 1u);
    const int id = entries[0].first;
    // Restore has to replace a file that is read-only and hidden, and the result must not be
    // read-only.
    MakeFile(path, "cured", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    EXPECT_TRUE(AvQuarantineManager::Restore(id));
    EXPECT_EQ(ReadBytes(path), "stored content");
    EXPECT_EQ(InfoOf(path).dwFileAttributes & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_TRUE(Registered(id));
    // Only one entry exists, so the next identifier is unknown and must give false.
    EXPECT_FALSE(AvQuarantineManager::Restore(id + 1));
}

TEST_F(ManagerTest, FailedRestoreKeepsTheEntry) {
    AvQuarantineManager::Init();
    // The bytes are as long as a header, 8 + 140 = 148, but the eighth is 2 where HeaderBytes
    // writes 1. The restore must fail without leaving a file at the target.
    const int id =
        RegisterContainer(L"bad.tqr", "TVXQUAR\x02" + std::string(140, '\0'), dir / L"a.exe");
    EXPECT_FALSE(AvQuarantineManager::Restore(id));
    EXPECT_TRUE(Registered(id));
    EXPECT_FALSE(TestSupport::Exists(dir / L"a.exe"));
}
