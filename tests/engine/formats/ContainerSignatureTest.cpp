// Container metadata signatures (.cdb) through the engine's exports: for each kind of
// container a line that names an entry in every field, and a near miss of each field;
// an entry that cannot be read (encrypted) known by its records; the line forms the
// loader refuses, skipped and counted; lines in a packed database and ignored by name.
// The values of the table are what clamscan states of the same samples.
#include "BaseFiles.h"
#include "EngineHarness.h"
#include "FormatSamples.h"
#include "MailWriter.h"
#include "ZipWriter.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using EngineTest::Notification;
using EngineTest::ScanOutcome;
using EngineTest::ZipWriter;
namespace Samples = EngineTest::Samples;

const std::string ThreatLines = [] {
    std::string text;
    for (int i = 1; i <= 40; ++i) {
        text += "metadata threat line " + std::to_string(i) + "\n";
    }
    return text;
}();

// A ZIP of a stored file and a deflated one in a folder.
std::string PlainZip() {
    return ZipWriter()
        .Add("clean.txt", "a clean file\n", ZipWriter::Method::Stored)
        .Add("docs/threat.bin", ThreatLines)
        .Finish();
}

// The same archive with its members marked encrypted (their data is not touched: the
// flag alone keeps the reader from them).
std::string EncryptedZip() {
    std::string zip = PlainZip();
    for (std::size_t at = zip.find("PK"); at != std::string::npos; at = zip.find("PK", at + 1)) {
        if (zip.compare(at, 4, "PK\x03\x04") == 0) {
            zip[at + 6] = static_cast<char>(zip[at + 6] | 1);
        } else if (zip.compare(at, 4, "PK\x01\x02") == 0) {
            zip[at + 8] = static_cast<char>(zip[at + 8] | 1);
        }
    }
    return zip;
}

// An entry of a container, and what clamscan states of it.
struct Entry {
    std::string label;
    std::function<std::string()> bytes;
    std::string type;
    std::string name; // an expression for its name
    std::string packed;
    std::string size;
    std::string encrypted;
    std::string position;
    std::string object; // the inner object named in the threat line
};

std::vector<Entry> Entries() {
    auto sample = [](const char* file) { return [file] { return Samples::Named(file).Bytes(); }; };
    const std::string threatSize = Samples::Named("ustar.tar").size; // docs/threat.bin
    const std::string deflated = std::to_string(EngineTest::Deflate(ThreatLines).size());
    const std::string lines = std::to_string(ThreatLines.size());
    return {
        {"zip", PlainZip, "CL_TYPE_ZIP", "^docs/threat\\.bin$", deflated, lines, "0", "2",
         "docs/threat.bin"},
        {"zip encrypted", EncryptedZip, "CL_TYPE_ZIP", "threat", deflated, lines, "1", "2",
         "docs/threat.bin"},
        {"tar", sample("ustar.tar"), "CL_TYPE_POSIX_TAR", "docs/threat", threatSize, threatSize,
         "0", "2", "docs/threat.bin"},
        {"gnu tar", sample("gnu.tar"), "CL_TYPE_POSIX_TAR", "threat\\.bin", threatSize, threatSize,
         "0", "2", "docs/threat.bin"},
        {"cpio odc", sample("odc.cpio"), "CL_TYPE_CPIO_ODC", "threat", threatSize, threatSize, "0",
         "2", "docs/threat.bin"},
        {"cpio newc", sample("newc.cpio"), "CL_TYPE_CPIO_NEWC", "threat", threatSize, threatSize,
         "0", "2", "docs/threat.bin"},
        {"cpio crc", sample("crc.cpio"), "CL_TYPE_CPIO_CRC", "threat", threatSize, threatSize, "0",
         "2", "docs/threat.bin"},
        {"cpio old", sample("bin.cpio"), "CL_TYPE_CPIO_OLD", "threat", threatSize, threatSize, "0",
         "2", "docs/threat.bin"},
        {"7z", sample("lzma.7z"), "CL_TYPE_7Z", "^docs/", "0", threatSize, "0", "1",
         "docs/threat.bin"},
        {"7z encrypted", sample("encrypted.7z"), "CL_TYPE_7Z", "threat", "0", threatSize, "1", "1",
         "docs/threat.bin"},
        {"cabinet", sample("mszip.cab"), "CL_TYPE_MSCAB", "^docs\\\\threat", "0", threatSize, "0",
         "1", "docs\\threat.bin"},
        {"lha", sample("lha_lh6.lzh"), "CL_TYPE_LHA_LZH", "^file2$", "*", "78", "0", "1", "file2"},
        // A mail's attachment by its stated name, each byte but letters, digits and '.'
        // made '_'; always position 0.
        {"mail",
         [] {
             return EngineTest::Mail(
                 {{"text/plain", "7bit", "", "hello\n"},
                  {"application/octet-stream", "base64", "docs/threat-1.bin", ThreatLines}});
         },
         "CL_TYPE_MAIL", "^docs_threat_1\\.bin$", lines, lines, "0", "0", "docs_threat_1.bin"},
        // RAR: clamscan here reads no RAR (the fields as the documentation has them); its
        // packed sizes are not known through the library, so only `*` matches them.
        {"rar", sample("rar5_stored.rar"), "CL_TYPE_RAR", "^helloworld", "*", "29", "0", "1",
         "helloworld.txt"},
        {"rar encrypted", sample("rar_encryption_data.rar"), "CL_TYPE_RAR", "^bar\\.txt$", "*",
         "16", "1", "2", "bar.txt"},
    };
}

