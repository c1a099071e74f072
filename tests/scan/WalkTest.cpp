// Whole scans of folders: the filter, what could not be scanned, links back up the tree,
// percentages and an abort before the first target.
#include "Handles.h"
#include "ScanFilter.h"
#include "ScanHarness.h"

#include "TestEngine.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace {

using ScanHarness::Text;
using Events = std::vector<std::string>;

class FolderScan : public ScanHarness::ScanTest {
protected:
    // The files handed to the engine, sorted (the walk follows the file system's order).
    std::vector<std::string> ScannedFiles() const {
        std::vector<std::string> files;
        for (const auto& event : recorder.Events()) {
            if (event.rfind("Object ", 0) == 0) {
                files.push_back(event.substr(7));
            }
        }
        std::sort(files.begin(), files.end());
        return files;
    }
    std::vector<std::string> Sorted(std::vector<std::wstring> paths) const {
        std::vector<std::string> texts;
        for (const auto& path : paths) {
            texts.push_back(Text(path));
        }
        std::sort(texts.begin(), texts.end());
        return texts;
    }
};

TEST_F(FolderScan, TheFilterAppliesToFolderContentsOnly) {
    const std::wstring exe = Write(L"tree\\b.EXE", "x");
    Write(L"tree\\b.exe.bak", "x");
    const std::wstring readme = Write(L"tree\\README", "x");
    Write(L"tree\\notes.txt", "x");
    const std::wstring inDotted = Write(L"tree\\a.dir\\file", "x");
    const std::wstring deep = Write(L"tree\\a.dir\\deeper\\Report.PDF", "x");
    Write(L"tree\\a.dir\\deeper\\archive.tar.gz", "x");
    const std::wstring dropped = Write(L"dropped.txt", "x");

    auto task = MakeTask({Path(L"tree"), dropped}, PotentiallyDangerousExtensions);
    RunScan(task);

    EXPECT_EQ(ScannedFiles(), Sorted({exe, readme, inDotted, deep, dropped}));
    EXPECT_EQ(task->stats.checked, 5);
    EXPECT_EQ(task->stats.total, 5);
    EXPECT_EQ(task->stats.found, 0);
    EXPECT_TRUE(recorder.Has("ScanFinished 1"));
}

TEST_F(FolderScan, AFolderThatCannotBeListedIsSkippedAndItsSiblingsAreScanned) {
    const std::wstring first = Write(L"tree\\x\\y\\first.exe", "x");
    Write(L"tree\\x\\y\\locked\\inside.exe", "x");
    const std::wstring sibling = Write(L"tree\\x\\z\\sibling.exe", "x");
    const std::wstring last = Write(L"tree\\last.exe", "x");
    // Held open without sharing: nobody else can open the folder to list it.
    Tavrix::unique_hfile holder(CreateFileW(Path(L"tree\\x\\y\\locked").c_str(), GENERIC_READ, 0,
                                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                            nullptr));
    ASSERT_TRUE(holder);
    ASSERT_TRUE(TestSupport::ListFolder(Path(L"tree\\x\\y\\locked")).empty());

    auto task = MakeTask({Path(L"tree")});
    RunScan(task);

    EXPECT_EQ(ScannedFiles(), Sorted({first, sibling, last}));
    EXPECT_EQ(task->stats.total, 3);
    EXPECT_TRUE(recorder.Has("NotScanned " + Text(Path(L"tree\\x\\y\\locked")) + " 3"));
    EXPECT_EQ(task->stats.notScanned, 1);
    EXPECT_TRUE(recorder.Has("ScanFinished 1"));
}

// The test engine answers like the product engine for a file it cannot open.
class NotScannedFiles : public FolderScan {
protected:
    std::string EngineScript() const override { return "unopenable = 4\n"; }

    std::vector<std::string> NotScannedEvents() const {
        std::vector<std::string> events;
        for (const auto& event : recorder.Events()) {
            if (event.rfind("NotScanned ", 0) == 0) {
                events.push_back(event);
            }
        }
        std::sort(events.begin(), events.end());
        return events;
    }
};

// A file held open without sharing, and one the engine could not scan to its end, are
// reported and counted; a clean file beside them is not.
TEST_F(NotScannedFiles, LockedAndIncompleteFilesAreReportedNotClean) {
    const std::wstring locked = Write(L"tree\\locked.exe", "x");
    const std::wstring incomplete = Write(L"tree\\huge.exe", TestEngine::File().Verdict(3).Text());
    Write(L"tree\\clean.exe", "x");
    Tavrix::unique_hfile holder(
        CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder);

    auto task = MakeTask({Path(L"tree")});
    RunScan(task);

    EXPECT_EQ(NotScannedEvents(), (Events{"NotScanned " + Text(incomplete) + " 2",
                                          "NotScanned " + Text(locked) + " 1"}));
    EXPECT_EQ(task->stats.checked, 3);
    EXPECT_EQ(task->stats.notScanned, 2);
    EXPECT_EQ(task->stats.found, 0);
    EXPECT_TRUE(recorder.Has("ScanFinished 1"));
}

