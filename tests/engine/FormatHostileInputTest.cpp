// Hostile input in the base formats: PE headers whose sizes, offsets and counts point outside the
// object, packed databases whose archive is truncated or damaged behind a matching digest, and
// mutations of valid ones. Each is scanned or loaded to an end, without a crash or a
// hang, and what is valid in it still counts.
#include "BaseFiles.h"
#include "ByteMutator.h"
#include "EngineHarness.h"
#include "ZipWriter.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using EngineTest::BuildPe;
using EngineTest::DigestHex;
using EngineTest::DigestKind;
using EngineTest::Hex;
using EngineTest::PeLayout;
using EngineTest::Put16;
using EngineTest::Put32;

// Offsets in BuildPe's images.
constexpr std::size_t Coff = 0x44;
constexpr std::size_t Optional = Coff + 20;
constexpr std::size_t Table = Optional + 0xE0;

PeLayout HostileSpec() {
    PeLayout layout;
    layout.sections = {"HOSTILE-ENTRY first", "HOSTILE-SECOND"};
    layout.entryRva = 0x1000;
    return layout;
}

// Bases with PE signatures of every kind that look at the headers.
std::vector<std::pair<std::wstring, std::string>> PeBases() {
    std::string section(512, '\0');
    std::memcpy(section.data(), "HOSTILE-SECOND", 14);
    return {{L"h.ndb", "H.Ep:1:EP+0:" + Hex("HOSTILE-ENTRY") +
                           "\n"
                           "H.Last:1:SL+0:" +
                           Hex("HOSTILE-SECOND") +
                           "\n"
                           "H.Whole:1:SE0:" +
                           Hex("first") +
                           "\n"
                           "H.Far:1:S7+0:" +
                           Hex("HOSTILE") +
                           "\n"
                           "H.EpBack:1:EP-8:" +
                           Hex("HOSTILE") + "\n"},
            {L"h.mdb", "512:" + DigestHex(DigestKind::Md5, section) + ":H.Section\n"},
            {L"h.ldb",
             "H.Logical;Target:1,NumberOfSections:2,EntryPoint:512;0;" + Hex("first") + "\n"}};
}

TEST(HostileFormats, PeHeadersPointingOutsideTheObject) {
    const std::string good = BuildPe(HostileSpec());
    struct Case {
        const char* what;
        std::string bytes;
        bool detected; // something valid still detects it
    };
    auto with = [&](auto change) {
        std::string bytes = good;
        change(bytes);
        return bytes;
    };
    const Case cases[] = {
        {"valid", good, true},
        {"PE offset beyond the end", with([](std::string& b) { Put32(b, 0x3C, 0xFFFFFFF0); }),
         false},
        {"PE offset at the end",
         with([&](std::string& b) { Put32(b, 0x3C, static_cast<std::uint32_t>(b.size() - 2)); }),
         false},
        {"truncated in the headers", good.substr(0, 0x100), false},
        {"optional header larger than the file",
         with([](std::string& b) { Put16(b, Coff + 16, 0xFFFF); }), false},
        {"65535 sections", with([](std::string& b) { Put16(b, Coff + 2, 0xFFFF); }), false},
        {"3000 sections", with([](std::string& b) { Put16(b, Coff + 2, 3000); }), false},
        {"section data beyond the end",
         with([](std::string& b) { Put32(b, Table + 20, 0x7FFFFFFF); }), true},
        {"section size beyond the end",
         with([](std::string& b) { Put32(b, Table + 40 + 16, 0xFFFFFF00); }), true},
        {"section offset plus size wraps", with([](std::string& b) {
             Put32(b, Table + 20, 0xFFFFFE00);
             Put32(b, Table + 16, 0x400);
         }),
         true},
        {"entry point far away", with([](std::string& b) { Put32(b, Optional + 16, 0xFFFFFFFF); }),
         true},
        {"entry point near the top of a section",
         with([](std::string& b) { Put32(b, Optional + 16, 0x11FF); }), true},
        {"virtual addresses that wrap", with([](std::string& b) {
             Put32(b, Table + 12, 0xFFFFF000);
             Put32(b, Table + 8, 0xFFFFFFFF);
         }),
         true},
        {"unknown optional magic", with([](std::string& b) { Put16(b, Optional, 0x1234); }), false},
    };
    EngineTest::LoadedBases bases(PeBases());
    EngineTest::ScannerInstance scanner;
    for (const Case& c : cases) {
        EngineTest::ScanOutcome outcome = scanner.ScanMemory(c.bytes);
        EXPECT_TRUE(outcome.verdict == 0 || outcome.verdict == 1) << c.what;
        EXPECT_EQ(outcome.verdict == 1, c.detected) << c.what << ": " << outcome.name;
    }
}

