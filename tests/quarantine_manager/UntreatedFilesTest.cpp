// Deleting untreated files: a copy kept first, the list and the report in step, files
// that stay keeping their items, read-only, hidden and system files deleted.
#include "ManagerFixture.h"
#include "UntreatedFiles.h"

#include "Handles.h"

#include <utility>

using namespace QuarantineTest;
using TestSupport::Exists;

namespace {

std::size_t StoredCopies() {
    QuarantineEntryList entries;
    AvQuarantineManager::GetEntries(entries);
    return entries.size();
}

// A handle that keeps others from deleting the file while it lives.
Tavrix::unique_hfile HoldOpen(const std::wstring& path) {
    return Tavrix::unique_hfile(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
}

} // namespace

class UntreatedTest : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        AvQuarantineManager::Init();
    }

    // Three infected files at rows 1, 3 and 4 of a threat list.
    UntreatedList ThreeItems() {
        UntreatedList items;
        const int rows[] = {1, 3, 4};
        for (int i = 0; i < 3; ++i) {
            const std::wstring path = dir / (L"bad" + std::to_wstring(i) + L".exe");
            MakeFile(path, "infected " + std::to_string(i));
            items.push_back({rows[i], ThreatFor(path), false});
        }
        return items;
    }

    // Deletes `indexes` of items and records each report as (index, row).
    std::vector<std::pair<std::size_t, int>> DeleteAndRecord(UntreatedList& items,
                                                             std::vector<std::size_t> indexes) {
        std::vector<std::pair<std::size_t, int>> reports;
        std::size_t drained = 0;
        const std::size_t files = indexes.size();
        const std::size_t count = CUntreatedFileDeleter().DeleteItems(
            items, std::move(indexes),
            [&](std::size_t index, const UntreatedItem& item) {
                EXPECT_FALSE(Exists(item.threat.path));
                reports.emplace_back(index, item.row);
            },
            [&] { ++drained; });
        EXPECT_EQ(count, reports.size());
        EXPECT_EQ(drained, files);
        return reports;
    }
};

TEST_F(UntreatedTest, DeletingTheFirstAndLastOfThreeLeavesTheMiddleOneAfterKeepingCopies) {
    UntreatedList items = ThreeItems();
    const std::wstring middle = items[1].threat.path;
    const auto reports = DeleteAndRecord(items, {0, 2});
    // The second deletion is reported at the position its item had moved up to.
    EXPECT_EQ(reports, (std::vector<std::pair<std::size_t, int>>{{0, 1}, {1, 4}}));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].row, 3);
    EXPECT_EQ(items[0].threat.path, middle);
    EXPECT_TRUE(Exists(middle));
    EXPECT_EQ(StoredCopies(), 2u);
}

TEST_F(UntreatedTest, AFileThatCannotBeDeletedKeepsItsItemAndTheNextOneGoes) {
    UntreatedList items = ThreeItems();
    const auto held = HoldOpen(items[0].threat.path);
    ASSERT_TRUE(held);
    const auto reports = DeleteAndRecord(items, {2, 0});
    EXPECT_EQ(reports, (std::vector<std::pair<std::size_t, int>>{{2, 4}}));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].row, 1);
    EXPECT_TRUE(items[0].quarantined);
    EXPECT_TRUE(Exists(items[0].threat.path));
    EXPECT_EQ(items[1].row, 3);
}

TEST_F(UntreatedTest, ACopyIsKeptOnceAndAFileWithoutOneStaysUnlessDeletedAllTheSame) {
    UntreatedList items = ThreeItems();
    items[0].quarantined = true;
    EXPECT_EQ(CUntreatedFileDeleter().Delete(items[0]), UntreatedDeletion::Deleted);
    EXPECT_EQ(StoredCopies(), 0u);

    // Without a store no copy can be kept: the file stays, unless it is to go all the same.
    AvQuarantineManager::Release();
    EXPECT_EQ(CUntreatedFileDeleter().Delete(items[1]), UntreatedDeletion::NoCopy);
    EXPECT_FALSE(items[1].quarantined);
    EXPECT_TRUE(Exists(items[1].threat.path));
    EXPECT_EQ(CUntreatedFileDeleter().Delete(items[1], true), UntreatedDeletion::Deleted);
    EXPECT_FALSE(Exists(items[1].threat.path));

    // A file that stays is offered again, and the copy is tried again.
    int copies = 0;
    const CUntreatedFileDeleter counting([&copies](const AvCore::Threat&) {
        ++copies;
        return false;
    });
    const auto held = HoldOpen(items[2].threat.path);
    EXPECT_EQ(counting.Delete(items[2], true), UntreatedDeletion::NotDeleted);
    EXPECT_EQ(counting.Delete(items[2], true), UntreatedDeletion::NotDeleted);
    EXPECT_EQ(copies, 2);
    EXPECT_TRUE(Exists(items[2].threat.path));
}

