// Every container format the engine reads with its own readers, through the real exports:
// for each, a sample holding a threat, the sample nested in another container and another
// container nested in it, a near miss that must not be taken for the format, an encrypted
// part where the format has them, and damaged copies. The threat is the line
// "TAVRIX-CONTAINER-THREAT", which never shows in the container's own bytes.
#include "CompoundWriter.h"
#include "EngineHarness.h"
#include "InstallerSamples.h"
#include "MailWriter.h"
#include "PdfWriter.h"
#include "SisWriter.h"
#include "SisxWriter.h"
#include "ZipWriter.h"

#include <gtest/gtest.h>

namespace {

using EngineTest::Hex;
using EngineTest::MailPart;
using EngineTest::Notification;
using EngineTest::Sample;
using EngineTest::ScanOutcome;
using EngineTest::ZipWriter;

std::string ThreatText() {
    std::string text;
    for (int i = 0; i < 40; ++i) {
        text += "TAVRIX-CONTAINER-THREAT line " + std::to_string(i) + "\n";
    }
    return text;
}

std::string CleanText() {
    std::string text;
    for (int i = 0; i < 40; ++i) {
        text += "a clean line of text, number " + std::to_string(i) + "\n";
    }
    return text;
}

struct FormatCase {
    const char* recipe;
    std::string bytes;
    std::int32_t verdict;
    std::wstring object; // the innermost object holding the threat, below the file
    const char* threat = "Container.Threat";
};

std::vector<FormatCase> MailCases() {
    const std::string threat = ThreatText();
    const std::string clean = CleanText();
    const MailPart body{"text/plain", "7bit", "", "Please find the papers attached.\r\n"};
    const MailPart attachment{"application/octet-stream", "base64", "invoice.txt", threat};
    const std::string mail = EngineTest::Mail({body, attachment});
    std::string forwarded =
        "From: a@example.org\r\nTo: b@example.org\r\nSubject: Fwd\r\n"
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
        "--outer\r\nContent-Type: text/plain\r\n\r\nsee below\r\n"
        "--outer\r\nContent-Type: message/rfc822\r\n\r\n" +
        mail + "\r\n--outer--\r\n";
    std::string mbox = "From sender@example.org Mon Dec 21 10:00:00 2026\n" +
                       EngineTest::Mail({body}) +
                       "\nFrom sender@example.org Mon Dec 21 10:05:00 2026\n" + mail;
    std::string inline_uu = "From: a@example.org\nTo: b@example.org\nSubject: file\n\n"
                            "Here it is:\n\n" +
                            EngineTest::Uuencode(threat, "payload.txt") + "\nbye\n";
    std::string encrypted =
        "From: a@example.org\r\nTo: b@example.org\r\nMIME-Version: 1.0\r\n"
        "Content-Type: application/pkcs7-mime; smime-type=enveloped-data; name=smime.p7m\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" +
        EngineTest::Base64(std::string(300, '\x5a')) + "\r\n";
    std::string nearMiss =
        "Package: tools\nVersion: 1.0\nDepends: libc\n\n" + EngineTest::Base64(threat);
    std::string cut = mail.substr(0, mail.find("invoice.txt") + 900);
    std::string noClose = mail.substr(0, mail.rfind("--=_boundary_42--"));
    std::string noBoundary = mail;
    for (std::size_t at = noBoundary.find("--=_boundary_42"); at != std::string::npos;
         at = noBoundary.find("--=_boundary_42", at)) {
        noBoundary.replace(at, 15, "--=_something_e");
    }
    return {
        {"mail with a base64 attachment", mail, 2, L"invoice.txt"},
        {"attachment quoted-printable",
         EngineTest::Mail(
             {body, {"application/octet-stream", "quoted-printable", "q.txt", threat}}),
         2, L"q.txt"},
        {"single-part base64 message", EngineTest::Mail({attachment}, false), 2, L"invoice.txt"},
        {"uuencoded in the text", inline_uu, 2, L"payload.txt"},
        {"uuencoded part",
         EngineTest::Mail({body,
                           {"application/octet-stream", "x-uuencode", "u.txt",
                            EngineTest::Uuencode(threat, "u.txt")}}),
         2, L"u.txt"},
        {"forwarded message", forwarded, 2, L"part2.eml/invoice.txt"},
        {"mbox, threat in the second message", mbox, 2, L"message2/invoice.txt"},
        {"mail in a ZIP archive", ZipWriter().Add("mail.eml", mail).Finish(), 2,
         L"mail.eml/invoice.txt"},
        {"ZIP archive attached",
         EngineTest::Mail({body,
                           {"application/zip", "base64", "files.zip",
                            ZipWriter().Add("docs/threat.txt", threat).Finish()}}),
         2, L"files.zip/docs/threat.txt"},
        {"clean mail", EngineTest::Mail({body, {"text/plain", "base64", "notes.txt", clean}}), 0,
         L""},
        {"near miss: header-like text", nearMiss, 0, L""},
        {"encrypted message", encrypted, 3, L""},
        {"damaged: cut in the attachment", cut, 2, L"invoice.txt"},
        {"damaged: no close delimiter", noClose, 2, L"invoice.txt"},
        {"damaged: boundary never found", noBoundary, 3, L""},
    };
}

// The test program with its last section grown by `extra` bytes of zeros (a multiple of its
// file alignment): a program larger than the engine reads at once.
std::string GrownProgram(std::string program, std::uint32_t extra) {
    auto le = [&](std::size_t at, int bytes) {
        std::uint32_t value = 0;
        for (int i = bytes - 1; i >= 0; --i) {
            value = (value << 8) | static_cast<std::uint8_t>(program[at + i]);
        }
        return value;
    };
    const std::size_t pe = le(0x3C, 4);
    const std::size_t sections = pe + 24 + le(pe + 20, 2);
    const std::size_t last = sections + 40 * (le(pe + 6, 2) - 1);
    const std::uint32_t rawSize = le(last + 16, 4) + extra;
    EXPECT_EQ(le(last + 20, 4) + le(last + 16, 4), program.size());
    for (int i = 0; i < 4; ++i) {
        program[last + 16 + i] = static_cast<char>(rawSize >> (8 * i));
    }
    return program + std::string(extra, '\0');
}

const std::string Eicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

std::vector<FormatCase> CompoundFileCases() {
    using EngineTest::CompoundWriter;
    const std::string threat = ThreatText();
    std::string filler(6000, '\0');
    for (std::size_t i = 0; i < filler.size(); ++i) {
        filler[i] = static_cast<char>(i * 7 + i / 13);
    }
    const std::string zip = ZipWriter()
                                .Add("filler.bin", filler, ZipWriter::Method::Stored)
                                .Add("threat.txt", threat)
                                .Finish();
    const std::string cache(37, '\x11'); // the module's compiled part, before its source
    auto vbaDocument = [&](const std::string& source) {
        return CompoundWriter()
            .Add("WordDocument", std::string(5000, 'w'))
            .Add("Macros/PROJECT", "ID=\"{00000000-0000-0000-0000-000000000000}\"\r\n")
            .Add("Macros/VBA/dir", EngineTest::VbaDirStream({{"Module1", 37}}))
            .Add("Macros/VBA/_VBA_PROJECT", std::string(7, '\0'))
            .Add("Macros/VBA/Module1", cache + EngineTest::VbaCompress(source))
            .Finish();
    };
    const std::string macro =
        "Attribute VB_Name = \"Module1\"\r\nSub AutoOpen()\r\n" + threat + "End Sub\r\n";
    const std::string document =
        CompoundWriter().Add("WordDocument", std::string(5000, 'w')).Add("Data", zip).Finish();
    const std::string program = TestSupport::ReadBytes(TestSupport::ModuleDir() + L"pe_sample.exe");
    const std::string embedded = CompoundWriter()
                                     .Add("WordDocument", std::string(5000, 'w'))
                                     .Add("ObjectPool/_1234/Ole10Native", Eicar)
                                     .Add("Data", zip)
                                     .Finish();
    std::string badMagic = vbaDocument(macro);
    badMagic[7] = 'X';
    std::string badShift = vbaDocument(macro);
    badShift[0x1E] = 7;
    std::string cut = embedded.substr(0, embedded.size() - 3000);
    return {
        {"a stream of the mini stream", embedded, 2, L"ObjectPool/_1234/Ole10Native",
         "EICAR-Test-File"},
        {"a ZIP archive in a stream", document, 2, L"Data/threat.txt"},
        {"VBA module source", vbaDocument(macro), 2, L"Macros/VBA/Module1.vba"},
        {"compound file in a ZIP archive", ZipWriter().Add("doc.doc", document).Finish(), 2,
         L"doc.doc/Data/threat.txt"},
        // A setup program carrying its package: the package, not the ZIP archive whose end
        // records close the file, is what follows the program.
        {"package behind a program, a ZIP archive in its last stream", program + document, 2,
         L"Data/threat.txt"},
        {"package behind a program over 8 MB, a ZIP archive in its last stream",
         GrownProgram(program, 9u << 20) + document, 2, L"Data/threat.txt"},
        {"clean VBA project", vbaDocument("Sub Hello()\r\nEnd Sub\r\n"), 0, L""},
        {"near miss: the magic off by a byte", badMagic, 0, L""},
        {"encrypted document",
         CompoundWriter()
             .Add("EncryptionInfo", std::string(200, 'i'))
             .Add("EncryptedPackage", std::string(8000, 'e'))
             .Finish(),
         3, L""},
        {"damaged: sector size not 512 or 4096", badShift, 3, L""},
        {"damaged: cut short", cut, 2, L"ObjectPool/_1234/Ole10Native", "EICAR-Test-File"},
        {"damaged: cut short, the threat in the part cut",
         document.substr(0, document.size() - 3000), 3, L""},
    };
}

std::vector<FormatCase> PdfCases() {
    using EngineTest::PdfStream;
    const std::string threat = ThreatText();
    const std::string page = "BT /F1 12 Tf 72 712 Td (Hello) Tj ET";
    const PdfStream content{"/Filter /FlateDecode", EngineTest::ZlibCompress(page)};
    const PdfStream flate{"/Filter /FlateDecode", EngineTest::ZlibCompress(threat)};
    const std::string zip = ZipWriter().Add("inner/threat.txt", threat).Finish();
    const std::string objects = "10 0 11 60 ";
    const std::string objectStream = objects + "<< /JS (" + threat.substr(0, 40) + ") >>\n" +
                                     std::string(20, ' ') + "<< /S /JavaScript >>";
    std::string encryptedData(600, '\0');
    for (std::size_t i = 0; i < encryptedData.size(); ++i) {
        encryptedData[i] = static_cast<char>(i * 131 + 7);
    }
    const std::string document = EngineTest::Pdf({content, flate});
    std::string cut =
        document.substr(0, document.find("endstream", document.find("endstream") + 9) - 40);
    return {
        {"FlateDecode", document, 2, L"object2"},
        {"ASCII85Decode then FlateDecode",
         EngineTest::Pdf({content,
                          {"/Filter [/ASCII85Decode /FlateDecode]",
                           EngineTest::Ascii85(EngineTest::ZlibCompress(threat))}}),
         2, L"object2"},
        {"ASCIIHexDecode then LZWDecode",
         EngineTest::Pdf(
             {{"/Filter [/AHx /LZWDecode]", EngineTest::AsciiHex(EngineTest::LzwEncode(threat))}}),
         2, L"object1"},
        {"RunLengthDecode",
         EngineTest::Pdf({{"/Filter /RunLengthDecode", EngineTest::RunLengthEncode(threat)}}), 2,
         L"object1"},
        {"FlateDecode with a PNG predictor",
         EngineTest::Pdf({{"/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 16 >>",
                           EngineTest::ZlibCompress(EngineTest::PngUpRows(threat, 16))}}),
         2, L"object1"},
        {"a filter name with escapes, a length by reference",
         EngineTest::Pdf(
             {content, {"/Filter /Fl#61teDecode", EngineTest::ZlibCompress(threat), true}}),
         2, L"object2"},
        {"object stream",
         EngineTest::Pdf({content,
                          {"/Type /ObjStm /N 2 /First 11 /Filter /FlateDecode",
                           EngineTest::ZlibCompress(objectStream)}}),
         2, L"object2"},
        {"ZIP archive embedded",
         EngineTest::Pdf(
             {content,
              {"/Type /EmbeddedFile /Filter /FlateDecode", EngineTest::ZlibCompress(zip)}}),
         2, L"object2/inner/threat.txt"},
        {"PDF in a ZIP archive", ZipWriter().Add("papers.pdf", document).Finish(), 2,
         L"papers.pdf/object2"},
        {"clean document", EngineTest::Pdf({content}), 0, L""},
        {"near miss: no %PDF- header", document.substr(document.find('\n') + 1), 0, L""},
        {"encrypted document",
         EngineTest::Pdf({{"/Filter /FlateDecode", encryptedData}},
                         "/Encrypt << /Filter /Standard /V 2 /R 3 /Length 128 >>"),
         3, L""},
        {"damaged: cut in the threat's stream", cut, 2, L"object2"},
        {"damaged: FlateDecode data that does not inflate",
         EngineTest::Pdf({{"/Filter /FlateDecode", "x\x9c" + encryptedData}}), 3, L""},
        {"unknown filter", EngineTest::Pdf({{"/Filter /NoSuchDecode", "abc"}}), 3, L""},
    };
}

std::string Le32(std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
}

// An OLE1 embedded object of `className` around `native`.
std::string Ole1(const std::string& className, const std::string& native) {
    return Le32(0x00000501) + Le32(2) + Le32(static_cast<std::uint32_t>(className.size() + 1)) +
           className + std::string(1, '\0') + Le32(0) + Le32(0) +
           Le32(static_cast<std::uint32_t>(native.size())) + native;
}

// An OLE1 package holding a file.
std::string Ole1Package(const std::string& name, const std::string& file) {
    std::string temp = "C:\\Temp\\" + name + std::string(1, '\0');
    std::string native = std::string("\x02\x00", 2) + name + std::string(1, '\0') + "C:\\" + name +
                         std::string(1, '\0') + std::string("\x00\x00\x03\x00", 4) +
                         Le32(static_cast<std::uint32_t>(temp.size())) + temp +
                         Le32(static_cast<std::uint32_t>(file.size())) + file;
    return Ole1("Package", native);
}

std::string Hexed(const std::string& bytes, bool obfuscated = false) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        out += digits[c >> 4];
        if (obfuscated && i % 5 == 0) {
            out += " \r\n{\\*\\xx12}\\par "; // spaces, a group and control words inside
        }
        out += digits[c & 15];
        if (i % 64 == 63) {
            out += "\r\n";
        }
    }
    return out;
}

