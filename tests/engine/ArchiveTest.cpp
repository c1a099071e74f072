// ZIP archives: members examined as inner objects and reported with their verdicts,
// the archive's own verdict naming the member's threat, nesting, limits against
// decompression bombs, and malformed archives that must neither crash nor hang.
#include "BaseFiles.h"
#include "EngineHarness.h"
#include "ZipWriter.h"

#include <gtest/gtest.h>

namespace {

using EngineTest::Hex;
using EngineTest::Notification;
using EngineTest::ScanOutcome;
using EngineTest::ZipWriter;

const std::string Eicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

const std::string Threat = Repeat("ZIP-MEMBER-THREAT\n", 20);
const std::string Clean = Repeat("nothing to see here\n", 20);

class Archives : public testing::Test {
protected:
    static void SetUpTestSuite() {
        bases_ = std::make_unique<EngineTest::LoadedBases>(
            std::vector<std::pair<std::wstring, std::string>>{
                {L"zip.ndb", "Zip.Member:0:*:" + Hex("ZIP-MEMBER-THREAT") + "\n"},
                {L"zip.qcure", "Zip.Member\n"}});
    }
    static void TearDownTestSuite() { bases_.reset(); }

    ScanOutcome ScanArchive(const std::string& bytes, const std::wstring& name = L"a.zip") {
        path_ = dir_ / name;
        TestSupport::WriteBytes(path_, bytes);
        scanner_.ClearNotifications();
        return scanner_.Scan(path_);
    }

    static inline std::unique_ptr<EngineTest::LoadedBases> bases_;
    EngineTest::ScannerInstance scanner_;
    TestSupport::TempDir dir_{L"E:\\", L"zip"};
    std::wstring path_;
};

TEST_F(Archives, MembersAreReportedAsInnerObjectsAndTheArchiveNamesTheThreat) {
    std::string zip = ZipWriter()
                          .Add("clean.txt", Clean)
                          .Add("docs/bad.txt", Threat)
                          .Add("after.txt", Clean)
                          .Finish();
    ASSERT_EQ(zip.find("ZIP-MEMBER-THREAT"), std::string::npos) << "the member must be deflated";

    ScanOutcome outcome = ScanArchive(zip);
    EXPECT_EQ(outcome.verdict, Quorin::VerdictInnerThreat);
    EXPECT_EQ(outcome.name, "Zip.Member");
    EXPECT_EQ(outcome.result.curable, 0);

    std::vector<Notification> seen = scanner_.Notifications();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].object, path_ + L"/clean.txt");
    EXPECT_EQ(seen[0].verdict, 0u);
    EXPECT_EQ(seen[0].threat, "");
    EXPECT_EQ(seen[1].object, path_ + L"/docs/bad.txt");
    EXPECT_EQ(seen[1].verdict, 1u);
    EXPECT_EQ(seen[1].threat, "Zip.Member");
    for (const Notification& n : seen) {
        EXPECT_EQ(n.instance, scanner_.number());
        EXPECT_EQ(n.thread, GetCurrentThreadId());
    }
}

TEST_F(Archives, CleanArchiveReportsEveryMemberStoredOrDeflated) {
    ScanOutcome outcome = ScanArchive(ZipWriter()
                                          .Add("a.txt", Clean, ZipWriter::Method::Stored)
                                          .Add("folder/", "", ZipWriter::Method::Stored)
                                          .Add("b.txt", Clean)
                                          .Add("empty.txt", "", ZipWriter::Method::Stored)
                                          .Finish());
    EXPECT_EQ(outcome.verdict, 0);
    std::vector<Notification> seen = scanner_.Notifications();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].object, path_ + L"/a.txt");
    EXPECT_EQ(seen[1].object, path_ + L"/b.txt");
    EXPECT_EQ(seen[2].object, path_ + L"/empty.txt");
    EXPECT_EQ(outcome.result.objectsExamined, 4u);
}

TEST_F(Archives, NestedArchiveReportsTheInnerMemberThenTheInnerArchive) {
    std::string inner = ZipWriter().Add("clean.txt", Clean).Add("bad.txt", Threat).Finish();
    std::string outer = ZipWriter()
                            .Add("readme.txt", Clean)
                            .Add("inner.zip", inner, ZipWriter::Method::Stored)
                            .Finish();
    ScanOutcome outcome = ScanArchive(outer, L"outer.zip");
    EXPECT_EQ(outcome.verdict, Quorin::VerdictInnerThreat);
    EXPECT_EQ(outcome.name, "Zip.Member");

    std::vector<Notification> seen = scanner_.Notifications();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].object, path_ + L"/readme.txt");
    EXPECT_EQ(seen[1].object, path_ + L"/inner.zip/clean.txt");
    EXPECT_EQ(seen[2].object, path_ + L"/inner.zip/bad.txt");
    EXPECT_EQ(seen[2].verdict, 1u);
    EXPECT_EQ(seen[3].object, path_ + L"/inner.zip");
    EXPECT_EQ(seen[3].verdict, 2u);
    EXPECT_EQ(seen[3].threat, "Zip.Member");
}