// One field of the entry's line changed so that it no longer holds, by as little as the
// field allows.
struct NearMiss {
    const char* label;
    std::function<void(std::vector<std::string>&)> change;
};

std::string Plus(const std::string& number, int by) {
    return std::to_string(std::stoull(number) + by);
}

const NearMiss NearMisses[] = {
    {"type", [](auto& f) { f[1] = f[1] == "CL_TYPE_RAR" ? "CL_TYPE_ZIP" : "CL_TYPE_RAR"; }},
    {"container size", [](auto& f) { f[2] = Plus(f[2], 1); }},
    {"container size range", [](auto& f) { f[2] = Plus(f[2], 1) + "-" + Plus(f[2], 100); }},
    {"name", [](auto& f) { f[3] = "^" + f[3].substr(f[3][0] == '^' ? 2 : 1); }},
    {"name case",
     [](auto& f) {
         for (char& c : f[3]) {
             c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         }
     }},
    {"packed size", [](auto& f) { f[4] = f[4] == "*" ? "0" : Plus(f[4], 1); }},
    {"size", [](auto& f) { f[5] = Plus(f[5], 1); }},
    {"size range", [](auto& f) { f[5] = "0-" + Plus(f[5], -1); }},
    {"encrypted", [](auto& f) { f[6] = f[6] == "1" ? "0" : "1"; }},
    {"position", [](auto& f) { f[7] = Plus(f[7], 1); }},
    {"level", [](auto& f) { f.push_back("250"); }},
};

std::string Join(const std::vector<std::string>& fields) {
    std::string line;
    for (const std::string& field : fields) {
        line += (line.empty() ? "" : ":") + field;
    }
    return line + "\n";
}

class ContainerSignatures : public testing::Test {
protected:
    ScanOutcome ScanWith(const std::string& cdb, const std::string& bytes) {
        EngineTest::LoadedBases bases({{L"metadata.cdb", cdb}});
        EngineTest::ScannerInstance scanner;
        TestSupport::WriteBytes(path_, bytes);
        ScanOutcome outcome = scanner.Scan(path_);
        notifications_ = scanner.Notifications();
        return outcome;
    }

    TestSupport::TempDir dir_{L"D:\\", L"metadata"};
    std::wstring path_ = dir_ / L"container.bin";
    std::vector<Notification> notifications_;
};

