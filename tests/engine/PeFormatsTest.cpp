// PE-relative body signatures (.ndb target 1) and PE section hashes (.mdb, .msb), on a
// program built by the cross compiler and on PE32 and PE32+ images made here: each
// detected, each near miss (one byte, one section or one size off) not, and nothing of
// it on an object that is no PE file.
#include "BaseFiles.h"
#include "EngineHarness.h"

#include <gtest/gtest.h>

namespace {

using EngineTest::BuildPe;
using EngineTest::DetectWith;
using EngineTest::DigestHex;
using EngineTest::DigestKind;
using EngineTest::Hex;
using EngineTest::PeLayout;

std::string Sample() {
    return TestSupport::ReadBytes(TestSupport::ModuleDir() + L"pe_sample.exe");
}

std::string Marker() {
    std::string marker = "TAVRIX-SECTION-SAMPLE";
    marker.resize(512, '\0');
    return marker;
}

TEST(PeFormats, CompiledProgramIsFoundByItsEntryPointAndItsSection) {
    const std::string program = Sample();
    ASSERT_GT(program.size(), 0x800u);
    struct Case {
        const char* line;
        const char* expected;
    };
    const Case cases[] = {
        {"Pe.Entry:1:EP+0:b854565258", "Pe.Entry"},
        {"Pe.EntryShifted:1:EP+1:b854565258", ""},
        {"Pe.EntryShift:1:EP+0,4:5652583?c0", "Pe.EntryShift"},
        {"Pe.Section:1:S2+0:5441565249582d53454354494f4e", "Pe.Section"},
        {"Pe.OtherSection:1:S1+0:5441565249582d53454354494f4e", ""},
        {"Pe.MissingSection:1:S9+0:5441565249582d53454354494f4e", ""},
        {"Pe.WholeSection:1:SE2:53454354494f4e2d53414d504c45", "Pe.WholeSection"},
        {"Pe.WholeOther:1:SE0:53454354494f4e2d53414d504c45", ""},
        {"Pe.Anywhere:1:*:53454354494f4e2d53414d504c45", "Pe.Anywhere"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DetectWith({{L"pe.ndb", std::string(c.line) + "\n"}}, program), c.expected)
            << c.line;
    }
    // The same bytes outside a PE file: target 1 does not apply, target 0 does.
    const std::string loose = "xx" + program.substr(0x800, 64);
    EXPECT_EQ(DetectWith({{L"pe.ndb", "Pe.Anywhere:1:*:53454354494f4e2d53414d504c45\n"}}, loose),
              "");
    EXPECT_EQ(DetectWith({{L"pe.ndb", "Any.Anywhere:0:*:53454354494f4e2d53414d504c45\n"}}, loose),
              "Any.Anywhere");
}

TEST(PeFormats, SectionHashesOfEachLengthAndAnySize) {
    const std::string program = Sample();
    const std::string md5 = DigestHex(DigestKind::Md5, Marker());
    const std::string sha1 = DigestHex(DigestKind::Sha1, Marker());
    const std::string sha256 = DigestHex(DigestKind::Sha256, Marker());
    struct Case {
        const wchar_t* file;
        std::string line;
        const char* expected;
    };
    const Case cases[] = {
        {L"s.mdb", "512:" + md5 + ":Sec.Md5", "Sec.Md5"},
        {L"s.mdb", "511:" + md5 + ":Sec.Md5WrongSize", ""},
        {L"s.mdb", "512:" + DigestHex(DigestKind::Md5, Marker() + "x") + ":Sec.Md5Other", ""},
        {L"s.mdb", "*:" + md5 + ":Sec.Md5Any:73", "Sec.Md5Any"},
        {L"s.msb", "512:" + sha1 + ":Sec.Sha1", "Sec.Sha1"},
        {L"s.msb", "512:" + sha256 + ":Sec.Sha256", "Sec.Sha256"},
        {L"s.msb", "*:" + sha256 + ":Sec.Sha256Any", "Sec.Sha256Any"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DetectWith({{c.file, c.line + "\n"}}, program), c.expected) << c.line;
    }
    // The section's bytes as a file of their own are no PE section.
    EXPECT_EQ(DetectWith({{L"s.mdb", "512:" + md5 + ":Sec.Md5\n"}}, Marker()), "");
}

// Offsets relative to the entry point and to sections, on made images of both kinds.
TEST(PeFormats, OffsetsRelativeToEntryPointAndSectionsInPe32AndPe32Plus) {
    PeLayout layout;
    layout.sections = {std::string(8, '\x11') + "FIRST-SECTION-DATA" + std::string(40, '\x22'),
                       std::string(16, '\x33') + "ENTRY-CODE" + std::string(30, '\x44') +
                           "INSIDE-SECOND",
                       "LAST-SECTION-DATA" + std::string(3, '\x55')};
    layout.entryRva = 0x2000 + 16; // "ENTRY-CODE" in the second section
    const std::string before = Hex(std::string(4, '\x33'));
    struct Case {
        std::string line;
        const char* expected;
    };
    const Case cases[] = {
        {"O.Ep:1:EP+0:" + Hex("ENTRY-CODE"), "O.Ep"},
        {"O.EpOff:1:EP+1:" + Hex("ENTRY-CODE"), ""},
        {"O.EpMinus:1:EP-4:" + before + Hex("ENTRY"), "O.EpMinus"},
        {"O.EpMinusOff:1:EP-3:" + before + Hex("ENTRY"), ""},
        {"O.EpRange:1:EP+0,40:" + Hex("INSIDE-SECOND"), "O.EpRange"},
        {"O.EpShort:1:EP+0,39:" + Hex("INSIDE-SECOND"), ""},
        {"O.S0:1:S0+8:" + Hex("FIRST-SECTION"), "O.S0"},
        {"O.S0Off:1:S0+9:" + Hex("FIRST-SECTION"), ""},
        {"O.S1:1:S1+16:" + Hex("ENTRY-CODE"), "O.S1"},
        {"O.Last:1:SL+5:" + Hex("SECTION-DATA"), "O.Last"},
        {"O.LastOff:1:SL+4:" + Hex("SECTION-DATA"), ""},
        {"O.Whole:1:SE1:" + Hex("INSIDE-SECOND"), "O.Whole"},
        {"O.WholeOther:1:SE2:" + Hex("INSIDE-SECOND"), ""},
        {"O.Absolute:1:" + std::to_string(0x200 + 8) + ":" + Hex("FIRST-SECTION"), "O.Absolute"},
        {"O.FromEnd:1:EOF-" + std::to_string(0x200 - 5) + ":" + Hex("SECTION-DATA"), "O.FromEnd"},
        {"O.FromEndOff:1:EOF-" + std::to_string(0x200 - 6) + ":" + Hex("SECTION-DATA"), ""},
        // Without an anchor of two fixed bytes the PE offset is tried as a position.
        {"O.EpNoAnchor:1:EP+0:45??54", "O.EpNoAnchor"},
        {"O.EpNoAnchorOff:1:EP+1:45??54", ""},
    };
    for (bool plus : {false, true}) {
        layout.pe32Plus = plus;
        const std::string image = BuildPe(layout);
        for (const Case& c : cases) {
            EXPECT_EQ(DetectWith({{L"o.ndb", c.line + "\n"}}, image), c.expected)
                << c.line << (plus ? " (PE32+)" : " (PE32)");
        }
    }
}

// A section's file data ends at its last byte: the byte after it belongs neither to the
// section's address range (the entry point) nor to a signature anywhere in the section.
TEST(PeFormats, TheByteAfterASectionsDataIsOutsideIt) {
    PeLayout layout;
    std::string first(512, '\x11');
    first.back() = 'L';
    layout.sections = {first, "NEXT-SECTION-DATA"};
    struct Case {
        std::uint32_t entryRva;
        std::string line;
        const char* expected;
    };
    const Case cases[] = {
        {0x1000 + 511, "X.EpLast:1:EP+0:" + Hex("LNEXT"), "X.EpLast"},
        {0x1000 + 512, "X.EpPast:1:EP+0:" + Hex("NEXT-SECTION"), ""},
        {0x1000 + 512, "X.EpPastBack:1:EP-1:" + Hex("LNEXT"), ""},
        {0x1000, "X.WholeLast:1:SE0:" + Hex("LNEXT"), "X.WholeLast"},
        {0x1000, "X.WholePast:1:SE0:" + Hex("NEXT-SECTION"), ""},
        {0x1000, "X.WholeNext:1:SE1:" + Hex("NEXT-SECTION"), "X.WholeNext"},
        {0x1000, "X.WholeNone:1:SE2:" + Hex("NEXT-SECTION"), ""},
        {0x1000, "X.SectionNone:1:S2+0:" + Hex("NEXT-SECTION"), ""},
    };
    for (bool plus : {false, true}) {
        layout.pe32Plus = plus;
        for (const Case& c : cases) {
            layout.entryRva = c.entryRva;
            EXPECT_EQ(DetectWith({{L"x.ndb", c.line + "\n"}}, BuildPe(layout)), c.expected)
                << c.line << (plus ? " (PE32+)" : " (PE32)");
        }
    }
}

TEST(PeFormats, EntryPointOutsideEverySectionOnlyMissesEntryPointSignatures) {
    PeLayout layout;
    layout.sections = {"SECTION-ZERO-BYTES"};
    layout.entryRva = 0x9000;
    const std::string image = BuildPe(layout);
    EXPECT_EQ(DetectWith({{L"o.ndb", "E.Ep:1:EP-4096:4d5a\n"}}, image), "");
    EXPECT_EQ(DetectWith({{L"o.ndb", "E.S0:1:S0+0:" + Hex("SECTION-ZERO") + "\n"}}, image), "E.S0");
}

TEST(PeFormats, PeOffsetsNeedTargetOneAndUnreadTargetsAreSkipped) {
    EngineTest::LoadedBases bases({{L"t.ndb", "T.EpAny:0:EP+0:4142434445\n"
                                              "T.SectionAny:0:S0+0:4142434445\n"
                                              "T.Unknown:8:*:4142434445\n"
                                              "T.BadSection:1:SX+0:4142434445\n"
                                              "T.BadWhole:1:SE1,4:4142434445\n"
                                              "T.Pe:1:*:4142434445\n"}});
    EXPECT_EQ(bases.base().records(), 1u);
    EXPECT_EQ(bases.base().Query(CoreQuerySkippedLines), 5u);
}

} // namespace

