// Type-magic entries of the bases (.ftm): the types they name come from them, entries of
// type 0 stand for the built-in table entirely, entries of type 1 alone add to it, and the
// lines the engine does not read are skipped and counted. Each case was checked against
// clamscan with the same .ftm and signatures.
#include "BaseFiles.h"
#include "EngineHarness.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

using EngineTest::DetectWith;
using EngineTest::Hex;

const std::string Marker("\x01\x02QMARKER\x03\x04", 11);
const std::string Pad(32, '\0');

// Body signatures for ELF (6) and graphics (5) objects, and one for text (7).
std::string TypedSignatures() {
    return "T6:6:*:" + Hex(Marker + "\x06") + "\nT5:5:*:" + Hex(Marker + "\x05") +
           "\nT7:7:*:" + Hex("qmarker") + "\n";
}

std::string Elf() {
    return "\x7F"
           "ELF\x01\x01\x01" +
           Pad + Marker + "\x06" + Pad;
}
std::string Quor(std::size_t at) {
    return std::string(at, '\0') + "QUOR" + Pad + Marker + "\x06" + Pad;
}
std::string Gif() {
    return "GIF89a" + Pad + Marker + "\x05" + Pad;
}
std::string Text() {
    return "hello there plain text qmarker tail text";
}
std::string Repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

TEST(TypeMagic, EntriesOfTypeZeroStandForTheBuiltInTable) {
    const std::vector<std::pair<std::wstring, std::string>> files = {
        {L"t.ndb", TypedSignatures()},
        {L"own.ftm", "0:0:51554f52:Quorin test:CL_TYPE_ANY:CL_TYPE_ELF\n"}};
    EXPECT_EQ(DetectWith(files, Quor(0)), "T6");
    EXPECT_EQ(DetectWith(files, Quor(10)), "");
    // The built-in magic is gone: an ELF file and a picture are of no type now; text is
    // still told by its content.
    EXPECT_EQ(DetectWith(files, Elf()), "");
    EXPECT_EQ(DetectWith(files, Gif()), "");
    EXPECT_EQ(DetectWith(files, Text()), "T7");
}

TEST(TypeMagic, EntriesOfTypeOneAloneAddToTheBuiltInTable) {
    const std::vector<std::pair<std::wstring, std::string>> files = {
        {L"t.ndb", TypedSignatures()},
        {L"own.ftm", "1:*:51554f52:Quorin test:CL_TYPE_ANY:CL_TYPE_ELF\n"}};
    EXPECT_EQ(DetectWith(files, Quor(0)), "T6");
    EXPECT_EQ(DetectWith(files, Quor(10)), "T6");
    EXPECT_EQ(DetectWith(files, Elf()), "T6");
    EXPECT_EQ(DetectWith(files, Gif()), "T5");
    const std::vector<std::pair<std::wstring, std::string>> atStart = {
        {L"t.ndb", TypedSignatures()},
        {L"own.ftm", "1:0:51554f52:Quorin test:CL_TYPE_ANY:CL_TYPE_ELF\n"}};
    EXPECT_EQ(DetectWith(atStart, Quor(0)), "T6");
    EXPECT_EQ(DetectWith(atStart, Quor(10)), "");
}

TEST(TypeMagic, PartitionEntriesTypeNoFile) {
    const std::vector<std::pair<std::wstring, std::string>> files = {
        {L"t.ndb", TypedSignatures()},
        {L"own.ftm", "4:0:51554f52:Q:CL_TYPE_ANY:CL_TYPE_ELF\n"
                     "4:1024:482B0004:HFS+ partition:CL_TYPE_PART_ANY:CL_TYPE_PART_HFSPLUS\n"}};
    EXPECT_EQ(DetectWith(files, Quor(0)), "");
    EXPECT_EQ(DetectWith(files, Elf()), "T6");
    EngineTest::LoadedBases bases(files);
    EXPECT_EQ(bases.base().Query(CoreQuerySkippedLines), 0u);
}

