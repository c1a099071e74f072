// Archives and base lines derived from valid ones by truncation, bit flips, random
// sizes and offsets, spliced and garbled stretches: every scan ends with a verdict the
// contract names, every base line is either loaded or skipped and counted, and nothing
// crashes or hangs.
#include "ArchiveMutator.h"
#include "CompoundWriter.h"
#include "EngineHarness.h"
#include "ImplodeWriter.h"
#include "InstallerSamples.h"
#include "MailWriter.h"
#include "PdfWriter.h"
#include "SetupWriters.h"
#include "SisWriter.h"
#include "SisxWriter.h"
#include "ZipWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace {

using EngineTest::Hex;
using EngineTest::ScanOutcome;
using EngineTest::ZipWriter;

constexpr int kMutations = 3000;

std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

const std::string Threat = Repeat("ZIP-MEMBER-THREAT\n", 20);
const std::string Clean = Repeat("nothing to see here\n", 20);
const std::string Eicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

// The names a detection may carry: the base's and the built-in test file's.
bool KnownThreat(const std::string& name) {
    return name == "Zip.Member" || name == "Zip.Gap" || name == "Container.Threat" ||
           name == "EICAR-Test-File" || name == "Script.Decoded";
}

// Scans kMutations damaged copies of the seeds: each ends with a verdict the contract
// names, a detection naming a known threat. Returns the verdicts seen.
std::set<std::int32_t> ScanDamagedCopies(EngineTest::ScannerInstance& scanner,
                                         const std::vector<std::string>& seeds, unsigned seed) {
    EngineTest::ArchiveMutator mutator(seed);
    std::set<std::int32_t> seen;
    for (int i = 0; i < kMutations; ++i) {
        const std::string bytes = mutator.Mutate(seeds[mutator.Below(seeds.size())], i % 5);
        ScanOutcome outcome = scanner.ScanMemory(bytes);
        EXPECT_GE(outcome.verdict, 0) << i;
        EXPECT_LE(outcome.verdict, 3) << i;
        if (outcome.verdict == 1 || outcome.verdict == 2) {
            EXPECT_TRUE(KnownThreat(outcome.name)) << i << " " << outcome.name;
        } else {
            EXPECT_EQ(outcome.name, "") << i;
        }
        seen.insert(outcome.verdict);
        if (testing::Test::HasFailure()) {
            break;
        }
    }
    return seen;
}

TEST(EngineMutation, EveryDamagedArchiveEndsWithAContractVerdict) {
    EngineTest::LoadedBases bases(
        {{L"mutation.ndb", "Zip.Member:0:*:" + Hex("ZIP-MEMBER-THREAT") + "\n" +
                               "Zip.Gap:0:*:" + Hex("ZIP-") + "*" + Hex("-THREAT") + "{0-40}" +
                               Hex("\nZIP") + "\n"}});
    EngineTest::ScannerInstance scanner;
    ZipWriter::Layout stub;
    stub.stub = "MZ" + Repeat("program ", 40);
    ZipWriter::Layout zip64;
    zip64.zip64 = true;
    const std::string inner = ZipWriter().Add("x.txt", Threat).Add("e.com", Eicar).Finish();
    const std::vector<std::string> seeds = {
        ZipWriter()
            .Add("clean.txt", Clean, ZipWriter::Method::Stored)
            .Add("bad.txt", Threat)
            .Add("inner.zip", inner)
            .Finish(),
        ZipWriter().Add("a.txt", Clean).Add("b.txt", Threat).Finish(stub),
        ZipWriter(true).Add("a.txt", Clean).Add("b.txt", Threat).Finish(zip64),
        ZipWriter().Add("dir/", "", ZipWriter::Method::Stored).Add("b.txt", Clean).Finish(3),
        ZipWriter().AddPacked("b.txt", Threat, 6, 6, EngineTest::Implode(Threat, 6)).Finish(),
        EngineTest::Gzip(Threat, "name.txt"),
        EngineTest::Gzip(Clean) + EngineTest::Gzip(Threat) + EngineTest::Gzip(""),
        EngineTest::Gzip(inner, "inner.zip"),
    };
    std::set<std::int32_t> seen = ScanDamagedCopies(scanner, seeds, 20261221);
    // The damage was varied enough to reach both ends: members still found, and none.
    EXPECT_TRUE(seen.count(0) && seen.count(2));
}

