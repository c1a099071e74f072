// Starting and stopping the engine: library path, exports, base instance, current
// directory, unloading and the proxy's log lines.
#include "EngineFixture.h"

#include <AvCoreScannerImpl.h>
#include <CoreProxy.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

using AvCore::AvCoreException;
using AvCore::CAvCore;

// Starts and stops the engine against an installed test library, then judges the result from four
// sides: the exception thrown, the current directory, whether the library is still loaded, and the
// log of calls the library received. EngineFixture supplies the bases folder and the saved
// directory, and Calls filters that log by prefix. The failure tests construct CAvCore directly
// inside a try block, while most others go through StartEngine. Several tests end an object's life
// in an inner block or with reset(), because unloading and CoreFree can be checked only after the
// last owner is gone.
struct StartFailure {
    const char* label;
    const wchar_t* variant; // nullptr: no library in the bases folder
    const char* script;
    // True if the exception must be an AvCoreException, false if it must be some other
    // std::runtime_error. Both kinds reach the same handler, so the message alone would not tell
    // them apart.
    bool avCoreException;
    const char* message;
    friend void PrintTo(const StartFailure& c, std::ostream* out) { *out << c.label; }
};

class EngineStartFailure : public EngineFixture,
                           public ::testing::WithParamInterface<StartFailure> {};

TEST_P(EngineStartFailure, IsRefusedUnloadedAndTheDirectoryRestored) {
    const StartFailure& c = GetParam();
    // Without a variant the folder is still created. A missing folder fails earlier and with
    // another exception, which MissingBasesFolderLeavesTheDirectoryAndLoadsNothing covers.
    if (c.variant) {
        TestEngine::Install(bases_, c.script, c.variant);
    } else {
        ASSERT_TRUE(CreateDirectoryW(bases_.c_str(), nullptr));
    }
    const std::wstring before = CurrentDirectory();
    try {
        CAvCore core(bases_);
        FAIL() << "the engine started";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), c.message);
        // The handler catches the base class by reference, so the dynamic_cast sees the real type.
        // A row with false fails if the code starts throwing AvCoreException for that case.
        EXPECT_EQ(dynamic_cast<const AvCoreException*>(&e) != nullptr, c.avCoreException);
    }
    EXPECT_EQ(CurrentDirectory(), before);
    EXPECT_FALSE(TestEngine::IsLoaded(bases_));
    // No base instance was accepted, so there is none to free. A refused number such as 65 must
    // not be passed to CoreFree either.
    EXPECT_TRUE(Calls("CoreFree").empty());
}

// Each required export is left out in turn, so dropping the check for a single one fails its own
// row. The numbers 0 and 65 lie just outside the accepted range of 1 to 64. Labels become part of
// the test names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, EngineStartFailure,
    ::testing::Values(
        StartFailure{"NoLibrary", nullptr, "", false, "Failed to load Quorin.DLL"},
        StartFailure{"NoCoreInit", L"no-CoreInit", "", false, "Quorin.DLL has invalid format"},
        StartFailure{"NoCoreFree", L"no-CoreFree", "", false, "Quorin.DLL has invalid format"},
        StartFailure{"NoCoreOptions", L"no-CoreOptions", "", false,
                     "Quorin.DLL has invalid format"},
        StartFailure{"NoCoreFScan", L"no-CoreFScan", "", false, "Quorin.DLL has invalid format"},
        StartFailure{"NoCoreMScan", L"no-CoreMScan", "", false, "Quorin.DLL has invalid format"},
        StartFailure{"NoCoreRScan", L"no-CoreRScan", "", false, "Quorin.DLL has invalid format"},
        StartFailure{"NoCoreStopScan", L"no-CoreStopScan", "", false,
                     "Quorin.DLL has invalid format"},
        StartFailure{"BaseInit0", L"full", "base-init = 0\n", false, "Failed to init avcore"},
        StartFailure{"BaseInit65", L"full", "base-init = 65\n", false, "Failed to init avcore"},
        StartFailure{"BaseInitNegative", L"full", "base-init = -1\n", false,
                     "Failed to init avcore"}),
    [](const auto& info) { return std::string(info.param.label); });

using EngineStart = EngineFixture;

