// Loading the quarantine folders of the attached drives: what is registered, deleted,
// left alone and logged, the loading passes, and stopping the loaders.
#include "Quarantine.h"
#include "QuarantineTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>

using namespace Quarantine;
using namespace QuarantineTest;
using TestSupport::CaptureWcout;
using TestSupport::WaitFor;
using TestSupport::WriteBytes;

namespace {

// Exercises how a store fills itself from the quarantine folders of its drives. Each test starts
// with an empty folder on D, and most put containers into it. A store is then built with a
// function that tells it the type of each drive, or drives are attached by hand. Loading runs in
// the background, so tests wait for idleness or for a signal before they look at entries, files or
// captured log lines. Where timing matters, a signal handler holds the loader at a known point.
class StoreLoading : public testing::Test {
protected:
    void SetUp() override {
        ClearQuarantineFolders();
        // The clearing has to come first, because CreateDirectoryW fails on a folder that already
        // exists. A failure here keeps the test body from running.
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    }
    void TearDown() override { ClearQuarantineFolders(); }

    // Matches a complete line at any position, so neither the order nor the number of log lines is
    // checked.
    bool Logged(const CaptureWcout& capture, const std::wstring& line) {
        const auto lines = capture.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    const std::wstring folder = FolderOf(L'D');
};

} // namespace

TEST_F(StoreLoading, RegistersContainersDeletesPartialOnesAndLeavesTheRest) {
    WriteBytes(folder + L"\\a.tqr", ContainerBytes(L"?:\\dir\\a.exe", "abc", 1234));
    WriteBytes(folder + L"\\b.!TQR", "partial");
    WriteBytes(folder + L"\\notes.txt", "notes");
    // A folder with a container's extension must be passed over; it is still there in the listing
    // below.
    ASSERT_TRUE(CreateDirectoryW((folder + L"\\x.tqr").c_str(), nullptr));
    // Eight bytes plus 140 make 148, the length of a full header, so this file is refused for what
    // it holds and not for being short.
    WriteBytes(folder + L"\\bad.tqr", "TVXQUAX\x01" + std::string(140, '\0'));
    WriteBytes(folder + L"\\empty.tqr", HeaderBytes(L"Empty", 1, 100));

    // Must start before the store is built, as the constructor already begins loading.
    CaptureWcout capture;
    std::map<int, Entry> entries;
    {
        CQuarantine store(FixedOnly<L'd'>);
        ASSERT_TRUE(WaitIdle(store));
        store.GetEntries(entries);
    }
    ASSERT_EQ(entries.size(), 1u);
    const Entry& entry = entries.at(1);
    // The container holds "?:\dir\a.exe"; the question mark is replaced by the letter the drive
    // was loaded under, here a lower-case d.
    EXPECT_EQ(entry.OriginalPath, L"d:\\dir\\a.exe");
    EXPECT_EQ(entry.ObjectType, AvCore::ObjectType::File);
    EXPECT_EQ(entry.ThreatName, L"Test.Threat");
    EXPECT_FALSE(entry.Curable);
    EXPECT_FALSE(entry.VerdictOne);
    EXPECT_EQ(entry.ContainerPath, L"d:\\TVR.QUAR\\a.tqr");
    EXPECT_EQ(entry.CreationTime, 1234);
    EXPECT_EQ(entry.Tag, 100);

    // Only the partial container is gone. Files that failed to load stay on the disk.
    EXPECT_EQ(
        TestSupport::ListFolder(folder),
        (std::vector<std::wstring>{L"a.tqr", L"bad.tqr", L"empty.tqr", L"notes.txt", L"x.tqr"}));
    for (const std::wstring line : {
             L"[DEBUG] CQuarantine::AttachDisk : disk='d'",
             L"[DEBUG] Loading disk: d",
             L"[DEBUG] Quarantine folder: d:\\TVR.QUAR",
             L"[WARN] Partially created quarantine container found. Deleting. : "
             L"d:\\TVR.QUAR\\b.!TQR",
             L"[DEBUG] Loading container: d:\\TVR.QUAR\\a.tqr",
             L"[DEBUG] Loading container: d:\\TVR.QUAR\\bad.tqr",
             L"[WARN] Failed to load container : Quarantine error: Validation error",
             L"[WARN] Failed to load container : Quarantine error: Container has no objects",
         }) {
        EXPECT_TRUE(Logged(capture, line)) << TestSupport::Narrow(line);
    }
}

TEST_F(StoreLoading, OverlappingLoadersMakeOnePassAndALaterLoaderANewOne) {
    WriteBytes(folder + L"\\a.tqr", ContainerBytes(L"?:\\a.exe", "abc"));
    // No drive is attached at construction, so the handlers below are connected before the first
    // loader starts and miss no signal.
    CQuarantine store(NoFixedDrive);
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    // Each handler looks at the store, which is not locked while they run.
    store.LoadingStarted.connect([&] {
        EXPECT_FALSE(store.IsIdle());
        ++started;
    });
    store.LoadingFinished.connect([&] {
        EXPECT_TRUE(store.IsIdle());
        ++finished;
    });
    // Keeps drive d loading until drive e has been attached.
    store.EntryAdded.connect([&](int id, const Entry&) {
        Entry entry;
        EXPECT_TRUE(store.GetEntry(id, entry));
        holding = true;
        WaitFor([&] { return release.load(); });
    });

    CaptureWcout capture;
    store.AttachDisk(L'd');
    // From here the loader of d is known to be stuck in the handler, so the next attachments
    // surely overlap with it.
    ASSERT_TRUE(WaitFor([&] { return holding.load(); }));
    store.AttachDisk(L'e');
    // Drive letters are compared without regard to case: D is the d attached above, which gives a
    // warning and no second load.
    store.AttachDisk(L'D');
    release = true;
    ASSERT_TRUE(WaitFor([&] { return finished.load() == 1; }));
    EXPECT_TRUE(store.IsIdle());
    EXPECT_EQ(started.load(), 1);
    EXPECT_TRUE(Logged(capture, L"[DEBUG] CQuarantine::AttachDisk : disk='D'"));
    EXPECT_TRUE(Logged(capture, L"[WARN] Disk 'D' is already attached"));
    const auto lines = capture.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), L"[DEBUG] Loading disk: d"), 1);

    // The first pass has ended by now, so this drive brings a second pair of started and finished
    // signals.
    store.AttachDisk(L'f');
    ASSERT_TRUE(WaitFor([&] { return finished.load() == 2; }));
    EXPECT_EQ(started.load(), 2);
}