TEST_F(Archives, TestFileInsideAnArchiveIsFound) {
    ScanOutcome outcome = ScanArchive(ZipWriter().Add("eicar.com", Eicar).Finish());
    EXPECT_EQ(outcome.verdict, Quorin::VerdictInnerThreat);
    EXPECT_EQ(outcome.name, "EICAR-Test-File");
}

std::string Nested(const std::string& innermost, int levels) {
    std::string archive = innermost;
    for (int level = 0; level < levels; ++level) {
        archive = ZipWriter().Add("level.zip", archive).Finish();
    }
    return archive;
}

TEST_F(Archives, MembersOverALimitAreSkippedAndTheWalkGoesOn) {
    const std::string bomb(16u << 20, '\0'); // deflates past the ratio limit
    std::string declaredHuge = ZipWriter().Add("big.bin", Clean).Finish();
    // The directory says the member inflates to 100 MB: it is not even inflated.
    declaredHuge.replace(declaredHuge.rfind("PK\x01\x02") + 24, 4, std::string("\0\0\x40\x06", 4));
    struct Case {
        const char* recipe;
        std::string bytes;
        std::int32_t verdict;
    };
    const Case cases[] = {
        {"bomb, then a threat", ZipWriter().Add("zeros.bin", bomb).Add("bad.txt", Threat).Finish(),
         Quorin::VerdictInnerThreat},
        {"bomb, then clean", ZipWriter().Add("zeros.bin", bomb).Add("ok.txt", Clean).Finish(),
         Quorin::VerdictIncomplete},
        {"declared too large", declaredHuge, Quorin::VerdictIncomplete},
        {"more entries than the member limit", ZipWriter().Add("clean.txt", Clean).Finish(12000),
         Quorin::VerdictIncomplete},
        {"threat 16 archives deep", Nested(ZipWriter().Add("bad.txt", Threat).Finish(), 15),
         Quorin::VerdictInnerThreat},
        {"threat 17 archives deep", Nested(ZipWriter().Add("bad.txt", Threat).Finish(), 16),
         Quorin::VerdictIncomplete},
        {"gzip bomb", EngineTest::Gzip(std::string(8u << 20, '\0')), Quorin::VerdictIncomplete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recipe);
        ASSERT_LT(c.bytes.size(), 1u << 20);
        ScanOutcome outcome = ScanArchive(c.bytes);
        EXPECT_EQ(outcome.verdict, c.verdict);
        if (c.verdict == Quorin::VerdictIncomplete) {
            EXPECT_TRUE(outcome.result.statusFlags & Quorin::CoreStatusLimit);
        } else {
            EXPECT_EQ(outcome.name, "Zip.Member");
        }
    }
}

TEST_F(Archives, MembersPastTheTotalSizeOfAScanAreSkipped) {
    // One stored member of 1 MB named again and again in the directory: 256 of them fill
    // the 256 MB a scan may examine, the 257th is passed over.
    const std::string filler(1u << 20, 'z');
    const ZipWriter writer = ZipWriter().Add("filler.bin", filler, ZipWriter::Method::Stored);
    const ScanOutcome full = ScanArchive(writer.Finish(256));
    EXPECT_EQ(full.verdict, Quorin::VerdictClean);
    EXPECT_FALSE(full.result.statusFlags & Quorin::CoreStatusLimit);
    const ScanOutcome over = ScanArchive(writer.Finish(257));
    EXPECT_EQ(over.verdict, Quorin::VerdictIncomplete);
    EXPECT_TRUE(over.result.statusFlags & Quorin::CoreStatusLimit);
}

