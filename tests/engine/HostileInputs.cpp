#include "HostileInputs.h"

#include "CompoundWriter.h"
#include "MailWriter.h"
#include "PdfWriter.h"
#include "FormatSamples.h"
#include "ImplodeWriter.h"
#include "InstallerSamples.h"
#include "SetupWriters.h"
#include "SisWriter.h"
#include "SisxWriter.h"
#include "ZipWriter.h"

namespace EngineTest::Hostile {

namespace {

std::string Repeat(const std::string& unit, std::size_t size) {
    std::string out;
    out.reserve(size + unit.size());
    while (out.size() < size) {
        out += unit;
    }
    return out;
}

std::string Chain(const std::string& segment, const std::string& gap, int count,
                  const std::string& last) {
    std::string out = segment;
    for (int i = 1; i < count; ++i) {
        out += gap + segment;
    }
    return out + gap + last;
}

const std::string Threat = Repeat("ZIP-MEMBER-THREAT\n", 360);
const std::string Clean = Repeat("nothing to see here\n", 400);
const std::string Stub = "MZ" + Repeat("self-extractor program ", 4000);

// The bytes 01..08, then `size` bytes of 43 00 decoys, then 43 44.
std::string DecoysThenMatch(std::size_t size) {
    return "\x01\x02\x03\x04\x05\x06\x07\x08" + Repeat(std::string("C\0", 2), size) + "CD";
}

std::string Blocks(std::size_t size) {
    return Repeat(std::string(996, 'A') + "BBBB", size);
}

std::string AllB(std::size_t size) {
    return std::string(size, 'B');
}

std::string CThenB(std::size_t size) {
    return "CC" + std::string(size, 'B');
}

std::string PQ(std::size_t size) {
    return Repeat("PQ", size);
}

std::string TU(std::size_t size) {
    return Repeat("TU", size);
}

// `pair` over and over, `size` bytes.
std::string Pairs(const char* pair, std::size_t size) {
    std::string out = Repeat(pair, size);
    out.resize(size);
    return out;
}

std::string AllK(std::size_t size) {
    return Pairs("KL", size);
}

std::string AllM(std::size_t size) {
    return Pairs("MN", size);
}

// MNMN and a byte of noise, over and over: the budget case that does not compress away.
std::string MixedM(std::size_t size) {
    std::string out;
    out.reserve(size + 3);
    std::uint32_t seed = 1;
    while (out.size() < size) {
        seed = seed * 1103515245u + 12345u;
        out += "MNMN";
        out += static_cast<char>('a' + (seed >> 16) % 26);
    }
    return out;
}

std::string ZipAfterStub(std::size_t) {
    ZipWriter::Layout layout;
    layout.stub = Stub;
    return ZipWriter().Add("readme.txt", Clean).Add("bad.txt", Threat).Finish(layout);
}

std::string ZipAfterStubAdjusted(std::size_t) {
    ZipWriter::Layout layout;
    layout.stub = Stub;
    layout.adjusted = true;
    return ZipWriter().Add("readme.txt", Clean).Add("bad.txt", Threat).Finish(layout);
}

std::string Zip64Records(std::size_t) {
    ZipWriter::Layout layout;
    layout.zip64 = true;
    return ZipWriter().Add("readme.txt", Clean).Add("bad.txt", Threat).Finish(layout);
}

std::string Zip64AfterStub(std::size_t) {
    ZipWriter::Layout layout;
    layout.stub = Stub;
    layout.zip64 = true;
    return ZipWriter(true).Add("readme.txt", Clean).Add("bad.txt", Threat).Finish(layout);
}

std::string Zip64Sizes(std::size_t) {
    return ZipWriter(true).Add("readme.txt", Clean).Add("bad.txt", Threat).Finish();
}

// `size` members: the threat first, then empty ones.
std::string ManyMembers(std::size_t size, bool threat) {
    ZipWriter writer;
    writer.Add("first.txt", threat ? Threat : Clean);
    for (std::size_t i = 1; i < size; ++i) {
        writer.Add("m" + std::to_string(i), "", ZipWriter::Method::Stored);
    }
    ZipWriter::Layout layout;
    layout.zip64 = true;
    return writer.Finish(layout);
}

std::string ManyMembersThreat(std::size_t size) {
    return ManyMembers(size, true);
}

std::string ManyMembersClean(std::size_t size) {
    return ManyMembers(size, false);
}

// One deflated member of `size` bytes of the budget case.
std::string ZipOfM(std::size_t size) {
    return ZipWriter().Add("m.bin", MixedM(size)).Finish();
}

// `size` bytes of empty gzip members.
std::string EmptyGzipMembers(std::size_t size) {
    return Repeat(Gzip(""), size);
}

// Gzip members of 48 KB of the budget case each, `size` inflated bytes in all.
std::string GzipMembersOfM(std::size_t size) {
    return Repeat(Gzip(MixedM(48u << 10)), size / (48u << 10) * Gzip(MixedM(48u << 10)).size());
}

// A stored member larger than the engine reads at once, then the threat.
std::string LargeZip(std::size_t size) {
    return ZipWriter()
        .Add("big.bin", Noise(size), ZipWriter::Method::Stored)
        .Add("bad.txt", Threat)
        .Finish();
}

// Deflated members of the budget case, 4 KB each, up to the member limit.
std::string ZipOfManyM(std::size_t count) {
    ZipWriter writer;
    const std::string member = MixedM(4096);
    for (std::size_t i = 0; i < count; ++i) {
        writer.Add("m" + std::to_string(i), member);
    }
    return writer.Finish();
}

// A multipart `size` levels deep, the threat in the innermost part.
std::string DeepMultipart(std::size_t size) {
    std::string mail = "From: a@example.org\nTo: b@example.org\nMIME-Version: 1.0\n";
    std::string tail;
    for (std::size_t i = 0; i < size; ++i) {
        std::string boundary = "b" + std::to_string(i);
        mail += "Content-Type: multipart/mixed; boundary=" + boundary + "\n\n--" + boundary + "\n";
        tail = "\n--" + boundary + "--\n" + tail;
    }
    return mail + "Content-Type: text/plain\nContent-Transfer-Encoding: base64\n\n" +
           Base64(Threat) + tail;
}

// `size` empty parts.
std::string ManyParts(std::size_t size) {
    std::string mail = "From: a@example.org\nTo: b@example.org\nMIME-Version: 1.0\n"
                       "Content-Type: multipart/mixed; boundary=x\n\n";
    for (std::size_t i = 0; i < size; ++i) {
        mail += "--x\nContent-Type: application/octet-stream\n\n\n";
    }
    return mail + "--x--\n";
}

// A gzip bomb attached to a mail.
std::string MailedGzipBomb(std::size_t size) {
    return Mail({{"application/gzip", "base64", "zeros.gz", Gzip(std::string(size, '\0'))}});
}

// `count` attachments of 4 KB of the budget case each.
std::string MailOfManyM(std::size_t count) {
    std::vector<MailPart> parts;
    const MailPart part{"application/octet-stream", "base64", "m.bin", MixedM(4096)};
    for (std::size_t i = 0; i < count; ++i) {
        parts.push_back(part);
    }
    return Mail(parts);
}

// A compound file whose storages nest `size` deep.
std::string DeepStorages(std::size_t size) {
    std::string path;
    for (std::size_t i = 0; i < size; ++i) {
        path += "s/";
    }
    return CompoundWriter().Add(path + "x", Repeat("clean", 100)).Finish();
}

// A compound file whose big stream's sector chain (or its directory's) loops back.
std::string CompoundLoop(std::size_t directory) {
    std::string file = CompoundWriter().Add("Big", Repeat("0123456789", 10000)).Finish();
    // Sector 0 is the FAT, 1 the directory, 2... the stream: its eleventh sector points
    // back at its first, or the directory's at itself.
    std::uint32_t sector = directory ? 1 : 2 + 10;
    std::uint32_t target = directory ? 1 : 2;
    for (int i = 0; i < 4; ++i) {
        file[CompoundWriter::FatEntryOffset(sector) + i] = static_cast<char>(target >> (8 * i));
    }
    return file;
}

// Storage entries that point at each other in a ring.
std::string CompoundTreeLoop(std::size_t) {
    std::string file = CompoundWriter().Add("a/b/c", "x").Finish();
    // The directory is sector 1: entry 3 ("c") gets entry 1 ("a") as its right sibling.
    file[512 * 2 + 128 * 3 + 0x48] = 1;
    file[512 * 2 + 128 * 3 + 0x49] = 0;
    file[512 * 2 + 128 * 3 + 0x4A] = 0;
    file[512 * 2 + 128 * 3 + 0x4B] = 0;
    return file;
}

// A stream that inflates to `size` zeros.
std::string PdfFlateBomb(std::size_t size) {
    return Pdf({{"/Filter /FlateDecode", ZlibCompress(std::string(size, '\0'))}});
}

// PDF documents embedded in each other `size` deep, the threat innermost.
std::string NestedPdf(std::size_t size) {
    std::string pdf = Pdf({{"/Filter /FlateDecode", ZlibCompress(Threat)}});
    for (std::size_t i = 1; i < size; ++i) {
        pdf = Pdf({{"/Type /EmbeddedFile /Filter /FlateDecode", ZlibCompress(pdf)}});
    }
    return pdf;
}

// `size` bytes of "<<>>stream" without an end.
std::string PdfStreamWords(std::size_t size) {
    return "%PDF-1.4\n" + Repeat(std::string("<< /Length 99999 >>stream\n"), size);
}

// `size` embedded objects of a few bytes each.
std::string RtfManyObjects(std::size_t size) {
    return "{\\rtf1" + Repeat(std::string("{\\object{\\*\\objdata 0102}}"), size * 27) + "}";
}

// Raw object data whose stated length runs far past the end, in braces a million deep.
std::string RtfBinPastTheEnd(std::size_t size) {
    return "{\\rtf1{\\*\\objdata \\bin4000000000 " + std::string(size, '{') + "}}";
}

// `size` bytes of "data:" words that lead nowhere.
std::string HtmlDataWords(std::size_t size) {
    return "<html>" + Repeat(std::string("data:data:data:"), size);
}

// `size` data URIs of a few bytes each.
std::string HtmlManyUris(std::size_t size) {
    return "<html>" + Repeat(std::string("<img src=\"data:,ab\">"), size * 20);
}

// An ARJ header of the given fields (no CRC checked by the reader).
std::string ArjHeader(const std::string& name, int method, std::uint32_t packed,
                      std::uint32_t original, int type) {
    std::string basic(30, '\0');
    basic[0] = 30;
    basic[1] = 11;
    basic[2] = 1;
    basic[5] = static_cast<char>(method);
    basic[6] = static_cast<char>(type);
    for (int i = 0; i < 4; ++i) {
        basic[12 + i] = static_cast<char>(packed >> (8 * i));
        basic[16 + i] = static_cast<char>(original >> (8 * i));
    }
    basic += name + std::string(2, '\0');
    std::string size{static_cast<char>(basic.size()), static_cast<char>(basic.size() >> 8)};
    return "\x60\xEA" + size + basic + std::string(4, '\0') + std::string(2, '\0');
}

// A member that says it unpacks to 4 GB from a few bytes.
std::string ArjHugeMember(std::size_t) {
    return ArjHeader("main", 0, 0, 0, 2) + ArjHeader("big.bin", 1, 16, 0xFFFFFFF0u, 0) +
           std::string(16, '\x55') + std::string("\x60\xEA\0\0", 4);
}

// `size` empty members.
std::string ArjManyMembers(std::size_t size) {
    std::string arj = ArjHeader("main", 0, 0, 0, 2);
    const std::string member = ArjHeader("e", 0, 0, 0, 0);
    for (std::size_t i = 0; i < size; ++i) {
        arj += member;
    }
    return arj + std::string("\x60\xEA\0\0", 4);
}

const std::string ThreatBytes = "ZIP-MEMBER-THREAT";

// Zeros with the threat's bytes at the very end.
std::string ThreatAtTheEnd(std::size_t size) {
    return std::string(size - ThreatBytes.size(), '\0') + ThreatBytes;
}

// The threat's bytes across the edge of the engine's 4 MB windows.
std::string ThreatAcrossAWindowEdge(std::size_t size) {
    std::string out(size, '\0');
    out.replace((4u << 20) - 7, ThreatBytes.size(), ThreatBytes);
    return out;
}

// Gaps.Bounded matched across the same edge.
std::string GapsAcrossAWindowEdge(std::size_t size) {
    std::string match = "CC" + std::string(900, 'x') + "AA" + std::string(1000, 'x') + "AA" +
                        std::string(10, 'x') + "AA" + std::string(700, 'x') + "BBBB";
    std::string out(size, '\0');
    out.replace((4u << 20) - 1500, match.size(), match);
    return out;
}

// Regular expressions built to backtrack, each behind a word of its own that triggers it.
std::string Repeated(std::string text, const std::string& piece, std::size_t size,
                     const std::string& tail = "") {
    while (text.size() < size - tail.size()) {
        text += piece;
    }
    text.resize(size - tail.size());
    return text + tail;
}

std::string NestedOverA(std::size_t size) {
    return Repeated("NESTED", "a", size);
}
std::string AlternationOverA(std::size_t size) {
    return Repeated("ALTERN", "a", size, "b");
}
std::string LookaheadOverWords(std::size_t size) {
    return Repeated("LOOKAHEAD", "0123456789abcdefghij", size);
}
// Text that a plain expression searches through without finding anything, and with
// its match at the end.
const std::string Text = "the slow brown fox jumps over the lazy dog 0123456789\n";
std::string PlainOverText(std::size_t size) {
    return Repeated("BENIGN", Text, size);
}
std::string PlainMatchAfterText(std::size_t size) {
    return Repeated("BENIGN", Text, size, "evil-payload-4711");
}
std::string DotsOverText(std::size_t size) {
    return Repeated("DOTS", Text, size);
}
// Byte comparisons: after the one match of a sub-signature, 8 MB before the end, and after
// a sub-signature that matches every 64 KB, its last match at the very end.
std::string FirstThenText(std::size_t size) {
    return Repeated("BCFIRST MARK--Z1 ", Text, size);
}
std::string MarksToTheEnd(std::size_t size) {
    std::string text = "BCMARKS ";
    while (text.size() + 6 < size) {
        text += "MARK12";
        text += Repeated("", Text, std::min<std::size_t>(64u << 10, size - 6 - text.size()));
    }
    text.resize(size - 6);
    return text + "MARK12";
}
// A counted sub-signature whose bytes occur at every byte.
std::string AllLowerK(std::size_t size) {
    return std::string(size, 'k');
}
// Sub-signatures whose anchor hits at every byte (or every other), with gaps behind it:
// Z for the unbounded gap, Y for the short one, X for an unbounded gap whose rest never
// comes, GH for a wide gap whose rest never comes; and a part that is its own word,
// six bytes repeated.
std::string AllZ(std::size_t size) {
    return std::string(size, 'Z');
}
std::string AllY(std::size_t size) {
    return std::string(size, 'Y');
}
std::string AllX(std::size_t size) {
    return std::string(size, 'X');
}
std::string AllGH(std::size_t size) {
    return Pairs("GH", size);
}
std::string Ticks(std::size_t size) {
    return Repeated("", "TICK42", size);
}
// Decompression bombs of the formats read through libarchive and libmspack, made at build
// time (formats/make-samples.sh); the size is the one they were made at.
std::string XzBomb(std::size_t) {
    return Samples::Bomb("zeros.xz");
}
std::string Bzip2Bomb(std::size_t) {
    return Samples::Bomb("zeros.bz2");
}
std::string ZstdBomb(std::size_t) {
    return Samples::Bomb("zeros.zst");
}
std::string LzmaBomb(std::size_t) {
    return Samples::Bomb("zeros.lzma");
}
std::string CompressBomb(std::size_t) {
    return Samples::Bomb("zeros.Z");
}
std::string SolidSevenZipBomb(std::size_t) {
    return Samples::Bomb("solid.7z");
}
std::string SevenZipMemberBomb(std::size_t) {
    return Samples::Bomb("member.7z");
}
std::string TarXzBomb(std::size_t) {
    return Samples::Bomb("parts.tar.xz");
}
std::string CabinetBomb(std::size_t) {
    return Samples::Bomb("parts.cab");
}
std::string Deflate64Bomb(std::size_t) {
    return Samples::Bomb("deflate64.zip");
}
// Members of 16 MB of zeros, imploded (about 100 to 1: under the ratio limit), `size`
// bytes in all.
std::string ImplodeBomb(std::size_t size) {
    constexpr std::size_t Member = 16u << 20;
    const std::string zeros(Member, '\0');
    const std::uint16_t flags = ImplodeLargeWindow | ImplodeLiteralTree;
    const std::string packed = Implode(zeros, flags);
    ZipWriter writer;
    for (std::size_t i = 0; i < size / Member; ++i) {
        writer.AddPacked("zeros" + std::to_string(i) + ".bin", zeros, 6, flags, packed);
    }
    return writer.Finish();
}
// A Deflate64 member of `size` bytes of empty dynamic blocks, each with a code of 15 bits:
// building their tables must cost little, since they give no output to end them.
std::string Deflate64TinyBlocks(std::size_t size) {
    std::string out;
    std::uint32_t buffer = 0;
    unsigned held = 0;
    auto bits = [&](std::uint32_t value, unsigned count) { // lowest bit first
        for (unsigned i = 0; i < count; ++i) {
            buffer |= ((value >> i) & 1u) << held;
            if (++held == 8) {
                out += static_cast<char>(buffer);
                buffer = 0;
                held = 0;
            }
        }
    };
    auto code = [&](std::uint32_t value, unsigned count) { // first bit highest
        for (unsigned i = count; i-- > 0;) {
            bits((value >> i) & 1u, 1);
        }
    };
    // Literal lengths 1 to 14 for bytes 0 to 13, 15 for byte 14 and the end of the block;
    // one distance code. The code length code gives 1 to 15 and 18 four bits each.
    const unsigned order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    while (out.size() < size) {
        bits(0, 1);  // not the last block
        bits(2, 2);  // dynamic codes
        bits(0, 5);  // 257 literal and length codes
        bits(0, 5);  // one distance code
        bits(15, 4); // 19 code length codes
        for (unsigned symbol : order) {
            bits(symbol == 0 || symbol == 16 || symbol == 17 ? 0 : 4, 3);
        }
        for (unsigned length = 1; length <= 15; ++length) {
            code(length - 1, 4);
        }
        code(15, 4); // 18: 138 zeros
        bits(127, 7);
        code(15, 4); // 18: 103 zeros
        bits(92, 7);
        code(14, 4);      // the end of the block: 15 bits
        code(0, 4);       // the distance code: 1 bit
        code(0x7fff, 15); // the end of the block
    }
    return ZipWriter().AddPacked("tiny.bin", std::string(1000, 'x'), 9, 0, out).Finish();
}
std::string SpilledMemberOfM(std::size_t size) {
    return StoredDeflate64Zip(MixedM(size));
}
std::string KwajBomb(std::size_t size) {
    return KwajMszipZeros(size);
}
std::string InstallShieldBomb(std::size_t size) {
    return InstallShieldZeros(8, size / 8);
}
std::string NestedBomb(std::size_t) {
    return Samples::Bomb("nested.tar.xz");
}
std::string ChmOverlappingBomb(std::size_t) {
    return Samples::Bomb("overlapping.chm");
}
std::string ChmHugeEntry(std::size_t) {
    return Samples::Bomb("huge-entry.chm");
}
std::string LhaBomb(std::size_t) {
    return Samples::Bomb("zeros.lzh");
}
std::string IsoBomb(std::size_t) {
    return Samples::Bomb("zeros.iso");
}
// No tool here writes RAR: the library's own test file, 176 KB that unpack to 241 MB.
std::string RarBomb(std::size_t) {
    return Samples::Named("rar_ppmd_lzss_conversion.rar").Bytes();
}
// Installers of five files of 60 MB of zeros (installers/make-installers.sh).
std::string NsisLzmaBomb(std::size_t) {
    return Installers::Sample("bombs/lzma-solid.exe");
}
std::string NsisBzip2Bomb(std::size_t) {
    return Installers::Sample("bombs/bzip2-solid.exe");
}
std::string NsisItemsBomb(std::size_t) {
    return Installers::Sample("bombs/zlib.exe");
}
// A package of five files of zeros, `size` in all; one whose file says it unpacks to 4 GB.
std::string SisZerosBomb(std::size_t size) {
    std::vector<SisFile> files;
    for (int i = 0; i < 5; ++i) {
        files.push_back({"!:\\zeros" + std::to_string(i) + ".bin", {std::string(size / 5, '\0')}});
    }
    return Sis(files);
}
std::string SisHugeFile(std::size_t) {
    return Sis({{"!:\\huge.bin", {std::string(1u << 20, '\0')}, 0, 0xFFFFFFFFu}});
}

// Release 9 packages: five deflated files of zeros, `size` in all; a file said to unpack
// to 4 GB; a controller said to unpack to 1 GB.
std::string SisxZerosBomb(std::size_t size) {
    EngineTest::SisxPackage package;
    for (int i = 0; i < 5; ++i) {
        package.files.push_back(
            {"!:\\zeros" + std::to_string(i) + ".bin", std::string(size / 5, '\0')});
    }
    return EngineTest::Sisx(package);
}
std::string SisxHugeFile(std::size_t) {
    return EngineTest::Sisx({{{"!:\\huge.bin", std::string(1u << 20, '\0'), 1, 0xFFFFFFFFu}}});
}
std::string SisxHugeController(std::size_t) {
    EngineTest::SisxPackage package{{{"!:\\a.bin", std::string(1u << 20, '\0')}}};
    package.statedControllerSize = 1ull << 30;
    return EngineTest::Sisx(package);
}

const std::vector<std::string>& BaseSignatures() {
    static const std::vector<std::string> lines = {
        "Decoys.Star:0:*:0102030405060708*4344",
        "Gaps.Bounded:0:*:4343{0-1000}4141{0-1000}4141{0-1000}4141{0-1000}42424242",
        "Curable.Star:0:*:4343*42424242",
        "Stars.Hundred:0:*:" + Chain("50515051", "*", 100, "5a5b5a5b"),
        "Stars.Curable:0:*:" + Chain("54555455", "*", 100, "5a5c5a5c"),
        "Wide.Gap:0:*:4b4c4b4c{0-60000}5a5d",
        // The anchor is the first segment (the first of the runs that are as selective).
        "Budget.Ends:0:*:4d4e" + Chain("4d4e", "{0-2}", 100, "4d4f"),
        "Zip.Threat:0:*:5a49502d4d454d4245522d544852454154", // ZIP-MEMBER-THREAT
        // Its anchor's key (the rare four bytes) lies four bytes into the anchor.
        "Edge.Key:0:*:00000000abcdef12",
    };
    return lines;
}

// Signatures whose anchor is filler (CC 90 CC 90...) and that never match: each has its
// pass over every stretch of it.
constexpr int WeakCount = 200;

// Filler with the threat's bytes a little way in: the weak signatures hit everywhere.
std::string PaddingThenThreat(std::size_t size) {
    std::string out = Pairs("\xcc\x90", size);
    out.replace(1000, ThreatBytes.size(), ThreatBytes);
    return out;
}

std::string Hex4(int value) {
    const char* digits = "0123456789abcdef";
    return {digits[(value >> 12) & 15], digits[(value >> 8) & 15], digits[(value >> 4) & 15],
            digits[value & 15]};
}

} // namespace

const std::vector<std::string>& Signatures() {
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> out = BaseSignatures();
        for (int k = 0; k < WeakCount; ++k) {
            out.push_back("Weak." + std::to_string(k) + ":0:*:cc90cc90cc90cc90{0-4}77??" +
                          Hex4(0xf000 + k));
        }
        return out;
    }();
    return lines;
}

