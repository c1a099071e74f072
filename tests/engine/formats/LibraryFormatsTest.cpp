// The formats read through libarchive and libmspack, through the engine's exports: each
// sample (made by a Debian tool, or from the library's own test suite) gives up its
// threat, also nested in a ZIP; an encrypted member, a damaged copy and a file with the
// magic but not the format are never clean where something was left unread, and a plain
// file that merely starts like a weak magic stays clean.
#include "EngineHarness.h"
#include "FormatSamples.h"
#include "ZipWriter.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string_view>

#include <windows.h>

namespace {

using EngineTest::Notification;
using EngineTest::ScanOutcome;
using EngineTest::ZipWriter;
namespace Samples = EngineTest::Samples;

class LibraryFormats : public testing::Test {
protected:
    static void SetUpTestSuite() {
        bases_ = std::make_unique<EngineTest::LoadedBases>(Samples::BaseFiles());
    }
    static void TearDownTestSuite() { bases_.reset(); }

    ScanOutcome ScanFile(const std::string& bytes, const std::string& name) {
        path_ = dir_ / std::wstring(name.begin(), name.end());
        TestSupport::WriteBytes(path_, bytes);
        scanner_.ClearNotifications();
        return scanner_.Scan(path_);
    }

    static inline std::unique_ptr<EngineTest::LoadedBases> bases_;
    EngineTest::ScannerInstance scanner_;
    TestSupport::TempDir dir_{L"E:\\", L"formats"};
    std::wstring path_;
};

// Library samples share members: the first member found may carry another sample's name.
void ExpectThreat(const ScanOutcome& outcome, const Samples::Sample& sample) {
    if (sample.expect == Samples::Expect::Read) {
        EXPECT_EQ(outcome.verdict, Quorin::VerdictClean);
        EXPECT_EQ(outcome.name, "");
    } else if (sample.expect == Samples::Expect::Incomplete) {
        EXPECT_EQ(outcome.verdict, Quorin::VerdictIncomplete);
        EXPECT_EQ(outcome.name, "");
    } else {
        EXPECT_EQ(outcome.verdict, Quorin::VerdictInnerThreat);
        EXPECT_EQ(outcome.name.rfind("Library.Sample.", 0), 0u) << outcome.name;
    }
}

TEST_F(LibraryFormats, EverySampleGivesUpItsThreatAndNamesTheInnerObject) {
    ASSERT_GE(Samples::All().size(), 40u);
    for (const Samples::Sample& sample : Samples::All()) {
        SCOPED_TRACE(sample.file);
        ScanOutcome outcome = ScanFile(sample.Bytes(), sample.file);
        ExpectThreat(outcome, sample);
        if (sample.expect == Samples::Expect::Incomplete) {
            EXPECT_TRUE(outcome.result.statusFlags & Quorin::CoreStatusLimit);
            continue;
        }
        if (sample.expect == Samples::Expect::Read) {
            EXPECT_EQ(scanner_.Notifications().size(), 1u);
            EXPECT_GE(outcome.result.objectsExamined, 2u);
            continue;
        }
        // The threat line names the innermost object, below the container.
        bool named = false;
        for (const Notification& n : scanner_.Notifications()) {
            if (n.verdict == Quorin::VerdictThreat) {
                named = n.object.rfind(path_ + L"/", 0) == 0 && n.threat == outcome.name;
            }
        }
        EXPECT_TRUE(named);
    }
}

TEST_F(LibraryFormats, TheMemberOfATarIsNamedByItsPathInside) {
    ScanOutcome outcome = ScanFile(Samples::Named("pax.tar").Bytes(), "a.tar");
    EXPECT_EQ(outcome.verdict, Quorin::VerdictInnerThreat);
    std::vector<Notification> seen = scanner_.Notifications();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].object, path_ + L"/clean.txt");
    EXPECT_EQ(seen[0].verdict, 0u);
    EXPECT_EQ(seen[1].object, path_ + L"/docs/threat.bin");
    EXPECT_EQ(seen[1].threat, Samples::Named("pax.tar").ThreatName());
}

TEST_F(LibraryFormats, ASingleStreamIsOneMemberNamedAfterTheFile) {
    ScanOutcome outcome = ScanFile(Samples::Named("stream.xz").Bytes(), "report.txt.xz");
    EXPECT_EQ(outcome.verdict, Quorin::VerdictInnerThreat);
    std::vector<Notification> seen = scanner_.Notifications();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].object, path_ + L"/report.txt");
}

// The engine's temporary files of this process (members too large to hold in memory).
std::size_t SpilledFilesLeft() {
    wchar_t folder[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    std::wstring pattern = std::wstring(folder, length) + L"\\qrn" +
                           std::to_wstring(GetCurrentProcessId()) + L"-*.tmp";
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return 0;
    }
    std::size_t count = 1;
    while (FindNextFileW(search, &found)) {
        ++count;
    }
    FindClose(search);
    return count;
}