// A Linux symbolic link at `link` (a path of a test drive) to the folder `target`, made
// by the host's ln: Wine shows it as a link to a folder.
bool HostSymlink(const std::string& target, const std::wstring& link) {
    using UnixName = char*(CDECL*)(LPCWSTR);
    const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* name = unixName ? unixName(link.c_str()) : nullptr;
    if (name == nullptr) {
        return false;
    }
    std::wstring command = L"Z:\\bin\\ln -s " + TestSupport::FromUtf8(target) + L" \"" +
                           TestSupport::FromUtf8(name) + L"\"";
    HeapFree(GetProcessHeap(), 0, name);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return false;
    }
    // Wine gives no waitable handle for a host program: the link is waited for instead.
    Tavrix::unique_handle thread(process.hThread);
    Tavrix::unique_handle child(process.hProcess);
    return TestSupport::WaitFor([&] { return TestSupport::Exists(link); });
}

// Links to folders are followed, as for mounted folders, but never back into a folder
// the walk is already inside of: the infected file is reported once.
TEST_F(FolderScan, ALinkBackToAnAncestorIsNotFollowed) {
    const std::wstring infected =
        Write(L"loop\\sub\\infected.exe", TestEngine::File().Verdict(1).Name("Worm.Once").Text());
    Write(L"elsewhere\\mounted.exe", "x");
    ASSERT_TRUE(HostSymlink("..", Path(L"loop\\sub\\up")));
    ASSERT_TRUE(HostSymlink("../../elsewhere", Path(L"loop\\sub\\mount")));
    ASSERT_TRUE(TestSupport::Exists(Path(L"loop\\sub\\up\\sub\\infected.exe")));

    auto task = MakeTask({Path(L"loop")});
    RunScan(task);

    EXPECT_EQ(ScannedFiles(), Sorted({infected, Path(L"loop\\sub\\mount\\mounted.exe")}));
    EXPECT_EQ(recorder.Threats().size(), 1u);
    EXPECT_EQ(task->stats.total, 2);
    EXPECT_EQ(task->stats.notScanned, 0);
    EXPECT_TRUE(recorder.Has("ScanFinished 1"));
}

// Exclusions leave files and whole folders out of both passes, at every depth; targets
// named in the task are walked whatever the patterns say.
TEST_F(FolderScan, ExclusionsLeaveMatchesOutOfTheScanAndTheCount) {
    const std::wstring kept = Write(L"ex\\keep.exe", "x");
    Write(L"ex\\skip.LOG", "x");
    Write(L"ex\\a\\b\\Cache\\deep.exe", "x");
    const std::wstring cached = Write(L"ex\\a\\b\\cache.exe", "x");
    Write(L"ex\\vendor\\lib.dll", "x");
    const std::wstring named = Write(L"ex\\vendor-named\\x.exe", "x");

    auto task = MakeTask({Path(L"ex"), Path(L"ex\\vendor-named")});
    task->exclusions.AddFilePattern(L"*.log");
    task->exclusions.AddFolderPattern(L"cach?");
    task->exclusions.AddFolderPattern(Path(L"ex\\vendor") + L"\\");
    task->exclusions.AddFolderPattern(L"vendor-*");
    RunScan(task);

    EXPECT_EQ(ScannedFiles(), Sorted({kept, cached, named}));
    EXPECT_EQ(task->stats.total, 3);
    EXPECT_EQ(task->stats.checked, 3);
}