// Sets a 16-bit field of every local header and directory entry of the archive.
std::string WithHeaderField(std::string zip, std::size_t localField, std::size_t centralField,
                            std::uint16_t value) {
    const std::string raw{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
    for (auto [signature, field] : {std::pair<const char*, std::size_t>{"PK\x03\x04", localField},
                                    {"PK\x01\x02", centralField}}) {
        for (std::size_t at = zip.find(signature); at != std::string::npos;
             at = zip.find(signature, at + 4)) {
            zip.replace(at + field, 2, raw);
        }
    }
    return zip;
}

TEST_F(Archives, AnArchiveWithAMemberLeftUnexaminedIsNeverClean) {
    std::string one = ZipWriter().Add("a.txt", Clean).Finish();
    std::string damaged = one;
    damaged[damaged.find("a.txt") + 5] = '\xff'; // the deflated data's first block type
    struct Case {
        const char* recipe;
        std::string bytes;
        std::int32_t verdict;
    };
    const Case cases[] = {
        {"encrypted member", WithHeaderField(one, 6, 8, 1), Quorin::VerdictIncomplete},
        {"unknown method", WithHeaderField(one, 8, 10, 99), Quorin::VerdictIncomplete},
        {"damaged deflate data", damaged, Quorin::VerdictIncomplete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recipe);
        ScanOutcome outcome = ScanArchive(c.bytes);
        EXPECT_EQ(outcome.verdict, c.verdict);
        EXPECT_TRUE(outcome.result.statusFlags & Quorin::CoreStatusLimit);
    }
}

TEST_F(Archives, ContainerAfterAProgramsLastSectionIsWalked) {
    EngineTest::PeLayout layout;
    layout.sections = {std::string(512, '\x90')};
    std::string program = EngineTest::BuildPe(layout);
    ScanOutcome outcome =
        ScanArchive(program + EngineTest::Gzip(Threat, "payload.txt"), L"sfx.exe");
    EXPECT_EQ(outcome.verdict, Quorin::VerdictInnerThreat);
    std::vector<Notification> seen = scanner_.Notifications();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].object, path_ + L"/payload.txt");

    EXPECT_EQ(ScanArchive(program + Clean, L"plain.exe").verdict, 0);
    EXPECT_TRUE(scanner_.Notifications().empty());
}

TEST_F(Archives, ArchiveWithoutItsDirectoryIsWalkedHeaderByHeader) {
    std::string zip = ZipWriter().Add("clean.txt", Clean).Add("bad.txt", Threat).Finish();
    std::string truncated = zip.substr(0, zip.find("PK\x01\x02"));
    ScanOutcome outcome = ScanArchive(truncated);
    EXPECT_EQ(outcome.verdict, Quorin::VerdictInnerThreat);
    std::vector<Notification> seen = scanner_.Notifications();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].object, path_ + L"/bad.txt");
}

TEST_F(Archives, GzipDataIsAnInnerObjectNamedByTheStoredName) {
    struct Case {
        std::string bytes;
        const wchar_t* file;
        const wchar_t* member;
    };
    std::string twoMembers = EngineTest::Gzip(Clean) + EngineTest::Gzip(Threat);
    std::string whole = EngineTest::Gzip(Threat + Repeat(Clean, 50));
    const Case cases[] = {
        {EngineTest::Gzip(Threat, "dir/payload.txt"), L"p.gz", L"payload.txt"},
        {EngineTest::Gzip(Threat), L"notes.txt.gz", L"notes.txt"},
        {twoMembers, L"two.gz", L"two"},
        {whole.substr(0, whole.size() - 20), L"cut.gz", L"cut"}, // truncated: its good part
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(TestSupport::Narrow(c.file));
        ScanOutcome outcome = ScanArchive(c.bytes, c.file);
        EXPECT_EQ(outcome.verdict, Quorin::VerdictInnerThreat);
        EXPECT_EQ(outcome.name, "Zip.Member");
        std::vector<Notification> seen = scanner_.Notifications();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].object, path_ + L"/" + c.member);
        EXPECT_EQ(seen[0].verdict, 1u);
    }
}

TEST_F(Archives, MalformedArchivesNeitherCrashNorHang) {
    std::string zip = ZipWriter()
                          .Add("clean.txt", Clean, ZipWriter::Method::Stored)
                          .Add("bad.txt", Threat)
                          .Add("inner.zip", ZipWriter().Add("x.txt", Threat).Finish())
                          .Finish();
    std::string gzip = EngineTest::Gzip(Threat, "name.txt");
    std::vector<std::string> variants;
    for (std::size_t cut = 0; cut < zip.size(); cut += 7) {
        variants.push_back(zip.substr(0, cut));
    }
    for (std::size_t cut = 0; cut < gzip.size(); cut += 3) {
        variants.push_back(gzip.substr(0, cut));
    }
    std::uint32_t seed = 12345;
    for (int i = 0; i < 400; ++i) {
        std::string mutated = i % 5 == 0 ? gzip : zip;
        for (int k = 0; k < 1 + i % 4; ++k) {
            seed = seed * 1103515245u + 12345u;
            std::size_t at = (seed >> 8) % mutated.size();
            mutated[at] = static_cast<char>(seed >> 24);
        }
        variants.push_back(mutated);
    }
    // Sizes and offsets in the directory set to the largest values.
    std::size_t directory = zip.rfind("PK\x01\x02");
    for (std::size_t field : {20u, 24u, 28u, 42u}) {
        std::string mutated = zip;
        mutated.replace(directory + field, 4, "\xff\xff\xff\xff");
        variants.push_back(mutated);
    }
    for (const std::string& variant : variants) {
        ScanOutcome outcome = scanner_.ScanMemory(variant);
        EXPECT_GE(outcome.verdict, 0);
        EXPECT_LE(outcome.verdict, 3);
    }
}

} // namespace