std::string Rtf(const std::string& objectHex, const std::string& word = "\\objdata") {
    return "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\pard Hello\\par{\\object\\objemb{\\*" + word +
           " " + objectHex + "}}}\r\n";
}

std::vector<FormatCase> RtfCases() {
    const std::string threat = ThreatText();
    const std::string zip = ZipWriter().Add("x.txt", threat).Finish();
    const std::string document =
        EngineTest::CompoundWriter()
            .Add("WordDocument", std::string(5000, 'w'))
            .Add("Macros/VBA/dir", EngineTest::VbaDirStream({{"Module1", 0}}))
            .Add("Macros/VBA/Module1", EngineTest::VbaCompress("Sub AutoOpen()\r\n" + threat))
            .Finish();
    const std::string package = Rtf(Hexed(Ole1Package("invoice.txt", threat)));
    std::string obfuscated = Rtf(Hexed(Ole1Package("invoice.txt", threat), true));
    obfuscated.replace(0, 6, "{\\rt  ");
    return {
        {"a package", package, 2, L"invoice.txt"},
        {"an embedded compound file with a macro", Rtf(Hexed(Ole1("Word.Document.8", document))), 2,
         L"object1/Macros/VBA/Module1.vba"},
        {"object data without its OLE1 wrapper", Rtf(Hexed(zip)), 2, L"object1/x.txt"},
        {"hexadecimal broken up, a bare {\\rt header", obfuscated, 2, L"invoice.txt"},
        {"RTF in a ZIP archive", ZipWriter().Add("letter.rtf", package).Finish(), 2,
         L"letter.rtf/invoice.txt"},
        {"clean document", Rtf(Hexed(Ole1Package("notes.txt", CleanText()))), 0, L""},
        {"near miss: not the objdata word", Rtf(Hexed(Ole1Package("i.txt", threat)), "\\objdatax"),
         0, L""},
        {"damaged: cut in the object", package.substr(0, package.size() - 600), 2, L"invoice.txt"},
    };
}