TEST_F(ContainerSignatures, EachKindMatchesByEveryFieldAndMissesByAnyOne) {
    for (const Entry& entry : Entries()) {
        SCOPED_TRACE(entry.label);
        const std::string bytes = entry.bytes();
        const std::vector<std::string> exact = {"Meta.Exact",
                                                entry.type,
                                                std::to_string(bytes.size()),
                                                entry.name,
                                                entry.packed,
                                                entry.size,
                                                entry.encrypted,
                                                entry.position,
                                                "*",
                                                "*"};
        ScanOutcome outcome = ScanWith(Join(exact), bytes);
        EXPECT_EQ(outcome.verdict, Quorin::VerdictInnerThreat);
        EXPECT_EQ(outcome.name, "Meta.Exact");
        // The threat line names the entry, below the container, as for a member's threat.
        bool named = false;
        for (const Notification& n : notifications_) {
            named =
                named ||
                (n.verdict == Quorin::VerdictThreat && n.threat == "Meta.Exact" &&
                 n.object == path_ + L"/" + std::wstring(entry.object.begin(), entry.object.end()));
        }
        EXPECT_TRUE(named);
        // Ranges and `*` that hold.
        std::vector<std::string> loose = exact;
        loose[1] = "*";
        loose[2] = Plus(loose[2], -1) + "-" + Plus(loose[2], 1);
        loose[5] = loose[5] + "-" + Plus(loose[5], 10);
        loose[6] = loose[7] = "*";
        EXPECT_EQ(ScanWith(Join(loose), bytes).name, "Meta.Exact");
        for (const NearMiss& miss : NearMisses) {
            SCOPED_TRACE(miss.label);
            std::vector<std::string> fields = exact;
            miss.change(fields);
            ScanOutcome missed = ScanWith(Join(fields), bytes);
            EXPECT_EQ(missed.name, "");
            EXPECT_NE(missed.verdict, Quorin::VerdictInnerThreat);
        }
    }
}

TEST_F(ContainerSignatures, AnEncryptedMemberMatchedByNameIsAThreatNotAnIncompleteScan) {
    const std::string zip = EncryptedZip();
    ScanOutcome unknown = ScanWith("Meta.Other:CL_TYPE_ZIP:*:^other$:*:*:*:*:*:*\n", zip);
    EXPECT_EQ(unknown.verdict, Quorin::VerdictIncomplete);
    ScanOutcome named = ScanWith("Meta.Encrypted:CL_TYPE_ZIP:*:^clean\\.txt$:*:*:1:1:*:*\n", zip);
    EXPECT_EQ(named.verdict, Quorin::VerdictInnerThreat);
    EXPECT_EQ(named.name, "Meta.Encrypted");
    EXPECT_FALSE(named.result.statusFlags & Quorin::CoreStatusLimit);
}