TEST_F(EngineStart, MissingBasesFolderLeavesTheDirectoryAndLoadsNothing) {
    const std::wstring before = CurrentDirectory();
    try {
        CAvCore core(bases_);
        FAIL() << "the engine started";
    } catch (const AvCoreException& e) {
        // The message shows that the directory is changed before the library is loaded: with the
        // order reversed, the load from the missing folder would fail first.
        EXPECT_STREQ(e.what(), "SetCurrentDirectoryW failed");
    }
    EXPECT_EQ(CurrentDirectory(), before);
    EXPECT_FALSE(TestEngine::IsLoaded(bases_));
}

TEST_F(EngineStart, RefusedBaseInstanceWasAskedOnce) {
    TestEngine::Install(bases_, "base-init = 0\n");
    EXPECT_THROW(CAvCore core(bases_), std::runtime_error);
    // Comparing the whole list, not just its first entry, makes a second CoreInit attempt fail the
    // test.
    EXPECT_EQ(Calls("CoreInit"), std::vector<std::string>{"CoreInit base 0"});
}

struct BaseInstance {
    const char* script;
    const char* logLine;
    friend void PrintTo(const BaseInstance& c, std::ostream* out) { *out << c.script; }
};

class EngineStartSuccess : public EngineFixture,
                           public ::testing::WithParamInterface<BaseInstance> {};

TEST_P(EngineStartSuccess, RunsInTheBasesFolderAndStaysThere) {
    StartEngine(GetParam().script);
    EXPECT_TRUE(TestEngine::IsLoaded(bases_));
    EXPECT_EQ(CurrentDirectory(), bases_);
    // The whole log is compared, so an extra call during start or a different order fails too.
    const std::vector<std::string> log = TestEngine::ReadCallLog(bases_);
    const std::string folder = TestSupport::Narrow(bases_);
    // The base instance saw the bases folder as current directory and received it twice.
    const std::vector<std::string> expected{GetParam().logLine, "cwd " + folder,
                                            "folder " + folder};
    EXPECT_EQ(log, expected);
}

// The two ends of the accepted range; the neighbours 0 and 65 are among the failure cases.
INSTANTIATE_TEST_SUITE_P(Cases, EngineStartSuccess,
                         ::testing::Values(BaseInstance{"base-init = 1\n", "CoreInit base 1"},
                                           BaseInstance{"base-init = 64\n", "CoreInit base 64"}));

TEST(LibraryPath, HasOneBackslashBeforeTheFileName) {
    // The loader would accept a doubled backslash, so the path itself is checked.
    EXPECT_EQ(AvCore::LibraryPath(L"D:\\Bases"), L"D:\\Bases\\Quorin.DLL");
    EXPECT_EQ(AvCore::LibraryPath(L"D:\\Bases\\"), L"D:\\Bases\\Quorin.DLL");
    // In a drive root the backslash is part of the root: D:Quorin.DLL would mean a file in the
    // current directory of drive D.
    EXPECT_EQ(AvCore::LibraryPath(L"D:\\"), L"D:\\Quorin.DLL");
}

TEST_F(EngineStart, LoadsFromAFolderWithOrWithoutTrailingBackslash) {
    TestEngine::Install(bases_);
    for (const std::wstring& folder : {bases_, bases_ + L"\\"}) {
        {
            // The inner block destroys the core before the unload check below.
            CAvCore core(folder);
            EXPECT_TRUE(TestEngine::IsLoaded(bases_)) << TestSupport::Narrow(folder);
        }
        EXPECT_FALSE(TestEngine::IsLoaded(bases_));
        // A started engine leaves the process in the bases folder, so the second pass would
        // otherwise begin there.
        SetCurrentDirectoryW(savedDirectory_.c_str());
    }
}

TEST_F(EngineStart, ReportsVersionAndRecordCount) {
    StartEngine("version = 8.1.16.3\nrecords = 123456\n");
    // Each part of the version takes one byte, the first one highest: 8, 1, 16, 3 become 08, 01,
    // 10, 03 in hexadecimal.
    EXPECT_EQ(core_->GetCoreVersion(), 0x08011003u);
    EXPECT_EQ(core_->GetRecordCount(), 123456u);
}