std::vector<FormatCase> HtmlCases() {
    const std::string threat = ThreatText();
    const std::string page = "<!DOCTYPE html>\n<html><head><title>x</title></head><body>\n"
                             "<img src=\"data:image/png;base64,iVBORw0KGgo=\">\n"
                             "<a href=\"data:application/octet-stream;base64," +
                             EngineTest::Base64(threat, 0) +
                             "\" download=\"x.txt\">get</a>\n"
                             "</body></html>\n";
    std::string percent;
    for (unsigned char c : threat) {
        static const char* digits = "0123456789ABCDEF";
        percent += '%';
        percent += digits[c >> 4];
        percent += digits[c & 15];
    }
    const std::string zip = ZipWriter().Add("x.txt", threat).Finish();
    return {
        {"a base64 data URI", page, 2, L"data2"},
        {"a percent-encoded data URI in an SVG image",
         "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"><a "
         "href='data:text/plain," +
             percent + "'/></svg>",
         2, L"data1"},
        {"a ZIP archive in a data URI",
         "<html><body><a href=\"data:application/zip;base64," + EngineTest::Base64(zip, 0) +
             "\">z</a></body></html>",
         2, L"data1/x.txt"},
        {"a page attached to a mail",
         EngineTest::Mail({{"text/html", "quoted-printable", "page.html", page}}), 2,
         L"page.html/data2"},
        {"clean page",
         "<html><body><img src=\"data:image/gif;base64,R0lGODlhAQABAAAAACw=\"></body></html>", 0,
         L""},
        {"near miss: text before any tag",
         "Notes: data:;base64," + EngineTest::Base64(threat, 0) + "\n<html></html>", 0, L""},
        {"damaged: the URI cut short", page.substr(0, page.find("\" download")), 2, L"data2"},
    };
}