const std::vector<std::string>& RegexSignatures() {
    static const std::vector<std::string> lines = {
        "Regex.Nested;Target:0;0&1;4e4553544544;0/(a+)+b/",                       // NESTED
        "Regex.Alternation;Target:0;0&1;414c5445524e;0/(a|aa|aaa|aaaa|a{5})+$/",  // ALTERN
        "Regex.Lookahead;Target:0;0&1;4c4f4f4b4148454144;0/(?:(?=(\\w+))\\1)*q/", // LOOKAHEAD
        "Regex.Benign;Target:0;0&1;42454e49474e;0/evil-payload-[0-9]{4}/",        // BENIGN
        "Regex.Dots;Target:0;0&1;444f5453;0/fox.*lazy.*zebra/s",                  // DOTS
        "Count.Everywhere;Target:0;0>1000;6b6b6b6b",
        "Bc.First;Target:0;0&1&2;424346495253;4d41524b{0-60}5a31;1(>>6#ib1#=0x5a)", // BCFIRST
        "Bc.Marks;Target:0;0&1&2;42434d41524b53;4d41524b3132;1(>>6#db2#=12)",       // BCMARKS
        "Count.Star;Target:0;0;5a5a5a5a*5a5a",
        "Count.Window;Target:0;0>1000000;59595959{0-60}5959",
        "Count.Never;Target:0;0;58585858*4142",
        "Count.Wide;Target:0;0;47484748{0-60000}5a5e",
        "Count.Million;Target:0;0>1000000;5449434b3432", // TICK42
    };
    return lines;
}

