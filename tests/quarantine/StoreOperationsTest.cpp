// Adding, restoring and deleting entries on the test drives, and where containers go.
#include "ContainerFormat.h"
#include "Quarantine.h"
#include "QuarantineTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

using namespace Quarantine;
using namespace QuarantineTest;
using TestSupport::ListFolder;
using TestSupport::ReadBytes;
using TestSupport::TempDir;
using TestSupport::WriteBytes;

namespace {

// Text of what f raises (a quarantine exception), or "" when it raises nothing.
template <typename F>
std::string RaisedText(F&& f) {
    // Exceptions of other types pass through and fail the test, so they cannot be mistaken for
    // success.
    try {
        f();
    } catch (const QuarantineException& e) {
        return e.what();
    }
    return "";
}

// Gives each test a store that has finished loading empty folders on D and E, plus a folder on D
// for source files. The two vectors record the identifiers that the store signals, in order, so a
// test can compare them directly after a call.
class StoreOperations : public testing::Test {
protected:
    void SetUp() override {
        ClearQuarantineFolders();
        store = std::make_unique<CQuarantine>(FixedOnly<L'd', L'e'>);
        ASSERT_TRUE(WaitIdle(*store));
        // Handlers may call back into the store: it is not locked while they run.
        store->EntryAdded.connect([this](int id, const Entry&) {
            Entry entry;
            EXPECT_TRUE(store->GetEntry(id, entry));
            added.push_back(id);
        });
        // The removal signal comes after the entry has left the store, so looking it up from the
        // handler must fail.
        store->EntryRemoved.connect([this](int id) {
            Entry entry;
            EXPECT_FALSE(store->GetEntry(id, entry));
            removed.push_back(id);
        });
    }
    void TearDown() override {
        // The store goes first, while the vectors its handlers write to still exist and before its
        // folders are deleted.
        store.reset();
        ClearQuarantineFolders();
    }

    // A file in the test folder with the given content; returns its path.
    std::wstring Source(const std::wstring& name, const std::string& content) {
        const std::wstring path = dir / name;
        MakeFile(path, content);
        return path;
    }

    TempDir dir{L"D:\\", L"ops"};
    std::unique_ptr<CQuarantine> store;
    std::vector<int> added;
    std::vector<int> removed;
};

} // namespace

TEST_F(StoreOperations, AddKeepsOneCompleteContainerInAHiddenSystemFolder) {
    const std::wstring path = Source(L"a.exe", "malicious bytes");
    AvCore::Threat threat = ThreatFor(path, L"Trojan.Win32.Test");
    threat.verdictOne = true;
    TestSupport::CaptureWcout capture;
    // The exact creation time cannot be foreseen, so it is enclosed between two clock readings
    // taken around the call.
    const std::int64_t before = Now();
    const int id = store->Add(threat, 100);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(added, std::vector<int>{1});
    EXPECT_EQ(capture.lines(), std::vector<std::wstring>{L"[DEBUG] [Add]"});

    const std::wstring folder = FolderOf(L'D');
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    // 0x16 is 0x10 + 0x04 + 0x02: directory, system and hidden. The mask lets further attributes
    // pass.
    EXPECT_EQ(attributes & 0x16u, 0x16u);
    const auto names = ListFolder(folder);
    // A single name also shows that no partial container was left beside the finished one.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        TestSupport::Narrow(names[0]),
        std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.tqr")));

    Entry entry;
    ASSERT_TRUE(store->GetEntry(id, entry));
    EXPECT_EQ(entry.OriginalPath, path);
    EXPECT_EQ(entry.ThreatName, L"Trojan.Win32.Test");
    EXPECT_TRUE(entry.Curable);
    EXPECT_TRUE(entry.VerdictOne);
    // The letter is a capital D because it comes from the source path, which was written that way.
    EXPECT_EQ(entry.ContainerPath, L"D:\\TVR.QUAR\\" + names[0]);
    EXPECT_GE(entry.CreationTime, before);
    EXPECT_LE(entry.CreationTime, Now());
    EXPECT_EQ(entry.Tag, 100);
    // The quarantined file itself is only read.
    EXPECT_EQ(ReadBytes(path), "malicious bytes");
    const std::string container = ReadBytes(entry.ContainerPath);
    // The header takes 148 bytes, the record 4144 and the content 15, together 4307.
    EXPECT_EQ(container.size(), 148u + 4144u + 15u);
    EXPECT_EQ(static_cast<std::uint8_t>(container[148 + 7]), 7u);
}