std::vector<FormatCase> ArjCases() {
    std::vector<FormatCase> cases;
    for (const wchar_t* method : {L"0", L"1", L"2", L"3", L"4"}) {
        std::string bytes = Sample(std::wstring(L"arj-m") + method + L".arj");
        if (std::wstring(method) == L"0") {
            continue; // stored: the threat shows in the archive's own bytes
        }
        cases.push_back({"made by arj", bytes, 2, L"threat.txt"});
    }
    const std::string packed = Sample(L"arj-m1.arj");
    std::string cut = packed.substr(0, packed.size() - 200);
    std::string nearMiss = packed;
    nearMiss[10] = 0; // the main header's file type
    std::string damaged = packed;
    for (std::size_t at = packed.size() / 2; at < packed.size() / 2 + 64; ++at) {
        damaged[at] = static_cast<char>(damaged[at] ^ 0x5A);
    }
    cases.push_back(
        {"the long file and the test file too, method 4", Sample(L"arj-m4.arj"), 2, L"threat.txt"});
    cases.push_back({"folders", Sample(L"arj-folders.arj"), 2, L"docs/inner/threat.txt"});
    cases.push_back({"ARJ in a ZIP archive", ZipWriter().Add("a.arj", packed).Finish(), 2,
                     L"a.arj/threat.txt"});
    cases.push_back(
        {"ARJ two archives deep",
         ZipWriter()
             .Add("x.zip", ZipWriter().Add("a.arj", packed).Finish(), ZipWriter::Method::Stored)
             .Finish(),
         2, L"x.zip/a.arj/threat.txt"});
    cases.push_back({"near miss: not a main header", nearMiss, 0, L""});
    cases.push_back({"garbled (password)", Sample(L"arj-garbled.arj"), 3, L""});
    cases.push_back({"damaged: cut short", cut, 3, L""});
    cases.push_back({"damaged: a member garbled, the next one read", damaged, 2, L"threat.txt"});
    return cases;
}

