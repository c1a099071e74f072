// The text helpers behind every rule: path parts, the normalised form and the
// command-line tokens.
#include "CommandLine.h"
#include "PathText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace HRules {
namespace {

TEST(PathParts, SplitAtTheLastBackslashOrColon) {
    struct Case {
        const wchar_t* path;
        const wchar_t* name;
        const wchar_t* folder;
        const wchar_t* extension;
        const wchar_t* drive;
    };
    const Case cases[] = {
        {L"C:\\Temp\\x.exe", L"x.exe", L"C:\\Temp\\", L".exe", L"C:"},
        {L"C:x.exe", L"x.exe", L"C:", L".exe", L"C:"},
        {L"x.exe", L"x.exe", L"", L".exe", L""},
        {L"C:\\dir.d\\file", L"file", L"C:\\dir.d\\", L"", L"C:"},
        {L"C:\\a\\b.tar.gz", L"b.tar.gz", L"C:\\a\\", L".gz", L"C:"},
        {L"C:\\a\\", L"", L"C:\\a\\", L"", L"C:"},
        {L"\\\\srv\\share\\d\\s.vbs", L"s.vbs", L"\\\\srv\\share\\d\\", L".vbs", L"\\\\srv\\share"},
        {L"\\\\srv\\share", L"share", L"\\\\srv\\", L"", L"\\\\srv\\share"},
        {L"\\\\", L"", L"\\\\", L"", L"\\\\"},
        {L"\\x.exe", L"x.exe", L"\\", L".exe", L""},
        {L"a:b\\c:d", L"d", L"a:b\\c:", L"", L"a:"},
        {L"", L"", L"", L"", L""},
        {L"name.", L"name.", L"", L".", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.path)));
        EXPECT_EQ(NamePart(c.path), c.name);
        EXPECT_EQ(FolderPart(c.path), c.folder);
        EXPECT_EQ(ExtensionPart(c.path), c.extension);
        EXPECT_EQ(DrivePart(c.path), c.drive);
    }
    EXPECT_EQ(TrimmedFolder(L"c:\\windows\\\\x").view(), L"C:\\WINDOWS\\");
    EXPECT_EQ(AsText(nullptr), L"");
}

TEST(PathParts, EmptyPartsNeverMatch) {
    EXPECT_FALSE(BeginsWith(L"abc", L""));
    EXPECT_FALSE(Contains(L"abc", L""));
    EXPECT_TRUE(BeginsWith(L"abc", L"ab"));
    EXPECT_FALSE(BeginsWith(L"xabc", L"ab"));
    EXPECT_TRUE(Contains(L"xabc", L"bc"));
    EXPECT_TRUE(EqualsJoined(L"C:\\W\\CMD.EXE", L"C:\\W", L"\\CMD.EXE"));
    EXPECT_FALSE(EqualsJoined(L"C:\\W\\CMD.EXE", L"C:\\", L"\\CMD.EXE"));
}

TEST(NormalisedForm, UpperCasesAsciiAndKeepsTheRest) {
    struct Case {
        std::wstring text;
        std::wstring normalised;
    };
    const Case cases[] = {
        {L"c:\\Program Files\\a.exe", L"C:\\PROGRAM FILES\\A.EXE"},
        {L"az AZ 09 _-[]{}`@", L"AZ AZ 09 _-[]{}`@"},
        // Only ASCII letters change; a best-fit substitute would turn the look-alike
        // into a system name.
        {L"svch\u014Dst.exe", L"SVCH\u014DST.EXE"},
        {L"\u00e9t\u00e9", L"\u00e9T\u00e9"},
        {L"\u0444\u0430\u0439\u043b.exe", L"\u0444\u0430\u0439\u043b.EXE"},
        {L"x\U0001F600y", L"X\U0001F600Y"},
        {L"lone\xD800", L"LONE\xD800"},
        {L"", L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Normalise(c.text).view(), c.normalised) << testing::PrintToString(c.text);
    }
}

TEST(SplitCommandLine, SpacesOutsideQuotesSeparateUpToTenTokens) {
    using Tokens = std::vector<std::wstring>;
    struct Case {
        const wchar_t* text;
        Tokens tokens;
    };
    const Case cases[] = {
        {L"", {}},
        {L"    ", {}},
        {L"cmd /c x.exe", {L"cmd", L"/c", L"x.exe"}},
        {L"  a   b  ", {L"a", L"b"}},
        {L"wscript \"E:\\my files\\run.vbs\"", {L"wscript", L"E:\\my files\\run.vbs"}},
        {L"a\"b c\"d", {L"ab cd"}},
        {L"\"\" a \"\"", {L"a"}},
        {L"a\tb c", {L"a\tb", L"c"}},
        {L"\"unterminated quote", {L"unterminated quote"}},
        {L"1 2 3 4 5 6 7 8 9 10 11 12",
         {L"1", L"2", L"3", L"4", L"5", L"6", L"7", L"8", L"9", L"10"}},
        {L"1 2 3 4 5 6 7 8 9 10    ",
         {L"1", L"2", L"3", L"4", L"5", L"6", L"7", L"8", L"9", L"10"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SplitCommandLine(c.text), c.tokens)
            << testing::PrintToString(std::wstring(c.text));
    }
}

} // namespace
} // namespace HRules