TEST(TypeMagic, MagicLiesWhollyInTheFirstKilobyte) {
    auto files = [](const std::string& ftm) {
        return std::vector<std::pair<std::wstring, std::string>>{{L"t.ndb", TypedSignatures()},
                                                                 {L"own.ftm", ftm + "\n"}};
    };
    const auto anywhere = files("1:*:51554f52:Q:CL_TYPE_ANY:CL_TYPE_ELF");
    EXPECT_EQ(DetectWith(anywhere, Quor(1020)), "T6");
    EXPECT_EQ(DetectWith(anywhere, Quor(1024)), "");
    EXPECT_EQ(DetectWith(files("0:1020:51554f52:Q:CL_TYPE_ANY:CL_TYPE_ELF"), Quor(1020)), "T6");
    EXPECT_EQ(DetectWith(files("0:1021:51554f52:Q:CL_TYPE_ANY:CL_TYPE_ELF"), Quor(1021)), "");
    // An entry from the end loads and never matches.
    EXPECT_EQ(DetectWith(files("1:EOF-4:51554f52:Q:CL_TYPE_ANY:CL_TYPE_ELF"),
                         Marker + "\x06" + Pad + "QUOR"),
              "");
}

// Entries of type 1 retype what no fixed magic typed: text and plain data, by their
// required type; web pages also pictures; of two that match, the type that ranks higher.
// Each row: the .ftm lines, then the targets whose signatures match each object (as
// clamscan finds them with the same lines).
TEST(TypeMagic, PatternsRetypeTextAndPlainData) {
    const std::string body = [] {
        std::string b = "QUOR ";
        for (char t : {'\x02', '\x05', '\x06', '\x0a', '\x0c'}) {
            b += Marker + t;
        }
        return b + " qmarker ";
    }();
    std::string textBody = body;
    textBody.erase(std::remove(textBody.begin(), textBody.end(), '\0'), textBody.end());
    const std::pair<const char*, std::string> objects[] = {
        {"text", "plain text here " + Repeated("lorem ipsum dolor sit amet ", 12) + textBody +
                     " more text\n"},
        {"data",
         std::string("\x00\x01\x02\x03", 4) + std::string("\x00\x01\x02\x03", 4) + body + Pad},
        {"gif", "GIF89a" + body + Pad},
        {"elf", "\x7F"
                "ELF\x01\x01\x01" +
                    body + Pad},
        {"pdf", "%PDF-1.4\n" + body + Pad},
    };
    struct Row {
        std::string ftm;
        const char* found[5]; // text, data, gif, elf, pdf: targets, comma-separated
    };
    const std::string q = "1:*:51554f52:Q:";
    const Row rows[] = {
        {"", {"7", "", "5", "6", "10"}},
        {q + "CL_TYPE_ANY:CL_TYPE_ELF", {"6", "6", "5", "6", "10"}},
        {q + "CL_TYPE_ANY:CL_TYPE_MSEXE", {"", "", "5", "6", "10"}},
        {q + "CL_TYPE_ANY:CL_TYPE_GRAPHICS", {"5", "5", "5", "6", "10"}},
        {q + "CL_TYPE_BINARY_DATA:CL_TYPE_ELF", {"7", "6", "5", "6", "10"}},
        // Text with control bytes is no ASCII text.
        {q + "CL_TYPE_TEXT_ASCII:CL_TYPE_ELF", {"7", "", "5", "6", "10"}},
        {q + "CL_TYPE_GRAPHICS:CL_TYPE_ELF", {"7", "", "5", "6", "10"}},
        {q + "CL_TYPE_PDF:CL_TYPE_ELF", {"7", "", "5", "6", "10"}},
        {q + "CL_TYPE_ANY:CL_TYPE_HTML", {"3", "3", "3,5", "6", "10"}},
        {q + "CL_TYPE_ANY:CL_TYPE_TEXT_ASCII", {"7", "7", "5", "6", "10"}},
        {q + "CL_TYPE_ANY:CL_TYPE_ELF\n" + q + "CL_TYPE_ANY:CL_TYPE_GRAPHICS",
         {"5", "5", "5", "6", "10"}},
        {q + "CL_TYPE_ANY:CL_TYPE_MAIL\n" + q + "CL_TYPE_ANY:CL_TYPE_PDF",
         {"", "", "5", "6", "10"}},
        {q + "CL_TYPE_ANY:CL_TYPE_ZIP\n" + q + "CL_TYPE_ANY:CL_TYPE_MSOLE2",
         {"2", "2", "5", "6", "10"}},
    };
    const int targets[] = {2, 3, 5, 6, 7, 10};
    for (const Row& row : rows) {
        for (int target : targets) {
            const std::string line = target == 3 || target == 7
                                         ? "T:" + std::to_string(target) + ":*:" + Hex("qmarker")
                                         : "T:" + std::to_string(target) +
                                               ":*:" + Hex(Marker + static_cast<char>(target));
            std::vector<std::pair<std::wstring, std::string>> files = {{L"t.ndb", line + "\n"}};
            if (!row.ftm.empty()) {
                files.emplace_back(L"own.ftm", row.ftm + "\n");
            }
            EngineTest::LoadedBases bases(files);
            EngineTest::ScannerInstance scanner;
            for (std::size_t k = 0; k < std::size(objects); ++k) {
                const std::string found = std::string(",") + row.found[k] + ",";
                const bool expected =
                    found.find("," + std::to_string(target) + ",") != std::string::npos;
                EXPECT_EQ(scanner.ScanMemory(objects[k].second).verdict == 1, expected)
                    << row.ftm << " / " << objects[k].first << " / target " << target;
            }
        }
    }
}