std::vector<FormatCase> TnefBinHexCases() {
    const std::string threat = ThreatText();
    const std::string zip = ZipWriter().Add("x.txt", threat).Finish();
    const std::string tnef = EngineTest::Tnef("invoice.zip", zip);
    const std::string hqx = EngineTest::BinHex("Report.zip", zip);
    return {
        {"TNEF attachment", tnef, 2, L"invoice.zip/x.txt"},
        {"winmail.dat attached to a mail",
         EngineTest::Mail({{"application/ms-tnef", "base64", "winmail.dat", tnef}}), 2,
         L"winmail.dat/invoice.zip/x.txt"},
        {"BinHex data fork", hqx, 2, L"Report.zip/x.txt"},
        {"BinHex in a mail's text",
         EngineTest::Mail({{"application/mac-binhex40", "7bit", "Report.hqx", hqx}}), 2,
         L"Report.hqx/Report.zip/x.txt"},
        {"clean TNEF", EngineTest::Tnef("notes.txt", CleanText()), 0, L""},
        {"near miss: the BinHex marker misspelt",
         "(This file must be converted with BinHax 4.0)" + hqx.substr(hqx.find(':')), 0, L""},
        {"damaged: TNEF attribute longer than the file", tnef.substr(0, tnef.size() - 300), 3, L""},
        {"damaged: BinHex without its closing colon", hqx.substr(0, hqx.size() - 3), 2,
         L"Report.zip/x.txt"},
    };
}

