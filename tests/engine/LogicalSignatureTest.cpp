// Logical signatures (.ldb): expressions over the match counts of hex sub-signatures,
// the target description block, sub-signature offsets and modifiers, and the lines
// that are skipped and counted.
#include "BaseFiles.h"
#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string_view>

namespace {

using EngineTest::DetectWith;
using EngineTest::Hex;

const char* const Subs[] = {"ALPHA-SUB", "BRAVO-SUB", "CHARLIE-SUB"};

// The sub-signatures' texts, each as often as asked, apart from each other.
std::string Content(int alpha, int bravo, int charlie) {
    std::string text = "start ";
    const int counts[] = {alpha, bravo, charlie};
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < counts[i]; ++k) {
            text += std::string(Subs[i]) + " | ";
        }
    }
    return text + "end";
}

// A line with as many of the sub-signatures as the expression names (each one must
// take part in it): numbers after a comparison are counts, the others operands.
std::string Line(const std::string& target, const std::string& expression) {
    std::size_t subs = 0;
    for (std::size_t i = 0; i < expression.size(); ++i) {
        bool operand =
            i == 0 || std::string_view("=<>,").find(expression[i - 1]) == std::string_view::npos;
        if (std::isdigit(static_cast<unsigned char>(expression[i])) && operand &&
            (i == 0 || !std::isdigit(static_cast<unsigned char>(expression[i - 1])))) {
            subs = std::max<std::size_t>(subs, expression[i] - '0' + 1);
        }
    }
    std::string line = "L.Test;" + target + ";" + expression;
    for (std::size_t i = 0; i < subs; ++i) {
        line += ";" + Hex(Subs[i]);
    }
    return line + "\n";
}

TEST(LogicalSignatures, ExpressionsOverSubSignatureCounts) {
    struct Case {
        const char* expression;
        int alpha, bravo, charlie;
        bool detected;
    };
    const Case cases[] = {
        {"0&1", 1, 1, 0, true},          {"0&1", 1, 0, 0, false},
        {"0|1", 0, 1, 0, true},          {"0|1", 0, 0, 1, false},
        {"(0|1)&2", 1, 0, 1, true},      {"(0|1)&2", 1, 1, 0, false},
        {"0&1|2", 0, 0, 1, true}, // & binds tighter: (0&1)|2
        {"0&(1|2)", 0, 0, 1, false},     {"0=2", 2, 0, 0, true},
        {"0=2", 3, 0, 0, false},         {"0=2", 1, 0, 0, false},
        {"0>2", 3, 0, 0, true},          {"0>2", 2, 0, 0, false},
        {"0<3", 2, 0, 0, true},          {"0<3", 3, 0, 0, false},
        {"(0|1|2)>2,2", 3, 0, 0, false}, // enough matches, one sub-signature only
        {"(0|1|2)>2,2", 2, 1, 0, true},  {"(0|1)=2,2", 1, 1, 0, true},
        {"(0|1)=2,2", 2, 0, 0, false},   {"(0>1)&(1|2)", 2, 1, 0, true},
        {"(0>1)&(1|2)", 2, 0, 0, false}, {"((0|1)&(1|2))", 0, 1, 0, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DetectWith({{L"l.ldb", Line("Target:0", c.expression)}},
                             Content(c.alpha, c.bravo, c.charlie)),
                  c.detected ? "L.Test" : "")
            << c.expression << " with " << c.alpha << "," << c.bravo << "," << c.charlie;
    }
}

TEST(LogicalSignatures, TargetDescriptionBlockLimitsTheObjects) {
    EngineTest::PeLayout layout;
    layout.sections = {"code " + Content(1, 1, 0), "data"};
    layout.entryRva = 0x1000;
    const std::string pe = EngineTest::BuildPe(layout);
    const std::string plain = Content(1, 1, 0);
    struct Case {
        std::string target;
        const std::string& content;
        bool detected;
    };
    const std::string size = std::to_string(plain.size());
    const Case cases[] = {
        {"Target:1", pe, true},
        {"Target:1", plain, false},
        {"Target:0", plain, true},
        {"Engine:51-255,Target:0", plain, true},
        {"Target:0,FileSize:" + size, plain, true},
        {"Target:0,FileSize:" + size + "-" + size + "0", plain, true},
        {"Target:0,FileSize:0-" + std::to_string(plain.size() - 1), plain, false},
        {"Target:1,NumberOfSections:2", pe, true},
        {"Target:1,NumberOfSections:3-5", pe, false},
        {"Target:1,EntryPoint:512", pe, true}, // the first section's file offset
        {"Target:1,EntryPoint:0-511", pe, false},
        {"Target:0,NumberOfSections:2", plain, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DetectWith({{L"l.ldb", Line(c.target, "0&1")}}, c.content),
                  c.detected ? "L.Test" : "")
            << c.target << (&c.content == &pe ? " on PE" : " on plain");
    }
}