TEST_F(StoreLoading, DestructionStopsALoaderInALargeFolder) {
    constexpr int kContainers = 300;
    const std::string bytes = ContainerBytes(L"?:\\a.exe", "abc");
    for (int i = 0; i < kContainers; ++i) {
        WriteBytes(folder + L"\\" + std::to_wstring(i) + L".tqr", bytes);
    }
    auto store = std::make_unique<CQuarantine>(NoFixedDrive);
    std::atomic<int> added{0};
    std::atomic<bool> destroying{false};
    store->EntryAdded.connect([&](int, const Entry&) {
        // Only the first entry blocks. This keeps the loader from getting through all 300
        // containers before the destruction begins.
        if (++added == 1) {
            WaitFor([&] { return destroying.load(); });
        }
    });
    store->AttachDisk(L'd');
    ASSERT_TRUE(WaitFor([&] { return added.load() >= 1; }));
    // Set before the reset, so that the handler can return while the destructor stops the loader.
    destroying = true;
    store.reset();
    // The loader may still add a few entries between the flag and the stop, so the bound is loose,
    // yet far below 300.
    EXPECT_LT(added.load(), 50);
    // Stopping deletes nothing.
    EXPECT_EQ(TestSupport::ListFolder(folder).size(), static_cast<std::size_t>(kContainers));
}

TEST_F(StoreLoading, MissingFoldersContributeNothingAndCreateNothing) {
    // Takes away the folder that SetUp made, so neither drive has one.
    ClearQuarantineFolders();
    CQuarantine store(FixedOnly<L'd', L'e'>);
    ASSERT_TRUE(WaitIdle(store));
    std::map<int, Entry> entries;
    store.GetEntries(entries);
    EXPECT_TRUE(entries.empty());
    EXPECT_FALSE(TestSupport::Exists(folder));
}

// Removable drives are attached when they hold a medium; an empty one (here a letter
// with no drive behind it) is skipped at once, without asking the user for a disk.
namespace {

// Reports f and r as the same type, so the store can tell them apart only by finding out whether a
// medium is present. Other letters do not exist for it.
UINT WINAPI RemovableFAndEmptyR(LPCWSTR root) {
    switch (towlower(root[0])) {
    case L'f':
    case L'r':
        return DRIVE_REMOVABLE;
    default:
        return DRIVE_NO_ROOT_DIR;
    }
}

} // namespace

TEST_F(StoreLoading, RemovableDrivesWithAMediumAreAttachedAndEmptyOnesSkipped) {
    CaptureWcout capture;
    CQuarantine store(RemovableFAndEmptyR);
    ASSERT_TRUE(WaitIdle(store));
    EXPECT_TRUE(Logged(capture, L"[DEBUG] CQuarantine::AttachDisk : disk='f'"));
    EXPECT_FALSE(Logged(capture, L"[DEBUG] CQuarantine::AttachDisk : disk='r'"));
    // With this process-wide flag set, Windows returns an error to the caller instead of showing a
    // dialog that asks for a disk.
    EXPECT_NE(GetErrorMode() & SEM_FAILCRITICALERRORS, 0u);
}
