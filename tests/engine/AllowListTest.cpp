// Allow-lists (.fp, .sfp) override every kind of detection of the listed object and of
// what it holds; .ign2 names signatures that are not loaded; functionality levels skip
// the signatures this engine's level is outside of.
#include "BaseFiles.h"
#include "EngineHarness.h"
#include "ZipWriter.h"

#include <gtest/gtest.h>

namespace {

using EngineTest::DetectWith;
using EngineTest::DigestHex;
using EngineTest::DigestKind;
using EngineTest::Hex;

const std::string Content = "allow-list sample holding BODY-PATTERN-SAMPLE";

std::vector<std::pair<std::wstring, std::string>> Detecting() {
    return {
        {L"a.hdb",
         DigestHex(DigestKind::Md5, Content) + ":" + std::to_string(Content.size()) + ":A.Hash\n"},
        {L"b.ndb", "A.Body:0:*:" + Hex("BODY-PATTERN-SAMPLE") + "\n"},
        {L"c.ldb", "A.Logical;Target:0;0&1;" + Hex("allow-list") + ";" + Hex("holding") + "\n"}};
}

TEST(AllowLists, ListedObjectIsNeverReportedWhateverDetectsIt) {
    const std::string size = std::to_string(Content.size());
    struct Case {
        const wchar_t* file;
        std::string line;
        bool allowed;
    };
    const Case cases[] = {
        {L"z.fp", DigestHex(DigestKind::Md5, Content) + ":" + size + ":Clean.Md5", true},
        {L"z.fp", DigestHex(DigestKind::Md5, Content) + ":*:Clean.Md5Any", true},
        {L"z.fp", DigestHex(DigestKind::Md5, Content) + ":" + size + "1:Clean.OtherSize", false},
        {L"z.fp", DigestHex(DigestKind::Md5, Content + " ") + ":*:Clean.OtherFile", false},
        {L"z.sfp", DigestHex(DigestKind::Sha1, Content) + ":" + size + ":Clean.Sha1", true},
        {L"z.sfp", DigestHex(DigestKind::Sha256, Content) + ":" + size + ":Clean.Sha256", true},
    };
    for (std::size_t drop = 0; drop < 3; ++drop) {
        // Each detection alone: hash, body, logical.
        auto files = Detecting();
        auto only = files[drop];
        for (const Case& c : cases) {
            EXPECT_EQ(DetectWith({only, {c.file, c.line + "\n"}}, Content),
                      c.allowed ? ""
                                : std::string("A.") + (drop == 0   ? "Hash"
                                                       : drop == 1 ? "Body"
                                                                   : "Logical"))
                << c.line;
        }
    }
}

TEST(AllowLists, ListedArchiveIsNotReportedForItsMembers) {
    const std::string zip = EngineTest::ZipWriter().Add("m.txt", Content).Finish();
    auto files = Detecting();
    EngineTest::LoadedBases unlisted(files);
    EngineTest::ScannerInstance scanner;
    EXPECT_EQ(scanner.ScanMemory(zip).verdict, Quorin::VerdictInnerThreat);

    files.emplace_back(L"z.fp", DigestHex(DigestKind::Md5, zip) + ":*:Clean.Zip\n");
    EngineTest::LoadedBases listed(files);
    EngineTest::ScannerInstance after;
    EXPECT_EQ(after.ScanMemory(zip).verdict, Quorin::VerdictClean);
}

TEST(AllowLists, ListedMemberIsNotReportedButItsNeighboursAre) {
    const std::string other = "another " + Content;
    auto files = Detecting();
    files.emplace_back(L"z.fp", DigestHex(DigestKind::Md5, Content) + ":*:Clean.Member\n");
    files.emplace_back(L"z.sfp",
                       DigestHex(DigestKind::Sha256, "sha " + Content) + ":*:Clean.Member\n");
    EngineTest::LoadedBases bases(files);
    EngineTest::ScannerInstance scanner;
    struct Case {
        const char* recipe;
        std::string zip;
        std::int32_t verdict;
    };
    const Case cases[] = {
        {"the listed member alone", EngineTest::ZipWriter().Add("m.txt", Content).Finish(),
         Quorin::VerdictClean},
        {"listed by SHA-256", EngineTest::ZipWriter().Add("m.txt", "sha " + Content).Finish(),
         Quorin::VerdictClean},
        {"nested one archive deeper",
         EngineTest::ZipWriter()
             .Add("inner.zip", EngineTest::ZipWriter().Add("m.txt", Content).Finish())
             .Finish(),
         Quorin::VerdictClean},
        {"beside a member that is not listed",
         EngineTest::ZipWriter().Add("m.txt", Content).Add("n.txt", other).Finish(),
         Quorin::VerdictInnerThreat},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scanner.ScanMemory(c.zip).verdict, c.verdict) << c.recipe;
    }
    EXPECT_EQ(scanner.ScanMemory(other).verdict, Quorin::VerdictThreat);
}

