// Reading the next file ahead: scans that name the file to come give the verdicts, names,
// results and notifications of scans that do not; bytes read ahead serve only a file
// that is still as it was read (size and write time), and a cancel ends the read at once.
#include "EngineHarness.h"
#include "ReadAhead.h"
#include "ZipWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace {

using EngineTest::Hex;
using EngineTest::ScannerInstance;
using EngineTest::ScanOutcome;
using Quorin::ReadAhead;

std::uint64_t Ticks(const FILETIME& time) {
    return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

// Sets a file's last write time `age` before now: older than two seconds, the read
// ahead takes the file as settled.
void Age(const std::wstring& path, std::chrono::seconds age) {
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const std::uint64_t then = Ticks(now) - static_cast<std::uint64_t>(age.count()) * 10'000'000;
    FILETIME written{static_cast<DWORD>(then), static_cast<DWORD>(then >> 32)};
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &written));
    CloseHandle(file);
}

// Writes a file as most programs do, sharing it with readers (a scan may be reading it).
void Rewrite(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    CloseHandle(file);
}

void WriteAged(const std::wstring& path, const std::string& bytes) {
    TestSupport::WriteBytes(path, bytes);
    Age(path, std::chrono::hours(1));
}

std::string Filler(std::size_t size, const std::string& middle) {
    std::string bytes(size, '.');
    bytes.replace(size / 2, middle.size(), middle);
    return bytes;
}

class ReadAheadScan : public testing::Test {
protected:
    static void SetUpTestSuite() {
        bases_ = std::make_unique<EngineTest::LoadedBases>(
            std::vector<std::pair<std::wstring, std::string>>{
                {L"a.ndb", "Ahead.Body:0:*:" + Hex("AHEAD-THREAT") + "\n" +
                               "Ahead.Tail:0:EOF-8:" + Hex("TAIL-END") + "\n"}});
    }
    static void TearDownTestSuite() { bases_.reset(); }

    static inline std::unique_ptr<EngineTest::LoadedBases> bases_;
    TestSupport::TempDir dir_{L"E:\\", L"ahead"};
};

struct Outcome {
    ScanOutcome scan;
    std::vector<EngineTest::Notification> notifications;
};

Outcome ScanOne(ScannerInstance& scanner, const std::wstring& path, const std::wstring* next) {
    scanner.ClearNotifications();
    Outcome outcome;
    outcome.scan = next != nullptr ? scanner.ScanBefore(path, *next) : scanner.Scan(path);
    outcome.notifications = scanner.Notifications();
    return outcome;
}

void ExpectSame(const Outcome& plain, const Outcome& ahead, const std::wstring& path) {
    SCOPED_TRACE(TestSupport::Narrow(path));
    EXPECT_EQ(ahead.scan.verdict, plain.scan.verdict);
    EXPECT_EQ(ahead.scan.name, plain.scan.name);
    EXPECT_EQ(ahead.scan.result.objectsExamined, plain.scan.result.objectsExamined);
    EXPECT_EQ(ahead.scan.result.statusFlags, plain.scan.result.statusFlags);
    EXPECT_EQ(ahead.scan.result.curable, plain.scan.result.curable);
    ASSERT_EQ(ahead.notifications.size(), plain.notifications.size());
    for (std::size_t i = 0; i < plain.notifications.size(); ++i) {
        EXPECT_EQ(ahead.notifications[i].object, plain.notifications[i].object);
        EXPECT_EQ(ahead.notifications[i].verdict, plain.notifications[i].verdict);
        EXPECT_EQ(ahead.notifications[i].threat, plain.notifications[i].threat);
    }
}

