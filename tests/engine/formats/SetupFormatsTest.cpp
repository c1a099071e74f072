// The formats read by decoders of our own that no tool here writes, through the real
// exports: ZIP members imploded (method 6) in each of its four variants, KWAJ files of
// MSZIP blocks, and InstallShield cabinets (alone, in a setup program, carrying an MSI
// package). For each: the sample gives up its threat and names the inner object,
// nested in a ZIP and holding one, behind a program, a near miss, and damaged copies
// that are never clean. The threat is the line "TAVRIX-SETUP-THREAT", which never shows
// in the container's own bytes. (Deflate64 members, which 7z writes, are among the
// library format samples.)
#include "CompoundWriter.h"
#include "EngineHarness.h"
#include "ImplodeWriter.h"
#include "SetupWriters.h"
#include "ZipWriter.h"

#include <gtest/gtest.h>

namespace {

using EngineTest::Hex;
using EngineTest::KwajOptions;
using EngineTest::Notification;
using EngineTest::ScanOutcome;
using EngineTest::ZipWriter;

std::string Lines(const std::string& text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += text + " line " + std::to_string(i) + "\n";
    }
    return out;
}

const std::string Threat = Lines("TAVRIX-SETUP-THREAT", 40);
const std::string NearThreat = Lines("TAVRIX-SETUP-THREAD", 40);
// Text whose repeats lie from a few bytes to 8 KB and more back.
const std::string Clean = Lines("an installer's clean text, its words repeated", 400);

struct FormatCase {
    const char* recipe;
    std::string bytes;
    std::int32_t verdict;
    std::wstring object; // the innermost object holding the threat, below the file
};

// A ZIP of a clean member and the threat, both imploded with `flags`.
std::string ImplodedZip(std::uint16_t flags, const std::string& threat = Threat) {
    return ZipWriter()
        .AddPacked("readme.txt", Clean, 6, flags, EngineTest::Implode(Clean, flags))
        .AddPacked("docs/threat.txt", threat, 6, flags, EngineTest::Implode(threat, flags))
        .Finish();
}

std::vector<FormatCase> ImplodeCases() {
    using EngineTest::ImplodeLargeWindow;
    using EngineTest::ImplodeLiteralTree;
    const std::uint16_t both = ImplodeLargeWindow | ImplodeLiteralTree;
    const std::string program = TestSupport::ReadBytes(TestSupport::ModuleDir() + L"pe_sample.exe");
    const std::string packedClean = EngineTest::Implode(Clean, both);
    // The clean member damaged, the threat after it intact.
    auto damaged = [&](const std::string& packed, const std::string& stated) {
        return ZipWriter()
            .AddPacked("readme.txt", stated, 6, both, packed)
            .Add("other.txt", Threat.substr(0, 10))
            .Finish();
    };
    std::string badTree = packedClean;
    badTree[0] = static_cast<char>(0x7f); // a literal tree of 128 runs: more than 256 symbols
    return {
        {"4 KB dictionary, two trees", ImplodedZip(0), 2, L"docs/threat.txt"},
        {"8 KB dictionary, two trees", ImplodedZip(ImplodeLargeWindow), 2, L"docs/threat.txt"},
        {"4 KB dictionary, literal tree", ImplodedZip(ImplodeLiteralTree), 2, L"docs/threat.txt"},
        {"8 KB dictionary, literal tree", ImplodedZip(both), 2, L"docs/threat.txt"},
        {"nested in a ZIP", ZipWriter().Add("setup/inner.zip", ImplodedZip(both)).Finish(), 2,
         L"setup/inner.zip/docs/threat.txt"},
        {"holding a ZIP",
         ZipWriter()
             .AddPacked("inner.zip", ZipWriter().Add("x.txt", Threat).Finish(), 6, both,
                        EngineTest::Implode(ZipWriter().Add("x.txt", Threat).Finish(), both))
             .Finish(),
         2, L"inner.zip/x.txt"},
        {"behind a program", program + ImplodedZip(ImplodeLargeWindow), 2, L"docs/threat.txt"},
        {"near miss: one letter changed", ImplodedZip(both, NearThreat), 0, L""},
        {"damaged: the data cut short",
         damaged(packedClean.substr(0, packedClean.size() / 2), Clean), 3, L""},
        {"damaged: a tree of too many symbols", damaged(badTree, Clean), 3, L""},
        {"damaged: a stated size past the data", damaged(packedClean, Clean + Clean), 3, L""},
    };
}

