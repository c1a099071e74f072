// Signatures for a file type: each type is told from the object's bytes (inner objects
// too), and a file of another type holding the same bytes is not detected. Web pages and
// text are matched in their normalised forms; the cases of engine/README.md.
#include "EngineHarness.h"
#include "ZipWriter.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using EngineTest::Hex;

// The bytes every typed signature looks for: control bytes that no normalised form keeps.
const std::string Marker = "\x01\x02QMARKER\x03\x04";
const std::string Zeros(32, '\0');

struct TypeCase {
    int target;
    std::string head; // the start of a file of that type
};

const TypeCase TypeCases[] = {
    {2, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"},
    {4, "From: someone@example.org\nSubject: hello\n\n"},
    {4, "Received: from mail.example.org\n\n"},
    {5, "GIF89a"},
    {5, "\x89PNG\r\n\x1a\n"},
    {5, "\xFF\xD8\xFF\xE0"},
    {5, "BM"},
    {6, "\x7F"
        "ELF\x01\x01\x01"},
    {9, "\xFE\xED\xFA\xCE"},
    {9, "\xCF\xFA\xED\xFE"},
    {9, std::string("\xCA\xFE\xBA\xBE\0\0\0\x02", 8)}, // universal binary, two architectures
    {10, "%PDF-1.4\n"},
    {10, std::string(600, '\0') + "%PDF-1.7\n"},
    {11, "FWS\x09"},
    {11, "CWS\x09"},
    {12, std::string("\xCA\xFE\xBA\xBE\0\0\0\x34", 8)}, // a class file of version 52
};

std::string TypedBases() {
    std::string ndb;
    for (int target : {2, 4, 5, 6, 9, 10, 11, 12}) {
        ndb += "Typed." + std::to_string(target) + ":" + std::to_string(target) +
               ":*:" + Hex(Marker) + "\n";
    }
    return ndb;
}

class FileTypes : public testing::Test {
protected:
    static void SetUpTestSuite() {
        bases_ = std::make_unique<EngineTest::LoadedBases>(
            std::vector<std::pair<std::wstring, std::string>>{{L"typed.ndb", TypedBases()}});
    }
    static void TearDownTestSuite() { bases_.reset(); }
    static inline std::unique_ptr<EngineTest::LoadedBases> bases_;
    EngineTest::ScannerInstance scanner_;
};

TEST_F(FileTypes, EachTypeIsDetectedAndTheSameBytesInAnotherTypeAreNot) {
    EXPECT_EQ(bases_->base().records(), 8u);
    EXPECT_EQ(bases_->base().Query(CoreQuerySkippedLines), 0u);
    for (const TypeCase& c : TypeCases) {
        const std::string expected = "Typed." + std::to_string(c.target);
        EXPECT_EQ(scanner_.ScanMemory(c.head + Zeros + Marker + Zeros).name, expected)
            << expected << " " << Hex(c.head);
        // The same bytes after the magic of each other type, and after no magic at all.
        for (const TypeCase& other : TypeCases) {
            if (other.target != c.target) {
                EXPECT_NE(scanner_.ScanMemory(other.head + Zeros + Marker + Zeros).name, expected)
                    << expected << " in a file of type " << other.target;
            }
        }
        EXPECT_EQ(scanner_.ScanMemory("\x00\x9F" + Zeros + Marker + Zeros).name, "");
    }
}

TEST_F(FileTypes, NearMissesOfTheMagicAreNotTheirType) {
    const std::string nearMisses[] = {
        "\xD0\xCF\x11\xE0",                           // OLE2's first half only
        "X-Mailer: x\n\n",                            // not a header mail starts with
        "from: someone@example.org\n\n",              // the field's name is written as is
        "\xFF\xD8",                                   // half of a JPEG start
        std::string("\xCA\xFE\xBA\xBE\0\0\0\x41", 8), // neither a class file nor a binary
        std::string(1100, '\0') + "%PDF-1.4\n",       // too far in for a PDF
    };
    for (const std::string& head : nearMisses) {
        EXPECT_EQ(scanner_.ScanMemory(head + Zeros + Marker + Zeros).name, "") << Hex(head);
    }
}

TEST_F(FileTypes, AnInnerObjectHasItsOwnType) {
    TestSupport::TempDir dir(L"E:\\", L"types");
    const std::string elf = "\x7F"
                            "ELF\x01\x01\x01" +
                            Zeros + Marker + Zeros;
    const std::string archive = EngineTest::ZipWriter().Add("inner.elf", elf).Finish();
    TestSupport::WriteBytes(dir / L"a.zip", archive);
    const EngineTest::ScanOutcome outcome = scanner_.Scan(dir / L"a.zip");
    EXPECT_EQ(outcome.verdict, Quorin::VerdictInnerThreat);
    EXPECT_EQ(outcome.name, "Typed.6");
}

TEST(TypedLines, LogicalTargetsAndUnknownTargets) {
    const std::string elf = "\x7F"
                            "ELF\x01\x01\x01" +
                            Zeros + Marker + Zeros;
    const std::vector<std::pair<std::wstring, std::string>> files = {
        {L"t.ldb", "Logical.Elf;Target:6;0;" + Hex(Marker) + "\n"},
        {L"t.ndb",
         "Unknown.Target:8:*:" + Hex(Marker) + "\nUnknown.Target2:13:*:" + Hex(Marker) + "\n"},
    };
    EngineTest::LoadedBases bases(files);
    EXPECT_EQ(bases.base().records(), 1u);
    EXPECT_EQ(bases.base().Query(CoreQuerySkippedLines), 2u);
    EngineTest::ScannerInstance scanner;
    EXPECT_EQ(scanner.ScanMemory(elf).name, "Logical.Elf");
    EXPECT_EQ(scanner.ScanMemory("GIF89a" + Zeros + Marker + Zeros).name, "");
}

// The normalisation examples of engine/README.md: the signature's text, a file it is
// found in and a near miss.
struct NormalCase {
    int target;
    std::string signature;
    std::string match;
    std::string nearMiss;
};

// Scripts in the script encoder's form: `MsgBox "Evil  Payload"` and
// `var Evil = 'Pay  load';`.
const std::string EncodedMsgBox = "#@~^FgAAAA==\\ko$K6,J27k^~PhlzVKl[ETgcAAA==^#~@";
const std::string EncodedVar = "#@~^FwAAAA==-mD~A\\bVP{PEKlHP~VKl[vpCQcAAA==^#~@";

const NormalCase NormalCases[] = {
    // Web pages: case, white space, tags, comments, references, attribute quotes.
    {3, "q marker xyz", "<html><body>Q <B> Marker </B> XYZ</body></html>",
     "<html><body>Q <B> Marker </B> XYW</body></html>"},
    {3, "q <b>marker </b>xyz", "<html><body>Q <B> Marker </B> XYZ</body></html>",
     "<html><body>Q <B>Marker</B> XYZ</body></html>"},
    {3, "qmarker xyz", "<html><body>q<!-- a comment -->marker xyz</body></html>",
     "<html><body>q <!-- a comment -->marker xyz</body></html>"},
    {3, "qmarkerxyz", "<html><body>&#113;marker&#x78;yz</body></html>",
     "<html><body>&#113 marker&#x78;yz</body></html>"},
    {3, "tab and newline spaces", "<html><body>tab\tand\r\nnewline   spaces</body></html>",
     "<html><body>tab\tand\r\nnewlines   spaces</body></html>"},
    {3, "<a href=\"x.htm\" title=\"t\">", "<html><A HREF=\"X.HTM\" TITLE='T'>link</A></html>",
     "<html><A HREF=\"X.HTM\" TITLE='U'>link</A></html>"},
    {3, "<p class=\"x\" id=y>", "<html><p  class = \"x\"   id=y>t</p></html>",
     "<html><p  class = \"x\"   id=z>t</p></html>"},
    {3, "a b c", "<html><body>a<br>b&amp;c</body></html>", "<html><body>a<br>b&c</body></html>"},
    {3, "a<br>b&c", "<html><body>a<br>b&amp;c</body></html>",
     "<html><body>a<br>b&ampc</body></html>"},
    {3, "tau", "<html><body>t&#65;u</body></html>", "<html><body>t&#66;u</body></html>"},
    {3, "\xA0x", "<html><body>&nbsp;x</body></html>", "<html><body>&nbsp;y</body></html>"},
    // Scripts in the page: white space dropped, single quotes as double, references
    // decoded; encoded scripts decoded where the language says so.
    {3, "<script>vara=\"xy\";</script>", "<html><script>Var  A = 'X  y';</script></html>",
     "<html><script>Var  A = 'X  z';</script></html>"},
    {3, "<script>a<b&&c</script>", "<html><script>a &lt; b &amp;&amp; c</script></html>",
     "<html><script>a &lt b &amp;&amp; c</script></html>"},
    {3,
     "<script language=\"vbscript.encode\"><script "
     "language=\"vbscript\">msgbox\"evilpayload\"</script>",
     "<html><script language=\"VBScript.Encode\">" + EncodedMsgBox + "</script></html>",
     "<html><script language=\"VBScript\">" + EncodedMsgBox + "</script></html>"},
    {3, "<script language=\"javascript\">varevil=\"payload\";</script>",
     "<html><script Language=\"JScript.Encode\">" + EncodedVar + "</script></html>",
     "<html><script Language=\"JScript.Encode\">#@~^FwAAAA=" + EncodedVar.substr(12) +
         "</script></html>"},
    {3, "<script language=\"vbscript\">x  =\t1 msgbox\"evilpayload\"y=1</script>",
     "<html><script language=\"VBScript.Encode\">\r\n\t X  =\t1\r\n" + EncodedMsgBox +
         " y = 1</script></html>",
     "<html><script language=\"VBScript.Encode\">X  = 1\r\n" + EncodedMsgBox +
         " y = 1</script></html>"},
    {3, "<script>msgbox\"evilpayload\"</script>", EncodedMsgBox, "Rem\r\n" + EncodedMsgBox},
    {3, "msgbox\"evilpayload\"",
     "<html><script language=\"VBScript.Encode\">" + EncodedMsgBox + "</script></html>",
     "<html><body>" + EncodedMsgBox + "</body></html>"},
    // Text: case, white space, UTF-16.
    {7, "hello world", "HELLO   World\r\n", "HELLO-World\r\n"},
    {7, "one two three", "one\ttwo\n\nthree", "one\ttwo\n\nthre"},
    {7, "wide text", std::string("\xFF\xFEW\0i\0d\0e\0 \0t\0e\0x\0t\0", 20),
     std::string("\xFF\xFEW\0i\0d\0e\0 \0t\0e\0x\0s\0", 20)},
    {7, "wide text", std::string("W\0I\0D\0E\0 \0 \0T\0E\0X\0T\0\n\0", 22),
     std::string("W\0I\0D\0E\0 \0 \0T\0E\0X\0\n\0", 20)},
};

TEST(Normalised, PagesAndTextMatchInTheirNormalForms) {
    for (const NormalCase& c : NormalCases) {
        const std::string line =
            "Normal.Case:" + std::to_string(c.target) + ":*:" + Hex(c.signature) + "\n";
        const std::vector<std::pair<std::wstring, std::string>> files = {{L"n.ndb", line}};
        EXPECT_EQ(EngineTest::DetectWith(files, c.match), "Normal.Case") << line << c.match;
        EXPECT_EQ(EngineTest::DetectWith(files, c.nearMiss), "") << line << c.nearMiss;
    }
}

TEST(Normalised, RawBytesStayForAnyTargetAndTheFormsForTheirOwn) {
    const std::vector<std::pair<std::wstring, std::string>> files = {
        {L"n.ndb", "Page.Sig:3:*:" + Hex("hello page") + "\nText.Sig:7:*:" + Hex("hello text") +
                       "\nRaw.Sig:0:*:" + Hex("RAW Bytes") + "\n"},
    };
    EXPECT_EQ(EngineTest::DetectWith(files, "<html>HELLO PAGE</html>"), "Page.Sig");
    // Text signatures do not apply to a web page, nor page signatures to text.
    EXPECT_EQ(EngineTest::DetectWith(files, "<html>HELLO TEXT</html>"), "");
    EXPECT_EQ(EngineTest::DetectWith(files, "just HELLO PAGE"), "");
    EXPECT_EQ(EngineTest::DetectWith(files, "just HELLO TEXT"), "Text.Sig");
    // Nor either to a program's bytes.
    EXPECT_EQ(EngineTest::DetectWith(files, "\x7F"
                                            "ELF hello text"),
              "");
    EXPECT_EQ(EngineTest::DetectWith(files, "<html>RAW Bytes</html>"), "Raw.Sig");
    EXPECT_EQ(EngineTest::DetectWith(files, "<html>raw bytes</html>"), "");
}

} // namespace