// Damaged copies of the seeds of one container format: every scan ends with a contract
// verdict naming a known threat, and the damage reaches both a found threat and none.
void MutateFormat(const std::vector<std::string>& seeds, unsigned seed) {
    EngineTest::LoadedBases bases(
        {{L"mutation.ndb", "Zip.Member:0:*:" + Hex("ZIP-MEMBER-THREAT") + "\n" +
                               "Container.Threat:0:*:" + Hex("TAVRIX-CONTAINER-THREAT") + "\n"}});
    EngineTest::ScannerInstance scanner;
    std::set<std::int32_t> seen = ScanDamagedCopies(scanner, seeds, seed);
    EXPECT_TRUE(seen.count(0) + seen.count(3) > 0 && seen.count(2) > 0);
}

TEST(EngineMutation, EveryDamagedMailEndsWithAContractVerdict) {
    using EngineTest::MailPart;
    const MailPart text{"text/plain", "7bit", "", "Hello,\r\nthe file.\r\n"};
    const MailPart attached{"application/octet-stream", "base64", "a.bin", Threat};
    const std::string mail = EngineTest::Mail({text, attached});
    MutateFormat(
        {
            mail,
            EngineTest::Mail({text, {"application/octet-stream", "quoted-printable", "q", Threat}}),
            EngineTest::Mail({{"application/zip", "base64", "z.zip",
                               ZipWriter().Add("x.txt", Threat).Finish()}}),
            "From: a@b\nTo: c@d\nSubject: uu\n\n" + EngineTest::Uuencode(Threat, "u.txt"),
            "From a@b Mon Dec 21 10:00:00 2026\n" + mail + "\nFrom a@b Mon Dec 21 11:00:00 2026\n" +
                mail,
            "From: a@b\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=x\n\n--x\n"
            "Content-Type: message/rfc822\n\n" +
                mail + "\n--x--\n",
        },
        2112);
}

TEST(EngineMutation, EveryDamagedCompoundFileEndsWithAContractVerdict) {
    using EngineTest::CompoundWriter;
    const std::string source = "Sub AutoOpen()\r\n" + Threat + "End Sub\r\n";
    MutateFormat(
        {
            CompoundWriter()
                .Add("WordDocument", Repeat("w", 5000))
                .Add("Macros/VBA/dir", EngineTest::VbaDirStream({{"Module1", 5}}))
                .Add("Macros/VBA/Module1", "cache" + EngineTest::VbaCompress(source))
                .Finish(),
            CompoundWriter()
                .Add("Book", Repeat("b", 300))
                .Add("ObjectPool/_1/Ole10Native", Eicar)
                .Add("Data", ZipWriter().Add("x.txt", Threat).Finish())
                .Finish(),
            CompoundWriter().Add("Big", Repeat("0123456789", 1000)).Add("s", Eicar).Finish(),
        },
        1989);
}

TEST(EngineMutation, EveryDamagedPdfEndsWithAContractVerdict) {
    using EngineTest::PdfStream;
    const PdfStream page{"/Filter /FlateDecode", EngineTest::ZlibCompress("BT (Hello) Tj ET")};
    MutateFormat(
        {
            EngineTest::Pdf({page, {"/Filter /FlateDecode", EngineTest::ZlibCompress(Threat)}}),
            EngineTest::Pdf(
                {{"/Filter [/ASCII85Decode /FlateDecode]",
                  EngineTest::Ascii85(EngineTest::ZlibCompress(Threat))},
                 {"/Filter [/AHx /LZW]", EngineTest::AsciiHex(EngineTest::LzwEncode(Threat))}}),
            EngineTest::Pdf({{"/Filter /RunLengthDecode", EngineTest::RunLengthEncode(Threat)},
                             {"/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 8 >>",
                              EngineTest::ZlibCompress(EngineTest::PngUpRows(Threat, 8)), true}}),
            EngineTest::Pdf(
                {{"/Filter /FlateDecode",
                  EngineTest::ZlibCompress(ZipWriter().Add("x.txt", Threat).Finish())}}),
        },
        1993);
}

