// Byte-compare sub-signatures of logical signatures: each encoding and byte order,
// exact or not, each comparison and two of them, offsets before and after the
// sub-signature read after, reads at the object's first byte and past its end, and the
// lines that are refused. Every row of the table was checked against clamscan (the same
// rows are the table of bench/engine/make-bytecompare-differential.py).
#include "BaseFiles.h"
#include "EngineHarness.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string_view>

namespace {

using EngineTest::Hex;

struct CompareCase {
    const char* sub;    // the byte comparison, after sub-signature 0 (the marker)
    std::string before; // bytes before the marker
    std::string match;  // from the marker on: "MARK" stands for the row's own marker
    std::string miss;
    bool matches; // what the reference scanner finds in each
    bool missMatches;
};

// Every object starts with control bytes, as in the differential: a read at byte 0
// is never a match.
const std::string Header("\x00\x01\x02\x03\xfe\xfd"
                         "DIFF\x00",
                         11);

const CompareCase Cases[] = {
    {"0(>>4#hb4#=0x1234)", "", "MARK1234Z", "MARK1235Z", true, false},
    {"0(>>4#hb4#=4660)", "", "MARK1234Z", "MARK1334Z", true, false},
    {"0(>>0x4#hb4#=4660)", "", "MARK1234Z", "MARK0234Z", true, false},
    {"0(>>4#hb3#=0x123)", "", "MARK1234Z", "MARK1224Z", true, false},
    {"0(>>4#hb5#=0x1234)", "", "MARK1234Z", "MARK12345", true, false},
    {"0(>>4#hbe5#=0x12345)", "", "MARK12345", "MARK1234Z", true, false},
    {"0(>>4#hbe4#=0x1234)", "", "MARK1234Z", "MARK 234Z", true, false},
    {"0(>>4#hl4#=0x3412)", "", "MARK1234Z", "MARK3412Z", true, false},
    {"0(>>4#hl3#=0x2301)", "", "MARK1234Z", "MARK1334Z", true, false},
    {"0(>>4#hl5#=0x2301)", "", "MARK1234Z", "MARK1244Z", true, false},
    {"0(>>4#hl5#=0x452301)", "", "MARK12345", "MARK1234Z", true, false},
    {"0(>>4#hl4#=0x12)", "", "MARK0x12", "MARK0x13", true, false},
    {"0(>>4#hl14#=0xdebc9a78563412)", "", "MARK123456789abcdeZZ", "MARK123456789abcdfZZ", true,
     false},
    {"0(>>4#hl15#>0)", "", "MARK023456789abcdefZ", "MARK123456789abcdefZ", false, false},
    {"0(>>4#hb16#=0x123456789abcdef0)", "", "MARK123456789abcdef0", "MARK123456789abcdef1", true,
     false},
    {"0(>>4#hb16#>0)", "", "MARK723456789abcdef0", "MARKf23456789abcdef0", true, false},
    {"0(>>4#hb17#>0)", "", "MARK01234567890abcdef", "MARK11234567890abcdef", true, false},
    {"0(>>4#hb4#=0xabcd)", "", "MARKABCDZ", "MARKABCEZ", true, false},
    {"0(>>4#hb4#=0x12)", "", "MARK0x12Z", "MARK0y12Z", true, false},
    {"0(>>4#hb4#=0)", "", "MARK0xZZZ", "MARK1xZZZ", true, false},
    {"0(>>4#hb2#=0)", "", "MARKZZZZ", "MARK1ZZZ", true, false},
    {"0(>>4#hb4#=0x12)", "", "MARK 12ZZ", "MARK 13ZZ", true, false},
    {"0(>>4#hb4#=0x12)", "", "MARK+12ZZ", "MARK-12ZZ", true, false},
    {"0(>>4#h4#=0x1234)", "", "MARK1234Z", "MARK1234Z", false, false},
    {"0(>>4#db4#=1234)", "", "MARK1234Z", "MARK1235Z", true, false},
    {"0(>>4#d4#=1234)", "", "MARK1234Z", "MARK1204Z", true, false},
    {"0(>>4#db5#=1234)", "", "MARK1234Z", "MARK12345", true, false},
    {"0(>>4#dbe5#=12345)", "", "MARK12345", "MARK1234Z", true, false},
    {"0(>>4#db4#=123)", "", "MARK 123Z", "MARK 124Z", true, false},
    {"0(>>4#dbe4#=123)", "", "MARK+123Z", "MARK 123Z", true, false},
    {"0(>>4#db3#=12)", "", "MARK+12Z", "MARK+13Z", true, false},
    {"0(>>4#db4#=-12)", "", "MARK-12Z", "MARK-13Z", true, false},
    {"0(>>4#db4#<0)", "", "MARK-12Z", "MARK+12Z", true, false},
    {"0(>>4#db4#=12)", "", "MARK12 4", "MARK13 4", true, false},
    {"0(>>4#db2#=0)", "", "MARKZZZZ", "MARK1ZZZ", true, false},
    {"0(>>4#db4#=1)", "", "MARK1+23", "MARK2+23", true, false},
    {"0(>>4#dbe4#=1)", "", "MARK0001", "MARK1+23", true, false},
    {"0(>>4#db010#=12345678)", "", "MARK12345678Z", "MARK1234Z", true, false},
    {"0(>>4#ab4#=1234)", "", "MARK1234Z", "MARK1244Z", true, false},
    {"0(>>4#ab4#=0x12)", "", "MARK0x12Z", "MARK0x13Z", true, false},
    {"0(>>4#ab4#=12)", "", "MARK12abZ", "MARK13abZ", true, false},
    {"0(>>4#ab4#=0)", "", "MARKab12Z", "MARK  12Z", true, false},
    {"0(>>4#ab4#<100000)", "", "MARKZZZZZZ", "MARK  ZZZZ", true, false},
    {"0(>>4#ab2#=12)", "", "MARK12ZZ", "MARK12ZZ", false, false},
    {"0(>>4#ab5#=0x12)", "", "MARK 0x12Z", "MARK 0x13Z", true, false},
    {"0(>>4#ab4#=-12)", "", "MARK-12Z", "MARK-13Z", true, false},
    {"0(>>4#abe4#=1234)", "", "MARK1234Z", "MARK123ZZ", true, false},
    {"0(>>4#al6#=0x3412)", "", "MARK0x1234Z", "MARK0x1235Z", true, false},
    {"0(>>4#al4#=1234)", "", "MARK1234Z", "MARK1234Z", false, false},
    {"0(>>4#ib2#=0x3132)", "", "MARK12Z", "MARK13Z", true, false},
    {"0(>>4#il2#=0x3231)", "", "MARK12Z", "MARK13Z", true, false},
    {"0(>>4#ib4#=0x31323334)", "", "MARK1234Z", "MARK1235Z", true, false},
    {"0(>>4#il4#=0x34333231)", "", "MARK1234Z", "MARK1235Z", true, false},
    {"0(>>4#ib8#=0x313233345a5a5a5a)", "", "MARK1234ZZZZ", "MARK1234ZZZY", true, false},
    {"0(>>4#il8#=0x5a5a5a5a34333231)", "", "MARK1234ZZZZ", "MARK1234ZZZY", true, false},
    {"0(>>4#ib8#<0)", "", "MARK" + std::string(8, '\xff'), "MARK\x7f\xff\xff\xff\xff\xff\xff\xff",
     true, false},
    {"0(>>4#ib8#=-1)", "", "MARK" + std::string(8, '\xff'), "MARK\xff\xff\xff\xff\xff\xff\xff\xfe",
     true, false},
    {"0(>>4#il4#=0xffffffff)", "", "MARK\xff\xff\xff\xffZ", "MARK\xff\xff\xff\xfeZ", true, false},
    {"0(>>4#ib1#=128)", "", "MARK\x80Z", "MARK\x81Z", true, false},
    {"0(>>4#i4#=0x31323334)", "", "MARK1234Z", "MARK1234Z", false, false},
    {"0(>>4#hb4#>0x1233)", "", "MARK1234Z", "MARK1233Z", true, false},
    {"0(>>4#hb4#<0x1235)", "", "MARK1234Z", "MARK1235Z", true, false},
    {"0(>>4#hb4#>0x1000,<0x2000)", "", "MARK1234Z", "MARK2234Z", true, false},
    {"0(>>4#hb4#=0x1234,>0x1000)", "", "MARK1234Z", "MARK1235Z", true, false},
    {"0(>>4#hb4#<0x1000,=0x1234)", "", "MARK1234Z", "MARK0234Z", false, false},
    {"0(>>4#ib1#>0x30,<0x32)", "", "MARK1Z", "MARK2Z", true, false},
    {"0(>>4#db4#=01234)", "", "MARK0668Z", "MARK1234Z", true, false},
    {"0(>>4#hb4#= 0x1234)", "", "MARK1234Z", "MARK1334Z", true, false},
    {"0(>>4#hb4#=)", "", "MARK0000Z", "MARK0001Z", true, false},
    {"0(<<4#db4#=5678)", "xx5678", "MARK", "MARK", true, true},
    {"0(<<2#db2#=78)", "5678", "MARK", "MARK", true, true},
    {"0(<<4#hb4#=0x5678)", "x5678", "MARK", "MARK", true, true},
    {"0(<<1#ib1#=0x78)", "xx", "MARK", "MARK", true, true},
    {"0(<<0#db4#=0)", "", "MARKxx", "MARK12", true, true},
    {"0(>>0#ib2#=0x4d41)", "", "MARK", "MARK", true, true},
    {"0(<<11#ib1#=0)", "", "MARK", "MARK", false, false},
    {"0(<<10#ib1#=1)", "", "MARK", "MARK", true, true},
    {"0(>>8#ib4#=0x5a5a5a5a)", "", "MARK1234ZZZZ", "MARK1234ZZZ", true, false},
    {"0(>>4#hb4#=0x12)", "", "MARK12", "MARK12", false, false},
    {"0(>>4#hb2#=0x12)", "", "MARK12", "MARK1", true, false},
    {"0(>>99999999999#hb4#=0x1234)", "", "MARK1234Z", "MARK1234Z", false, false},
    {"0(<<99999999999#hb4#=0x1234)", "", "MARK1234Z", "MARK1234Z", false, false},
    {"0(>>-4#hb4#=0x1234)", "", "MARK1234Z", "MARK1234Z", false, false},
    {"0(>>4#hb4#=99999999999999999999999)", "", "MARK1234Z", "MARK1234Z", false, false},
    {"0(>>4#db4294967296#=0)", "", "MARK1234Z", "MARK1234Z", true, true},
    {"0(>>4#ab4294967296#=0)", "", "MARK1234Z", "MARK1234Z", false, false},
    {"0(>>4#b4#=0x1234)", "", "MARK1234Z", "MARK1234Z", false, false},
    {"0(>>4#bh4#=0x1234)", "", "MARK1234Z", "MARK1235Z", true, false},
    {"0(>>4#hbb4#=0x1234)", "", "MARK1234Z", "MARK1235Z", true, false},
    {"0(>>4#ebh4#=0x1234)", "", "MARK1234Z", "MARK123ZZ", true, false},
    {"0(>>4#hb0x4#=0x1234)", "", "MARK1234Z", "MARK1235Z", true, false},
    {"(>>4#hb4#=0x1234)", "", "MARK1234Z", "MARK1235Z", true, false},
    {"0(>>4#hb4#=0x1234)x", "", "MARK1234Z", "MARK1235Z", true, false},
    {"0(>>4#hbe4#=0x1234)::w", "", "MARK1234Z", "MARK1235Z", true, false},
    {"1(>>4#hb4#=0x1234)", "", "MARK1234Z", "MARK1234Z", false, false},
    {"2(>>4#hb4#=0x1234)", "", "MARK1234Z", "MARK1234Z", false, false},
    {"0(>>4#db2#=3)", "", "MARK01xxMARK02xxMARK03xx", "MARK03xxMARK02xxMARK01xx", true, false},
    {"0(>>4#db2#=1)", "", "MARK03xxMARK02xxMARK01xx", "MARK01xxMARK02xxMARK03xx", true, false},
};

// The row's marker: "MA" and two bytes above 7F, no digit or letter.
std::string Marker(std::size_t row) {
    return std::string("MA") + static_cast<char>(0x80 | (row >> 7)) +
           static_cast<char>(0x80 | (row & 0x7F));
}

std::string Replaced(std::string text, const std::string& marker) {
    for (std::size_t at = text.find("MARK"); at != std::string::npos;
         at = text.find("MARK", at + marker.size())) {
        text.replace(at, 4, marker);
    }
    return text;
}

std::string Name(std::size_t row) {
    return "Bc.Case" + std::to_string(row);
}

class ByteCompares : public testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string lines;
        for (std::size_t i = 0; i < std::size(Cases); ++i) {
            lines += Name(i) + ";Target:0;0&1;" + Hex(Marker(i)) + ";" + Cases[i].sub + "\n";
        }
        bases_ = std::make_unique<EngineTest::LoadedBases>(
            std::vector<std::pair<std::wstring, std::string>>{{L"bc.ldb", lines}});
    }
    static void TearDownTestSuite() { bases_.reset(); }

    std::string Detect(const std::string& content) {
        EngineTest::ScanOutcome outcome = scanner_.ScanMemory(content);
        return outcome.verdict == 1 ? outcome.name : std::string();
    }

    static inline std::unique_ptr<EngineTest::LoadedBases> bases_;
    EngineTest::ScannerInstance scanner_;
};