TEST_F(StoreOperations, FailedAddLeavesNoContainerAndRegistersNothing) {
    const std::wstring big = dir / L"big.bin";
    // One byte over the limit, the smallest size that must be refused.
    MakeZeroFile(big, kMaxContentSize + 1);
    const std::wstring small = Source(L"small.bin", "x");
    // A store with no drives at all. The network path used with it has no drive letter either, so
    // there is no place for a container.
    CQuarantine empty(NoFixedDrive);
    struct Case {
        CQuarantine* store;
        AvCore::Threat threat;
        std::string error;
    };
    // Each text belongs to a different stage of Add. The 64-character name is refused although its
    // file is fine, and error 2 is the Windows code for a file that was not found.
    const Case cases[] = {
        {store.get(), ThreatFor(big), "Quarantine error: File is too big"},
        {store.get(), ThreatFor(small, std::wstring(64, L'n')),
         "Quarantine error: 'ThreatName' is too long"},
        {store.get(), ThreatFor(dir / L"missing.bin"),
         "Quarantine error: CreateFileW failed [GetLastError() = 2]"},
        {&empty, ThreatFor(L"\\\\server\\share\\x.exe"), "Quarantine error: No disks attached"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(RaisedText([&] { c.store->Add(c.threat, 100); }), c.error);
        // Looks for partial containers as well as complete ones, after each failure and not just
        // at the end.
        EXPECT_TRUE(ListFolder(FolderOf(L'D')).empty());
    }
    std::map<int, Entry> entries;
    store->GetEntries(entries);
    EXPECT_TRUE(entries.empty());
    EXPECT_TRUE(added.empty());
    // The next identifier is still 1.
    EXPECT_EQ(store->Add(ThreatFor(small), 100), 1);
}

TEST_F(StoreOperations, IdentifiersStartAtOneAndAreNeverReused) {
    const AvCore::Threat threat = ThreatFor(Source(L"a.exe", "a"));
    EXPECT_EQ(store->Add(threat, 100), 1);
    EXPECT_EQ(store->Add(threat, 100), 2);
    // Deletes the highest identifier on purpose: a store that took the highest remaining one plus
    // one would hand out 2 again.
    store->Delete(2);
    EXPECT_EQ(store->Add(threat, 100), 3);
    Entry entry;
    EXPECT_FALSE(store->GetEntry(2, entry));
    // The containers of 1 and 3 remain. Adding the same file repeatedly gives each entry a
    // container of its own.
    EXPECT_EQ(ListFolder(FolderOf(L'D')).size(), 2u);
}

TEST_F(StoreOperations, DeleteRemovesEntryAndContainerOnceEvenWhenReadOnly) {
    const int id = store->Add(ThreatFor(Source(L"a.exe", "a")), 100);
    Entry entry;
    ASSERT_TRUE(store->GetEntry(id, entry));
    // Windows refuses to delete a read-only file, so Delete has to deal with the attribute before
    // the container can go.
    ASSERT_TRUE(SetFileAttributesW(entry.ContainerPath.c_str(), FILE_ATTRIBUTE_READONLY));
    TestSupport::CaptureWcout capture;
    store->Delete(id);
    // An identifier that is already gone is logged but raises nothing and sends no second signal,
    // as the checks on removed and on the log show.
    store->Delete(id);
    EXPECT_FALSE(store->GetEntry(id, entry));
    // Uses the path from the first lookup, so the failed lookup above must leave the entry as it
    // was.
    EXPECT_FALSE(TestSupport::Exists(entry.ContainerPath));
    EXPECT_EQ(removed, std::vector<int>{id});
    EXPECT_EQ(capture.lines(),
              (std::vector<std::wstring>{L"[DEBUG] [Delete] : id=1", L"[DEBUG] [Delete] : id=1"}));
}

TEST_F(StoreOperations, RestoreWritesTheFileAndKeepsTheEntry) {
    const std::wstring path = Source(L"a.exe", "original content");
    // Set before the file is added, so that the attribute has to travel through the container to
    // reach the restored copy.
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    const DWORD attributes = InfoOf(path).dwFileAttributes;
    const int id = store->Add(ThreatFor(path), 100);
    // None of these folders exists yet; Restore has to create the whole chain.
    const std::wstring destination = dir / L"new\\chain\\of\\folders\\a.exe";
    TestSupport::CaptureWcout capture;
    store->Restore(id, destination, false);
    EXPECT_EQ(capture.lines(), std::vector<std::wstring>{L"[DEBUG] [Restore] : id=1"});
    EXPECT_EQ(ReadBytes(destination), "original content");
    EXPECT_EQ(InfoOf(destination).dwFileAttributes, attributes);
    // Over the read-only file it left, with overwrite.
    store->Restore(id, destination, true);
    EXPECT_EQ(ReadBytes(destination), "original content");
    Entry entry;
    EXPECT_TRUE(store->GetEntry(id, entry));
    EXPECT_TRUE(TestSupport::Exists(entry.ContainerPath));
}

TEST_F(StoreOperations, FailedRestoreLeavesEntryAndContainer) {
    const std::wstring path = Source(L"a.exe", "content");
    const int good = store->Add(ThreatFor(path), 100);
    const std::wstring existing = Source(L"existing.exe", "keep me");
    const std::wstring blocker = Source(L"blocker", "a file, not a folder");

    // Writes a container file and registers it directly, going round both Add and the loader. That
    // is how containers which would not load still get an entry that Restore can be called on.
    auto registered = [this](const std::string& bytes) {
        const std::wstring container =
            FolderOf(L'D') + L"\\" + CQuarantine::CreateGuidString() + L".tqr";
        WriteBytes(container, bytes);
        Entry entry;
        entry.ContainerPath = container;
        return store->RegisterEntry(entry);
    };
    const int headerOnly = registered(HeaderBytes(L"T", 1, 100));
    // The final argument gives the object a type other than a file. The container is otherwise
    // well formed, so the refusal comes from the type.
    const int notAFile = registered(ContainerBytes(L"?:\\x", "x", 1, 2));
    const int damaged = registered("TVXQUAR\x02" + std::string(140, '\0'));
    struct Case {
        int id;
        std::wstring destination;
        std::string error;
    };
    // Identifier 0 is invalid because numbering starts at 1. Error 80 is the Windows code for a
    // file that already exists, which is what a restore without overwriting must run into.
    const Case cases[] = {
        {0, dir / L"out.exe", "Quarantine error: Invalid identifier '0'"},
        {good, existing, "Quarantine error: CreateFileW failed [GetLastError() = 80]"},
        {good, blocker + L"\\sub\\out.exe",
         "Quarantine error: Failed to create destination folder"},
        {headerOnly, dir / L"out.exe", "Quarantine error: Container has no objects to restore"},
        {notAFile, dir / L"out.exe", "Quarantine error: Cannot restore object of this type"},
        {damaged, dir / L"out.exe", "Quarantine error: Validation error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(RaisedText([&] { store->Restore(c.id, c.destination, false); }), c.error);
        Entry entry;
        // Identifier 0 has no entry to look up.
        if (c.id != 0) {
            ASSERT_TRUE(store->GetEntry(c.id, entry));
            EXPECT_TRUE(TestSupport::Exists(entry.ContainerPath));
        }
    }
    EXPECT_EQ(ReadBytes(existing), "keep me");
    // Several cases share this destination, so one check at the end covers them all.
    EXPECT_FALSE(TestSupport::Exists(dir / L"out.exe"));
}

// Copies of files on a removable drive stay on it, copies of files on any other kind of
// drive go to the first fixed drive: either way the next store lists them, and a restore
// brings the file back to its own place.
TEST_F(StoreOperations, CopiesOfRemovableAndNetworkFilesAreLoadedAndRestoredLater) {
    struct Case {
        const wchar_t* drive;
        const wchar_t* containerFolder;
    };
    // The capital F is taken from the file's own path, while the lower-case d is the letter under
    // which the first fixed drive was found.
    const Case cases[] = {{L"F:\\", L"F:\\TVR.QUAR\\"}, {L"N:\\", L"d:\\TVR.QUAR\\"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(TestSupport::Narrow(c.drive));
        ClearQuarantineFolders();
        TempDir folder(c.drive, L"ops");
        const std::wstring path = folder / L"a.exe";
        MakeFile(path, "far away");
        {
            // This store is gone before the next one is built, so the second can know only what
            // the containers on the drives hold.
            CQuarantine first(TestDrivesOnly);
            ASSERT_TRUE(WaitIdle(first));
            Entry entry;
            ASSERT_TRUE(first.GetEntry(first.Add(ThreatFor(path), 100), entry));
            // The prefix "F:\TVR.QUAR\" has 12 characters: three for the root, eight for the
            // folder name and one backslash.
            EXPECT_EQ(entry.ContainerPath.substr(0, 12), c.containerFolder);
        }
        // Nothing is ever written into the root of a network drive.
        EXPECT_FALSE(TestSupport::Exists(FolderOf(L'N')));

        CQuarantine next(TestDrivesOnly);
        ASSERT_TRUE(WaitIdle(next));
        std::map<int, Entry> entries;
        next.GetEntries(entries);
        ASSERT_EQ(entries.size(), 1u);
        const auto& [id, loaded] = *entries.begin();
        // Ignores case, since a loaded path may carry the loader's lower-case letter where the
        // source path has a capital.
        EXPECT_EQ(CompareStringOrdinal(loaded.OriginalPath.c_str(), -1, path.c_str(), -1, TRUE),
                  CSTR_EQUAL)
            << TestSupport::Narrow(loaded.OriginalPath);
        // Changes the file first, so a restore that did nothing would be noticed.
        WriteBytes(path, "changed");
        next.Restore(id, loaded.OriginalPath, true);
        EXPECT_EQ(ReadBytes(path), "far away");
    }
}

TEST_F(StoreOperations, AContainerIsLoadedAgainByTheNextStore) {
    const std::wstring path = Source(L"a.exe", "content");
    store->Add(ThreatFor(path, L"Again"), 42);
    store->Add(ThreatFor(path, L"Again"), 42);
    Entry first;
    ASSERT_TRUE(store->GetEntry(1, first));
    // Leaves one container on the drive. The next store numbers its entries from 1 again, whatever
    // identifiers this one gave out.
    store->Delete(2);
    CQuarantine next(FixedOnly<L'd'>);
    ASSERT_TRUE(WaitIdle(next));
    std::map<int, Entry> entries;
    next.GetEntries(entries);
    ASSERT_EQ(entries.size(), 1u);
    const Entry& loaded = entries.at(1);
    EXPECT_EQ(loaded.ThreatName, L"Again");
    EXPECT_EQ(loaded.Tag, 42);
    // The time comes from the container; taking the time of loading would break this.
    EXPECT_EQ(loaded.CreationTime, first.CreationTime);
    EXPECT_EQ(loaded.Curable, first.Curable);
    // Loaded paths carry the letter of the drive the loader was given.
    EXPECT_EQ(loaded.OriginalPath, L"d" + path.substr(1));
}

namespace {

// Only f has a real type, so a store built with this has a drive attached but no fixed one.
UINT WINAPI RemovableOnly(LPCWSTR root) {
    return towlower(root[0]) == L'f' ? GetDriveTypeW(root) : DRIVE_NO_ROOT_DIR;
}

} // namespace

// The file's own drive when the store loads that kind of drive, else the first fixed one.
TEST_F(StoreOperations, SelectDiskTakesTheFilesDriveOrTheFirstFixedDrive) {
    CQuarantine test(TestDrivesOnly);
    ASSERT_TRUE(WaitIdle(test));
    struct Case {
        const wchar_t* path;
        wchar_t letter;
    };
    // The file's own drive keeps the case used in the path, so "F:" gives a capital F. The
    // fallback gives the lower-case d of the first fixed drive. A bare "C:" and an empty path take
    // the fallback too.
    const Case cases[] = {
        {L"e:\\x.exe", L'e'}, {L"F:\\x.exe", L'F'}, {L"N:\\x.exe", L'd'},
        {L"Q:\\x.exe", L'd'}, {L"Z:\\x.exe", L'd'}, {L"\\\\server\\share\\x", L'd'},
        {L"C:", L'd'},        {L"", L'd'},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(test.SelectDisk(c.path), c.letter) << TestSupport::Narrow(c.path);
    }
    CQuarantine none(NoFixedDrive);
    // Having no drive at all and having only removable ones are reported with different texts.
    EXPECT_EQ(RaisedText([&] { none.SelectDisk(L"\\\\server\\share\\x"); }),
              "Quarantine error: No disks attached");
    CQuarantine removableOnly(RemovableOnly);
    ASSERT_TRUE(WaitIdle(removableOnly));
    EXPECT_EQ(RaisedText([&] { removableOnly.SelectDisk(L"N:\\x.exe"); }),
              "Quarantine error: No fixed disk attached");
    // The lack of a fixed drive matters only for the fallback; a file on the removable drive still
    // finds its place.
    EXPECT_EQ(removableOnly.SelectDisk(L"F:\\x.exe"), L'F');
}

TEST_F(StoreOperations, QuarantineFolderIsCreatedHiddenOrUsedAsItIs) {
    const std::wstring created = dir / L"q1";
    CQuarantine::EnsureQuarantineFolder(created + L"\\");
    EXPECT_EQ(GetFileAttributesW(created.c_str()),
              DWORD{FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM});
    const std::wstring plain = dir / L"q2";
    ASSERT_TRUE(CreateDirectoryW(plain.c_str(), nullptr));
    CQuarantine::EnsureQuarantineFolder(plain + L"\\");
    // An existing folder is accepted without being made hidden or system.
    EXPECT_EQ(GetFileAttributesW(plain.c_str()), DWORD{FILE_ATTRIBUTE_DIRECTORY});
    const std::wstring file = Source(L"q3", "a file");
    EXPECT_EQ(RaisedText([&] { CQuarantine::EnsureQuarantineFolder(file + L"\\"); }),
              "Quarantine error: File exists with a name of quarantine folder");
    // Add names the folder with a trailing backslash.
    WriteBytes(FolderOf(L'E'), "a file where the folder goes");
    // The test makes no E:\x.exe, yet the error is about the folder: the folder is checked before
    // the source file is opened.
    EXPECT_EQ(RaisedText([&] { store->Add(ThreatFor(L"E:\\x.exe"), 100); }),
              "Quarantine error: File exists with a name of quarantine folder");
    // Error 3 is the Windows code for a path that was not found. Only the last folder is created,
    // not its missing parents.
    EXPECT_EQ(RaisedText([&] { CQuarantine::EnsureQuarantineFolder(dir / L"no\\such\\"); }),
              "Quarantine error: CreateDirectoryW failed [GetLastError() = 3]");
}

TEST_F(StoreOperations, AddsRacingToCreateTheFolderAllSucceed) {
    constexpr int kThreads = 4;
    TempDir onE(L"E:\\", L"race");
    std::vector<std::wstring> paths;
    for (int i = 0; i < kThreads; ++i) {
        // The files lie on E so that their containers go there as well, which makes the threads
        // compete for the folder on that drive.
        paths.push_back(onE / (L"r" + std::to_wstring(i)));
        MakeFile(paths.back(), "race");
    }
    for (int round = 0; round < 5; ++round) {
        // Removed in each round, so that the folder has to be created afresh while all four
        // threads are adding.
        TestSupport::RemoveTree(FolderOf(L'E'));
        std::atomic<int> ready{0};
        std::atomic<int> succeeded{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                const AvCore::Threat threat = ThreatFor(paths[i]);
                ++ready;
                // Holds each thread until all four have arrived, so that their calls to Add start
                // as close together as possible.
                while (ready.load() < kThreads) {
                    std::this_thread::yield();
                }
                try {
                    store->Add(threat, 100);
                    ++succeeded;
                } catch (const std::exception&) {
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(succeeded.load(), kThreads) << "round " << round;
    }
}

// A copy the store did not keep where it lies (any copy on the removable drive, one that
// names another drive with a store of its own) goes back onto its container's drive
// only; the store's own copies of files from drives without a store go anywhere.
TEST_F(StoreOperations, CopiesTheStoreDidNotKeepThereGoBackOntoTheirOwnDriveOnly) {
    // Real folders on the three drives make sure that a refusal is due to the place and not to a
    // missing destination folder.
    TempDir f(L"F:\\", L"place");
    TempDir e(L"E:\\", L"place");
    TempDir n(L"N:\\", L"place");
    CQuarantine test(TestDrivesOnly);
    ASSERT_TRUE(WaitIdle(test));
    const std::string refused =
        "Quarantine error: Cannot restore a copy of this drive to that place";
    // No destination occurs twice, so without overwriting each restore finds its name free, and an
    // existing file can only come from its own case.
    const struct {
        wchar_t drive;       // of the container
        std::wstring stored; // the original path as the container holds it
        std::wstring to;     // the destination
        bool restored;
    } cases[] = {
        // On the removable drive: its own files, onto it only.
        {L'F', L"?" + (f / L"a.exe").substr(1), f / L"a.exe", true},
        {L'F', L"?" + (f / L"a.exe").substr(1), dir / L"a.exe", false},
        {L'F', e / L"b.exe", e / L"b.exe", false},
        {L'F', e / L"b.exe", f / L"b.exe", true},
        {L'F', L"\\\\server\\share\\c.exe", dir / L"c.exe", false},
        {L'F', n / L"d.exe", n / L"d.exe", false},
        // On a fixed drive naming another drive that has a store: onto its own drive.
        {L'D', e / L"e.exe", e / L"e.exe", false},
        {L'D', e / L"e.exe", dir / L"e.exe", true},
        {L'D', f / L"g.exe", f / L"g.exe", false},
        // The store's own: copies of network and driveless files, and of its own drive.
        {L'D', n / L"h.exe", n / L"h.exe", true},
        {L'D', L"\\\\server\\share\\i.exe", e / L"i.exe", true},
        {L'D', L"Q:\\j.exe", e / L"j.exe", true},
        {L'D', L"?" + (dir / L"k.exe").substr(1), e / L"k.exe", true},
        // Never a relative place.
        {L'D', L"?" + (dir / L"l.exe").substr(1), L"l.exe", false},
    };
    int serial = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(
            TestSupport::Narrow(std::wstring(1, c.drive) + L" " + c.stored + L" -> " + c.to));
        const std::wstring folder = FolderOf(c.drive);
        // The result is ignored because the folder is already there from the second case on the
        // same drive onwards.
        CreateDirectoryW(folder.c_str(), nullptr);
        Entry entry;
        entry.ContainerPath = folder + L"\\place-" + std::to_wstring(++serial) + L".tqr";
        entry.OriginalPath = c.stored;
        // The content goes in scrambled, the form in which containers hold it.
        WriteBytes(entry.ContainerPath, ContainerBytes(c.stored, Scrambled("kept")));
        const int id = test.RegisterEntry(entry);
        EXPECT_EQ(RaisedText([&] { test.Restore(id, c.to, false); }), c.restored ? "" : refused);
        // The file must exist exactly when the restore was allowed, so a refusal may not leave
        // even an empty file.
        EXPECT_EQ(TestSupport::Exists(c.to), c.restored);
    }
}