TEST(EngineMutation, EveryDamagedRtfEndsWithAContractVerdict) {
    auto hex = [](const std::string& bytes) {
        static const char* digits = "0123456789abcdef";
        std::string out;
        for (unsigned char c : bytes) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    };
    auto le32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8),
                           static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
    };
    const std::string temp = std::string("C:\\t.txt") + '\0';
    const std::string native = std::string("\x02\x00t.txt\0C:\\t.txt\0\0\0\x03\0", 20) +
                               le32(static_cast<std::uint32_t>(temp.size())) + temp +
                               le32(static_cast<std::uint32_t>(Threat.size())) + Threat;
    const std::string package = le32(0x501) + le32(2) + le32(8) + std::string("Package\0", 8) +
                                le32(0) + le32(0) +
                                le32(static_cast<std::uint32_t>(native.size())) + native;
    auto rtf = [](const std::string& body) {
        return "{\\rtf1{\\object\\objemb{\\*\\objdata " + body + "}}}";
    };
    MutateFormat({rtf(hex(package)), rtf(hex(ZipWriter().Add("x.txt", Threat).Finish())),
                  rtf("\\bin" + std::to_string(package.size()) + " " + package)},
                 2001);
}

TEST(EngineMutation, EveryDamagedWebPageEndsWithAContractVerdict) {
    const std::string uri = "data:application/octet-stream;base64," + EngineTest::Base64(Threat, 0);
    MutateFormat({"<!DOCTYPE html><html><body><a href=\"" + uri + "\">x</a></body></html>",
                  "<svg><image href='" + uri + "'/><a href='data:text/plain,%5A%49%50'/></svg>",
                  "<html><iframe src=\"data:application/zip;base64," +
                      EngineTest::Base64(ZipWriter().Add("x.txt", Threat).Finish(), 0) +
                      "\"></iframe></html>"},
                 2002);
}

// Encoded scripts, in pages and as files of their own, damaged: lengths that claim more
// than there is, broken escapes and marks, cut blocks.
TEST(EngineMutation, EveryDamagedEncodedScriptEndsWithAContractVerdict) {
    // `MsgBox "Evil  Payload"` in the script encoder's form.
    const std::string block = "#@~^FgAAAA==\\ko$K6,J27k^~PhlzVKl[ETgcAAA==^#~@";
    EngineTest::LoadedBases bases(
        {{L"mutation.ndb", "Script.Decoded:3:*:" + Hex("msgbox\"evilpayload\"") + "\n"}});
    EngineTest::ScannerInstance scanner;
    const std::vector<std::string> seeds = {
        "<html><script language=\"VBScript.Encode\">" + block + "</script><p>x</p></html>",
        "<html><script language=\"JScript.Encode\">x = 1 " + block + block + "</script></html>",
        block + "\r\n" + block,
        "<html><script language=\"VBScript.Encode\">#@~^/////w==@&@#@*@!@$@" + block +
            "</script></html>",
    };
    std::set<std::int32_t> seen = ScanDamagedCopies(scanner, seeds, 2003);
    EXPECT_TRUE(seen.count(0) && seen.count(1));
}

TEST(EngineMutation, EveryDamagedArjArchiveEndsWithAContractVerdict) {
    using EngineTest::Sample;
    // The samples hold the test file and "TAVRIX-CONTAINER-THREAT" lines: the test file is
    // what this base knows.
    MutateFormat({Sample(L"arj-m1.arj"), Sample(L"arj-m4.arj"), Sample(L"arj-m0.arj"),
                  Sample(L"arj-folders.arj")},
                 2003);
}

TEST(EngineMutation, EveryDamagedImplodedZipEndsWithAContractVerdict) {
    std::vector<std::string> seeds;
    for (std::uint16_t flags : {0, 2, 4, 6}) {
        seeds.push_back(
            ZipWriter()
                .AddPacked("clean.txt", Clean, 6, flags, EngineTest::Implode(Clean, flags))
                .AddPacked("bad.txt", Threat, 6, flags, EngineTest::Implode(Threat, flags))
                .Finish());
    }
    MutateFormat(seeds, 2006);
}

