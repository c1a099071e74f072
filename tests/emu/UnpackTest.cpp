// Packed programs through Quorin.DLL: each sample packed by a stub of the tests' own is
// found by a body signature of its payload once the emulator unpacks it, and not with the
// emulator off; each sample also runs natively, so the stubs are known to be right.
// Hostile stubs (endless loops, self-modifying code, a stack without end, a jump into
// nothing, faults inside handlers, random code) end within the budget, and a stop ends
// an emulation at once. Damaged copies of the samples never crash or hang.
#include "PackedSamples.h"

#include "emu/Unpacker.h"

#include "ByteMutator.h"
#include "EngineHarness.h"
#include "TestSupport.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using EmuTest::Packed;
using EmuTest::WithStub;
using EngineTest::LoadedBases;
using EngineTest::ScannerInstance;

// The base that detects every payload as "Tavrix.Test.Unpacked".
std::vector<std::pair<std::wstring, std::string>> PayloadBase() {
    return {
        {L"unpacked.ndb", "Tavrix.Test.Unpacked:0:*:" + EngineTest::Hex(EmuTest::Marker()) + "\n"}};
}

// Sets an environment variable for the life of the object.
class Environment {
public:
    Environment(const wchar_t* name, const wchar_t* value) : name_(name) {
        SetEnvironmentVariableW(name, value);
    }
    ~Environment() { SetEnvironmentVariableW(name_, nullptr); }

private:
    const wchar_t* name_;
};

class Unpacking : public testing::Test {
protected:
    static void SetUpTestSuite() { bases_ = new LoadedBases(PayloadBase()); }
    static void TearDownTestSuite() {
        delete bases_;
        bases_ = nullptr;
    }

    EngineTest::ScanOutcome ScanBytes(const std::string& bytes,
                                      const std::wstring& name = L"packed.exe") {
        std::wstring path = dir_ / name;
        TestSupport::WriteBytes(path, bytes);
        return scanner_.Scan(path);
    }

    static LoadedBases* bases_;
    TestSupport::TempDir dir_{L"D:\\", L"emu"};
    ScannerInstance scanner_;
};

LoadedBases* Unpacking::bases_ = nullptr;

struct Sample {
    const wchar_t* name;
    const wchar_t* file;   // the name it is scanned under
    const wchar_t* object; // the inner object that holds the payload
};

const Sample Samples[] = {
    {L"XorPacked", L"packed.exe", L"packed.exe/unpacked"},
    {L"LzPacked", L"packed.exe", L"packed.exe/unpacked"},
    {L"ImportPacked", L"packed.exe", L"packed.exe/unpacked"},
    {L"SehPacked", L"packed.exe", L"packed.exe/unpacked"},
    {L"TwoStagePacked", L"packed.exe", L"packed.exe/unpacked/unpacked"},
    // The stub in a TLS callback, which runs before the (ordinary-looking) entry point.
    {L"TlsPacked", L"packed.exe", L"packed.exe/unpacked"},
    // A DLL whose DllMain is the stub.
    {L"DllPacked", L"packed.dll", L"packed.dll/unpacked"},
};