std::vector<FormatCase> KwajCases() {
    const std::string program = TestSupport::ReadBytes(TestSupport::ModuleDir() + L"pe_sample.exe");
    // 100 KB and more: the threat's block reaches back into the ones before it.
    const std::string data = Clean + Clean + Clean + Clean + Threat;
    const std::string named = EngineTest::KwajMszip(data, {true, "SETUP", "EXE"});
    KwajOptions sized{false, "SETUP", "", 16384, true};
    std::string noMark = named;
    noMark[noMark.find("CK", 20 + 40)] = 'X'; // the second block's mark
    return {
        {"named, length stated", named, 2, L"SETUP.EXE"},
        {"sized blocks of 16 KB, no length", EngineTest::KwajMszip(data, sized), 2, L"SETUP"},
        {"a name of 8 and an extension of 3 characters",
         EngineTest::KwajMszip(Threat, {true, "INSTALLR", "DLL"}), 2, L"INSTALLR.DLL"},
        {"nested in a ZIP", ZipWriter().Add("disk1/setup.ex_", named).Finish(), 2,
         L"disk1/setup.ex_/SETUP.EXE"},
        {"holding a ZIP",
         EngineTest::KwajMszip(ZipWriter().Add("x.txt", Threat).Finish(), {true, "DATA", "ZIP"}), 2,
         L"DATA.ZIP/x.txt"},
        {"behind a program", program + named, 2, L"SETUP.EXE"},
        {"near miss: one letter changed",
         EngineTest::KwajMszip(Clean + NearThreat, {true, "SETUP", "EXE"}), 0, L""},
        {"near miss: the signature's first half", "KWAJ\x88\xf0 and then plain text" + Clean, 0,
         L""},
        {"damaged: cut short of the stated length", named.substr(0, named.size() * 3 / 4), 3, L""},
        {"damaged: a block without its mark", noMark, 3, L""},
        {"damaged: a name that runs past the header",
         EngineTest::KwajMszip(Clean, {true, "NAMEWITHOUTEND", ""}), 3, L""},
    };
}