TEST_F(LibraryFormats, AMemberTooLargeToHoldIsExaminedAsInMemoryAndLeavesNoFileBehind) {
    // Held whole, and examined from a temporary file: the same verdicts and names.
    for (const char* file :
         {"spill-under.xz", "spill-over.xz", "spill-start.xz", "spill-end.xz", "spill-edge.xz",
          "spill-tar.tar.xz", "spill-zip.xz", "spill-tar-start.tar.xz"}) {
        SCOPED_TRACE(file);
        const Samples::Sample& sample = Samples::Named(file);
        ScanOutcome outcome = ScanFile(sample.Bytes(), "big.bin.xz");
        EXPECT_EQ(outcome.verdict, Quorin::VerdictInnerThreat);
        EXPECT_EQ(outcome.name, sample.ThreatName());
        std::wstring threatAt;
        for (const Notification& n : scanner_.Notifications()) {
            if (n.verdict == Quorin::VerdictThreat) {
                threatAt = n.object;
            }
        }
        const std::string_view name(file);
        EXPECT_EQ(threatAt, name == "spill-tar.tar.xz" ? path_ + L"/docs/threat.bin"
                            : name == "spill-zip.xz"   ? path_ + L"/big.bin/docs/threat.bin"
                                                       : path_ + L"/big.bin");
        EXPECT_EQ(SpilledFilesLeft(), 0u);
    }
    // Cut short past the size held whole: what was decoded is examined, and the verdict
    // says something was left unread; nothing is left in the temp folder.
    const std::string over = Samples::Named("spill-over.xz").Bytes();
    ScanOutcome damaged = ScanFile(over.substr(0, over.size() - 100000), "cut.bin.xz");
    EXPECT_EQ(damaged.verdict, Quorin::VerdictIncomplete);
    EXPECT_EQ(SpilledFilesLeft(), 0u);
    // A tar member that states more than is held whole but ends within it (the stream cut
    // at 6 MB): spilled from its first megabyte, then read back and held whole as any
    // member of its size; nothing is left behind.
    const std::string tar = Samples::Named("spill-tar-start.tar.xz").Bytes();
    ScanOutcome shorter = ScanFile(tar.substr(0, 6000000), "cut.tar.xz");
    EXPECT_EQ(shorter.verdict, Quorin::VerdictIncomplete);
    EXPECT_EQ(SpilledFilesLeft(), 0u);
}

TEST_F(LibraryFormats, AMemberTooLargeToHoldIsHeldInMemoryWhereNoTemporaryFileCanBeMade) {
    // A temp folder on the Linux root, and one that does not exist: the member is held in
    // memory as before, and its threat is found all the same.
    const Samples::Sample& sample = Samples::Named("spill-end.xz");
    wchar_t saved[MAX_PATH + 1] = {};
    const DWORD length = GetEnvironmentVariableW(L"TMP", saved, MAX_PATH + 1);
    for (const wchar_t* folder : {L"Z:\\tmp", L"C:\\no-such-folder-of-the-tests"}) {
        SCOPED_TRACE(testing::Message() << std::string(folder, folder + wcslen(folder)));
        SetEnvironmentVariableW(L"TMP", folder);
        ScanOutcome outcome = ScanFile(sample.Bytes(), "big.bin.xz");
        EXPECT_EQ(outcome.verdict, Quorin::VerdictInnerThreat);
        EXPECT_EQ(outcome.name, sample.ThreatName());
    }
    SetEnvironmentVariableW(L"TMP", length != 0 ? saved : nullptr);
    EXPECT_EQ(SpilledFilesLeft(), 0u);
}

TEST_F(LibraryFormats, AXarOfAThousandFilesReadsEveryMemberWhole) {
    // Its table of contents reaches the XML parser in pieces: a text cut between two of
    // them must still give each member its own offset and size. 1,001 files and the XAR.
    ScanOutcome outcome = ScanFile(Samples::Extra("many.xar"), "many.xar");
    EXPECT_EQ(outcome.verdict, Quorin::VerdictClean);
    EXPECT_EQ(outcome.result.objectsExamined, 1002u);
}

TEST_F(LibraryFormats, EverySampleNestedInAZipIsFoundToo) {
    for (const Samples::Sample& sample : Samples::All()) {
        SCOPED_TRACE(sample.file);
        // The large samples are mostly zeros: deflated, they would be over the ratio limit.
        ZipWriter::Method method = sample.file.starts_with("large.") ? ZipWriter::Method::Stored
                                                                     : ZipWriter::Method::Deflated;
        std::string zip = ZipWriter().Add("inner/" + sample.file, sample.Bytes(), method).Finish();
        ExpectThreat(scanner_.ScanMemory(zip), sample);
    }
}

