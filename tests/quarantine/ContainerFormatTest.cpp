// The container format as bytes on the disk: what the writer produces, what the reader
// accepts, and what extraction gives back.
#include "ContainerFormat.h"
#include "ContainerReader.h"
#include "ContainerWriter.h"
#include "QuarantineErrors.h"
#include "QuarantineTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace Quarantine;
using namespace QuarantineTest;
using TestSupport::Narrow;
using TestSupport::ReadBytes;
using TestSupport::TempDir;
using TestSupport::WriteBytes;

namespace {

// Expects f to raise E with exactly the text what.
template <typename E, typename F>
void ExpectRaises(F&& f, const std::string& what) {
    try {
        f();
        ADD_FAILURE() << "nothing raised, expected: " << what;
    } catch (const E& e) {
        EXPECT_EQ(std::string(e.what()), what);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "wrong exception: " << e.what();
    }
}

class ContainerFormat : public testing::Test {
protected:
    TempDir dir{L"D:\\", L"format"};
    std::wstring container = dir / L"c.tqr";
    std::wstring source = dir / L"source.bin";
};

} // namespace

TEST_F(ContainerFormat, WrittenContainerMatchesTheLayoutByteByByte) {
    struct Case {
        bool curable;
        bool verdictOne;
        std::uint8_t flags;
    };
    const Case cases[] = {{false, false, 4}, {true, false, 5}, {false, true, 6}, {true, true, 7}};
    // Every byte value, the key among them.
    std::string content;
    for (int i = 0; i < 5000; ++i) {
        content.push_back(static_cast<char>(i * 7));
    }
    MakeFile(source, content, FILE_ATTRIBUTE_HIDDEN, 130000000000000000ULL, 131000000000000000ULL,
             132000000000000000ULL);
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.flags));
        // Reading the source moves its access time on: take it anew every time.
        const WIN32_FILE_ATTRIBUTE_DATA info = InfoOf(source);
        const std::int64_t before = Now();
        {
            CContainerWriter writer(container, L"Trojan.Generic", -7);
            const ContainerObject& object =
                writer.AddFile(source, AvCore::ObjectType::File, c.curable, c.verdictOne);
            EXPECT_EQ(object.OriginalPath, source);
            EXPECT_EQ(object.DataOffset, 148u + 4144u);
            EXPECT_EQ(object.Size, content.size());
        }
        const std::int64_t after = Now();
        const std::string bytes = ReadBytes(container);
        ASSERT_EQ(bytes.size(), 148u + 4144u + content.size());

        EXPECT_EQ(bytes.substr(0, 8), std::string("TVXQUAR\x01", 8));
        EXPECT_EQ(Utf16(bytes, 8, 64), L"Trojan.Generic" + std::wstring(50, L'\0'));
        const auto created = static_cast<std::int64_t>(U64(bytes, 136));
        EXPECT_GE(created, before);
        EXPECT_LE(created, after);
        EXPECT_EQ(static_cast<std::int32_t>(U32(bytes, 144)), -7);

        const std::string record = bytes.substr(148, 4144);
        EXPECT_EQ(record.substr(0, 7), "QUAROBJ");
        EXPECT_EQ(static_cast<std::uint8_t>(record[7]), c.flags);
        EXPECT_EQ(U32(record, 8), 1u);
        EXPECT_EQ(U64(record, 12), content.size());
        std::wstring stored = source;
        stored[0] = L'?';
        EXPECT_EQ(Utf16(record, 20, 2048), stored + std::wstring(2048 - stored.size(), L'\0'));
        EXPECT_EQ(U32(record, 4116), info.dwFileAttributes);
        EXPECT_EQ(U64(record, 4120), Ticks(info.ftCreationTime));
        EXPECT_EQ(U64(record, 4128), Ticks(info.ftLastAccessTime));
        EXPECT_EQ(U64(record, 4136), Ticks(info.ftLastWriteTime));
        EXPECT_EQ(bytes.substr(148 + 4144), Scrambled(content));
    }
}