// Files added after the counting pass are scanned but not counted.
TEST_F(FolderScan, PercentagesFollowTheCountAndStayAtMostHundred) {
    struct Case {
        int counted;
        int addedLater;
        Events progress;
    };
    const Case cases[] = {
        {3, 0, {"Progress 33", "Progress 66", "Progress 100", "Progress 100"}},
        {3, 1, {"Progress 33", "Progress 66", "Progress 100", "Progress 100"}},
        {0, 2, {"Progress 100"}}, // nothing counted: only the completed scan's 100
    };
    int folder = 0;
    for (const auto& c : cases) {
        const std::wstring name = L"p" + std::to_wstring(folder++);
        MakeFolder(name);
        for (int i = 0; i < c.counted; ++i) {
            Write(name + L"\\c" + std::to_wstring(i) + L".exe", "c");
        }
        recorder.Clear();
        auto task = MakeTask({Path(name)});
        ASSERT_NE(manager->StartScan(task), nullptr);
        // The scan itself waits a second for the count; the new files come in between.
        ASSERT_TRUE(TestSupport::WaitFor([&] { return task->stats.countingDone.load(); }));
        for (int i = 0; i < c.addedLater; ++i) {
            Write(name + L"\\a" + std::to_wstring(i) + L".exe", "a");
        }
        ASSERT_TRUE(recorder.WaitForFinish());
        Events progress;
        for (const auto& event : recorder.Events()) {
            if (event.rfind("Progress ", 0) == 0) {
                progress.push_back(event);
            }
        }
        EXPECT_EQ(progress, c.progress) << c.counted << " counted, " << c.addedLater << " added";
        EXPECT_EQ(task->stats.total, c.counted);
        EXPECT_EQ(task->stats.checked, c.counted + c.addedLater);
        EXPECT_EQ(recorder.Events().back(), "ScanFinished 1");
    }
}

// Each file is scanned naming the file the walk found after it, so that the engine can
// read that one meanwhile: across folders, past a folder that could not be listed and
// from one target to the next. The last scan names none.
TEST_F(FolderScan, EachScanNamesTheFileThatComesNext) {
    Write(L"tree\\a.exe", "x");
    Write(L"tree\\sub\\b.exe", "x");
    Write(L"tree\\sub\\locked\\hidden.exe", "x");
    Write(L"tree\\z.exe", "x");
    const std::wstring single = Write(L"single.exe", "x");
    Tavrix::unique_hfile holder(CreateFileW(Path(L"tree\\sub\\locked").c_str(), GENERIC_READ, 0,
                                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                            nullptr));
    ASSERT_TRUE(holder);
    RunScan(MakeTask({Path(L"tree"), single}));
    // "CoreNextFile <instance> <path>" and "CoreFScan <instance> <mode> <path>".
    std::vector<std::string> scanned;
    std::vector<std::string> namedBefore;
    std::string named;
    for (const std::string& line : TestEngine::ReadCallLog(bases)) {
        if (line.rfind("CoreNextFile ", 0) == 0) {
            named = line.substr(line.find(' ', 13) + 1);
        } else if (line.rfind("CoreFScan ", 0) == 0) {
            scanned.push_back(line.substr(line.find(' ', line.find(' ', 10) + 1) + 1));
            namedBefore.push_back(std::exchange(named, std::string()));
        }
    }
    ASSERT_EQ(scanned.size(), 4u);
    EXPECT_EQ(scanned.back(), Text(single));
    for (std::size_t i = 0; i + 1 < scanned.size(); ++i) {
        EXPECT_EQ(namedBefore[i], scanned[i + 1]) << scanned[i];
    }
    EXPECT_EQ(namedBefore.back(), "");
    EXPECT_TRUE(recorder.Has("NotScanned " + Text(Path(L"tree\\sub\\locked")) + " 3"));
}

// Abort arrives during the counting pass's head start, before any target is processed.
class AbortBeforeFirstTarget : public FolderScan {
protected:
    void SetUp() override {
        FolderScan::SetUp();
        file = Write(L"first.exe", "x");
        Write(L"folder\\inside.exe", "x");
    }

    void Check(std::vector<std::wstring> targets, const Events& scanEvents, int checked) {
        auto task = MakeTask(std::move(targets));
        ASSERT_NE(manager->StartScan(task), nullptr);
        auto start = std::chrono::steady_clock::now();
        manager->Abort();
        auto waited = std::chrono::steady_clock::now() - start;
        Events expected{"EngineReady 1"};
        expected.insert(expected.end(), scanEvents.begin(), scanEvents.end());
        EXPECT_EQ(recorder.Events(), expected);
        EXPECT_EQ(task->stats.checked, checked);
        // One AbortPending per wait of at most 50 ms while the scan thread sleeps.
        EXPECT_GE(recorder.AbortPendingCount(), 5);
        EXPECT_LE(recorder.AbortPendingCount(),
                  std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() / 40 + 2);
    }

    std::wstring file;
};

TEST_F(AbortBeforeFirstTarget, AFileTargetIsStillScannedInFull) {
    Check({file, Path(L"folder")},
          {"ScanStarted", "Object " + Text(file), "Progress 100", "ScanFinished 0"}, 1);
}

TEST_F(AbortBeforeFirstTarget, AFolderTargetIsLeftBeforeItsFirstEntry) {
    Check({Path(L"folder"), file}, {"ScanStarted", "ScanFinished 0"}, 0);
}

} // namespace