namespace {

// Files beyond 8 MB are read in windows rather than whole: the PE headers, section hashes,
// logical signatures and the allow-list still apply to them.
TEST(PeFormats, LargeFilesReadInWindowsKeepEveryFormat) {
    PeLayout layout;
    std::string code(9u << 20, '\x5a');
    code.replace(0, 11, "LARGE-ENTRY");
    code.replace(code.size() - 200, 10, "LARGE-TAIL");
    layout.sections = {code, "LARGE-SMALL-SECTION"};
    layout.entryRva = 0x1000;
    const std::string pe = BuildPe(layout);
    const std::string plain = "not a PE file " + code;
    std::string small(512, '\0');
    std::copy_n(layout.sections[1].begin(), layout.sections[1].size(), small.begin());
    TestSupport::TempDir dir(L"E:\\", L"large");
    TestSupport::WriteBytes(dir / L"pe.exe", pe);
    TestSupport::WriteBytes(dir / L"plain.bin", plain);
    const std::string logical =
        "W.Logical;Target:1;0&1;" + Hex("LARGE-ENTRY") + ";" + Hex("LARGE-TAIL") + "\n";
    struct Case {
        std::vector<std::pair<std::wstring, std::string>> files;
        const wchar_t* scanned;
        const char* expected;
    };
    const Case cases[] = {
        {{{L"w.ndb", "W.Ep:1:EP+0:" + Hex("LARGE-ENTRY") + "\n"}}, L"pe.exe", "W.Ep"},
        {{{L"w.ndb", "W.Ep:1:EP+1:" + Hex("LARGE-ENTRY") + "\n"}}, L"pe.exe", ""},
        {{{L"w.ndb", "W.Ep:1:*:" + Hex("LARGE-ENTRY") + "\n"}}, L"plain.bin", ""},
        {{{L"w.mdb", "512:" + DigestHex(DigestKind::Md5, small) + ":W.Section\n"}},
         L"pe.exe",
         "W.Section"},
        {{{L"w.ldb", logical}}, L"pe.exe", "W.Logical"},
        {{{L"w.ldb", logical}}, L"plain.bin", ""},
        {{{L"w.ndb", "W.Body:0:*:" + Hex("LARGE-TAIL") + "\n"},
          {L"w.fp", DigestHex(DigestKind::Md5, pe) + ":*:W.Clean\n"}},
         L"pe.exe",
         ""},
        {{{L"w.ndb", "W.Body:0:*:" + Hex("LARGE-TAIL") + "\n"},
          {L"w.sfp", DigestHex(DigestKind::Sha1, pe) + ":*:W.Clean\n"}},
         L"pe.exe",
         ""},
        {{{L"w.ndb", "W.Body:0:*:" + Hex("LARGE-TAIL") + "\n"},
          {L"w.sfp",
           DigestHex(DigestKind::Sha256, pe) + ":" + std::to_string(pe.size()) + ":W.Clean\n"}},
         L"pe.exe",
         ""},
        {{{L"w.ndb", "W.Body:0:*:" + Hex("LARGE-TAIL") + "\n"}}, L"pe.exe", "W.Body"},
    };
    for (const Case& c : cases) {
        EngineTest::LoadedBases bases(c.files);
        EngineTest::ScannerInstance scanner;
        EngineTest::ScanOutcome outcome = scanner.Scan(dir / c.scanned);
        EXPECT_EQ(outcome.verdict == 1 ? outcome.name : "", c.expected)
            << c.files.front().second << " on " << static_cast<int>(c.scanned[0]);
        EXPECT_TRUE(outcome.verdict == 0 || outcome.verdict == 1) << outcome.verdict;
    }
}

} // namespace