TEST_F(ByteCompares, EveryLineIsLoaded) {
    EXPECT_EQ(bases_->base().records(), std::size(Cases));
    EXPECT_EQ(bases_->base().Query(CoreQuerySkippedLines), 0u);
}

TEST_F(ByteCompares, EachRowMatchesAsTheReferenceDoes) {
    for (std::size_t i = 0; i < std::size(Cases); ++i) {
        const CompareCase& c = Cases[i];
        SCOPED_TRACE(Name(i) + " " + c.sub);
        const std::string marker = Marker(i);
        EXPECT_EQ(Detect(Header + c.before + Replaced(c.match, marker)), c.matches ? Name(i) : "");
        EXPECT_EQ(Detect(Header + c.before + Replaced(c.miss, marker)),
                  c.missMatches ? Name(i) : "");
    }
}

// Reads that run off either end of the object, at every distance from the marker and
// for every width: no match, no fault (the object is scanned from memory that ends
// where it does).
TEST(ByteCompareReads, ReadsPastEitherEndNeverMatch) {
    std::string lines;
    int count = 0;
    for (const char* options : {"hb", "hl", "db", "ab", "ib", "il"}) {
        for (int width : {1, 2, 4, 8, 16}) {
            if (options[0] == 'i' && width > 8) {
                continue;
            }
            for (int distance : {0, 1, 3, 7, 8, 9, 64, 4096}) {
                for (const char* shift : {">>", "<<"}) {
                    lines += "R.Out" + std::to_string(count++) + ";Target:0;0&1;" + Hex("MARKER") +
                             ";0(" + shift + std::to_string(distance) + "#" + options +
                             std::to_string(width) + "#>-1,<-1)\n";
                }
            }
        }
    }
    // A comparison that never holds; what is tried is the read itself.
    EngineTest::LoadedBases bases({{L"r.ldb", lines}});
    EXPECT_EQ(bases.base().Query(CoreQuerySkippedLines), 0u);
    EngineTest::ScannerInstance scanner;
    for (const std::string& content : {std::string("MARKER"), std::string("xMARKER1"),
                                       std::string("MARKER") + std::string(4100, '7')}) {
        EXPECT_EQ(scanner.ScanMemory(content).verdict, 0u) << content.size();
    }
}

