// A file over 8 MB is read in windows; every form of logical signature decides it as it
// decides the same bytes read whole (from memory): counts split across windows, matches
// that straddle a window's edge, whole words whose neighbour lies in the next window,
// regular expressions. Where the windows cannot tell (a count over an unbounded gap), the
// scan is incomplete, never clean.
#include "BaseFiles.h"
#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using EngineTest::Hex;

// The engine reads files in windows of 4 MB; the bytes of a file go up to 12 MB.
constexpr std::size_t Edge = 4u << 20;
constexpr std::size_t LargeSize = 3 * Edge + 4096;

using Placements = std::vector<std::pair<std::size_t, std::string>>;

// Zero bytes (no letter or digit: every text placed is a word of its own unless its
// placements say otherwise) with the texts at their offsets.
std::string LargeBytes(const Placements& placements) {
    std::string bytes(LargeSize, '\0');
    for (const auto& [at, text] : placements) {
        bytes.replace(at, text.size(), text);
    }
    return bytes;
}

struct Outcome {
    std::int32_t verdict;
    std::string name;
};

// The same bytes read in windows (a file) and whole (from memory).
std::pair<Outcome, Outcome> ScanBoth(const std::string& bytes) {
    // Not on E:, whose root a console test scans whole.
    TestSupport::TempDir dir(L"D:\\", L"largelogical");
    TestSupport::WriteBytes(dir / L"large.bin", bytes);
    EngineTest::ScannerInstance scanner;
    auto windows = scanner.Scan(dir / L"large.bin");
    auto whole = scanner.ScanMemory(bytes);
    return {{windows.verdict, windows.name}, {whole.verdict, whole.name}};
}

std::string Wide(const std::string& text) {
    std::string wide;
    for (char c : text) {
        wide += c;
        wide += '\0';
    }
    return wide;
}