// Installers made by the installer compiler, each compressor solid and not; the threat
// is the file the script extracts as docs\threat.txt.
std::vector<FormatCase> NsisCases() {
    using EngineTest::Installers::Sample;
    std::vector<FormatCase> cases;
    for (const char* variant :
         {"zlib", "zlib-solid", "bzip2", "bzip2-solid", "lzma", "lzma-solid"}) {
        const std::string name = std::string(variant) + ".exe";
        cases.push_back({variant, Sample(name), 2, L"docs/threat.txt"});
        cases.push_back({variant, Sample("hash-" + name), 2, L"tool.bin", "Installer.Hash"});
    }
    const std::string solid = Sample("lzma-solid.exe");
    const std::string items = Sample("bzip2.exe");
    const std::size_t block = solid.find("NullsoftInst") - 8;
    const std::size_t itemsBlock = items.find("NullsoftInst") - 8;
    std::string nearMiss = solid;
    nearMiss[block + 19] = 'u'; // "NullsoftInsu"
    std::string garbled = items;
    for (std::size_t at = items.size() - 120; at < items.size() - 60; ++at) {
        garbled[at] = static_cast<char>(garbled[at] ^ 0x5A);
    }
    cases.push_back({"ANSI strings", Sample("ansi.exe"), 2, L"docs/threat.txt"});
    cases.push_back({"64-bit installer", Sample("amd64.exe"), 2, L"docs/threat.txt"});
    const std::string large = Sample("large.exe");
    cases.push_back({"larger than the engine reads at once", large, 2, L"docs/threat.txt"});
    cases.push_back({"larger, cut short", large.substr(0, large.size() - 2000), 3, L""});
    cases.push_back({"a ZIP archive inside", Sample("zip-inside.exe"), 2, L"inner.zip/threat.txt"});
    cases.push_back(
        {"the data block without its program", solid.substr(block), 2, L"docs/threat.txt"});
    cases.push_back({"installer in a ZIP archive", ZipWriter().Add("setup.exe", solid).Finish(), 2,
                     L"setup.exe/docs/threat.txt"});
    cases.push_back({"near miss: the signature misspelt", nearMiss, 0, L""});
    cases.push_back({"damaged: solid block cut in half",
                     solid.substr(0, block + (solid.size() - block) / 2), 3, L""});
    cases.push_back({"damaged: items block cut in half",
                     items.substr(0, itemsBlock + (items.size() - itemsBlock) / 2), 3, L""});
    cases.push_back({"damaged: the last item garbled", garbled, 3, L""});
    return cases;
}

// Packages written from the format's description: release 6 compressed and not, the
// older releases, a file per language, condition lines, a component package inside.
std::vector<FormatCase> SisCases() {
    using EngineTest::Sis;
    using EngineTest::SisFile;
    using EngineTest::SisLayout;
    const std::string threat = ThreatText();
    const std::string clean = CleanText();
    const std::string tool = EngineTest::Installers::Sample("tool.bin");
    const std::vector<SisFile> files = {{"!:\\system\\apps\\demo\\readme.txt", {clean}},
                                        {"!:\\system\\apps\\demo\\threat.txt", {threat}}};
    const std::string compressed = Sis(files);
    SisLayout stored;
    stored.compressed = false;
    SisLayout older;
    older.releaseSix = false;
    SisLayout languages;
    languages.languages = 2;
    languages.conditions = true;
    const std::string inner = Sis({{"!:\\docs\\threat.txt", {threat}}});
    std::string nearMiss = compressed;
    nearMiss[8] = 0x18; // the third UID
    std::string pastTheEnd = Sis({{"!:\\threat.txt", {threat}}});
    pastTheEnd.resize(pastTheEnd.size() - 10);
    std::string garbled = Sis({{"!:\\notes.txt", {clean}}});
    for (std::size_t at = garbled.size() - 40; at < garbled.size() - 8; ++at) {
        garbled[at] = static_cast<char>(garbled[at] ^ 0x5A);
    }
    return {
        {"release 6, compressed", compressed, 2, L"system/apps/demo/threat.txt"},
        {"release 6, stored", Sis({{"!:\\system\\tool.bin", {tool}}}, stored), 2,
         L"system/tool.bin", "Installer.Hash"},
        {"release 5, stored, 8-bit names", Sis({{"C:\\System\\tool.bin", {tool}}}, older), 2,
         L"System/tool.bin", "Installer.Hash"},
        {"a file per language, condition lines",
         Sis({{"!:\\a.txt", {clean, clean}}, {"!:\\b.txt", {clean, threat}}}, languages), 2,
         L"b.txt"},
        {"no target name", Sis({{"", {clean}}, {"", {threat}}}), 2, L"file.bin"},
        {"a component package inside", Sis({{"!:\\system\\install\\inner.sis", {inner}, 2}}), 2,
         L"system/install/inner.sis/docs/threat.txt"},
        {"package in a ZIP archive", ZipWriter().Add("app.sis", compressed).Finish(), 2,
         L"app.sis/system/apps/demo/threat.txt"},
        {"ZIP archive in a package",
         Sis({{"!:\\data.zip", {ZipWriter().Add("x.txt", threat).Finish()}}}), 2,
         L"data.zip/x.txt"},
        {"clean package", Sis({{"!:\\readme.txt", {clean}}}), 0, L""},
        {"near miss: the third UID", nearMiss, 0, L""},
        {"damaged: the data cut short", pastTheEnd, 3, L""},
        {"damaged: compressed data of a clean file garbled", garbled, 3, L""},
        {"damaged: original length stated wrong",
         Sis({{"!:\\threat.txt", {clean + threat}, 0, 100}}), 3, L""},
    };
}