TEST_F(ContainerFormat, ContentOfKeyBytesIsStoredAsZerosAndComesBackUnchanged) {
    const std::string content(3000, static_cast<char>(kContainerKey));
    MakeFile(source, content);
    {
        CContainerWriter writer(container, L"T", 100);
        writer.AddFile(source, AvCore::ObjectType::File, true, false);
    }
    EXPECT_EQ(ReadBytes(container).substr(148 + 4144), std::string(3000, '\0'));
    CContainerReader reader(container);
    reader.Extract(0, dir / L"out.bin", false);
    EXPECT_EQ(ReadBytes(dir / L"out.bin"), content);
}

TEST_F(ContainerFormat, NameAndPathLimits) {
    struct Case {
        std::size_t nameLength;
        std::size_t pathLength;
        const char* error; // null: accepted
    };
    const Case cases[] = {
        {63, 40, nullptr},
        {64, 40, "Quarantine error: 'ThreatName' is too long"},
        {10, 2047, nullptr},
        {10, 2048, "Quarantine error: 'OriginalPath' is too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nameLength << "/" << c.pathLength);
        const std::wstring path = LongFilePath(dir.path(), c.pathLength);
        ASSERT_EQ(path.size(), c.pathLength);
        MakeFile(path, "long");
        const std::wstring name(c.nameLength, L'n');
        try {
            CContainerWriter writer(container, name, 100);
            writer.AddFile(path, AvCore::ObjectType::File, false, false);
            EXPECT_EQ(c.error, nullptr);
        } catch (const InvalidParameter& e) {
            ASSERT_NE(c.error, nullptr) << e.what();
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        const std::string bytes = ReadBytes(container);
        if (c.error == nullptr) {
            CContainerReader reader(container);
            EXPECT_EQ(reader.GetThreatName(), name);
            ASSERT_NE(reader.GetObject(0), nullptr);
            EXPECT_EQ(reader.GetObject(0)->OriginalPath, path);
        } else if (c.nameLength >= 64) {
            // Magic and version only; the caller deletes the file.
            EXPECT_EQ(bytes, std::string("TVXQUAR\x01", 8));
        } else {
            // The failed append left the container as it was.
            EXPECT_EQ(bytes.size(), 148u);
        }
    }
}

TEST_F(ContainerFormat, ContentSizeLimitIsExactly52428800Bytes) {
    const std::wstring exact = dir / L"exact.bin";
    const std::wstring over = dir / L"over.bin";
    MakeZeroFile(exact, kMaxContentSize);
    MakeZeroFile(over, kMaxContentSize + 1);
    {
        CContainerWriter writer(container, L"Big", 100);
        ExpectRaises<QuarantineException>(
            [&] { writer.AddFile(over, AvCore::ObjectType::File, false, false); },
            "Quarantine error: File is too big");
        EXPECT_EQ(writer.AddFile(exact, AvCore::ObjectType::File, false, false).Size,
                  kMaxContentSize);
    }
    CContainerReader reader(container);
    ASSERT_EQ(reader.GetObjectCount(), 1u);
    EXPECT_EQ(reader.GetObject(0)->Size, kMaxContentSize);
}

TEST_F(ContainerFormat, ReaderRefusesARecordClaimingMoreThanTheLimit) {
    // The content really is there: only the limit refuses it.
    WriteBytes(container,
               HeaderBytes(L"T", 1, 100) + RecordBytes(4, 1, kMaxContentSize + 1, L"D:\\x"));
    HANDLE file =
        CreateFileW(container.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = 148 + 4144 + kMaxContentSize + 1;
    ASSERT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file));
    CloseHandle(file);
    ExpectRaises<CorruptedContainer>([&] { CContainerReader reader(container); },
                                     "Quarantine error: Corrupted file");
}

TEST_F(ContainerFormat, FailedAppendLeavesTheContainerAsItWas) {
    MakeFile(source, "first");
    {
        CContainerWriter writer(container, L"T", 100);
        writer.AddFile(source, AvCore::ObjectType::File, false, false);
        const DWORD before = InfoOf(container).nFileSizeLow;
        ExpectRaises<IOError>(
            [&] { writer.AddFile(dir / L"missing.bin", AvCore::ObjectType::File, false, false); },
            "Quarantine error: CreateFileW failed [GetLastError() = 2]");
        EXPECT_EQ(InfoOf(container).nFileSizeLow, before);
        // The writer goes on appending after the failure.
        EXPECT_EQ(writer.AddFile(source, AvCore::ObjectType::File, false, false).DataOffset,
                  before + 4144u);
    }
    CContainerReader reader(container);
    ASSERT_EQ(reader.GetObjectCount(), 2u);
    EXPECT_EQ(reader.GetObject(1)->DataOffset, 148u + 4144u + 5u + 4144u);
}

TEST_F(ContainerFormat, ContainerThatCannotBeCreatedIsAPlainRuntimeError) {
    try {
        CContainerWriter writer(dir / L"no\\such\\folder.tqr", L"T", 100);
        ADD_FAILURE() << "nothing raised";
    } catch (const QuarantineException& e) {
        ADD_FAILURE() << "a quarantine exception: " << e.what();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to create file");
    }
}

TEST(ContainerDriveLetter, QuestionMarkStandsForTheContainersDrive) {
    struct Case {
        const wchar_t* stored;
        const wchar_t* onD;
        const wchar_t* onE;
    };
    const Case cases[] = {
        {L"?:\\x", L"D:\\x", L"E:\\x"},
        {L"?:\\dir\\file.exe", L"D:\\dir\\file.exe", L"E:\\dir\\file.exe"},
        {L"C:", L"C:", L"C:"},
        {L"\\\\server\\share\\x", L"\\\\server\\share\\x", L"\\\\server\\share\\x"},
    };
    TempDir d(L"D:\\", L"letter");
    TempDir e(L"E:\\", L"letter");
    for (const Case& c : cases) {
        SCOPED_TRACE(TestSupport::Narrow(c.stored));
        WriteBytes(d / L"c.tqr", ContainerBytes(c.stored, "xyz"));
        ASSERT_TRUE(CopyFileW((d / L"c.tqr").c_str(), (e / L"c.tqr").c_str(), FALSE));
        EXPECT_EQ(CContainerReader(d / L"c.tqr").GetObject(0)->OriginalPath, c.onD);
        EXPECT_EQ(CContainerReader(e / L"c.tqr").GetObject(0)->OriginalPath, c.onE);
    }
}

TEST_F(ContainerFormat, WriterStoresTheDriveLetterAsQuestionMarkAndReaderGivesItsOwn) {
    MakeFile(source, "abc");
    {
        CContainerWriter writer(container, L"T", 100);
        EXPECT_EQ(writer.AddFile(source, AvCore::ObjectType::File, false, false).OriginalPath,
                  source);
    }
    EXPECT_EQ(ReadBytes(container)[148 + 20], '?');
    TempDir e(L"E:\\", L"copy");
    ASSERT_TRUE(CopyFileW(container.c_str(), (e / L"c.tqr").c_str(), FALSE));
    CContainerReader reader(e / L"c.tqr");
    EXPECT_EQ(reader.GetObject(0)->OriginalPath, L"E" + source.substr(1));
}

// A file kept on another drive than its own (one the store does not load) must come
// back to its own drive: its letter is stored.
TEST_F(ContainerFormat, WriterKeepsTheDriveLetterOfAFileFromAnotherDrive) {
    TempDir e(L"E:\\", L"elsewhere");
    const std::wstring other = e / L"other.exe";
    MakeFile(other, "abc");
    {
        CContainerWriter writer(container, L"T", 100);
        writer.AddFile(other, AvCore::ObjectType::File, false, false);
    }
    EXPECT_EQ(ReadBytes(container)[148 + 20], 'E');
    EXPECT_EQ(CContainerReader(container).GetObject(0)->OriginalPath, other);
}

TEST_F(ContainerFormat, HeaderOnlyContainerHasNoObject) {
    WriteBytes(container, HeaderBytes(L"Only.Header", 77, 5));
    CContainerReader reader(container);
    EXPECT_EQ(reader.GetThreatName(), L"Only.Header");
    EXPECT_EQ(reader.GetCreationTime(), 77);
    EXPECT_EQ(reader.GetTag(), 5);
    EXPECT_EQ(reader.GetObjectCount(), 0u);
    EXPECT_EQ(reader.GetObject(0), nullptr);
    ExpectRaises<InvalidParameter>([&] { reader.Extract(0, dir / L"out.bin", false); },
                                   "Quarantine error: Invalid object number");
    EXPECT_FALSE(TestSupport::Exists(dir / L"out.bin"));
}

TEST_F(ContainerFormat, DamagedContainersAreRefusedWithTheirReason) {
    const std::string valid = ContainerBytes(L"?:\\x", "content");
    std::string badVersion = valid;
    badVersion[7] = 2;
    std::string badMagic = valid;
    badMagic[0] = 'X';
    std::string badRecord = valid;
    badRecord[148 + 3] = 'X';
    std::string longSize = valid;
    longSize[148 + 12] = 8; // claims one byte more than there is
    const std::string readFailed = "Quarantine error: ReadFile failed";
    struct Case {
        const char* what;
        std::string bytes;
        std::string error; // a prefix of the text
    };
    const Case cases[] = {
        {"empty file", "", readFailed},
        {"short header", valid.substr(0, 100), readFailed},
        {"one trailing byte", valid + "x", readFailed},
        {"4143 trailing bytes", valid + std::string(4143, 'Q'), readFailed},
        {"4144 trailing bytes", valid + std::string(4144, '\0'),
         "Quarantine error: Validation error"},
        {"record cut short", valid.substr(0, 148 + 4000), readFailed},
        {"version 2", badVersion, "Quarantine error: Validation error"},
        {"header magic", badMagic, "Quarantine error: Validation error"},
        {"record magic", badRecord, "Quarantine error: Validation error"},
        {"size past the end", longSize, "Quarantine error: Corrupted file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(container, c.bytes);
        try {
            CContainerReader reader(container);
            ADD_FAILURE() << "opened";
        } catch (const QuarantineException& e) {
            EXPECT_EQ(std::string(e.what()).substr(0, c.error.size()), c.error);
        }
    }
    // Trailing bytes that form a second valid object are read as one.
    WriteBytes(container, valid + valid.substr(148));
    CContainerReader reader(container);
    EXPECT_EQ(reader.GetObjectCount(), 2u);
    EXPECT_EQ(reader.GetObject(1)->DataOffset, valid.size() + 4144);
}

TEST_F(ContainerFormat, ExtractRestoresBytesTimesAndAttributes) {
    struct Case {
        const char* content;
        DWORD attributes;
    };
    const Case cases[] = {
        {"", FILE_ATTRIBUTE_ARCHIVE},
        {"plain", FILE_ATTRIBUTE_ARCHIVE},
        {"read-only", FILE_ATTRIBUTE_READONLY},
        {"hidden", FILE_ATTRIBUTE_HIDDEN},
        {"system", FILE_ATTRIBUTE_SYSTEM},
        {"all three", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        const std::wstring from = dir / (L"from" + std::to_wstring(n));
        const std::wstring to = dir / (L"to" + std::to_wstring(n++));
        MakeFile(from, c.content, c.attributes, 128000000000000000ULL, 129000000000000000ULL,
                 129500000000000000ULL);
        const WIN32_FILE_ATTRIBUTE_DATA before = InfoOf(from);
        ASSERT_EQ(before.dwFileAttributes & c.attributes, c.attributes);
        {
            CContainerWriter writer(container, L"T", 100);
            writer.AddFile(from, AvCore::ObjectType::File, false, false);
        }
        CContainerReader reader(container);
        reader.Extract(0, to, false);
        // Before the content is read, which would move the access time on.
        const WIN32_FILE_ATTRIBUTE_DATA after = InfoOf(to);
        EXPECT_EQ(ReadBytes(to), c.content);
        EXPECT_EQ(after.dwFileAttributes, before.dwFileAttributes);
        EXPECT_EQ(Ticks(after.ftLastWriteTime), Ticks(before.ftLastWriteTime));
        EXPECT_EQ(Ticks(after.ftLastAccessTime), Ticks(before.ftLastAccessTime));
        EXPECT_EQ(Ticks(after.ftCreationTime), Ticks(before.ftCreationTime));
    }
}

TEST_F(ContainerFormat, ExtractOntoAnExistingFile) {
    MakeFile(source, "stored", FILE_ATTRIBUTE_ARCHIVE);
    {
        CContainerWriter writer(container, L"T", 100);
        writer.AddFile(source, AvCore::ObjectType::File, false, false);
    }
    struct Case {
        const char* what;
        DWORD existingAttributes;
        bool overwrite;
        bool replaced;
    };
    const Case cases[] = {
        {"kept without overwrite", FILE_ATTRIBUTE_ARCHIVE, false, false},
        {"read-only kept without overwrite", FILE_ATTRIBUTE_READONLY, false, false},
        {"replaced with overwrite", FILE_ATTRIBUTE_ARCHIVE, true, true},
        {"read-only hidden system replaced with overwrite",
         FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, true, true},
    };
    const std::wstring target = dir / L"target.bin";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeFile(target, "existing", c.existingAttributes);
        const DWORD existing = InfoOf(target).dwFileAttributes;
        CContainerReader reader(container);
        if (c.overwrite) {
            reader.Extract(0, target, true);
        } else {
            ExpectRaises<IOError>([&] { reader.Extract(0, target, false); },
                                  "Quarantine error: CreateFileW failed [GetLastError() = 80]");
        }
        EXPECT_EQ(ReadBytes(target), c.replaced ? "stored" : "existing");
        EXPECT_EQ(InfoOf(target).dwFileAttributes,
                  c.replaced ? InfoOf(source).dwFileAttributes : existing);
    }
}

TEST(QuarantineErrors, TextsAndCodes) {
    const IOError io("ReadFile failed", 4294967295u);
    EXPECT_EQ(std::string(io.what()),
              "Quarantine error: ReadFile failed [GetLastError() = 4294967295]");
    EXPECT_EQ(io.ErrorCode(), 4294967295u);
    struct Case {
        std::string what;
        std::string expected;
    };
    const Case cases[] = {
        {QuarantineException("File is too big").what(), "Quarantine error: File is too big"},
        {InvalidIdentifier(0).what(), "Quarantine error: Invalid identifier '0'"},
        {InvalidIdentifier(-12).what(), "Quarantine error: Invalid identifier '-12'"},
        {CorruptedContainer("Validation error").what(), "Quarantine error: Validation error"},
        {InvalidParameter("Invalid object number").what(),
         "Quarantine error: Invalid object number"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.what, c.expected);
    }
    // The family shares one base, itself a runtime error.
    const std::runtime_error& base = InvalidIdentifier(3);
    EXPECT_NE(dynamic_cast<const QuarantineException*>(&base), nullptr);
}

// Whoever wrote the drive wrote its containers: an original path that could lead a
// restore elsewhere than it says is refused when the container is read.
TEST_F(ContainerFormat, OriginalPathsThatCouldLeadElsewhereAreRefusedWhenRead) {
    const std::string relative = "Quarantine error: Original path with a relative name";
    const std::string stream = "Quarantine error: Original path names a stream";
    const std::string device = "Quarantine error: Original path in a device form";
    const struct {
        std::wstring stored;
        std::string error; // empty: read, as read
        std::wstring read;
    } cases[] = {
        {L"?:\\dir\\..\\..\\Windows\\x.exe", relative, {}},
        {L"C:/Users/../x.exe", relative, {}},
        {L"?:\\.\\x.exe", relative, {}},
        {L"?:\\dir\\..", relative, {}},
        {L"\\\\server\\share\\..\\x", relative, {}},
        {L"?:\\notes.txt:hidden", stream, {}},
        {L"?:\\notes.txt::$DATA", stream, {}},
        {L"\\\\server\\share\\a:b", stream, {}},
        {L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\x.exe", device, {}},
        {L"\\\\.\\C:\\x.exe", device, {}},
        {L"\\??\\C:\\x.exe", device, {}},
        {L"//./pipe/x", device, {}},
        // Names that only look relative, and the long forms of a drive and a share.
        {L"?:\\...\\x..", {}, L"D:\\...\\x.."},
        {L"?:\\.hidden\\name. ", {}, L"D:\\.hidden\\name. "},
        {L"\\\\?\\E:\\x.", {}, L"E:\\x."},
        {L"\\\\?\\UNC\\server\\share\\x", {}, L"\\\\server\\share\\x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.stored));
        WriteBytes(container, ContainerBytes(c.stored, "x"));
        if (c.error.empty()) {
            EXPECT_EQ(CContainerReader(container).GetObject(0)->OriginalPath, c.read);
        } else {
            ExpectRaises<CorruptedContainer>([&] { CContainerReader reader(container); }, c.error);
        }
    }
}