TEST(LogicalSignatures, SubSignatureOffsetsAndModifiers) {
    EngineTest::PeLayout layout;
    layout.sections = {"ENTRY-BYTES and more", "tail"};
    layout.entryRva = 0x1000;
    const std::string pe = EngineTest::BuildPe(layout);
    const std::string wide = std::string("W\0I\0D\0E\0-\0S\0U\0B\0", 16);
    struct Case {
        std::string line;
        std::string content;
        bool detected;
    };
    const std::string alpha = Hex("ALPHA-SUB");
    const Case cases[] = {
        {"M.T;Target:1;0&1;EP+0:" + Hex("ENTRY-BYTES") + ";" + Hex("more"), pe, true},
        {"M.T;Target:1;0&1;EP+1:" + Hex("ENTRY-BYTES") + ";" + Hex("more"), pe, false},
        {"M.T;Target:1;0;S1+0:" + Hex("tail"), pe, true},
        {"M.T;Target:0;0;" + alpha + "::i", "x alpha-sub y", true},
        {"M.T;Target:0;0;" + alpha, "x alpha-sub y", false},
        {"M.T;Target:0;0;" + Hex("WIDE-SUB") + "::w", "x" + wide + "y", true},
        {"M.T;Target:0;0;" + Hex("WIDE-SUB") + "::w", "x WIDE-SUB y", false},
        {"M.T;Target:0;0;" + Hex("WIDE-SUB") + "::wa", "x WIDE-SUB y", true},
        {"M.T;Target:0;0;" + Hex("WIDE-SUB") + "::wa", "x" + wide + "y", true},
        // Gaps of a wide sub-signature count bytes, not characters; so do `??`s, wide.
        {"M.T;Target:0;0;" + Hex("WI") + "{2}" + Hex("E-SUB") + "::w", "x" + wide + "y", true},
        {"M.T;Target:0;0;" + Hex("WI") + "{1}" + Hex("E-SUB") + "::w", "x" + wide + "y", false},
        {"M.T;Target:0;0;" + Hex("WI") + "{1-3}" + Hex("E-SUB") + "::w", "x" + wide + "y", true},
        {"M.T;Target:0;0;" + Hex("WI") + "??" + Hex("E-SUB") + "::w", "x" + wide + "y", true},
        {"M.T;Target:0;0;" + Hex("WI") + "????" + Hex("E-SUB") + "::w", "x" + wide + "y", false},
        {"M.T;Target:0;0;" + alpha + "::f", "x ALPHA-SUB y", true},
        {"M.T;Target:0;0;" + alpha + "::f", "xALPHA-SUB y", false},
        {"M.T;Target:0;0;" + alpha + "::f", "x ALPHA-SUB9", false},
        {"M.T;Target:0;0;" + alpha + "::fi", "(alpha-sub)", true},
        {"M.T;Target:0;0;" + alpha + "::wif", std::string("-\0a\0l\0p\0h\0a\0-\0s\0u\0b\0-", 21),
         true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DetectWith({{L"m.ldb", c.line + "\n"}}, c.content), c.detected ? "M.T" : "")
            << c.line;
    }
}

