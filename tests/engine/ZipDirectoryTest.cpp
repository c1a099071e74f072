// ZIP archives whose central directory disagrees with the local headers, as made by
// Info-ZIP and damaged in ways that Info-ZIP's own reader still accepts (samples by
// tests/engine/samples/make-samples.sh): every member is read from its local header and
// data, and what cannot be read makes the verdict incomplete, never clean.
#include "EngineHarness.h"

#include <gtest/gtest.h>

namespace {

using EngineTest::Hex;
using EngineTest::Notification;
using EngineTest::Sample;
using EngineTest::ScanOutcome;

class ZipDirectories : public testing::Test {
protected:
    static void SetUpTestSuite() {
        bases_ = std::make_unique<EngineTest::LoadedBases>(
            std::vector<std::pair<std::wstring, std::string>>{
                {L"containers.ndb",
                 "Container.Threat:0:*:" + Hex("TAVRIX-CONTAINER-THREAT") + "\n"}});
    }
    static void TearDownTestSuite() { bases_.reset(); }

    ScanOutcome ScanBytes(const std::string& bytes, const std::wstring& name) {
        path_ = dir_ / name;
        TestSupport::WriteBytes(path_, bytes);
        scanner_.ClearNotifications();
        return scanner_.Scan(path_);
    }

    static inline std::unique_ptr<EngineTest::LoadedBases> bases_;
    EngineTest::ScannerInstance scanner_;
    TestSupport::TempDir dir_{L"E:\\", L"zipdir"};
    std::wstring path_;
};

TEST_F(ZipDirectories, MembersAreReadFromTheirLocalHeadersWhateverTheDirectorySays) {
    struct Case {
        const wchar_t* sample;
        const wchar_t* member;
        const char* threat;
    };
    const Case cases[] = {
        {L"zip-stored.zip", L"eicar.com", "EICAR-Test-File"},
        {L"zip-deflated.zip", L"threat.txt", "Container.Threat"},
        {L"zip-streamed-stored.zip", L"eicar.com", "EICAR-Test-File"},
        {L"zip-streamed-stored-no-directory.zip", L"eicar.com", "EICAR-Test-File"},
        {L"zip-streamed-deflated.zip", L"threat.txt", "Container.Threat"},
        {L"zip-directory-size-0.zip", L"eicar.com", "EICAR-Test-File"},
        {L"zip-directory-size-67.zip", L"eicar.com", "EICAR-Test-File"},
        {L"zip-directory-size-69.zip", L"eicar.com", "EICAR-Test-File"},
        {L"zip-directory-size-2147483647.zip", L"eicar.com", "EICAR-Test-File"},
        {L"zip-entry-comment-overrun.zip", L"eicar.com", "EICAR-Test-File"},
        {L"zip-entry-extra-overrun.zip", L"eicar.com", "EICAR-Test-File"},
        {L"zip-entry-offset-damaged.zip", L"threat.txt", "Container.Threat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(TestSupport::Narrow(c.sample));
        std::string bytes = Sample(c.sample);
        ASSERT_FALSE(bytes.empty());
        // Held in memory, and (found by its end records) walked from a file larger than is
        // read whole.
        bool ended = std::wstring(c.sample).find(L"no-directory") == std::wstring::npos;
        for (std::size_t padding : {std::size_t{0}, ended ? std::size_t{9} << 20 : 0}) {
            std::string file = std::string(padding, '\0') + bytes;
            ScanOutcome outcome = ScanBytes(file, L"sample.zip");
            EXPECT_EQ(outcome.verdict, Quorin::VerdictInnerThreat) << padding;
            EXPECT_EQ(outcome.name, c.threat);
            std::vector<Notification> seen = scanner_.Notifications();
            ASSERT_FALSE(seen.empty());
            EXPECT_EQ(seen.back().object, path_ + L"/" + c.member);
        }
    }
}

TEST_F(ZipDirectories, AMemberThatCannotBeReadMakesTheArchiveIncomplete) {
    std::string clean = Sample(L"zip-deflated.zip");
    // Keep the clean member only: the threat's data is cut away.
    std::size_t second = clean.find("PK\x03\x04", 4);
    ASSERT_NE(second, std::string::npos);
    std::string noSecondLocal = clean;
    noSecondLocal.replace(second, 4, "XXXX"); // its local header is gone, its entry remains
    std::string noHeaders = clean;
    for (std::size_t at = noHeaders.find("PK\x03\x04"); at != std::string::npos;
         at = noHeaders.find("PK\x03\x04", at)) {
        noHeaders.replace(at, 4, "XXXX");
    }
    for (const std::string& bytes : {noSecondLocal, noHeaders}) {
        ScanOutcome outcome = ScanBytes(bytes, L"lost.zip");
        EXPECT_EQ(outcome.verdict, Quorin::VerdictIncomplete);
        EXPECT_TRUE(outcome.result.statusFlags & Quorin::CoreStatusLimit);
    }
}

} // namespace