TEST(ByteCompareReads, MalformedComparisonsAreSkippedAndCounted) {
    const std::string a = Hex("ALPHA-SUB");
    const char* const refused[] = {
        "0(5#ib2#=0)",            // no >> or <<
        "0(>4#hb4#=0)",           //
        "0(>>4x#hb4#=0)",         // junk after the offset
        "0(>>0x#hb4#=0)",         //
        "0(>>4#hb4)",             // two fields
        "0(>>4#hb4#=0#)",         // four
        "0(>>4#hb4#=0",           // no closing parenthesis
        "0(>>4#dl4#=0)",          // decimal is big-endian
        "0(>>4#hbl4#=0)",         // two byte orders
        "0(>>4#hdb4#=0)",         // two encodings
        "0(>>4#hB4#=0)",          // options are lower case
        "0(>>4#hb4e#=0)",         // e after the count
        "0(>>4#hb#=0)",           // no count
        "0(>>4#hb0#=0)",          //
        "0(>>4#db-1#=0)",         //
        "0(>>4#db+4#=0)",         //
        "0(>>4#hb19#=0)",         // more hex digits than a number holds
        "0(>>4#hb4294967300#=0)", //
        "0(>>4#ib3#=0)",          // binary: 1, 2, 4 or 8 bytes
        "0(>>4#ib16#=0)",         //
        "0(>>4#hb4#1234)",        // no comparison symbol
        "0(>>4#hb4#!1234)",       //
        "0(>>4#hb4#>=1)",         //
        "0(>>4#hb4#==1)",         //
        "0(>>4#hb4#=1234h)",      // junk after the value
        "0(>>4#hb4#=0x1234 )",    //
        "0(>>4#hb4#,=0x1234)",    // an empty comparison
        "0(>>4#hb4#=0x1234,)",    //
        "0(>>4#hb4#=1,=1,=1)",    // three comparisons
        "x(>>4#hb4#=0)",          // no index
        "0 (>>4#hb4#=0)",         //
        "2:0(>>4#hb4#=0)",        // an offset before it
    };
    std::string text;
    for (const char* sub : refused) {
        text += std::string("S.Refused;Target:0;0&1;") + a + ";" + sub + "\n";
    }
    // The comparison must take part in the expression, like every sub-signature.
    text += "S.Unused;Target:0;0;" + a + ";0(>>4#hb4#=0)\n";
    text += "S.Good;Target:0;0&1;" + a + ";0(>>9#ib1#=0x20)\n";
    EngineTest::LoadedBases bases({{L"s.ldb", text}});
    EXPECT_EQ(bases.base().records(), 1u);
    EXPECT_EQ(bases.base().Query(CoreQuerySkippedLines), std::size(refused) + 1);
    EngineTest::ScannerInstance scanner;
    EXPECT_EQ(scanner.ScanMemory("an ALPHA-SUB here").name, "S.Good");
}