// Regular-expression sub-signatures: looked for when their trigger holds, with their
// flags and offsets; each case with a near miss.
TEST(LogicalSignatures, RegularExpressionSubSignatures) {
    const std::string a = Hex("ALPHA-SUB");
    struct Case {
        std::string line;
        std::string content;
        bool detected;
    };
    const Case cases[] = {
        {"R.T;Target:0;0&1;" + a + ";0/evil[0-9]+/", "ALPHA-SUB evil123", true},
        {"R.T;Target:0;0&1;" + a + ";0/evil[0-9]+/", "ALPHA-SUB evilxyz", false},
        // The trigger does not hold: the expression is not looked for.
        {"R.T;Target:0;0&1;" + a + ";0/evil[0-9]+/", "ALPHA-SUX evil123", false},
        // The sub-signatures of the trigger take part through it.
        {"R.T;Target:0;1;" + a + ";0/evil[0-9]+/", "ALPHA-SUB evil123", true},
        {"R.T;Target:0;1;" + a + ";0/evil[0-9]+/", "ALPHA-SUX evil123", false},
        {"R.T;Target:0;0&1;" + a + ";0/EVIL[0-9]+/i", "ALPHA-SUB evil123", true},
        {"R.T;Target:0;0&1;" + a + ";0/EVIL[0-9]+/", "ALPHA-SUB evil123", false},
        {"R.T;Target:0;0&1;" + a + ";0/a.b/s", "ALPHA-SUB a\nb", true},
        {"R.T;Target:0;0&1;" + a + ";0/a.b/", "ALPHA-SUB a\nb", false},
        // g counts every match; without it one.
        {"R.T;Target:0;0&1>2;" + a + ";0/evil[0-9]/g", "ALPHA-SUB evil1 evil2 evil3", true},
        {"R.T;Target:0;0&1>2;" + a + ";0/evil[0-9]/", "ALPHA-SUB evil1 evil2 evil3", false},
        {"R.T;Target:0;0&1=1;" + a + ";0/evil[0-9]/g", "ALPHA-SUB evil1 evil2", false},
        // An offset: the match starts there (or up to the shift later); with r from there
        // on; with e inside the window.
        {"R.T;Target:0;0&1;" + a + ";10:0/evil1/", "ALPHA-SUB evil1", true},
        {"R.T;Target:0;0&1;" + a + ";8:0/evil1/", "ALPHA-SUB evil1", false},
        {"R.T;Target:0;0&1;" + a + ";8,2:0/evil1/", "ALPHA-SUB evil1", true},
        {"R.T;Target:0;0&1;" + a + ";8:0/evil1/r", "ALPHA-SUB evil1", true},
        {"R.T;Target:0;0&1;" + a + ";10,5:0/evil1/e", "ALPHA-SUB evil1", true},
        {"R.T;Target:0;0&1;" + a + ";10,4:0/evil1/e", "ALPHA-SUB evil1", false},
        {"R.T;Target:0;0&1;" + a + ";EOF-5:0/evil1/", "ALPHA-SUB evil1", true},
        {"R.T;Target:0;0&1;" + a + ";EOF-6:0/evil1/", "ALPHA-SUB evil1", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DetectWith({{L"r.ldb", c.line + "\n"}}, c.content), c.detected ? "R.T" : "")
            << c.line << " in " << c.content;
    }
}

TEST(LogicalSignatures, UnreadSubSignaturesAndMalformedLinesAreSkippedAndCounted) {
    const std::string a = Hex("ALPHA-SUB");
    const std::string lines[] = {
        "S.PcreFlag;Target:0;0&1;" + a + ";0/alpha[0-9]+/z",
        "S.PcreNoTrigger;Target:0;0&1;" + a + ";/alpha[0-9]+/",
        "S.PcreBroken;Target:0;0&1;" + a + ";0/alpha[0-9/",
        "S.PcreOwnTrigger;Target:0;0&1;" + a + ";1/alpha/",
        "S.ByteCompare;Target:0;0&1;" + a + ";0(>>5#ib3#=0)",
        "S.Macro;Target:0;0&1;" + a + ";${6-7}0$",
        "S.Icon;Target:0;0&1;" + a + ";IconGroup1:x",
        "S.UnknownKey;Target:0,IconGroup1:x;0;" + a,
        "S.OtherTarget;Target:8;0;" + a,
        "S.NewerLevel;Engine:101-255,Target:0;0;" + a,
        "S.OlderLevel;Engine:10-99,Target:0;0;" + a,
        "S.Doubled;Target:0;0&&1;" + a + ";" + a,
        "S.BeyondSubs;Target:0;0&2;" + a + ";" + a,
        "S.Unbalanced;Target:0;(0&1;" + a + ";" + a,
        "S.NoSubs;Target:0;0",
        "S.Unused;Target:0;0;" + a + ";" + a,
        "S.Deep;Target:0;" + std::string(5000, '(') + "0" + std::string(5000, ')') + ";" + a,
        "S.BadModifier;Target:0;0;" + a + "::z",
    };
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    text += "S.Good;Engine:0-100,Target:0;0;" + a + "\n";
    EngineTest::LoadedBases bases({{L"s.ldb", text}});
    EXPECT_EQ(bases.base().records(), 1u);
    EXPECT_EQ(bases.base().Query(CoreQuerySkippedLines), std::size(lines));
    EngineTest::ScannerInstance scanner;
    EXPECT_EQ(scanner.ScanMemory("an ALPHA-SUB here").name, "S.Good");
}

} // namespace
