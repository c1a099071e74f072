// Packed databases (.cvd gzip-compressed, .cld plain): the members in every format the
// engine reads are loaded, other members skipped and counted, the newest version
// reported with the names and versions of all; a wrong MD5 or a bad header refuses the
// file with nothing loaded.
#include "BaseFiles.h"
#include "EngineHarness.h"
#include "ZipWriter.h"

#include <gtest/gtest.h>

namespace {

using EngineTest::DigestHex;
using EngineTest::DigestKind;
using EngineTest::Hex;

std::string DatabaseName(const EngineTest::BaseInstance& base, std::int32_t index) {
    char name[CoreDatabaseNameSize] = {};
    EXPECT_EQ(EngineTest::Engine().options(base.number(), CoreQueryDatabaseName + index,
                                           reinterpret_cast<std::uint32_t*>(name)),
              1);
    return name;
}

const std::string Section = [] {
    std::string s = "PACKED-SECTION";
    s.resize(512, '\0');
    return s;
}();

// One member of each format, and three the engine does not read.
std::vector<std::pair<std::string, std::string>> Members() {
    return {
        {"COPYING", "text of a licence\n"},
        {"main.hdb", DigestHex(DigestKind::Md5, "packed-md5") + ":10:P.Md5\n"},
        {"main.hsb", DigestHex(DigestKind::Sha256, "packed-sha256") + ":13:P.Sha256\n"},
        {"main.mdb", "512:" + DigestHex(DigestKind::Md5, Section) + ":P.SectionMd5\n"},
        {"main.msb", "512:" + DigestHex(DigestKind::Sha1, Section) + ":P.SectionSha1\n"},
        {"main.ndb",
         "P.Body:0:*:" + Hex("PACKED-BODY") + "\nP.Ep:1:EP+0:" + Hex("PACKED-EP") + "\n"},
        {"main.ldb", "P.Logical;Target:0;0&1;" + Hex("PACKED") + ";" + Hex("LOGICAL") + "\n"},
        {"main.fp", DigestHex(DigestKind::Md5, "PACKED-BODY allowed") + ":*:P.Allowed\n"},
        {"main.sfp",
         DigestHex(DigestKind::Sha1, "PACKED-BODY allowed by SHA-1") + ":*:P.Sha1Allowed\n"},
        {"main.ign2", "P.Ignored\n"},
        {"extra/main.ndb", "P.Ignored:0:*:" + Hex("PACKED-IGNORED") + "\n"},
        {"main.info", "main.hdb:1:abc\n"},
        {"main.crb", "not read\n"},
    };
}

TEST(PackedDatabases, CompressedDatabaseInEveryFormatLoads) {
    EngineTest::LoadedBases bases(
        {{L"main.cvd",
          EngineTest::PackedDatabase(EngineTest::Gzip(EngineTest::Tar(Members())), 62)}});
    const EngineTest::BaseInstance& base = bases.base();
    EXPECT_EQ(base.records(), 7u); // P.Ignored is not loaded
    EXPECT_EQ(base.Query(CoreQuerySkippedLines), 0u);
    EXPECT_EQ(base.Query(CoreQuerySkippedMembers), 3u);
    EXPECT_EQ(base.Query(CoreQueryRefusedDatabases), 0u);
    EXPECT_EQ(base.Query(CoreQueryDatabaseCount), 1u);
    EXPECT_EQ(base.Query(CoreQueryDatabaseVersion + 0), 62u);
    EXPECT_EQ(DatabaseName(base, 0), "main.cvd");
    EXPECT_EQ(base.version(), 62u);

    EngineTest::PeLayout layout;
    layout.sections = {"PACKED-EP code", "other"};
    layout.entryRva = 0x1000;
    const std::string pe = EngineTest::BuildPe(layout);
    struct Case {
        std::string content;
        const char* expected;
    };
    const Case cases[] = {
        {"packed-md5", "P.Md5"},
        {"packed-sha256", "P.Sha256"},
        {pe, "P.Ep"},
        {"x PACKED-BODY", "P.Body"},
        {"PACKED-BODY allowed", ""},
        {"PACKED-BODY allowed by SHA-1", ""},
        {"PACKED and LOGICAL", "P.Logical"},
        {"PACKED-IGNORED", ""},
    };
    EngineTest::ScannerInstance scanner;
    for (const Case& c : cases) {
        EXPECT_EQ(scanner.ScanMemory(c.content).name, c.expected) << c.expected;
    }
    // The section hashes alone: a PE whose entry holds nothing the body signature wants.
    layout.sections = {"code", Section.substr(0, 14)};
    EXPECT_EQ(scanner.ScanMemory(EngineTest::BuildPe(layout)).name, "P.SectionMd5");
}

TEST(PackedDatabases, PlainAndCompressedTogetherReportTheNewestVersion) {
    const std::string daily =
        EngineTest::Tar({{"daily.ndb", "D.Body:0:*:" + Hex("DAILY-BODY") + "\n"}});
    EngineTest::LoadedBases bases(
        {{L"daily.cld", EngineTest::PackedDatabase(daily, 27001)},
         {L"main.cvd",
          EngineTest::PackedDatabase(EngineTest::Gzip(EngineTest::Tar(Members())), 62)},
         {L"local.ndb", "L.Body:0:*:" + Hex("LOCAL-BODY") + "\n"}});
    const EngineTest::BaseInstance& base = bases.base();
    EXPECT_EQ(base.records(), 9u);
    EXPECT_EQ(base.version(), 27001u);
    EXPECT_EQ(base.Query(CoreQueryDatabaseCount), 2u);
    EXPECT_EQ(DatabaseName(base, 0), "daily.cld");
    EXPECT_EQ(base.Query(CoreQueryDatabaseVersion + 0), 27001u);
    EXPECT_EQ(DatabaseName(base, 1), "main.cvd");
    EXPECT_EQ(base.Query(CoreQueryDatabaseVersion + 1), 62u);
    std::uint32_t value = 0;
    EXPECT_EQ(EngineTest::Engine().options(base.number(), CoreQueryDatabaseVersion + 2, &value), 0);
    EngineTest::ScannerInstance scanner;
    EXPECT_EQ(scanner.ScanMemory("DAILY-BODY").name, "D.Body");
    EXPECT_EQ(scanner.ScanMemory("LOCAL-BODY").name, "L.Body");
}

TEST(PackedDatabases, OnlyTheNewestOfTwoWithOneNameIsRead) {
    auto database = [](const char* name, std::uint32_t version) {
        return EngineTest::PackedDatabase(
            EngineTest::Tar({{"main.ndb", std::string(name) + ":0:*:" + Hex(name) + "\n"}}),
            version);
    };
    for (bool cldNewer : {true, false}) {
        EngineTest::LoadedBases bases({{L"main.cvd", database("MAIN-CVD-BODY", cldNewer ? 10 : 12)},
                                       {L"MAIN.cld", database("MAIN-CLD-BODY", cldNewer ? 12 : 10)},
                                       {L"other.cvd", database("OTHER-CVD-BODY", 3)}});
        EXPECT_EQ(bases.base().Query(CoreQueryDatabaseCount), 2u);
        EXPECT_EQ(bases.base().version(), 12u);
        EXPECT_EQ(DatabaseName(bases.base(), 0), cldNewer ? "MAIN.cld" : "main.cvd");
        EngineTest::ScannerInstance scanner;
        EXPECT_EQ(scanner.ScanMemory("MAIN-CLD-BODY").verdict, cldNewer ? 1 : 0);
        EXPECT_EQ(scanner.ScanMemory("MAIN-CVD-BODY").verdict, cldNewer ? 0 : 1);
        EXPECT_EQ(scanner.ScanMemory("OTHER-CVD-BODY").verdict, 1);
    }
}

TEST(PackedDatabases, WrongDigestOrBadHeaderIsRefusedWithNothingLoaded) {
    const std::string body = EngineTest::Gzip(EngineTest::Tar(Members()));
    std::string wrongDigest = DigestHex(DigestKind::Md5, body);
    wrongDigest[0] = wrongDigest[0] == '0' ? '1' : '0';
    std::string flipped = EngineTest::PackedDatabase(body, 62);
    flipped[600] ^= 1;
    std::string badVersion = EngineTest::PackedDatabase(body, 62);
    badVersion.replace(badVersion.find(":62:"), 4, ":6x:");
    const std::string refused[] = {
        EngineTest::PackedDatabase(body, 62, wrongDigest),   flipped, badVersion,
        EngineTest::PackedDatabase(body, 62).substr(0, 511), "",
    };
    for (const std::string& file : refused) {
        EngineTest::LoadedBases bases(
            {{L"main.cvd", file}, {L"local.ndb", "L.Body:0:*:" + Hex("LOCAL-BODY") + "\n"}});
        EXPECT_EQ(bases.base().records(), 1u);
        EXPECT_EQ(bases.base().Query(CoreQueryRefusedDatabases), 1u);
        EXPECT_EQ(bases.base().Query(CoreQueryDatabaseCount), 0u);
        EXPECT_EQ(bases.base().version(), Quorin::EngineVersion);
    }
}

} // namespace