// The sub-signature read after takes part through the comparison; one that fails
// leaves the other alternatives of the expression; a comparison after a regular
// expression or another comparison never holds.
TEST(ByteCompareReads, TakesPartInTheExpressionLikeAnySubSignature) {
    const std::string a = Hex("MARK");
    struct Case {
        std::string line;
        std::string content;
        bool detected;
    };
    const Case cases[] = {
        {"B.T;Target:0;1;" + a + ";0(>>4#db2#=12)", "xxMARK12xx", true},
        {"B.T;Target:0;1;" + a + ";0(>>4#db2#=12)", "xxMARK13xx", false},
        {"B.T;Target:0;0|1;" + a + ";0(>>4#db2#=13)", "xxMARK12xx", true},
        {"B.T;Target:0;0&1>0;" + a + ";0(>>4#db2#>0)", "xxMARK01xxMARK02xx", true},
        {"B.T;Target:0;0&1>1;" + a + ";0(>>4#db2#>0)", "xxMARK01xxMARK02xx", false},
        {"B.T;Target:0;0&1&2;" + a + ";0(>>4#db2#=12);0/MARK/", "xxMARK12xx", true},
        {"B.T;Target:0;0&1&2;" + a + ";2(>>4#db2#=12);0/MARK/", "xxMARK12xx", false},
        {"B.T;Target:0;0&1&2;" + a + ";0(>>4#db2#=12);1(>>4#db2#=12)", "xxMARK12xx", false},
        {"B.T;Target:0;0&1;" + a + "::i;0(>>4#db2#=12)", "xxmark12xx", true},
        {"B.T;Target:0;0&1;" + Hex("MARK") + "::w;0(>>8#ib1#=0x31)",
         std::string("xxM\0A\0R\0K\0"
                     "1\0"
                     "2\0",
                     14),
         true},
        {"B.T;Target:0;0&1;" + a + ";0(>>4#db2#=12)", "xxMARK12xx", true},
        {"B.T;Target:1;0&1;" + a + ";0(>>4#db2#=12)", "xxMARK12xx", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EngineTest::DetectWith({{L"b.ldb", c.line + "\n"}}, c.content),
                  c.detected ? "B.T" : "")
            << c.line << " in " << c.content;
    }
}

