// tavrix-scan run as a user runs it, output redirected: the fixed cost of one run (an
// empty folder), and the rate over clean files and over detected files, measured in
// interleaved rounds of one run.
#include "ScannerProcess.h"
#include "TestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kFiles = 500;
constexpr int kRounds = 3;

const std::string kEicar =
    R"(X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*)";

double SecondsOfRun(const std::wstring& target, DWORD expectedExit) {
    const auto start = std::chrono::steady_clock::now();
    const auto result = ConsoleTest::RunScanner({target});
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (result.exitCode != expectedExit) {
        std::fprintf(stderr, "unexpected exit status %lu\n", result.exitCode);
    }
    return took.count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : "D:\\";
    TestSupport::TempDir dir(std::wstring(folder.begin(), folder.end()), L"console-bench");
    const std::wstring empty = dir / L"empty";
    const std::wstring clean = dir / L"clean";
    const std::wstring detected = dir / L"detected";
    for (const auto& sub : {empty, clean, detected}) {
        CreateDirectoryW(sub.c_str(), nullptr);
    }
    for (int i = 0; i < kFiles; ++i) {
        const std::wstring name = L"\\file-" + std::to_wstring(i) + L".exe";
        TestSupport::WriteBytes(clean + name, "MZ a harmless program " + std::to_string(i));
        TestSupport::WriteBytes(detected + name, kEicar);
    }

    std::vector<double> fixed, cleanRuns, detectedRuns;
    for (int round = 0; round < kRounds; ++round) {
        fixed.push_back(SecondsOfRun(empty, 0));
        cleanRuns.push_back(SecondsOfRun(clean, 0));
        detectedRuns.push_back(SecondsOfRun(detected, 1));
    }
    const double base = Median(fixed);
    const double cleanRate = kFiles / std::max(1e-3, Median(cleanRuns) - base);
    const double detectedRate = kFiles / std::max(1e-3, Median(detectedRuns) - base);
    std::printf("run-fixed-cost: %.0f ms\n", base * 1000);
    std::printf("run-clean: %.0f ms\n", Median(cleanRuns) * 1000);
    std::printf("run-detected: %.0f ms\n", Median(detectedRuns) * 1000);
    std::printf("clean-files: %.0f files/s\n", cleanRate);
    std::printf("detected-files: %.0f files/s\n", detectedRate);
    std::printf("detected-to-clean-rate: %.2f ratio\n", detectedRate / cleanRate);
    return 0;
}