// Release 9 packages written from the format's description: controller and files deflated
// (with and without the zlib header) or stored, several files, one in a condition block,
// embedded packages two deep, packages as files of packages, and damage to each part.
std::vector<FormatCase> SisxCases() {
    using EngineTest::Sisx;
    using EngineTest::SisxFile;
    using EngineTest::SisxPackage;
    const std::string threat = ThreatText();
    const std::string clean = CleanText();
    const std::string tool = EngineTest::Installers::Sample("tool.bin");
    const SisxPackage plain{
        {{"!:\\resource\\apps\\readme.txt", clean}, {"!:\\data\\demo\\threat.txt", threat}}};
    const std::string compressed = Sisx(plain);
    SisxPackage stored{{{"!:\\sys\\bin\\tool.bin", tool, 0}}};
    stored.compressController = false;
    SisxPackage raw = plain;
    raw.rawDeflate = true;
    const SisxPackage several{{{"!:\\sys\\bin\\demo.exe", clean},
                               {"c:\\private\\e0001234\\notes.txt", clean, 0},
                               {"!:\\data\\later.txt", threat, 1, 0, true}}};
    // Data indices count from the embedding package's: 0, then 1 and 1 (absolute 2), 3.
    SisxPackage deep{{{"!:\\a.txt", clean}}};
    deep.embedded.push_back({{{"!:\\b.txt", clean}}});
    deep.embedded[0].embedded.push_back({{{"!:\\docs\\threat.txt", threat}}});
    deep.embedded.push_back({{{"!:\\d.txt", clean}}});
    const std::string inner = Sisx({{{"!:\\docs\\threat.txt", threat}}});
    const std::string classic = EngineTest::Sis({{"!:\\docs\\threat.txt", {threat}}});
    std::string nearMiss = compressed;
    nearMiss[0] = 0x7B; // the first UID
    std::string noContents = compressed;
    noContents[16] = 0x0D; // a controller where the contents field belongs
    std::string cut = Sisx({{{"!:\\a.txt", clean}, {"!:\\b.txt", clean}}});
    cut.resize(cut.size() - 10);
    std::string garbled = Sisx({{{"!:\\notes.txt", clean}}});
    for (std::size_t at = garbled.size() - 40; at < garbled.size() - 8; ++at) {
        garbled[at] = static_cast<char>(garbled[at] ^ 0x5A);
    }
    SisxPackage lostNames{{{"!:\\a.txt", clean}, {"!:\\b.txt", threat}}};
    lostNames.garbleController = true;
    std::string filler;
    while (filler.size() < (12u << 20)) {
        filler += clean;
    }
    const SisxPackage large{
        {{"!:\\data\\filler.txt", filler, 0}, {"!:\\data\\demo\\threat.txt", threat}}};
    SisxPackage hugeController = plain;
    hugeController.statedControllerSize = 1ull << 30;
    return {
        {"controller and files deflated", compressed, 2, L"data/demo/threat.txt"},
        {"controller and files stored", Sisx(stored), 2, L"sys/bin/tool.bin", "Installer.Hash"},
        {"raw deflate data", Sisx(raw), 2, L"data/demo/threat.txt"},
        {"the test file deflated", Sisx({{{"!:\\sys\\bin\\eicar.com", Eicar}}}), 2,
         L"sys/bin/eicar.com", "EICAR-Test-File"},
        {"several files, the last in a condition block", Sisx(several), 2, L"data/later.txt"},
        {"larger than the engine reads at once", Sisx(large), 2, L"data/demo/threat.txt"},
        {"no target name", Sisx({{{"", clean}, {"", threat}}}), 2, L"file2"},
        {"embedded packages two deep", Sisx(deep), 2, L"docs/threat.txt"},
        {"a package as a file of a package", Sisx({{{"!:\\sys\\install\\inner.sisx", inner}}}), 2,
         L"sys/install/inner.sisx/docs/threat.txt"},
        {"an older package as a file", Sisx({{{"!:\\old.sis", classic}}}), 2,
         L"old.sis/docs/threat.txt"},
        {"package in a ZIP archive", ZipWriter().Add("app.sisx", compressed).Finish(), 2,
         L"app.sisx/data/demo/threat.txt"},
        {"ZIP archive in a package",
         Sisx({{{"!:\\data.zip", ZipWriter().Add("x.txt", threat).Finish()}}}), 2,
         L"data.zip/x.txt"},
        {"clean package", Sisx({{{"!:\\readme.txt", clean}}}), 0, L""},
        {"near miss: the first UID", nearMiss, 0, L""},
        {"near miss: no contents field", noContents, 0, L""},
        {"damaged: the data cut short", cut, 3, L""},
        {"damaged: compressed data of a clean file garbled", garbled, 3, L""},
        {"damaged: uncompressed size stated wrong", Sisx({{{"!:\\t.txt", clean + threat, 1, 100}}}),
         3, L""},
        {"damaged: an unknown compression", Sisx({{{"!:\\t.txt", clean, 7}}}), 3, L""},
        {"damaged: the controller garbled, files numbered", Sisx(lostNames), 2, L"file2"},
        {"the controller said to be 1 GB: files numbered", Sisx(hugeController), 2, L"file2"},
    };
}

