// tavrix-scan run as a user runs it, output redirected: the fixed cost of one run (an
// empty folder), and the rate over clean files and over detected files, measured in
// interleaved rounds of one run; and a scan of one file beside `--version` (the program's
// start and end alone), with the lowest and highest round. Given a second program (another build of
// tavrix-scan, with its own Bases beside it), both run in the same rounds, side by side, and its
// figures follow with the prefix "other-".
//   console_bench [folder [other-program]]   (default D:\)
//   console_bench --smoke [folder]           a few files, one round: only shows that it works
#include "ScannerProcess.h"
#include "TestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

int kFiles = 500;
int kRounds = 5;

const std::string kEicar =
    R"(X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*)";

double SecondsOfRun(const std::wstring& program, const std::wstring& argument, DWORD expectedExit) {
    const auto start = std::chrono::steady_clock::now();
    const auto result = ConsoleTest::RunScanner({argument}, program);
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

struct Runs {
    std::vector<double> fixed, clean, detected, oneFile, version;
};

// "median (lowest to highest)" in milliseconds.
void PrintSpread(const char* prefix, const char* figure, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::printf("%s%s: %.0f ms (%.0f to %.0f)\n", prefix, figure, Median(values) * 1000,
                values.front() * 1000, values.back() * 1000);
}

void PrintFigures(const char* prefix, const Runs& runs) {
    const double base = Median(runs.fixed);
    const double cleanRate = kFiles / std::max(1e-3, Median(runs.clean) - base);
    const double detectedRate = kFiles / std::max(1e-3, Median(runs.detected) - base);
    std::printf("%srun-fixed-cost: %.0f ms\n", prefix, base * 1000);
    std::printf("%srun-clean: %.0f ms\n", prefix, Median(runs.clean) * 1000);
    std::printf("%srun-detected: %.0f ms\n", prefix, Median(runs.detected) * 1000);
    std::printf("%sclean-files: %.0f files/s\n", prefix, cleanRate);
    std::printf("%sdetected-files: %.0f files/s\n", prefix, detectedRate);
    std::printf("%sdetected-to-clean-rate: %.2f ratio\n", prefix, detectedRate / cleanRate);
    std::vector<double> over;
    for (std::size_t i = 0; i < runs.oneFile.size(); ++i) {
        over.push_back(runs.oneFile[i] - runs.version[i]);
    }
    PrintSpread(prefix, "one-file-scan", runs.oneFile);
    PrintSpread(prefix, "version-run", runs.version);
    PrintSpread(prefix, "one-file-scan-over-version", over);
}

std::wstring Widen(const char* text) {
    const int units = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(units > 0 ? units : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), units);
    wide.pop_back();
    return wide;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--smoke") {
        kFiles = 10;
        kRounds = 1;
        --argc;
        ++argv;
    }
    const std::wstring folder = Widen(argc > 1 ? argv[1] : "D:\\");
    std::vector<std::wstring> programs = {ConsoleTest::ScannerPath()};
    if (argc > 2) {
        programs.push_back(Widen(argv[2]));
    }
    TestSupport::TempDir dir(folder, L"console-bench");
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

    std::vector<Runs> runs(programs.size());
    for (int round = 0; round < kRounds; ++round) {
        for (std::size_t p = 0; p < programs.size(); ++p) {
            runs[p].fixed.push_back(SecondsOfRun(programs[p], empty, 0));
            runs[p].clean.push_back(SecondsOfRun(programs[p], clean, 0));
            runs[p].detected.push_back(SecondsOfRun(programs[p], detected, 1));
            runs[p].version.push_back(SecondsOfRun(programs[p], L"--version", 0));
            runs[p].oneFile.push_back(SecondsOfRun(programs[p], clean + L"\\file-0.exe", 0));
        }
    }
    PrintFigures("", runs[0]);
    if (runs.size() > 1) {
        PrintFigures("other-", runs[1]);
    }
    return 0;
}