std::vector<FormatCase> InstallShieldCases() {
    using EngineTest::CabinetFile;
    using EngineTest::CabinetOptions;
    using EngineTest::InstallShieldCabinet;
    const std::string program = TestSupport::ReadBytes(TestSupport::ModuleDir() + L"pe_sample.exe");
    const std::string msi = EngineTest::CompoundWriter()
                                .Add("SummaryInformation", "summary")
                                .Add("Binary.payload", EngineTest::Gzip(Threat, "payload.dll"))
                                .Finish();
    auto files = [&](const std::string& threat) {
        return std::vector<CabinetFile>{
            {"Program Files\\Tavrix", "readme.txt", Clean + Clean + Clean},
            {"", "setup.ini", "[Startup]\r\nProduct=Sample\r\n", false},
            {"Program Files\\Tavrix\\bin", "tool.exe", Clean + threat},
        };
    };
    const std::string cabinet = InstallShieldCabinet(files(Threat));
    CabinetOptions older;
    older.version5 = true;
    CabinetOptions open;
    open.openStream = true;
    open.chunk = 4096;
    std::vector<CabinetFile> stored = files(Threat);
    stored[2].data = ZipWriter().Add("x.txt", Threat).Finish();
    stored[2].compressed = false;
    std::vector<CabinetFile> obfuscated = files(Threat);
    obfuscated[2].moreFlags = 2;
    // A volume's files are all compressed: its chunks run on from one to the next.
    std::vector<CabinetFile> compressed = files(Threat);
    compressed[1].compressed = true;
    const auto [header, volume] = EngineTest::InstallShieldPair(compressed);
    std::string farDescriptor = cabinet;
    farDescriptor[12] = '\x7f'; // the descriptor's offset past the file
    return {
        {"version 6 layout, folders and names", cabinet, 2, L"Program Files/Tavrix/bin/tool.exe"},
        {"version 5 layout", InstallShieldCabinet(files(Threat), older), 2,
         L"Program Files/Tavrix/bin/tool.exe"},
        {"one deflate stream a file, flushed at each chunk",
         InstallShieldCabinet(files(Threat), open), 2, L"Program Files/Tavrix/bin/tool.exe"},
        {"a file stored", InstallShieldCabinet(stored), 2,
         L"Program Files/Tavrix/bin/tool.exe/x.txt"},
        {"carrying an MSI package", InstallShieldCabinet({{"", "product.msi", msi}}), 2,
         L"product.msi/Binary.payload/payload.dll"},
        {"a setup program carrying the cabinet", program + cabinet, 2,
         L"Program Files/Tavrix/bin/tool.exe"},
        {"a setup program carrying an MSI package", program + msi, 2,
         L"Binary.payload/payload.dll"},
        {"nested in a ZIP", ZipWriter().Add("disk1/data1.cab", cabinet).Finish(), 2,
         L"disk1/data1.cab/Program Files/Tavrix/bin/tool.exe"},
        {"holding a ZIP",
         InstallShieldCabinet({{"", "data.zip", ZipWriter().Add("x.txt", Threat).Finish()}}), 2,
         L"data.zip/x.txt"},
        {"a volume without its list (data1.cab): its files' data as one", volume, 2, L"data"},
        {"the list without the data (data1.hdr)", header, 0, L""},
        {"near miss: one letter changed", InstallShieldCabinet(files(NearThreat)), 0, L""},
        {"near miss: the signature alone", "ISc(" + Clean, 0, L""},
        {"damaged: cut in half", cabinet.substr(0, cabinet.size() / 2), 3, L""},
        {"damaged: an obfuscated file", InstallShieldCabinet(obfuscated), 3, L""},
        {"damaged: the descriptor past the end", farDescriptor, 3, L""},
    };
}

class SetupFormats : public testing::Test {
protected:
    static void SetUpTestSuite() {
        bases_ = std::make_unique<EngineTest::LoadedBases>(
            std::vector<std::pair<std::wstring, std::string>>{
                {L"setup.ndb", "Setup.Threat:0:*:" + Hex("TAVRIX-SETUP-THREAT") + "\n"}});
    }
    static void TearDownTestSuite() { bases_.reset(); }

    void Check(const std::vector<FormatCase>& cases, const std::wstring& file) {
        for (const FormatCase& c : cases) {
            SCOPED_TRACE(c.recipe);
            ASSERT_EQ(c.bytes.find("TAVRIX-SETUP-THREAT"), std::string::npos);
            const std::wstring path = dir_ / file;
            TestSupport::WriteBytes(path, c.bytes);
            scanner_.ClearNotifications();
            ScanOutcome outcome = scanner_.Scan(path);
            EXPECT_EQ(outcome.verdict, c.verdict);
            std::wstring held;
            for (const Notification& n : scanner_.Notifications()) {
                if (n.verdict == 1) {
                    held = n.object;
                }
            }
            if (c.object.empty()) {
                EXPECT_EQ(held, L"");
            } else {
                EXPECT_EQ(outcome.name, "Setup.Threat");
                EXPECT_EQ(held, path + L"/" + c.object);
            }
        }
    }

    static inline std::unique_ptr<EngineTest::LoadedBases> bases_;
    EngineTest::ScannerInstance scanner_;
    TestSupport::TempDir dir_{L"E:\\", L"setup"};
};

TEST_F(SetupFormats, ImplodedZipMembers) {
    Check(ImplodeCases(), L"old.zip");
}

TEST_F(SetupFormats, InstallShieldCabinets) {
    Check(InstallShieldCases(), L"data1.cab");
}

TEST_F(SetupFormats, KwajFilesOfMszipBlocks) {
    Check(KwajCases(), L"setup.ex_");
}

} // namespace