TEST(LargeFileLogicals, EveryFormDecidesAFileReadInWindowsAsTheSameBytesWhole) {
    const std::string sub = Hex("COUNTED-SUB");
    const std::string other = Hex("OTHER-PART");
    struct Case {
        const char* what;
        std::string line;
        Placements placements;
        std::int32_t verdict;
    };
    const Case cases[] = {
        {"count over three windows",
         "L.T;Target:0;0>2;" + sub,
         {{100, "COUNTED-SUB"}, {Edge - 5, "COUNTED-SUB"}, {2 * Edge + 7, "COUNTED-SUB"}},
         1},
        {"count one short",
         "L.T;Target:0;0>2;" + sub,
         {{Edge - 5, "COUNTED-SUB"}, {2 * Edge + 7, "COUNTED-SUB"}},
         0},
        {"exact count, split",
         "L.T;Target:0;0=2;" + sub,
         {{Edge - 20, "COUNTED-SUB"}, {Edge + 20, "COUNTED-SUB"}},
         1},
        {"exact count, one too many",
         "L.T;Target:0;0=2;" + sub,
         {{Edge - 20, "COUNTED-SUB"}, {Edge - 3, "COUNTED-SUB"}, {Edge + 20, "COUNTED-SUB"}},
         0},
        {"fewer than",
         "L.T;Target:0;0&1<2;" + other + ";" + sub,
         {{10, "OTHER-PART"}, {2 * Edge - 4, "COUNTED-SUB"}},
         1},
        {"fewer than, two across an edge",
         "L.T;Target:0;0&1<2;" + other + ";" + sub,
         {{10, "OTHER-PART"}, {2 * Edge - 4, "COUNTED-SUB"}, {2 * Edge + 20, "COUNTED-SUB"}},
         0},
        {"count and distinct over a group",
         "L.T;Target:0;(0|1)>1,2;" + other + ";" + sub,
         {{Edge - 2, "OTHER-PART"}, {2 * Edge - 2, "COUNTED-SUB"}},
         1},
        {"distinct not met",
         "L.T;Target:0;(0|1)>1,2;" + other + ";" + sub,
         {{Edge - 2, "COUNTED-SUB"}, {2 * Edge - 2, "COUNTED-SUB"}},
         0},
        {"whole word across an edge",
         "L.T;Target:0;0;" + Hex("WORDY") + "::f",
         {{Edge - 3, "WORDY"}},
         1},
        {"a letter in the next window",
         "L.T;Target:0;0;" + Hex("WORDY") + "::f",
         {{Edge - 5, "WORDYx"}},
         0},
        {"a letter in the window before",
         "L.T;Target:0;0;" + Hex("WORDY") + "::f",
         {{Edge - 1, "xWORDY"}},
         0},
        {"whole words counted",
         "L.T;Target:0;0>1;" + Hex("WORDY") + "::f",
         {{Edge - 3, "WORDY"}, {Edge + 40, "xWORDY"}, {3 * Edge, "WORDY"}},
         1},
        {"one whole word among parts of words",
         "L.T;Target:0;0>1;" + Hex("WORDY") + "::f",
         {{Edge - 3, "WORDY"}, {Edge + 40, "xWORDY"}, {3 * Edge, "WORDY9"}},
         0},
        {"wide and ascii counted together",
         "L.T;Target:0;0=2;" + Hex("WIDE-TEXT") + "::wa",
         {{Edge - 7, Wide("WIDE-TEXT")}, {2 * Edge - 3, "WIDE-TEXT"}},
         1},
        {"case-insensitive counted",
         "L.T;Target:0;0>1;" + Hex("nocase-sub") + "::i",
         {{Edge - 4, "NoCase-Sub"}, {2 * Edge - 4, "NOCASE-SUB"}},
         1},
        {"a gap counted",
         "L.T;Target:0;0>1;" + Hex("GAP-A") + "{10-20}" + Hex("GAP-B"),
         {{Edge - 12, "GAP-A"}, {Edge + 5, "GAP-B"}, {2 * Edge, "GAP-A"}, {2 * Edge + 17, "GAP-B"}},
         1},
        {"a gap too wide",
         "L.T;Target:0;0>1;" + Hex("GAP-A") + "{10-20}" + Hex("GAP-B"),
         {{Edge - 12, "GAP-A"},
          {Edge + 20, "GAP-B"},
          {2 * Edge, "GAP-A"},
          {2 * Edge + 17, "GAP-B"}},
         0},
        {"an offset from the end, counted",
         "L.T;Target:0;0&1=1;" + other + ";EOF-30,20:" + sub,
         {{Edge, "OTHER-PART"}, {LargeSize - 25, "COUNTED-SUB"}},
         1},
        {"regular expression across an edge",
         "L.T;Target:0;0&1;" + other + ";0/evil[0-9]+z/",
         {{10, "OTHER-PART"}, {Edge - 3, "evil12345z"}},
         1},
        {"regular expression near miss",
         "L.T;Target:0;0&1;" + other + ";0/evil[0-9]+z/",
         {{10, "OTHER-PART"}, {Edge - 3, "evil12345y"}},
         0},
        {"regular expression counted in every window",
         "L.T;Target:0;0&1>2;" + other + ";0/evil[0-9]/g",
         {{10, "OTHER-PART"}, {Edge - 2, "evil1"}, {2 * Edge - 2, "evil2"}, {3 * Edge, "evil3"}},
         1},
        {"trigger counted across windows",
         "L.T;Target:0;1;" + sub + ";0>1/evil[0-9]/",
         {{Edge - 2, "COUNTED-SUB"}, {2 * Edge - 2, "COUNTED-SUB"}, {3 * Edge, "evil3"}},
         1},
        {"trigger not met",
         "L.T;Target:0;1;" + sub + ";0>1/evil[0-9]/",
         {{Edge - 2, "COUNTED-SUB"}, {3 * Edge, "evil3"}},
         0},
    };
    for (const Case& c : cases) {
        EngineTest::LoadedBases bases({{L"l.ldb", c.line + "\n"}});
        const auto [windows, whole] = ScanBoth(LargeBytes(c.placements));
        EXPECT_EQ(whole.verdict, c.verdict) << c.what;
        EXPECT_EQ(windows.verdict, whole.verdict) << c.what;
        EXPECT_EQ(windows.name, whole.name) << c.what;
    }
}

// A count over a gap without bound cannot be had from windows of bounded size: the scan
// is incomplete, never clean; without a count its presence decides as whole.
TEST(LargeFileLogicals, ACountOverAnUnboundedGapIsIncompleteNeverClean) {
    const std::string sub = Hex("FAR-A") + "*" + Hex("FAR-B");
    const Placements placements = {
        {10, "FAR-A"}, {Edge + 10, "FAR-B"}, {2 * Edge, "FAR-A"}, {3 * Edge, "FAR-B"}};
    {
        EngineTest::LoadedBases bases({{L"l.ldb", "L.T;Target:0;0>1;" + sub + "\n"}});
        const auto [windows, whole] = ScanBoth(LargeBytes(placements));
        EXPECT_EQ(whole.verdict, 1);
        EXPECT_EQ(windows.verdict, 3);
    }
    {
        EngineTest::LoadedBases bases({{L"l.ldb", "L.T;Target:0;0;" + sub + "\n"}});
        const auto [windows, whole] = ScanBoth(LargeBytes(placements));
        EXPECT_EQ(whole.verdict, 1);
        EXPECT_EQ(windows.verdict, 1);
        EXPECT_EQ(windows.name, "L.T");
    }
}