TEST(TypeMagic, AnAsciiTextOnlyEntryRetypesPlainText) {
    const std::vector<std::pair<std::wstring, std::string>> files = {
        {L"t.ndb", TypedSignatures()},
        {L"own.ftm", "1:*:51554f52:Q:CL_TYPE_TEXT_ASCII:CL_TYPE_ELF\n"}};
    EXPECT_EQ(DetectWith(files, "plain text here QUOR and QMARKER here\n"), "");
    EXPECT_EQ(DetectWith(files, "plain text here QUAR and QMARKER here\n"), "T7");
}

TEST(TypeMagic, AnEntryForATypeNoSignatureTargetsTakesTheObjectOutOfItsOwn) {
    // An ELF file claimed as an archive is no ELF file; one claimed as text is text, and
    // matched in its normalised form.
    const std::string ndb = TypedSignatures();
    EXPECT_EQ(DetectWith(
                  {{L"t.ndb", ndb}, {L"own.ftm", "0:0:7f454c46:Not ELF:CL_TYPE_ANY:CL_TYPE_ZIP\n"}},
                  Elf()),
              "");
    EXPECT_EQ(
        DetectWith({{L"t.ndb", ndb},
                    {L"own.ftm", "0:0:7f454c46:ELF as text:CL_TYPE_ANY:CL_TYPE_TEXT_ASCII\n"}},
                   Elf()),
        "T7");
}

// With entries of type 0, a program is one only where one of them says CL_TYPE_MSEXE:
// PE signatures do not match a program that no entry names so.
TEST(TypeMagic, FixedEntriesDecideWhichObjectsArePrograms) {
    const std::string program = TestSupport::ReadBytes(TestSupport::ModuleDir() + L"pe_sample.exe");
    ASSERT_GT(program.size(), 64u);
    const std::string pe = "P1:1:*:" + Hex(program.substr(program.size() / 2, 12)) + "\n";
    auto with = [&](const std::string& ftm) {
        return DetectWith({{L"t.ndb", pe}, {L"own.ftm", ftm + "\n"}}, program);
    };
    EXPECT_EQ(DetectWith({{L"t.ndb", pe}}, program), "P1");
    EXPECT_EQ(with("0:0:51554f52:Q:CL_TYPE_ANY:CL_TYPE_ELF"), "");
    EXPECT_EQ(with("0:0:4d5a:MZ:CL_TYPE_ANY:CL_TYPE_MSEXE"), "P1");
    EXPECT_EQ(with("0:0:4d5a:MZ:CL_TYPE_ANY:CL_TYPE_ZIP"), "");
    EXPECT_EQ(with("1:0:4d5a:MZ:CL_TYPE_ANY:CL_TYPE_ELF"), "P1");
}