TEST_F(ContainerSignatures, NestedContainersAndFoldersAreTheirEntriesContainers) {
    const std::string inner = PlainZip();
    const std::string outer = ZipWriter()
                                  .Add("folder/", "", ZipWriter::Method::Stored)
                                  .Add("folder/inner.zip", inner, ZipWriter::Method::Stored)
                                  .Finish();
    struct Case {
        std::string line;
        std::string name;
    } cases[] = {
        // The inner archive's size is its entries' container size.
        {"Meta.Inner:CL_TYPE_ZIP:" + std::to_string(inner.size()) + ":^docs/threat:*:*:0:2:*:*",
         "Meta.Inner"},
        {"Meta.Outer:CL_TYPE_ZIP:" + std::to_string(outer.size()) + ":^docs/threat:*:*:*:*:*:*",
         ""},
        // A folder entry is an entry, counted from 1 among the others.
        {"Meta.Folder:CL_TYPE_ZIP:*:^folder/$:0:0:0:1:*:*", "Meta.Folder"},
        {"Meta.Second:CL_TYPE_ZIP:*:inner\\.zip$:*:" + std::to_string(inner.size()) + ":0:2:*:*",
         "Meta.Second"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(ScanWith(c.line + "\n", outer).name, c.name);
    }
}

TEST_F(ContainerSignatures, AZipBehindOtherDataIsTakenEntryByEntry) {
    ZipWriter::Layout layout;
    layout.stub = "MZ" + std::string(500, '\x90'); // a self-extractor's program
    const std::string sfx = ZipWriter()
                                .Add("clean.txt", "a clean file\n", ZipWriter::Method::Stored)
                                .Add("docs/threat.bin", ThreatLines)
                                .Finish(layout);
    const std::size_t second = sfx.find("PK\x03\x04", sfx.find("PK\x03\x04") + 1);
    ASSERT_NE(second, std::string::npos);
    struct Case {
        std::string line;
        std::string name;
    } cases[] = {
        // Each entry is an archive from its local header on, at position 0.
        {"Meta.Behind:CL_TYPE_ZIP:" + std::to_string(sfx.size() - second) +
             ":^docs/threat:*:*:0:0:*:*",
         "Meta.Behind"},
        {"Meta.Whole:CL_TYPE_ZIP:" + std::to_string(sfx.size()) + ":^docs/threat:*:*:*:*:*:*", ""},
        {"Meta.Second:CL_TYPE_ZIP:*:^docs/threat:*:*:*:2:*:*", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(ScanWith(c.line + "\n", sfx).name, c.name);
    }
}

TEST_F(ContainerSignatures, ExpressionsAreReadAsTheReferenceReadsThem) {
    struct Case {
        std::string member;
        std::string expression;
        bool matches;
    } cases[] = {
        {"dir/Evil.TXT", "Evil", true},     // anywhere in the name
        {"dir/Evil.TXT", "evil", false},    // case matters
        {"dir/Evil.TXT", "(?i)evil", true}, // unless it starts so
        {"dir/Evil.TXT", "^Evil", false},   // the path is the name
        {"dir/Evil.TXT", "^dir/Evil\\.TXT$", true},
        {"file9.txt", "file\\d", false}, // an escaped letter is the letter
        {"filed.txt", "file\\d", true},
        {"a-big.txt", "\\<big\\>", true}, // the edges of a word
        {"abig.txt", "\\<big", false},
        {"a.txt", "a[\\.]txt", true}, // a backslash in brackets is itself
        {"a{.txt", "a{\\.txt", true}, // a { that starts no count is itself
        {"aa.txt", "^a{2}\\.txt$", true},
        {"a)b", "a)b", true}, // and so is an unmatched )
        {"x.exe", "\\.(exe|scr)$", true},
        {"x.exe.txt", "\\.(exe|scr)$", false},
        // Characters that a repetition makes optional or repeats.
        {"ac.txt", "^ab?c\\.", true},
        {"ac.txt", "ab*c", true},
        {"ac.txt", "ab{0,2}c", true},
        {"abbc.txt", "ab+c", true},
        {"abbc.txt", "ab{3}c", false},
        {"aXc.txt", "(?i)AxC\\.TXT", true},
        {"adc.txt", "a(b|d)c", true},
        {"adc.txt", "abc|adc", true},
        // Names as stored: a byte of the archive's code page is one character.
        {"caf\xe9.txt", "^caf.\\.txt$", true},
        {"caf\xe9.txt", "caf\xe9\\.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member + " ~ " + c.expression);
        const std::string zip = ZipWriter().Add(c.member, "data").Finish();
        EXPECT_EQ(ScanWith("Meta.Name:*:*:" + c.expression + ":*:*:*:*:*:*\n", zip).name,
                  c.matches ? "Meta.Name" : "");
    }
}

TEST_F(ContainerSignatures, AnExpressionBuiltToBacktrackLeavesTheScanIncomplete) {
    const std::string zip = ZipWriter().Add(std::string(60000, 'a'), "data").Finish();
    ScanOutcome outcome = ScanWith("Meta.Trap:*:*:^(a|a)*[^a]:*:*:*:*:*:*\n", zip);
    EXPECT_EQ(outcome.verdict, Quorin::VerdictIncomplete);
    EXPECT_TRUE(outcome.result.statusFlags & Quorin::CoreStatusLimit);
    EXPECT_EQ(ScanWith("Meta.Plain:*:*:a{3}$:*:*:*:*:*:*\n", zip).name, "Meta.Plain");
}

TEST_F(ContainerSignatures, DamagedLinesAndUnknownTypesAreSkippedAndCounted) {
    const char* const bad[] = {
        "Meta.Bad:CL_TYPE_ZIP:*:x:*:*:*:*:*",           // nine fields
        "Meta.Bad:CL_TYPE_ZIP:*:x:*:*:*:*:*:*:1:300:9", // thirteen
        ":CL_TYPE_ZIP:*:x:*:*:*:*:*:*",                 // no name
        "Meta.Bad:CL_TYPE_FOO:*:x:*:*:*:*:*:*",         // an unknown type
        "Meta.Bad:cl_type_zip:*:x:*:*:*:*:*:*",         // type names are upper case
        "Meta.Bad:CL_TYPE_ZIP:10-:x:*:*:*:*:*:*",       // half a range
        "Meta.Bad:CL_TYPE_ZIP:*:x:-30:*:*:*:*:*",
        "Meta.Bad:CL_TYPE_ZIP:*:x:0x15:*:*:*:*:*", // not decimal
        "Meta.Bad:CL_TYPE_ZIP:*:x:*: 21:*:*:*:*",  // a blank
        "Meta.Bad:CL_TYPE_ZIP:*:x:*:*:2:*:*:*",    // encrypted is 0, 1 or *
        "Meta.Bad:CL_TYPE_ZIP:*:x:*:*::*:*:*",
        "Meta.Bad:CL_TYPE_ZIP:*:(:*:*:*:*:*:*", // expressions that do not compile
        "Meta.Bad:CL_TYPE_ZIP:*::*:*:*:*:*:*",
        "Meta.Bad:CL_TYPE_ZIP:*:b.*?t:*:*:*:*:*:*",
        "Meta.Bad:CL_TYPE_ZIP:*:*x:*:*:*:*:*:*",
        "Meta.Bad:CL_TYPE_ZIP:*:x|:*:*:*:*:*:*",
        "Meta.Bad:CL_TYPE_ZIP:*:(?=x):*:*:*:*:*:*",
        "Meta.Bad:CL_TYPE_ZIP:*:x{1,300}:*:*:*:*:*:*",
        "Meta.Bad:CL_TYPE_ZIP:*:x:*:*:*:*:*:*:*:300", // levels are numbers
        "Meta.Bad:CL_TYPE_ZIP:*:x:*:*:*:*:*:*:250",   // above this engine's level
    };
    std::string cdb = "Meta.Good:CL_TYPE_ZIP:*:^docs/threat:*:*:*:*:*:*\n";
    for (const char* line : bad) {
        cdb += std::string(line) + "\n";
    }
    // Forms the reference reads: an empty size is 0, the digits after a dash are read as
    // far as they go, Res1 and Res2 are not compared, levels around this one's.
    cdb += "Meta.Loads1:CL_TYPE_ZIP:*:^never$::*:*:*:*:*\n"
           "Meta.Loads2:CL_TYPE_ZIP:*:^never$:20-22x:*:*:*:zz:yy\n"
           "Meta.Loads3:CL_TYPE_ANY:*:^never$:*:*:*:*:*:*:10:300\n";
    EngineTest::LoadedBases bases({{L"metadata.cdb", cdb}});
    EXPECT_EQ(bases.base().records(), 4u);
    EXPECT_EQ(bases.base().Query(CoreQuerySkippedLines), std::size(bad));
    EngineTest::ScannerInstance scanner;
    EXPECT_EQ(scanner.ScanMemory(PlainZip()).name, "Meta.Good");
}

TEST_F(ContainerSignatures, LinesArriveInPackedDatabasesAndAreIgnoredByName) {
    const std::string cdb = "Meta.Packed:CL_TYPE_ZIP:*:^docs/threat:*:*:*:*:*:*\n"
                            "Meta.Ignored:CL_TYPE_ZIP:*:^clean:*:*:*:*:*:*\n";
    const std::string packed =
        EngineTest::PackedDatabase(EngineTest::Tar({{"daily.cdb", cdb}}), 27000);
    EngineTest::LoadedBases bases({{L"daily.cld", packed}, {L"local.ign2", "Meta.Ignored\n"}});
    EXPECT_EQ(bases.base().records(), 1u);
    EngineTest::ScannerInstance scanner;
    ScanOutcome outcome = scanner.ScanMemory(PlainZip());
    EXPECT_EQ(outcome.verdict, Quorin::VerdictInnerThreat);
    EXPECT_EQ(outcome.name, "Meta.Packed");
}

} // namespace