TEST_F(ReadAheadScan, NamingTheNextFileChangesNoVerdictOrNotification) {
    // The next file is read while a file of at least ReadAhead::MinMatched is matched.
    struct File {
        const wchar_t* name;
        std::string bytes;
        bool readAhead; // named by a large file, a file up to the read-ahead size
    };
    const std::string zip = EngineTest::ZipWriter()
                                .Add("clean.txt", "clean member")
                                .Add("bad.txt", "zz AHEAD-THREAT zz")
                                .Finish();
    const std::string large = Filler(2u << 20, "AHEAD-THREAT");
    const std::vector<File> files{
        {L"first.txt", "the first file is named by no scan before it", false},
        {L"at-limit.bin", Filler(ReadAhead::MaxSize, "AHEAD-THREAT"), false},
        {L"threat.bin", "xx AHEAD-THREAT yy", true},
        {L"above-limit.bin", Filler(ReadAhead::MaxSize + 1, "AHEAD-THREAT"), false},
        {L"empty", "", true},
        {L"streamed.bin", Filler(9u << 20, "AHEAD-THREAT"), false},
        {L"inner.zip", zip, true},
        {L"large-clean.bin", Filler(2u << 20, "clean"), false},
        {L"clean.zip", EngineTest::ZipWriter().Add("a.txt", "a").Finish(), true},
        {L"after-small.bin", "AHEAD-THREAT, named by a small file", false},
        {L"large.bin", large, false},
        {L"missing.txt", "", false},
        {L"folder", "", false},
        {L"large-again.bin", large, false},
        {L"tail.bin", "some text, then TAIL-END", true},
        {L"last.bin", large, false},
    };
    std::vector<std::wstring> paths;
    for (const File& file : files) {
        paths.push_back(dir_ / file.name);
        if (std::wstring(file.name) == L"folder") {
            ASSERT_TRUE(CreateDirectoryW(paths.back().c_str(), nullptr));
        } else if (std::wstring(file.name) != L"missing.txt") {
            WriteAged(paths.back(), file.bytes);
        }
    }
    ScannerInstance plain;
    ScannerInstance ahead;
    std::uint32_t expectedHits = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const Outcome without = ScanOne(plain, paths[i], nullptr);
        const Outcome with =
            ScanOne(ahead, paths[i], i + 1 < paths.size() ? &paths[i + 1] : nullptr);
        ExpectSame(without, with, paths[i]);
        expectedHits += files[i].readAhead ? 1 : 0;
    }
    EXPECT_EQ(ahead.Query(CoreQueryReadAheadHits), expectedHits);
    EXPECT_EQ(plain.Query(CoreQueryReadAheadHits), 0u);
}

// Whatever happens to the named file before its scan, the scan sees the file as it is.
TEST_F(ReadAheadScan, AFileChangedGoneOrLockedAfterItWasNamedIsReadAfresh) {
    const std::wstring first = dir_ / L"first.bin";
    WriteAged(first, Filler(2u << 20, "clean"));
    HANDLE locked = INVALID_HANDLE_VALUE;
    struct Case {
        const char* what;
        std::function<void(const std::wstring&)> before; // before it is named
        std::function<void(const std::wstring&)> after;  // after, before its own scan
        std::int32_t verdict;
    };
    const auto nothing = [](const std::wstring&) {};
    const std::vector<Case> cases{
        {"longer, with a threat", nothing,
         [](const std::wstring& path) { Rewrite(path, "clean, AHEAD-THREAT"); },
         Quorin::VerdictThreat},
        {"same size, a threat, written now", nothing,
         [](const std::wstring& path) { Rewrite(path, "AHEAD-THREAT"); }, Quorin::VerdictThreat},
        {"deleted", nothing, [](const std::wstring& path) { DeleteFileW(path.c_str()); },
         Quorin::VerdictUnreadable},
        {"held open by another program without sharing",
         [&](const std::wstring& path) {
             locked = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
             ASSERT_NE(locked, INVALID_HANDLE_VALUE);
         },
         nothing, Quorin::VerdictUnreadable},
    };
    ScannerInstance scanner;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring next = dir_ / L"next.txt";
        WriteAged(next, "clean clean!");
        c.before(next);
        const std::uint32_t hits = scanner.Query(CoreQueryReadAheadHits);
        EXPECT_EQ(scanner.ScanBefore(first, next).verdict, Quorin::VerdictClean);
        c.after(next);
        EXPECT_EQ(scanner.Scan(next).verdict, c.verdict);
        EXPECT_EQ(scanner.Query(CoreQueryReadAheadHits), hits);
        if (locked != INVALID_HANDLE_VALUE) {
            CloseHandle(locked);
            locked = INVALID_HANDLE_VALUE;
        }
        DeleteFileW(next.c_str());
    }
}