DWORD RunNatively(const std::wstring& path) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::wstring command = L"\"" + path + L"\"";
    if (!CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return GetLastError() + 0x10000;
    }
    DWORD code = 0xFFFF;
    if (WaitForSingleObject(process.hProcess, 10000) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process.hProcess, &code);
    } else {
        TerminateProcess(process.hProcess, 1);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

TEST_F(Unpacking, EachPackedSampleIsFoundInItsUnpackedImage) {
    for (const Sample& sample : Samples) {
        SCOPED_TRACE(testing::Message() << TestSupport::Narrow(sample.name));
        const std::string packed = Packed(sample.name);
        ASSERT_EQ(packed.find(EmuTest::Marker()), std::string::npos) << "the payload shows";
        scanner_.ClearNotifications();
        EngineTest::ScanOutcome outcome = ScanBytes(packed, sample.file);
        EXPECT_EQ(outcome.verdict, Quorin::VerdictInnerThreat);
        EXPECT_EQ(outcome.name, "Tavrix.Test.Unpacked");
        bool named = false;
        for (const EngineTest::Notification& n : scanner_.Notifications()) {
            named =
                named || (n.object == dir_ / sample.object && n.threat == "Tavrix.Test.Unpacked");
        }
        EXPECT_TRUE(named);

        Environment off(L"QUORIN_EMULATION", L"0");
        EXPECT_EQ(ScanBytes(packed, sample.file).verdict, Quorin::VerdictClean);
    }
}

// The packed DLL loaded into this process: its DllMain must succeed, and leave the
// payload decoded in its image.
bool LoadsAndDecodes(const std::wstring& path) {
    HMODULE module = LoadLibraryW(path.c_str());
    if (!module) {
        return false;
    }
    const auto* base = reinterpret_cast<const char*>(module);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(
        base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const std::string image(base, nt->OptionalHeader.SizeOfImage);
    const bool decoded = image.find(EmuTest::Marker()) != std::string::npos;
    FreeLibrary(module);
    return decoded;
}

TEST_F(Unpacking, EachPackedSampleRunsNatively) {
    for (const Sample& sample : Samples) {
        std::wstring path = dir_ / EmuTest::SampleFile(sample.name);
        TestSupport::WriteBytes(path, Packed(sample.name));
        if (std::wstring(sample.name) == L"DllPacked") {
            EXPECT_TRUE(LoadsAndDecodes(path));
        } else {
            EXPECT_EQ(RunNatively(path), 42u) << TestSupport::Narrow(sample.name);
        }
    }
}

// The layout rule sends the packed samples to the emulator, and keeps out ordinary
// programs and DLLs, those with TLS callbacks (as every program of this toolchain has)
// among them.
TEST(PackedLayout, OnlyPackedImagesAreEmulated) {
    auto looksPacked = [](const std::string& bytes) {
        return Quorin::Emu::LooksPacked(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                        bytes.size());
    };
    for (const wchar_t* name : EmuTest::SampleNames) {
        EXPECT_TRUE(looksPacked(Packed(name))) << TestSupport::Narrow(name);
    }
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring ordinary[] = {self, TestSupport::ModuleDir() + L"Bases\\Quorin.DLL"};
    for (const std::wstring& path : ordinary) {
        const std::string bytes = TestSupport::ReadBytes(path);
        ASSERT_GT(bytes.size(), 1000u) << TestSupport::Narrow(path);
        EXPECT_FALSE(looksPacked(bytes)) << TestSupport::Narrow(path);
    }
}

std::string Bytes(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes) {
        out.push_back(static_cast<char>(b));
    }
    return out;
}

// The stub is the attacker's: each of these ends within the budget, and the file is then
// scanned as it is (the payload stays encoded, so it is clean, and not incomplete).
TEST_F(Unpacking, HostileStubsEndWithinTheBudget) {
    struct Hostile {
        const char* name;
        std::string stub;
    };
    const Hostile cases[] = {
        {"endless loop", Bytes({0xEB, 0xFE})},
        // Each turn writes the next instruction before running it.
        {"self-modifying code",
         Bytes({0xC6, 0x05, 0x0A, 0x20, 0x40, 0x00, 0x90, // mov byte [0x40200A], 0x90
                0xEB, 0x01, 0xCC,                         // jmp over; int3 (overwritten)
                0x90, 0xEB, 0xF3})},                      // nop; jmp back
        {"stack without end", Bytes({0x50, 0xEB, 0xFD})}, // push eax; jmp back
        {"jump into nothing", Bytes({0xB8, 0x78, 0x56, 0x34, 0x12, 0xFF, 0xE0})},
        // A handler that divides by zero itself, so each fault raises the next.
        {"fault in every handler",
         Bytes({0x68, 0x13, 0x20, 0x40, 0x00,             // push handler (0x402013)
                0x64, 0xFF, 0x35, 0x00, 0x00, 0x00, 0x00, // push fs:[0]
                0x64, 0x89, 0x25, 0x00, 0x00, 0x00, 0x00, // mov fs:[0], esp
                0x31, 0xC0,                               // handler: xor eax, eax
                0xF7, 0xF0,                               // div eax
                0xEB, 0xFA})},
        {"endless exceptions",
         Bytes({0x68, 0x14, 0x20, 0x40, 0x00, 0x64, 0xFF, 0x35, 0x00, 0x00,
                0x00, 0x00, 0x64, 0x89, 0x25, 0x00, 0x00, 0x00, 0x00, 0xCC, // int3, handled by ...
                0x31, 0xC0, 0xC3})}, // xor eax, eax; ret: continue
    };
    const std::string program =
        TestSupport::ReadBytes(TestSupport::ModuleDir() + L"emu\\XorPacked.exe");
    // The same stubs as a DLL's entry point (the addresses some of them name are the
    // program's: in the DLL those fault instead, and must end as well).
    const std::string dll =
        TestSupport::ReadBytes(TestSupport::ModuleDir() + L"emu\\DllPacked.dll");
    for (const Hostile& c : cases) {
        for (const std::string* image : {&program, &dll}) {
            auto start = std::chrono::steady_clock::now();
            EngineTest::ScanOutcome outcome = ScanBytes(WithStub(*image, c.stub));
            auto took = std::chrono::steady_clock::now() - start;
            EXPECT_EQ(outcome.verdict, Quorin::VerdictClean) << c.name;
            EXPECT_LT(took, std::chrono::milliseconds(1500)) << c.name;
        }
    }
    TestSupport::ByteMutator random(99);
    for (int round = 0; round < 50; ++round) {
        std::string code;
        for (int i = 0; i < 256; ++i) {
            code.push_back(static_cast<char>(random.Next()));
        }
        auto start = std::chrono::steady_clock::now();
        EngineTest::ScanOutcome outcome = ScanBytes(WithStub(program, code));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
        EXPECT_GE(outcome.verdict, 0);
    }
}

TEST_F(Unpacking, StopEndsAnEmulationAtOnce) {
    const std::string program =
        TestSupport::ReadBytes(TestSupport::ModuleDir() + L"emu\\XorPacked.exe");
    std::wstring path = dir_ / L"loop.exe";
    TestSupport::WriteBytes(path, WithStub(program, Bytes({0xEB, 0xFE})));
    std::chrono::steady_clock::time_point sent;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        sent = std::chrono::steady_clock::now();
        EngineTest::Engine().stop(scanner_.number());
    });
    EngineTest::ScanOutcome outcome = scanner_.Scan(path);
    auto ended = std::chrono::steady_clock::now();
    stopper.join();
    EXPECT_LT(ended - sent, std::chrono::milliseconds(50));
    EXPECT_EQ(outcome.verdict, Quorin::VerdictIncomplete);
}