TEST(EngineMutation, EveryDamagedKwajFileOfMszipBlocksEndsWithAContractVerdict) {
    const std::string data = Repeat(Clean, 60) + Threat;
    MutateFormat({EngineTest::KwajMszip(data, {true, "SETUP", "EXE", 4096}),
                  EngineTest::KwajMszip(data, {false, "", "", 2048, true})},
                 2004);
}

TEST(EngineMutation, EveryDamagedInstallShieldCabinetEndsWithAContractVerdict) {
    const std::vector<EngineTest::CabinetFile> files = {
        {"Program Files\\App", "readme.txt", Repeat(Clean, 30)},
        {"", "stored.txt", Clean, false},
        {"App\\bin", "bad.txt", Repeat(Clean, 20) + Threat},
    };
    EngineTest::CabinetOptions older;
    older.version5 = true;
    older.chunk = 1024;
    EngineTest::CabinetOptions open;
    open.openStream = true;
    open.chunk = 2048;
    MutateFormat({EngineTest::InstallShieldCabinet(files),
                  EngineTest::InstallShieldCabinet(files, older),
                  EngineTest::InstallShieldCabinet(files, open)},
                 2005);
}

TEST(EngineMutation, EveryDamagedTnefOrBinHexFileEndsWithAContractVerdict) {
    const std::string zip = ZipWriter().Add("x.txt", Threat).Finish();
    MutateFormat({EngineTest::Tnef("a.zip", zip), EngineTest::Tnef("e.com", Eicar),
                  EngineTest::BinHex("a.zip", zip), EngineTest::BinHex("e.com", Eicar)},
                 2004);
}

TEST(EngineMutation, EveryDamagedInstallerEndsWithAContractVerdict) {
    // The data blocks without their program, where the damage reaches the reader.
    std::vector<std::string> seeds;
    for (const char* variant : {"zlib", "zlib-solid", "bzip2", "bzip2-solid", "lzma", "lzma-solid",
                                "zip-inside", "uninstaller"}) {
        const std::string setup = EngineTest::Installers::Sample(std::string(variant) + ".exe");
        seeds.push_back(setup.substr(setup.find("NullsoftInst") - 8));
    }
    MutateFormat(seeds, 2005);
}

TEST(EngineMutation, EveryDamagedSisPackageEndsWithAContractVerdict) {
    using EngineTest::Sis;
    EngineTest::SisLayout stored;
    stored.compressed = false;
    EngineTest::SisLayout older;
    older.releaseSix = false;
    EngineTest::SisLayout languages;
    languages.languages = 3;
    languages.conditions = true;
    const std::string inner = Sis({{"!:\\x.txt", {Threat}}});
    MutateFormat({Sis({{"!:\\a.txt", {Clean}}, {"!:\\b.txt", {Threat}}}),
                  Sis({{"!:\\e.com", {Eicar}}, {"!:\\b.txt", {Threat}}}, stored),
                  Sis({{"C:\\b.txt", {Threat}}}, older),
                  Sis({{"!:\\a.txt", {Clean, Clean, Threat}}}, languages),
                  Sis({{"!:\\inner.sis", {inner}, 2}})},
                 2006);
}

TEST(EngineMutation, EveryDamagedSisxPackageEndsWithAContractVerdict) {
    using EngineTest::Sisx;
    using EngineTest::SisxPackage;
    SisxPackage stored{{{"!:\\e.com", Eicar, 0}, {"!:\\b.txt", Threat}}};
    stored.compressController = false;
    SisxPackage raw{{{"!:\\a.txt", Clean}, {"!:\\b.txt", Threat, 1, 0, true}}};
    raw.rawDeflate = true;
    SisxPackage deep{{{"!:\\a.txt", Clean}}};
    deep.embedded.push_back({{{"!:\\b.txt", Clean}}});
    deep.embedded[0].embedded.push_back({{{"!:\\c.txt", Threat}}});
    const std::string inner = Sisx({{{"!:\\x.txt", Threat}}});
    MutateFormat({Sisx({{{"!:\\a.txt", Clean}, {"!:\\b.txt", Threat}}}), Sisx(stored), Sisx(raw),
                  Sisx(deep), Sisx({{{"!:\\inner.sisx", inner}}})},
                 2007);
}

