// Restoring over an existing file on a drive that fills up before the copy is complete:
// E:\tavrix-full is a 256 KiB tmpfs that the test's fixture mounts.
#include "Quarantine.h"
#include "QuarantineTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace Quarantine;
using namespace QuarantineTest;
using TestSupport::ListFolder;
using TestSupport::ReadBytes;
using TestSupport::TempDir;

namespace {

// Checks that a restore which runs out of space leaves the file it was to replace untouched. A
// large file on D is quarantined there, then restored over a hidden, read-only file on the small
// drive. The write must fail, after which the old content, attributes, write time and folder
// listing are compared with the state before.
const std::wstring kFullDrive = L"E:\\tavrix-full";

// A failed query also gives false, so a missing drive skips the test, as does one larger than 1
// MiB.
bool IsSmallVolume(const std::wstring& folder) {
    ULARGE_INTEGER total{};
    return GetDiskFreeSpaceExW(folder.c_str(), nullptr, &total, nullptr) &&
           total.QuadPart <= (1u << 20);
}

TEST(RestoreOntoAFullDrive, TheExistingFileKeepsItsBytesAndAttributesAndNothingIsLeft) {
    if (!IsSmallVolume(kFullDrive)) {
        GTEST_SKIP() << "no small volume at E:\\tavrix-full (mounting a tmpfs was not allowed)";
    }
    ClearQuarantineFolders();
    TempDir dir(L"D:\\", L"full");
    // 512 KiB cannot fit on a 256 KiB drive, even if the old 64 KiB file were removed first.
    std::string large(512u << 10, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<char>(i * 7 + i / 4096);
    }
    const std::wstring source = dir / L"large.bin";
    MakeFile(source, large);
    const std::wstring victim = kFullDrive + L"\\victim.bin";
    const std::string old(64u << 10, 'o');
    MakeFile(victim, old, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY, 0, 0,
             130000000000000000ULL);
    const WIN32_FILE_ATTRIBUTE_DATA before = InfoOf(victim);
    {
        CQuarantine store(FixedOnly<L'd'>);
        ASSERT_TRUE(WaitIdle(store));
        const int id = store.Add(ThreatFor(source), 100);
        std::string error;
        try {
            store.Restore(id, victim, true);
        } catch (const QuarantineException& e) {
            error = e.what();
        }
        // Compares the beginning only, since the text goes on after it. An empty string, meaning
        // that nothing was raised, fails here too.
        EXPECT_EQ(error.rfind("Quarantine error: WriteFile failed", 0), 0u) << error;
        Entry entry;
        EXPECT_TRUE(store.GetEntry(id, entry));
    }
    const std::string kept = ReadBytes(victim);
    // Compares inside EXPECT_TRUE so that a failure prints a size and not 64 KiB of content.
    EXPECT_TRUE(kept == old) << "the old file now has " << kept.size() << " bytes";
    const WIN32_FILE_ATTRIBUTE_DATA after = InfoOf(victim);
    EXPECT_EQ(after.dwFileAttributes, before.dwFileAttributes);
    EXPECT_EQ(Ticks(after.ftLastWriteTime), Ticks(before.ftLastWriteTime));
    // A temporary or half-written copy left beside the old file would show up in this listing.
    EXPECT_EQ(ListFolder(kFullDrive), std::vector<std::wstring>{L"victim.bin"});
    TestSupport::RemoveTree(victim);
    ClearQuarantineFolders();
}

} // namespace