// The read-ahead itself, waited for before the file changes.
class ReadAheadUnit : public testing::Test {
protected:
    // Reads `path` ahead and waits until the read ended.
    void ReadAndSettle(const std::wstring& path) {
        ASSERT_TRUE(reader_.Start(path));
        ASSERT_TRUE(TestSupport::WaitFor([&] { return reader_.Settled(); }));
    }

    TestSupport::TempDir dir_{L"E:\\", L"ahead"};
    ReadAhead reader_;
};

TEST_F(ReadAheadUnit, BytesServeOnlyTheFileAsItWasRead) {
    const std::wstring path = dir_ / L"file.bin";
    const std::wstring other = dir_ / L"other.bin";
    WriteAged(other, "other");
    const std::string bytes = "the bytes as they were read";
    struct Case {
        const char* what;
        std::function<void()> change;
        bool kept;
    };
    HANDLE locked = INVALID_HANDLE_VALUE;
    const std::vector<Case> cases{
        {"unchanged", [] {}, true},
        {"written again with another write time",
         [&] {
             TestSupport::WriteBytes(path, std::string(bytes.size(), 'x'));
             Age(path, std::chrono::minutes(30));
         },
         false},
        {"another size, its write time put back",
         [&] {
             HANDLE file =
                 CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
             FILETIME written{};
             GetFileTime(file, nullptr, nullptr, &written);
             DWORD done = 0;
             SetFilePointer(file, 0, nullptr, FILE_END);
             WriteFile(file, "!", 1, &done, nullptr);
             SetFileTime(file, nullptr, nullptr, &written);
             CloseHandle(file);
         },
         false},
        {"deleted", [&] { DeleteFileW(path.c_str()); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteAged(path, bytes);
        ReadAndSettle(path);
        c.change();
        std::vector<std::uint8_t> out{1, 2, 3};
        EXPECT_EQ(reader_.Take(path, out), c.kept);
        if (c.kept) {
            EXPECT_EQ(std::string(out.begin(), out.end()), bytes);
        } else {
            EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 3}));
        }
        // What was read is forgotten once taken or refused.
        EXPECT_FALSE(reader_.Take(path, out));
    }
    // A file written a moment ago may be written again within its clock's tick; one held
    // open without sharing cannot be read; bytes read for one path never serve another.
    WriteAged(path, bytes);
    ReadAndSettle(path);
    std::vector<std::uint8_t> out;
    EXPECT_FALSE(reader_.Take(other, out));
    EXPECT_FALSE(reader_.Take(path, out));
    TestSupport::WriteBytes(path, bytes);
    ReadAndSettle(path);
    EXPECT_FALSE(reader_.Take(path, out));
    Age(path, std::chrono::hours(1));
    locked = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);
    ReadAndSettle(path);
    CloseHandle(locked);
    EXPECT_FALSE(reader_.Take(path, out));
    EXPECT_EQ(reader_.Hits(), 1u);
}

TEST_F(ReadAheadUnit, ACancelEndsTheReadWithinFiftyMilliseconds) {
    const std::wstring path = dir_ / L"large.bin";
    WriteAged(path, std::string(ReadAhead::MaxSize, 'L'));
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(reader_.Start(path));
        const auto cancelled = std::chrono::steady_clock::now();
        reader_.Cancel();
        ASSERT_TRUE(
            TestSupport::WaitFor([&] { return reader_.Settled(); }, std::chrono::milliseconds(50)));
        EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::milliseconds(50));
        std::vector<std::uint8_t> out;
        EXPECT_FALSE(reader_.Take(path, out));
    }
    // A read still running when its reader goes ends as soon.
    auto reader = std::make_unique<ReadAhead>();
    ASSERT_TRUE(reader->Start(path));
    const auto started = std::chrono::steady_clock::now();
    reader.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(50));
}

} // namespace