// Damaged copies of every sample: the headers, the stub and the payload bytes.
TEST_F(Unpacking, DamagedPackedProgramsNeverCrashOrHang) {
    TestSupport::ByteMutator mutator(2026);
    std::vector<std::string> seeds;
    for (const Sample& sample : Samples) {
        seeds.push_back(Packed(sample.name));
    }
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 2000; ++i) {
        std::string bytes = seeds[mutator.Below(seeds.size())];
        std::size_t stub, size;
        EmuTest::FindSection(bytes, ".stub", stub, size);
        switch (i % 4) {
        case 0: // the stub's code
            for (int n = 0; n < 4; ++n) {
                bytes[stub + mutator.Below(0x40)] = static_cast<char>(mutator.Next());
            }
            break;
        case 1: // the headers
            for (int n = 0; n < 4; ++n) {
                bytes[mutator.Below(0x400)] = static_cast<char>(mutator.Next());
            }
            break;
        case 2:
            mutator.FlipBits(bytes);
            break;
        default:
            mutator.Garble(bytes, 64);
            break;
        }
        EngineTest::ScanOutcome outcome = scanner_.ScanMemory(bytes);
        ASSERT_GE(outcome.verdict, 0) << "variant " << i;
    }
    std::cout << "2000 damaged packed programs in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - start)
                     .count()
              << " ms\n";
}

} // namespace