TEST_F(LibraryFormats, AnArchiveBehindAProgramIsWalkedAsASelfExtractor) {
    const std::string program = TestSupport::ReadBytes(TestSupport::ModuleDir() + L"pe_sample.exe");
    for (const char* file :
         {"lzma2.7z", "bcj2.7z", "rar5_solid.rar", "mszip.cab", "mszip_lzx_qtm.cab", "stream.xz",
          "sample.xar", "newc.cpio", "lha_lh6.lzh", "chm-lzx.chm"}) {
        SCOPED_TRACE(file);
        const Samples::Sample& sample = Samples::Named(file);
        ScanOutcome outcome = ScanFile(program + sample.Bytes(), "setup.exe");
        ExpectThreat(outcome, sample);
    }
}

TEST_F(LibraryFormats, AnArchiveBehindAProgramsSymbolTableIsWalkedToo) {
    // A program linked without stripping keeps the linker's symbols after its last
    // section: 18 bytes a symbol, then the strings, whose first 4 bytes give their size.
    // Past 8 MB of strings the program is walked from its file.
    std::string program = TestSupport::ReadBytes(TestSupport::ModuleDir() + L"pe_sample.exe");
    const std::uint32_t header =
        static_cast<std::uint8_t>(program[0x3C]) | static_cast<std::uint8_t>(program[0x3D]) << 8;
    auto le32 = [](std::uint32_t value) {
        std::string bytes(4, '\0');
        for (int k = 0; k < 4; ++k) {
            bytes[k] = static_cast<char>(value >> (8 * k));
        }
        return bytes;
    };
    program.replace(header + 4 + 8, 8, le32(static_cast<std::uint32_t>(program.size())) + le32(3));
    const Samples::Sample& sample = Samples::Named("lzma2.7z");
    for (std::uint32_t strings : {12u, 9u << 20}) {
        SCOPED_TRACE(strings);
        std::string names = le32(strings) + std::string(strings - 4, 'n');
        ExpectThreat(
            ScanFile(program + std::string(3 * 18, 's') + names + sample.Bytes(), "unstripped.exe"),
            sample);
    }
}

TEST_F(LibraryFormats, ADamagedCopyIsNeverClean) {
    for (const Samples::Sample& sample : Samples::All()) {
        // The front half of a self-extractor is only its program; compress (.Z) and a
        // stored KWAJ file without its length field have neither an end mark nor a
        // length, so their front half is a whole stream. The ZIP reader's own table
        // covers its truncated archives.
        if (sample.file.ends_with(".exe") || sample.file.ends_with(".Z") ||
            sample.file == "f00.kwj" || sample.file.starts_with("zip-")) {
            continue;
        }
        SCOPED_TRACE(sample.file);
        std::string bytes = sample.Bytes();
        bytes.resize(bytes.size() / 2);
        ScanOutcome outcome = scanner_.ScanMemory(bytes);
        EXPECT_NE(outcome.verdict, Quorin::VerdictClean);
        EXPECT_TRUE(outcome.verdict == Quorin::VerdictIncomplete || outcome.name != "");
    }
}

// The compiled help sample with its second header GUID changed: the header is the
// format's, the file is not.
std::string ChmWithOtherGuids() {
    std::string bytes = Samples::Named("chm-section0.chm").Bytes();
    bytes[0x28] ^= 0x01;
    return bytes;
}

TEST_F(LibraryFormats, NearMissesOfEachMagic) {
    const std::string text(2000, 't');
    struct Case {
        const char* what;
        std::string bytes;
        std::int32_t verdict;
    };
    const Case cases[] = {
        // Magic bytes that plain files start with too: not taken for the format.
        {"text starting BZh", "BZh is how the letter starts" + text, 0},
        {"text starting 070707", "070707 is a number" + text, 0},
        {"bytes 1F 9D", "\x1f\x9d" + text, 0},
        {"a dash-l-h name at offset 2", "ab-lh5- but not an archive" + text, 0},
        {"ustar at 257 without a header checksum", std::string(257, 'x') + "ustar" + text, 0},
        {"MZ-less CD001 far in", text + "CD001" + text, 0},
        // Magic that only the format starts with: a file that cannot be read is damaged.
        {"7z signature and junk", std::string("7z\xbc\xaf\x27\x1c", 6) + text, 3},
        {"RAR 5 signature and junk", std::string("Rar!\x1a\x07\x01\x00", 8) + text, 3},
        {"xz magic and junk",
         std::string("\xfd"
                     "7zXZ\x00",
                     6) +
             text,
         3},
        {"zstd magic and junk", "\x28\xb5\x2f\xfd" + text, 3},
        {"xar magic and junk", "xar!" + text, 3},
        {"cabinet magic and junk", std::string("MSCF\0\0\0\0", 8) + text, 3},
        {"SZDD magic and junk", std::string("SZDD\x88\xf0\x27\x33", 8) + text, 3},
        {"CHM magic and junk", "ITSF" + text, 3},
        {"a CHM header of other GUIDs", ChmWithOtherGuids(), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(scanner_.ScanMemory(c.bytes).verdict, c.verdict);
    }
}

} // namespace