class ContainerFormats : public testing::Test {
protected:
    static void SetUpTestSuite() {
        bases_ = std::make_unique<EngineTest::LoadedBases>(
            std::vector<std::pair<std::wstring, std::string>>{
                {L"containers.ndb",
                 "Container.Threat:0:*:" + Hex("TAVRIX-CONTAINER-THREAT") + "\n"},
                {L"installers.hdb", EngineTest::Installers::HashBase()}});
    }
    static void TearDownTestSuite() { bases_.reset(); }

    void Check(const std::vector<FormatCase>& cases, const std::wstring& file) {
        for (const FormatCase& c : cases) {
            SCOPED_TRACE(c.recipe);
            ASSERT_EQ(c.bytes.find("TAVRIX-CONTAINER-THREAT"), std::string::npos);
            const std::wstring path = dir_ / file;
            TestSupport::WriteBytes(path, c.bytes);
            scanner_.ClearNotifications();
            ScanOutcome outcome = scanner_.Scan(path);
            EXPECT_EQ(outcome.verdict, c.verdict);
            std::vector<Notification> seen = scanner_.Notifications();
            std::wstring held;
            for (const Notification& n : seen) {
                if (n.verdict == 1) {
                    held = n.object;
                }
            }
            if (c.object.empty()) {
                EXPECT_EQ(held, L"");
            } else {
                EXPECT_EQ(outcome.name, c.threat);
                EXPECT_EQ(held, path + L"/" + c.object);
            }
        }
    }

    static inline std::unique_ptr<EngineTest::LoadedBases> bases_;
    EngineTest::ScannerInstance scanner_;
    TestSupport::TempDir dir_{L"E:\\", L"formats"};
};

TEST_F(ContainerFormats, CompoundFile) {
    Check(CompoundFileCases(), L"document.doc");
}

TEST_F(ContainerFormats, Pdf) {
    Check(PdfCases(), L"papers.pdf");
}

TEST_F(ContainerFormats, Rtf) {
    Check(RtfCases(), L"letter.rtf");
}

TEST_F(ContainerFormats, Html) {
    Check(HtmlCases(), L"page.html");
}

TEST_F(ContainerFormats, Arj) {
    Check(ArjCases(), L"archive.arj");
}

TEST_F(ContainerFormats, TnefAndBinHex) {
    Check(TnefBinHexCases(), L"winmail.dat");
}

TEST_F(ContainerFormats, NsisInstaller) {
    Check(NsisCases(), L"setup.exe");
}

TEST_F(ContainerFormats, SisPackage) {
    Check(SisCases(), L"app.sis");
}

TEST_F(ContainerFormats, SisxPackage) {
    Check(SisxCases(), L"app.sisx");
}

TEST_F(ContainerFormats, NsisFilesNotNamedByTheScriptAreNumbered) {
    const std::wstring path = dir_ / L"setup.exe";
    TestSupport::WriteBytes(path, EngineTest::Installers::Sample("uninstaller.exe"));
    ScanOutcome outcome = scanner_.Scan(path);
    EXPECT_EQ(outcome.verdict, 0);
    std::vector<std::wstring> objects;
    for (const Notification& n : scanner_.Notifications()) {
        objects.push_back(n.object);
    }
    // The uninstaller's two items (its install header, then its data block) have no
    // extract instruction.
    EXPECT_EQ(objects, (std::vector<std::wstring>{path + L"/clean.txt", path + L"/file2",
                                                  path + L"/file3"}));
}

TEST_F(ContainerFormats, Mail) {
    Check(MailCases(), L"mail.eml");
}

} // namespace