std::string Noise(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t seed = 7;
    for (char& c : bytes) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);
    }
    return bytes;
}

std::string BudgetCase(std::size_t size) {
    return MixedM(size);
}

std::string StoredDeflate64Zip(const std::string& data) {
    std::string packed;
    packed.reserve(data.size() + data.size() / 0xffff * 5 + 5);
    std::size_t at = 0;
    do {
        const std::size_t length = std::min<std::size_t>(data.size() - at, 0xffff);
        const bool last = at + length == data.size();
        packed += static_cast<char>(last ? 1 : 0); // a stored block, final or not
        for (unsigned value : {unsigned(length), unsigned(~length & 0xffff)}) {
            packed += static_cast<char>(value & 0xff);
            packed += static_cast<char>(value >> 8);
        }
        packed.append(data, at, length);
        at += length;
    } while (at < data.size());
    return ZipWriter().AddPacked("member.bin", data, 9, 0, packed).Finish();
}

std::vector<std::pair<std::wstring, std::string>> BaseFiles() {
    std::string ndb;
    for (const std::string& line : Signatures()) {
        ndb += line + "\n";
    }
    return {{L"hostile.ndb", ndb},
            {L"hostile.qcure", "Curable.Star\nStars.Curable\n"},
            {L"hostile.ldb", [] {
                 std::string ldb;
                 for (const std::string& line : RegexSignatures()) {
                     ldb += line + "\n";
                 }
                 return ldb;
             }()}};
}

