// tavrix-scan on full volumes, with the product's engine: E:\TVR.QUAR and
// E:\console-full are 256 KiB tmpfs volumes that this test's command mounts.
#include "Samples.h"
#include "ScannerProcess.h"
#include "TestSupport.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using ConsoleTest::kEicar;
using ConsoleTest::RunResult;
using ConsoleTest::RunScanner;
using TestSupport::Exists;
using TestSupport::Narrow;
using TestSupport::ReadBytes;
using TestSupport::TempDir;
using TestSupport::WriteBytes;

namespace {

const std::wstring kQuarantine = L"E:\\TVR.QUAR";
const std::wstring kSpare = L"E:\\console-full";

bool IsSmallVolume(const std::wstring& folder) {
    ULARGE_INTEGER total{};
    return GetDiskFreeSpaceExW(folder.c_str(), nullptr, &total, nullptr) &&
           total.QuadPart <= (1u << 20);
}

// Writes `path` until the volume takes no more.
void Fill(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const std::string chunk(4096, 'f');
    DWORD written = 0;
    while (WriteFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &written, nullptr) &&
           written == chunk.size()) {
    }
    CloseHandle(file);
}

class FullVolume : public testing::Test {
protected:
    void SetUp() override {
        if (!IsSmallVolume(kQuarantine) || !IsSmallVolume(kSpare)) {
            GTEST_SKIP() << "no small volumes at E:\\TVR.QUAR and E:\\console-full (mounting a "
                            "tmpfs was not allowed)";
        }
    }
};

// No room for a copy: --delete-untreated keeps the file, names it and exits 2, run after
// run, and leaves no part of a container behind.
TEST_F(FullVolume, DeleteUntreatedKeepsAFileOfWhichNoCopyFits) {
    TempDir dir(L"E:\\", L"full");
    const std::wstring eicar = dir / L"eicar.com";
    WriteBytes(eicar, kEicar);
    Fill(kQuarantine + L"\\filler.bin");
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        const RunResult result = RunScanner({L"--delete-untreated", dir.path()});

        EXPECT_EQ(result.exitCode, 2u) << Narrow(result.out) << Narrow(result.err);
        EXPECT_EQ(ReadBytes(eicar), kEicar);
        EXPECT_NE(result.err.find(L"kept " + eicar +
                                  L": no copy of it could be kept in the quarantine, so it was "
                                  L"not deleted (Quarantine error: "),
                  std::wstring::npos)
            << Narrow(result.err);
        const auto lines = result.OutLines();
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            eicar + L"\tEICAR-Test-File\tSkipped\tnot quarantined"),
                  lines.end())
            << Narrow(result.out);
        EXPECT_NE(std::find(lines.begin(), lines.end(), L"Failed:   1 file"), lines.end());
        EXPECT_NE(std::find(lines.begin(), lines.end(), L"Deleted:  0 files"), lines.end());
        EXPECT_EQ(TestSupport::ListFolder(kQuarantine), std::vector<std::wstring>{L"filler.bin"});
    }
    TestSupport::RemoveTree(kQuarantine + L"\\filler.bin");
}

// A log that fills its volume during the scan: the report goes on, and the exit status
// says that it did not all reach the log.
TEST_F(FullVolume, ALogThatCannotBeWrittenMakesTheExitStatus2) {
    TempDir dir(L"D:\\", L"log");
    for (int i = 0; i < 60; ++i) {
        WriteBytes(dir / (L"sample-with-a-name-long-enough-to-fill-the-log-quickly-" +
                          std::to_wstring(i) + L".com"),
                   kEicar);
    }
    // One page of room: the log's first lines fit, the scan's do not.
    WriteBytes(kSpare + L"\\page.bin", std::string(4096, 'p'));
    Fill(kSpare + L"\\filler.bin");
    TestSupport::RemoveTree(kSpare + L"\\page.bin");
    const std::wstring log = kSpare + L"\\scan.log";

    const RunResult result = RunScanner({L"--log", log, dir.path()});

    EXPECT_EQ(result.exitCode, 2u) << Narrow(result.err);
    EXPECT_NE(result.err.find(L"cannot write to the log file " + log), std::wstring::npos)
        << Narrow(result.err);
    EXPECT_NE(ReadBytes(log).find("Scan started"), std::string::npos);
    EXPECT_NE(result.out.find(L"Found:    60 threats"), std::wstring::npos);
    TestSupport::RemoveTree(kSpare + L"\\filler.bin");
    TestSupport::RemoveTree(log);
}

} // namespace