TEST(HostileFormats, TruncatedArchivesInsidePackedDatabasesLoadTheirWholeMembers) {
    std::vector<std::pair<std::string, std::string>> members;
    std::string expectedLines;
    for (int i = 0; i < 6; ++i) {
        std::string text;
        for (int k = 0; k < 40; ++k) {
            text += "T" + std::to_string(i) + "." + std::to_string(k) +
                    ":0:*:" + Hex("TRUNCATED-" + std::to_string(i) + "-" + std::to_string(k)) +
                    "\n";
        }
        members.emplace_back("m" + std::to_string(i) + ".ndb", text);
    }
    const std::string tar = EngineTest::Tar(members);
    const std::string gzip = EngineTest::Gzip(tar);
    std::uint32_t previous = 0;
    for (std::size_t length = 0; length <= tar.size(); length += 97) {
        // The header's digest matches the truncated body: only the archive is damaged.
        EngineTest::LoadedBases bases(
            {{L"t.cld", EngineTest::PackedDatabase(tar.substr(0, length), 3)}});
        std::uint32_t records = bases.base().records();
        EXPECT_LE(records, 240u) << length;
        EXPECT_GE(records, previous) << length; // more of the archive never loads less
        previous = records;
    }
    EXPECT_EQ(previous, 240u - 0u) << "the last length is the whole archive minus its padding";
    for (std::size_t length = 0; length <= gzip.size(); length += 13) {
        EngineTest::LoadedBases bases(
            {{L"t.cvd", EngineTest::PackedDatabase(gzip.substr(0, length), 3)}});
        EXPECT_LE(bases.base().records(), 240u) << length;
    }
}

class Mutator : public TestSupport::ByteMutator {
public:
    using ByteMutator::ByteMutator;

    std::string Mutate(std::string bytes, int kind, const std::vector<std::size_t>& fields) {
        switch (kind) {
        case 0: // truncation
            Truncate(bytes);
            break;
        case 1: // bit flips
            FlipBits(bytes);
            break;
        case 2: { // a random value in one of the header fields
            const std::uint32_t choices[] = {Next(),
                                             0,
                                             0xFFFFFFFF,
                                             0x7FFFFFFF,
                                             static_cast<std::uint32_t>(bytes.size()),
                                             static_cast<std::uint32_t>(Below(0x2000))};
            Put32(bytes, fields[Below(fields.size())], choices[Below(std::size(choices))]);
            break;
        }
        default: // garbage over a random stretch
            Garble(bytes, 64);
            break;
        }
        return bytes;
    }
};

TEST(HostileFormats, MutatedPeImagesScanToAVerdict) {
    PeLayout plus = HostileSpec();
    plus.pe32Plus = true;
    const std::vector<std::string> seeds = {
        BuildPe(HostileSpec()), BuildPe(plus),
        TestSupport::ReadBytes(TestSupport::ModuleDir() + L"pe_sample.exe")};
    const std::vector<std::size_t> fields = {0x3C,          Coff + 2,      Coff + 16,  Optional,
                                             Optional + 16, Optional + 60, Table + 8,  Table + 12,
                                             Table + 16,    Table + 20,    Table + 56, Table + 60};
    EngineTest::LoadedBases bases(PeBases());
    EngineTest::ScannerInstance scanner;
    Mutator mutator(20261221);
    int detected = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::string bytes = mutator.Mutate(seeds[mutator.Below(seeds.size())], i % 4, fields);
        EngineTest::ScanOutcome outcome = scanner.ScanMemory(bytes);
        ASSERT_TRUE(outcome.verdict == 0 || outcome.verdict == 1) << i;
        detected += outcome.verdict;
    }
    EXPECT_GT(detected, 300); // many mutations leave a valid part behind
}

TEST(HostileFormats, MutatedPackedDatabasesLoadOrAreRefused) {
    const std::string members = EngineTest::Tar(
        {{"a.ndb", "M.Body:0:*:" + Hex("MUTATION-BODY") + "\n"},
         {"a.ldb", "M.Logical;Target:0;0&1;" + Hex("MUTATION") + ";" + Hex("LOGICAL") + "\n"},
         {"a.hdb", DigestHex(DigestKind::Md5, "m") + ":1:M.Hash\n"}});
    const std::vector<std::string> bodies = {members, EngineTest::Gzip(members)};
    // Tar header fields: size, checksum; and the gzip bytes at random.
    const std::vector<std::size_t> fields = {124, 128, 148, 512 + 124, 1024 + 124, 10, 20};
    Mutator mutator(1221);
    int loaded = 0;
    for (int i = 0; i < 600; ++i) {
        const std::string& body = bodies[mutator.Below(bodies.size())];
        const std::string mutated = mutator.Mutate(body, i % 4, fields);
        // Half keep a matching digest, so that the archive itself is read.
        std::string file = i % 2 == 0
                               ? EngineTest::PackedDatabase(mutated, 5)
                               : EngineTest::PackedDatabase(body, 5).substr(0, 512) + mutated;
        EngineTest::LoadedBases bases({{L"m.cvd", file}});
        std::uint32_t records = bases.base().records();
        ASSERT_LE(records, 3u) << i;
        std::uint32_t refused = bases.base().Query(CoreQueryRefusedDatabases);
        ASSERT_EQ(refused + bases.base().Query(CoreQueryDatabaseCount), 1u) << i;
        loaded += refused == 0 ? 1 : 0;
        if (mutated == body) {
            ASSERT_EQ(records, 3u) << i;
        }
    }
    EXPECT_GT(loaded, 100);
}

} // namespace