TEST(TypeMagic, LinesNotReadAreSkippedAndCounted) {
    const char* const lines[] = {
        "0:0:51554f52:Unknown type:CL_TYPE_ANY:CL_TYPE_NOSUCH",
        "0:0:51554f52:Unknown required:CL_TYPE_NOSUCH:CL_TYPE_ELF",
        "2:0:51554f52:Unknown kind:CL_TYPE_ANY:CL_TYPE_ELF",
        "0:*:51554f52:Anywhere is for patterns:CL_TYPE_ANY:CL_TYPE_ELF",
        "0:0:51554f5:Odd hex:CL_TYPE_ANY:CL_TYPE_ELF",
        "0:0:51554f52:Newer:CL_TYPE_ANY:CL_TYPE_ELF:250",
        "0:0:51554f52:Older:CL_TYPE_ANY:CL_TYPE_ELF:1:80",
        "0:0:51554f52:Level not a number:CL_TYPE_ANY:CL_TYPE_ELF:x",
        "0:0:51554f52:Too many:CL_TYPE_ANY:CL_TYPE_ELF:1:2:3",
        "0:0:51554f52:Too few:CL_TYPE_ANY",
        "1:*:5155((4f52:Broken pattern:CL_TYPE_ANY:CL_TYPE_ELF",
    };
    std::string text;
    for (const char* line : lines) {
        text += std::string(line) + "\n";
    }
    // Lines of type 1 only were read: the built-in table stays.
    text += "1:0:51554f52:Quorin test:CL_TYPE_ANY:CL_TYPE_ELF::255\n";
    EngineTest::LoadedBases bases({{L"own.ftm", text}, {L"t.ndb", TypedSignatures()}});
    EXPECT_EQ(bases.base().Query(CoreQuerySkippedLines), std::size(lines));
    EngineTest::ScannerInstance scanner;
    EXPECT_EQ(scanner.ScanMemory(Quor(0)).name, "T6");
    EXPECT_EQ(scanner.ScanMemory(Elf()).name, "T6");
}

// Attackers write bases too: mutated type-magic lines load or are refused, and objects
// are typed by whatever loaded without a fault.
TEST(TypeMagic, MutatedLinesNeverFault) {
    std::mt19937 random(7);
    const std::string seeds[] = {"0:0:51554f52:Q:CL_TYPE_ANY:CL_TYPE_ELF",
                                 "1:*:3c68746d6c:H:CL_TYPE_ANY:CL_TYPE_HTML",
                                 "1:EOF-4:51554f52:Q:CL_TYPE_ANY:CL_TYPE_PDF:1:255",
                                 "0:4294967295:ff:Q:CL_TYPE_ANY:CL_TYPE_GRAPHICS"};
    const std::string alphabet = "0123456789abcdef:*?{}()|-,EOF";
    std::string text;
    for (int i = 0; i < 300; ++i) {
        std::string line = seeds[static_cast<std::size_t>(i) % std::size(seeds)];
        for (int edits = 1 + static_cast<int>(random() % 3); edits > 0 && !line.empty(); --edits) {
            const std::size_t at = random() % line.size();
            line[at] = alphabet[random() % alphabet.size()];
        }
        text += line + "\n";
    }
    EngineTest::LoadedBases bases({{L"m.ftm", text}, {L"t.ndb", TypedSignatures()}});
    EngineTest::ScannerInstance scanner;
    for (const std::string& content : {Quor(0), Elf(), Gif(), Text(), std::string("QU")}) {
        EXPECT_LE(scanner.ScanMemory(content).verdict, 1u);
    }
}

} // namespace