TEST(EngineMutation, EveryDamagedBaseLineIsLoadedOrSkippedAndCounted) {
    const std::vector<std::string> hashSeeds = {
        "eb1e7c9241b0f29ea10d1519fc1c8d91:14:Good.Md5",
        "f8fed6e0aad6e2bb6f7a813d733ba581:*:Good.Md5Any:0:255",
    };
    const std::vector<std::string> shaSeeds = {
        "8abefdf7c3608b1aaf019ec3508a5f476a09a916b035a584782ada183ee2cd55:17:Good.Sha256",
    };
    const std::vector<std::string> bodySeeds = {
        "Body.Plain:0:*:" + Hex("body-signature-sample"),
        "Body.Wild:0:*:4546??47484?495a{2-4}5b5c*5d5e(5f60|6162)!(63|64)6566",
        "Body.Offset:0:EOF-10,4:a0a1a2{-3}a3a4",
        "Body.Start:0:16:b0b1(b2|b3)b4{10-}b5b6",
        "Body.Gaps:0:*:4343{0-1000}4141{0-10}4141*4242{5}42424242",
    };
    EngineTest::ArchiveMutator mutator(1221);
    std::string hdb;
    std::string hsb;
    std::string ndb;
    std::size_t lines = 0;
    auto add = [&](std::string& file, std::string line) {
        // Line breaks would make two lines of one; empty and comment lines count as none.
        for (char& c : line) {
            if (c == '\n' || c == '\r') {
                c = ' ';
            }
        }
        if (line.empty() || line.front() == '#') {
            return;
        }
        file += line + "\n";
        ++lines;
    };
    const char special[] = "*{}()|!?:-,0123456789abcdefABCDEF";
    for (int i = 0; i < kMutations; ++i) {
        int which = i % 4;
        const std::vector<std::string>& seeds = which == 0   ? hashSeeds
                                                : which == 1 ? shaSeeds
                                                             : bodySeeds;
        std::string line = seeds[mutator.Below(seeds.size())];
        if (i % 3 == 0 && !line.empty()) {
            // A character of the pattern language in a random place.
            line[mutator.Below(line.size())] = special[mutator.Below(sizeof special - 1)];
        } else {
            line = mutator.Mutate(line, i % 5 == 2 ? 0 : i % 5);
        }
        add(which == 0 ? hdb : which == 1 ? hsb : ndb, line);
    }
    add(ndb, "Body.TooLong:0:*:" + std::string(300u << 10, 'a'));
    EngineTest::LoadedBases bases({{L"m.hdb", hdb}, {L"m.hsb", hsb}, {L"m.ndb", ndb}});
    EXPECT_EQ(bases.base().records() + bases.base().Query(CoreQuerySkippedLines), lines);
    EXPECT_GT(bases.base().records(), lines / 10);
    EXPECT_GT(bases.base().Query(CoreQuerySkippedLines), lines / 10);

    // Whatever was loaded, scanning with it ends with a contract verdict.
    EngineTest::ScannerInstance scanner;
    const std::vector<std::string> contents = {
        "xx body-signature-sample yy",
        std::string(16, '\0') + "\xb0\xb1\xb3\xb4" + std::string(20, 'z') + "\xb5\xb6",
        "CC" + std::string(200, 'A') + "AABBBBBBBBBBBBBBBB",
        Repeat("EF\x01GHIJZ[\\]^_`ab", 400),
        std::string(64u << 10, 'A'),
    };
    for (const std::string& content : contents) {
        ScanOutcome outcome = scanner.ScanMemory(content);
        EXPECT_GE(outcome.verdict, 0);
        EXPECT_LE(outcome.verdict, 3);
    }
}

} // namespace