// Pages and text over 8 MB are matched in their normalised forms, as the same bytes
// whole: body and logical signatures for web pages (3) and text (7).
TEST(LargeFileLogicals, PagesAndTextReadInWindowsAreMatchedInTheirNormalForms) {
    std::string filler;
    while (filler.size() < (9u << 20)) {
        filler += "Lorem  ipsum dolor sit amet\r\n";
    }
    const std::string page = "<html><body>" + filler + "Q <B> Marker </B> XYZ</body></html>";
    const std::string nearPage = "<html><body>" + filler + "Q <B> Marker </B> XYW</body></html>";
    const std::string text = filler + "HELLO   World\r\n";
    const std::string nearText = filler + "HELLO-World\r\n";
    struct Case {
        std::string line;
        const std::string* content;
        const char* threat;
    };
    const Case cases[] = {
        {"N.Page:3:*:" + Hex("q <b>marker </b>xyz"), &page, "N.Page"},
        {"N.Page:3:*:" + Hex("q <b>marker </b>xyz"), &nearPage, ""},
        {"N.Text:7:*:" + Hex("hello world"), &text, "N.Text"},
        {"N.Text:7:*:" + Hex("hello world"), &nearText, ""},
        {"N.Text:7:*:" + Hex("hello world"), &page, ""},
    };
    for (const Case& c : cases) {
        EngineTest::LoadedBases bases({{L"n.ndb", c.line + "\n"}});
        const auto [windows, whole] = ScanBoth(*c.content);
        EXPECT_EQ(whole.name, c.threat) << c.line;
        EXPECT_EQ(windows.verdict, whole.verdict) << c.line;
        EXPECT_EQ(windows.name, whole.name) << c.line;
    }
    EngineTest::LoadedBases bases({{L"n.ldb", "N.Logical;Target:3;0>1&1;" + Hex("lorem ipsum") +
                                                  ";" + Hex("marker") + "\n"}});
    const auto [windows, whole] = ScanBoth(page);
    EXPECT_EQ(whole.name, "N.Logical");
    EXPECT_EQ(windows.name, "N.Logical");
}

// Random signatures of every bounded form and random placements, many of them near the
// windows' edges: the windows and the whole agree on every one.
TEST(LargeFileLogicals, RandomSignaturesAgreeInWindowsAndWhole) {
    std::mt19937 random(20261221);
    const char* const words[] = {"KILO", "LIMA", "MIKE", "NOVEMBER"};
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    int agreed = 0;
    int detected = 0;
    int incomplete = 0;
    constexpr int Rounds = 24;
    for (int round = 0; round < Rounds; ++round) {
        std::string lines;
        for (int s = 0; s < 4; ++s) {
            const std::string a = words[pick(4)];
            const std::string b = words[pick(4)];
            std::string subA = Hex(a);
            switch (pick(4)) {
            case 0:
                subA += "::f";
                break;
            case 1:
                subA += "::i";
                break;
            case 2:
                subA = Hex(a.substr(0, 2)) + "{0-6}" + Hex(a.substr(2));
                break;
            default:
                break;
            }
            const char* const ops[] = {">", "=", "<"};
            std::string expression = "0" + std::string(ops[pick(3)]) + std::to_string(pick(4));
            expression += pick(2) == 0 ? "&1" : "|1";
            std::string subB = pick(3) == 0 ? "0/" + b + "[0-9]/g" : Hex(b);
            if (subB[0] != '0' && pick(2) == 0) {
                subB += "::f";
            }
            lines += "R" + std::to_string(s) + ";Target:0;" + expression + ";" + subA + ";" + subB +
                     "\n";
        }
        Placements placements;
        const std::size_t count = 2 + pick(8);
        for (std::size_t k = 0; k < count; ++k) {
            std::string text = words[pick(4)];
            if (pick(4) == 0) {
                text = "x" + text;
            }
            if (pick(3) == 0) {
                text += std::to_string(pick(10));
            }
            const std::size_t edge = Edge * (1 + pick(3));
            const std::size_t at =
                pick(3) == 0 ? pick(LargeSize - 64) : edge - std::min<std::size_t>(edge, pick(12));
            placements.emplace_back(at, text);
        }
        EngineTest::LoadedBases bases({{L"r.ldb", lines}});
        const auto [windows, whole] = ScanBoth(LargeBytes(placements));
        EXPECT_EQ(windows.verdict, whole.verdict) << lines;
        EXPECT_EQ(windows.name, whole.name) << lines;
        agreed += windows.verdict == whole.verdict && windows.name == whole.name ? 1 : 0;
        detected += whole.verdict == 1 ? 1 : 0;
        incomplete += whole.verdict == 3 ? 1 : 0;
    }
    EXPECT_EQ(agreed, Rounds);
    // The seed gives detections and clean files both.
    EXPECT_GT(detected, 0);
    EXPECT_LT(detected + incomplete, Rounds);
    std::printf("random large files: %d of %d agree, %d detected\n", agreed, Rounds, detected);
}

} // namespace