TEST_F(EngineStart, StopFreesTheBaseInstanceAndUnloads) {
    // Instance 7 instead of the default 1 shows that CoreFree gets the number CoreInit returned,
    // not a fixed one.
    StartEngine("base-init = 7\n");
    core_.reset();
    EXPECT_FALSE(TestEngine::IsLoaded(bases_));
    EXPECT_EQ(Calls("CoreFree"), std::vector<std::string>{"CoreFree 7"});
}

TEST_F(EngineStart, LibraryStaysLoadedWhileAScannerLives) {
    StartEngine();
    std::shared_ptr<AvCore::CAvCoreScanner> scanner = core_->CreateScanner(-1, nullptr);
    ASSERT_TRUE(scanner);
    // Drops the core while the scanner is still held. The scanner must keep the library and the
    // base instance alive by itself, or the Scan below would call into unloaded code.
    core_.reset();
    EXPECT_TRUE(TestEngine::IsLoaded(bases_));
    EXPECT_TRUE(Calls("CoreFree").empty());
    EXPECT_TRUE(scanner->Scan(WriteFile(L"clean.txt", "nothing here")));
    scanner.reset();
    // The scanner's instance is freed before the base instance, then the library goes.
    EXPECT_EQ(Calls("CoreFree"), (std::vector<std::string>{"CoreFree 2", "CoreFree 1"}));
    EXPECT_FALSE(TestEngine::IsLoaded(bases_));
}

TEST_F(EngineStart, WritesItsLogLines) {
    TestEngine::Install(bases_);
    // Declared outside the inner block, so it is still capturing when the destructors write their
    // lines.
    TestSupport::CaptureWcout capture;
    {
        CAvCore core(bases_);
        core.CreateScanner(-1, nullptr).reset();
    }
    const std::vector<std::wstring> expected{
        L"[DEBUG] CCoreProxy created", L"[DEBUG] CAvCoreScannerImpl created",
        L"[DEBUG] CAvCoreScannerImpl destroyed", L"[DEBUG] CCoreProxy destroyed"};
    EXPECT_EQ(capture.lines(), expected);
}

TEST_F(EngineStart, InstanceOutsideTheRangeIsAnAvCoreException) {
    for (const char* result : {"0", "65", "-1"}) {
        TestEngine::Install(bases_, std::string("scanner-init = ") + result + "\n");
        {
            // Only scanner-init is scripted, so the proxy gets its base instance as usual and the
            // failure comes from the handle's own CoreInit. Unlike a refused base instance, this
            // one is reported as AvCoreException.
            auto proxy = std::make_shared<AvCore::CCoreProxy>(bases_);
            try {
                AvCore::CCoreHandle handle(proxy, &AvCore::OnEngineObject, &AvCore::SecondCallback,
                                           nullptr);
                FAIL() << "instance " << result << " accepted";
            } catch (const AvCoreException& e) {
                EXPECT_STREQ(e.what(), "CoreInit failed");
            }
        }
        // Only base instance 1 is freed, when the proxy goes at the end of the block; the refused
        // result never reaches CoreFree.
        EXPECT_EQ(Calls("CoreFree"), std::vector<std::string>{"CoreFree 1"}) << result;
        // Removes the log so that the next pass does not also count this pass's CoreFree 1.
        DeleteFileW((bases_ + L"\\calls.log").c_str());
        SetCurrentDirectoryW(savedDirectory_.c_str());
    }
}

TEST_F(EngineStart, ScannersMadeAndDroppedOnManyThreadsNeverOverlapInTheEngine) {
    StartEngine("instance-call-ms = 1\n");
    constexpr int Threads = 6;
    constexpr int Rounds = 4;
    std::vector<std::thread> threads;
    std::atomic<int> created{0};
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < Rounds; ++round) {
                // The returned scanner is a temporary that dies at the end of this statement, so
                // every round both creates and frees an instance while other threads do the same.
                // Results are only counted here and checked after the join: 6 threads with 4
                // rounds give 24.
                created += core_->CreateScanner(-1, nullptr) ? 1 : 0;
            }
        });
    }
    for (std::thread& thread : threads) {
        // The threads use locals and core_ by reference, so they must all end before the checks
        // and before this function returns.
        thread.join();
    }
    EXPECT_EQ(created.load(), Threads * Rounds);
    EXPECT_TRUE(Calls("overlap").empty());
    EXPECT_EQ(core_->GetLiveScannerCount(), 0u);
}

} // namespace