// Files without a copy are asked about once, after the others went; a no keeps them.
TEST_F(UntreatedTest, FilesWithoutACopyGoOnlyAfterOneYesForAllOfThem) {
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "yes" : "no");
        UntreatedList items = ThreeItems();
        // The copy of the middle file cannot be kept, nor that of the last one.
        const std::wstring middle = items[1].threat.path;
        const std::wstring last = items[2].threat.path;
        const CUntreatedFileDeleter deleter([&](const AvCore::Threat& threat) {
            return threat.path != middle && threat.path != last;
        });
        std::vector<std::pair<std::size_t, int>> reports;
        std::vector<std::size_t> asked;
        const std::size_t count = deleter.DeleteItems(
            items, {0, 1, 2},
            [&](std::size_t index, const UntreatedItem& item) {
                reports.emplace_back(index, item.row);
            },
            {},
            [&](std::size_t withoutCopy) {
                // Asked when every file with a copy is gone already.
                EXPECT_EQ(reports.size(), 1u);
                asked.push_back(withoutCopy);
                return yes;
            });
        EXPECT_EQ(asked, std::vector<std::size_t>{2});
        if (yes) {
            EXPECT_EQ(count, 3u);
            EXPECT_EQ(reports, (std::vector<std::pair<std::size_t, int>>{{0, 1}, {0, 3}, {0, 4}}));
            EXPECT_TRUE(items.empty());
            EXPECT_FALSE(Exists(middle));
        } else {
            EXPECT_EQ(count, 1u);
            ASSERT_EQ(items.size(), 2u);
            EXPECT_EQ(items[0].threat.path, middle);
            EXPECT_FALSE(items[0].quarantined);
            EXPECT_TRUE(Exists(middle));
            EXPECT_TRUE(Exists(last));
        }
        // Without a question to ask, such files stay.
        if (!yes) {
            EXPECT_EQ(deleter.DeleteItems(items, {0, 1}), 0u);
            EXPECT_EQ(items.size(), 2u);
        }
    }
}

TEST_F(UntreatedTest, ReadOnlyHiddenAndSystemFilesAreDeleted) {
    const DWORD cases[] = {
        FILE_ATTRIBUTE_READONLY,
        FILE_ATTRIBUTE_HIDDEN,
        FILE_ATTRIBUTE_SYSTEM,
        FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM,
    };
    for (const DWORD attributes : cases) {
        SCOPED_TRACE(attributes);
        const std::wstring path = dir / L"marked.exe";
        MakeFile(path, "infected", attributes);
        ASSERT_EQ(GetFileAttributesW(path.c_str()) & attributes, attributes);
        if (attributes & FILE_ATTRIBUTE_READONLY) {
            // The system refuses a plain delete of a read-only file.
            ASSERT_FALSE(DeleteFileW(path.c_str()));
        }
        UntreatedItem item{0, ThreatFor(path), false};
        EXPECT_EQ(CUntreatedFileDeleter().Delete(item), UntreatedDeletion::Deleted);
        EXPECT_FALSE(Exists(path));
        EXPECT_TRUE(item.quarantined);
    }
}

TEST_F(UntreatedTest, AReadOnlyFileThatStaysGetsItsAttributesBack) {
    const std::wstring path = dir / L"locked.exe";
    const DWORD attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
    MakeFile(path, "infected", attributes);
    const auto held = HoldOpen(path);
    ASSERT_TRUE(held);
    EXPECT_FALSE(DeleteFileClearingReadOnly(path));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(GetFileAttributesW(path.c_str()) & attributes, attributes);

    EXPECT_FALSE(DeleteFileClearingReadOnly(dir / L"missing.exe"));
    EXPECT_FALSE(DeleteFileClearingReadOnly(dir.path()));
    EXPECT_TRUE(Exists(dir.path()));
}