TEST(AllowLists, IgnoredNamesAreNotLoadedAndNotCounted) {
    EngineTest::PeLayout layout;
    layout.sections = {"SECTION-FOR-IGNORE"};
    const std::string pe = EngineTest::BuildPe(layout);
    std::string section(512, '\0');
    std::copy_n(layout.sections[0].begin(), layout.sections[0].size(), section.begin());
    auto files = Detecting();
    files.emplace_back(L"d.mdb", "512:" + DigestHex(DigestKind::Md5, section) + ":A.Section\n");
    EngineTest::LoadedBases all(files);
    EXPECT_EQ(all.base().records(), 4u);
    struct Case {
        const char* ignored;
        std::string content;
        std::string before;
        std::string after;
    };
    const Case cases[] = {
        {"A.Hash", Content, "A.Hash", "A.Body"},
        {"A.Body", "x BODY-PATTERN-SAMPLE", "A.Body", ""},
        // The digest of the signature's line after the name, and the older three fields.
        {"A.Body:0123456789abcdef0123456789abcdef", "x BODY-PATTERN-SAMPLE", "A.Body", ""},
        {"main.ndb:12:A.Body", "x BODY-PATTERN-SAMPLE", "A.Body", ""},
        {"A.Logical", "allow-list ... holding", "A.Logical", ""},
        {"A.Section", pe, "A.Section", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DetectWith(files, c.content), c.before);
        auto withIgnore = files;
        withIgnore.emplace_back(L"x.ign2", std::string("# ignored\n") + c.ignored + "\n");
        EngineTest::LoadedBases ignored(withIgnore);
        EXPECT_EQ(ignored.base().records(), 3u) << c.ignored;
        EXPECT_EQ(ignored.base().Query(CoreQuerySkippedLines), 0u) << c.ignored;
        EngineTest::ScannerInstance scanner;
        EXPECT_EQ(scanner.ScanMemory(c.content).name, c.after) << c.ignored;
    }
}

// A file read in windows (over 8 MB) gets the verdict of the same bytes read whole: hash
// signatures and the allow-list by every digest, SHA-1 too.
TEST(AllowLists, ALargeFileIsJudgedByEveryDigestAsTheSameBytesWhole) {
    std::string large(9u << 20, '\0');
    for (std::size_t i = 0; i < large.size(); i += 4096) {
        large[i] = static_cast<char>(i / 4096);
    }
    large += "LARGE-BODY-SAMPLE";
    const std::string size = std::to_string(large.size());
    const std::string body = "Large.Body:0:*:" + Hex("LARGE-BODY-SAMPLE") + "\n";
    struct Case {
        std::wstring file;
        std::string line;
        const char* expected;
    };
    const Case cases[] = {
        {L"l.hdb", DigestHex(DigestKind::Sha1, large) + ":" + size + ":Large.Sha1", "Large.Sha1"},
        {L"l.hsb", DigestHex(DigestKind::Md5, large) + ":*:Large.Md5", "Large.Md5"},
        {L"l.sfp", DigestHex(DigestKind::Sha1, large) + ":" + size + ":Large.Allowed", ""},
        {L"l.fp", DigestHex(DigestKind::Md5, large) + ":*:Large.Allowed", ""},
    };
    TestSupport::TempDir dir(L"E:\\", L"large");
    TestSupport::WriteBytes(dir / L"large.bin", large);
    for (const Case& c : cases) {
        EngineTest::LoadedBases bases(
            {{L"b.ndb", c.file == L"l.sfp" || c.file == L"l.fp" ? body : ""},
             {c.file, c.line + "\n"}});
        EngineTest::ScannerInstance scanner;
        EXPECT_EQ(scanner.Scan(dir / L"large.bin").name, c.expected) << c.line;
        // The same bytes whole, from memory.
        EXPECT_EQ(scanner.ScanMemory(large).name, c.expected) << c.line;
    }
}

TEST(FunctionalityLevels, SignaturesOutsideTheEngineLevelAreSkippedAndCounted) {
    EngineTest::LoadedBases bases(
        {{L"l.ndb", "L.NoLevel:0:*:" + Hex("LEVEL-A") +
                        "\n"
                        "L.MinBelow:0:*:" +
                        Hex("LEVEL-B") +
                        ":51\n"
                        "L.MinEqual:0:*:" +
                        Hex("LEVEL-C") +
                        ":100:255\n"
                        "L.MaxEqual:0:*:" +
                        Hex("LEVEL-D") +
                        ":1:100\n"
                        "L.MinAbove:0:*:" +
                        Hex("LEVEL-E") +
                        ":101\n"
                        "L.MaxBelow:0:*:" +
                        Hex("LEVEL-F") + ":1:99\n"},
         {L"l.hdb", DigestHex(DigestKind::Md5, "x") + ":1:L.Hash:200\n"}});
    EXPECT_EQ(bases.base().Query(CoreQueryLevel), 100u);
    EXPECT_EQ(bases.base().records(), 4u);
    EXPECT_EQ(bases.base().Query(CoreQuerySkippedLines), 3u);
    EngineTest::ScannerInstance scanner;
    for (const char* kept : {"LEVEL-A", "LEVEL-B", "LEVEL-C", "LEVEL-D"}) {
        EXPECT_EQ(scanner.ScanMemory(kept).verdict, 1) << kept;
    }
    for (const char* skipped : {"LEVEL-E", "LEVEL-F", "x"}) {
        EXPECT_EQ(scanner.ScanMemory(skipped).verdict, 0) << skipped;
    }
}

} // namespace