const std::vector<Case>& Cases() {
    constexpr std::size_t MB = 1u << 20;
    static const std::vector<Case> cases = {
        {"a match past 5 million decoys", DecoysThenMatch, 10 * MB, 1, "Decoys.Star", false},
        {"bounded gaps over A...ABBBB blocks", Blocks, 30u << 10, 0, "", false},
        {"bounded gaps over 10 MB of blocks", Blocks, 10 * MB, 0, "", false},
        {"curable star over 10 MB of B", AllB, 10 * MB, 0, "", false},
        {"curable star matching across 10 MB", CThenB, 10 * MB, 1, "Curable.Star", true},
        {"100 stars over 10 MB", PQ, 10 * MB, 0, "", false},
        {"100 curable stars over 10 MB", TU, 10 * MB, 0, "", false},
        {"gap of up to 60000 after an anchor at every other byte", AllK, 10 * MB, 0, "", false},
        {"100 narrow gaps over their own bytes: the budget ends", AllM, 10 * MB, 3, "", false},
        {"a match near the start, 200 weak signatures hitting everywhere", PaddingThenThreat,
         256u << 10, 1, "Zip.Threat", false},
        // Regular expressions: a search that backtracks without end is ended by its
        // budget (incomplete); a plain one searches its 8 MB and finds or misses.
        {"nested quantifiers (a+)+b over 8 MB of a", NestedOverA, 8 * MB, 3, "", false},
        {"overlapping alternation over 8 MB of a and a b", AlternationOverA, 8 * MB, 3, "", false},
        {"repeated lookahead and back reference over 8 MB of one word", LookaheadOverWords, 8 * MB,
         3, "", false},
        {"two greedy dots over 8 MB of text", DotsOverText, 8 * MB, 3, "", false},
        {"a plain expression over 8 MB of text, no match", PlainOverText, 8 * MB, 0, "", false},
        {"a plain expression matching after 8 MB of text", PlainMatchAfterText, 8 * MB, 1,
         "Regex.Benign", false},
        // Byte comparisons find the last match of what they follow in one pass.
        {"a byte comparison after the one match, 8 MB before the end", FirstThenText, 8 * MB, 1,
         "Bc.First", false},
        {"a byte comparison after a match every 64 KB, reading past the end", MarksToTheEnd, 8 * MB,
         0, "", false},
        // The same past 8 MB, where the file is read in windows and, for its expressions,
        // whole; and a counted part matching at every byte of a file read in windows.
        {"nested quantifiers (a+)+b over 24 MB of a", NestedOverA, 24 * MB, 3, "", false},
        {"a plain expression matching after 24 MB of text", PlainMatchAfterText, 24 * MB, 1,
         "Regex.Benign", false},
        {"a counted part at every byte of 24 MB", AllLowerK, 24 * MB, 1, "Count.Everywhere", false},
        // Counted parts whose anchor hits at every byte, with gaps behind it: decided as
        // the reference decides them (never incomplete), in linear time.
        {"a part with * over 8 MB of its own anchor", AllZ, 8 * MB, 1, "Count.Star", false},
        {"a part with {0-60} counted past a million in 8 MB of its own anchor", AllY, 8 * MB, 1,
         "Count.Window", false},
        {"the same over 24 MB, read in windows", AllY, 24 * MB, 1, "Count.Window", false},
        {"a part with * whose rest never comes, over 8 MB of its anchor", AllX, 8 * MB, 0, "",
         false},
        {"a part with {0-60000} whose rest never comes, an anchor at every other byte of 8 MB",
         AllGH, 8 * MB, 0, "", false},
        {"a part counted a million times in 8 MB", Ticks, 8 * MB, 1, "Count.Million", false},
        {"ZIP after a program stub", ZipAfterStub, 0, 2, "Zip.Threat", false},
        {"ZIP after a stub, offsets adjusted to the file", ZipAfterStubAdjusted, 0, 2, "Zip.Threat",
         false},
        {"zip64 end record and locator", Zip64Records, 0, 2, "Zip.Threat", false},
        {"zip64 sizes after a stub", Zip64AfterStub, 0, 2, "Zip.Threat", false},
        {"zip64 sizes without zip64 end records", Zip64Sizes, 0, 2, "Zip.Threat", false},
        {"70,000 members, the first a threat", ManyMembersThreat, 70000, 2, "Zip.Threat", false},
        {"70,000 clean members: past the member limit", ManyMembersClean, 70000, 3, "", false},
        {"gzip: 10 MB of empty members", EmptyGzipMembers, 10 * MB, 0, "", false},
        {"a ZIP larger than the engine reads at once", LargeZip, 12 * MB, 2, "Zip.Threat", false},
        {"a ZIP of 110 MB: a member over the limit, then the threat", LargeZip, 110 * MB, 2,
         "Zip.Threat", false},
        {"a threat at the end of 120 MB", ThreatAtTheEnd, 120 * MB, 1, "Zip.Threat", false},
        {"a threat across a window edge", ThreatAcrossAWindowEdge, 9 * MB, 1, "Zip.Threat", false},
        {"bounded gaps across a window edge", GapsAcrossAWindowEdge, 9 * MB, 1, "Gaps.Bounded",
         false},
        {"mail: multiparts 5,000 deep", DeepMultipart, 5000, 3, "", false},
        {"mail: multiparts 30 deep, the threat innermost", DeepMultipart, 30, 2, "Zip.Threat",
         false},
        {"mail: 20,000 empty parts, past the member limit", ManyParts, 20000, 3, "", false},
        {"mail: a gzip bomb attached", MailedGzipBomb, 80 * MB, 3, "", false},
        {"compound file: storages 100 deep", DeepStorages, 100, 3, "", false},
        {"compound file: a stream's sector chain loops", CompoundLoop, 0, 3, "", false},
        {"compound file: the directory's sector chain loops", CompoundLoop, 1, 3, "", false},
        {"compound file: storages in a ring", CompoundTreeLoop, 0, 3, "", false},
        {"pdf: a stream that inflates past the limits", PdfFlateBomb, 200 * MB, 3, "", false},
        {"pdf: documents embedded 10 deep, the threat innermost", NestedPdf, 10, 2, "Zip.Threat",
         false},
        {"pdf: documents embedded 20 deep", NestedPdf, 20, 3, "", false},
        {"pdf: 4 MB of stream keywords without an end", PdfStreamWords, 4 * MB, 3, "", false},
        {"rtf: 20,000 embedded objects, past the member limit", RtfManyObjects, 20000, 3, "",
         false},
        {"rtf: raw object data stated past the end", RtfBinPastTheEnd, 1 * MB, 3, "", false},
        {"html: 4 MB of data: words", HtmlDataWords, 4 * MB, 0, "", false},
        {"html: 20,000 data URIs, past the member limit", HtmlManyUris, 20000, 3, "", false},
        {"arj: a member said to unpack to 4 GB", ArjHugeMember, 0, 3, "", false},
        {"arj: 20,000 empty members, past the member limit", ArjManyMembers, 20000, 3, "", false},
        {"xz: 32 streams of 64 MB of zeros", XzBomb, 2048 * MB, 3, "", false},
        {"bzip2: 32 streams of 64 MB of zeros", Bzip2Bomb, 2048 * MB, 3, "", false},
        {"zstd: 32 frames of 64 MB of zeros", ZstdBomb, 2048 * MB, 3, "", false},
        {"lzma: 400 MB of zeros", LzmaBomb, 400 * MB, 3, "", false},
        {"compress: 400 MB of zeros", CompressBomb, 400 * MB, 3, "", false},
        {"solid 7z: 12 members of 40 MB of zeros", SolidSevenZipBomb, 480 * MB, 3, "", false},
        {"7z: one member of 1 GB of zeros", SevenZipMemberBomb, 1024 * MB, 3, "", false},
        {"tar.xz: 12 members of 40 MB of zeros", TarXzBomb, 480 * MB, 3, "", false},
        {"cabinet: 7 members of 40 MB of zeros", CabinetBomb, 280 * MB, 3, "", false},
        {"the solid 7z bomb in a tar in an xz stream", NestedBomb, 480 * MB, 3, "", false},
        {"chm: 5,000 entries over the same 96 KB of LZX data", ChmOverlappingBomb, 480 * MB, 3, "",
         false},
        {"chm: an entry said to be 1 GB long", ChmHugeEntry, 1024 * MB, 3, "", false},
        {"lha: 12 -lh5- members of 40 MB from 28 bytes each", LhaBomb, 480 * MB, 3, "", false},
        {"iso: a file of 70 MB of zeros", IsoBomb, 70 * MB, 3, "", false},
        {"rar: a member of 241 MB from 176 KB", RarBomb, 241 * MB, 3, "", false},
        {"installer: solid LZMA, 5 files of 60 MB of zeros", NsisLzmaBomb, 300 * MB, 3, "", false},
        {"installer: solid bzip2, 5 files of 60 MB of zeros", NsisBzip2Bomb, 300 * MB, 3, "",
         false},
        {"installer: 5 deflated files of 60 MB of zeros", NsisItemsBomb, 300 * MB, 3, "", false},
        {"sis: 5 compressed files of 60 MB of zeros", SisZerosBomb, 300 * MB, 3, "", false},
        {"sis: a file said to unpack to 4 GB", SisHugeFile, 0, 3, "", false},
        {"sisx: 5 deflated files of 60 MB of zeros", SisxZerosBomb, 300 * MB, 3, "", false},
        {"sisx: a file said to unpack to 4 GB", SisxHugeFile, 0, 3, "", false},
        {"sisx: a controller said to unpack to 1 GB", SisxHugeController, 0, 3, "", false},
        {"zip: 12 Deflate64 members of 40 MB of zeros", Deflate64Bomb, 480 * MB, 3, "", false},
        {"zip: 24 imploded members of 16 MB of zeros", ImplodeBomb, 384 * MB, 3, "", false},
        {"zip: a Deflate64 member of 4 MB of empty blocks with 15-bit codes", Deflate64TinyBlocks,
         4 * MB, 3, "", false},
        {"kwaj: 200 MB of zeros in MSZIP blocks", KwajBomb, 200 * MB, 3, "", false},
        {"installshield cabinet: 8 files of 48 MB of zeros", InstallShieldBomb, 384 * MB, 3, "",
         false},
    };
    return cases;
}

const std::vector<Case>& LongCases() {
    constexpr std::size_t MB = 1u << 20;
    static const std::vector<Case> cases = {
        {"matching: 48 MB of the budget case", MixedM, 48 * MB, 3, "", false},
        {"inflating and matching a 48 MB member", ZipOfM, 48 * MB, 3, "", false},
        {"gzip: members of the budget case", GzipMembersOfM, 48 * MB, 3, "", false},
        {"ZIP walk: 10,000 small members", ZipOfManyM, 10000, 3, "", false},
        {"mail: 10,000 small attachments", MailOfManyM, 10000, 3, "", false},
        {"zip: a Deflate64 member of 32 MB of empty blocks", Deflate64TinyBlocks, 32 * MB, 3, "",
         false},
        {"zip: 48 MB of the budget case in a member written to a temporary file", SpilledMemberOfM,
         48 * MB, 3, "", false},
    };
    return cases;
}

} // namespace EngineTest::Hostile