// A file larger than is read at once gets the verdict of the same bytes whole.
TEST(ByteCompareReads, AFileReadInWindowsIsDecidedAsTheSameBytesWhole) {
    EngineTest::LoadedBases bases(
        {{L"b.ldb", "B.Large;Target:0;0&1;" + Hex("MARK") + ";0(>>4#hb4#=0x1234)\n"}});
    EngineTest::ScannerInstance scanner;
    TestSupport::TempDir dir(L"D:\\", L"bclarge");
    for (const char* number : {"1234", "1235"}) {
        std::string content(12u << 20, '.');
        content.replace(content.size() - 100, 8, std::string("MARK") + number);
        const std::wstring path = dir / L"large.bin";
        TestSupport::WriteBytes(path, content);
        const std::string expected = std::string(number) == "1234" ? "B.Large" : "";
        EXPECT_EQ(scanner.Scan(path).name, expected) << number;
        EXPECT_EQ(scanner.ScanMemory(content).name, expected) << number;
    }
}

// Attackers write the bases' lines too: mutated comparisons load or are refused, and
// scanning with whatever loaded stays within the object.
TEST(ByteCompareReads, MutatedLinesNeverFault) {
    std::mt19937 random(22);
    const std::string alphabet = "0123456789abcdefxhdailbe<>=#,()-+ ";
    std::string lines;
    for (int i = 0; i < 400; ++i) {
        std::string sub = Cases[static_cast<std::size_t>(i) % std::size(Cases)].sub;
        for (int edits = 1 + static_cast<int>(random() % 4); edits > 0 && !sub.empty(); --edits) {
            const std::size_t at = random() % sub.size();
            const char c = alphabet[random() % alphabet.size()];
            switch (random() % 3) {
            case 0:
                sub[at] = c;
                break;
            case 1:
                sub.insert(sub.begin() + static_cast<std::ptrdiff_t>(at), c);
                break;
            default:
                sub.erase(at, 1);
                break;
            }
        }
        if (sub.find_first_of(";\n") == std::string::npos) {
            lines +=
                "M.Line" + std::to_string(i) + ";Target:0;0&1;" + Hex("MARK") + ";" + sub + "\n";
        }
    }
    EngineTest::LoadedBases bases({{L"m.ldb", lines}});
    EngineTest::ScannerInstance scanner;
    for (const std::string& content :
         {std::string("MARK"), std::string("xMARK1234"), std::string("MARK 0x12 -99 +7 ffff"),
          std::string("12MARK") + std::string(40, '9')}) {
        EXPECT_LE(scanner.ScanMemory(content).verdict, 1u);
    }
}

} // namespace
