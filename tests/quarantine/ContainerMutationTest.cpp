// Containers derived from valid ones by truncation, bit flips, random sizes and random
// record counts: each one either opens as a consistent index or is refused with a
// quarantine exception. Nothing else may happen.
#include "ByteMutator.h"
#include "ContainerFormat.h"
#include "ContainerReader.h"
#include "QuarantineErrors.h"
#include "QuarantineTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Quarantine;
using namespace QuarantineTest;

namespace {

// Feeds damaged containers to CContainerReader and checks the two permitted outcomes. Mutate
// damages a copy of one of four seed containers, the result is written to one file that is reused,
// and a reader is opened on it. An opened reader must describe records that lie back to back up to
// the end of the file, and some of them are extracted as well. Refusals are caught and counted,
// and the closing counts show that both outcomes really occurred.
constexpr int kMutations = 2500;

class Mutator : public TestSupport::ByteMutator {
public:
    using ByteMutator::ByteMutator;

    // Takes the bytes by value, so the seed stays intact for later iterations. Some calls return
    // the seed unchanged, for instance kind 3 when it draws zero further records.
    std::string Mutate(std::string bytes, int kind) {
        switch (kind) {
        case 0: // truncation
            Truncate(bytes);
            break;
        case 1: // bit flips
            FlipBits(bytes);
            break;
        case 2: // a random size in some record
            // A container without a complete first record is left as it is. The header-only seed
            // ends at byte 148, so writing the size at byte 160 would run past its end.
            if (bytes.size() >= 148 + 4144) {
                std::uint64_t size = Next();
                size = (size << 32) | Next();
                // Besides a wholly random value, the choices give a small size, the largest 64-bit
                // value, which overflows when added to an offset, and both sides of the content
                // limit.
                const std::uint64_t choices[] = {size, size % 64, ~0ull, kMaxContentSize,
                                                 kMaxContentSize + 1};
                const std::uint64_t value = choices[Below(std::size(choices))];
                std::memcpy(bytes.data() + 148 + 12, &value, sizeof value);
            }
            break;
        case 3: // a random number of further records, sized at random
            for (std::size_t n = Below(4); n > 0; --n) {
                const std::size_t content = Below(64);
                // About half the records declare their true content length and so can keep the
                // file consistent. The others declare a random size below 1 MiB that will rarely
                // match the bytes that follow.
                bytes += RecordBytes(static_cast<std::uint8_t>(Next()), 1,
                                     Below(2) ? content : Below(1u << 20), L"?:\\r");
                bytes += std::string(content, 'c');
            }
            break;
        default: // garbage over a random stretch
            Garble(bytes, 32);
            break;
        }
        return bytes;
    }
};

} // namespace

TEST(ContainerMutation, EveryDamagedContainerOpensConsistentlyOrIsRefused) {
    TestSupport::TempDir dir(L"D:\\", L"mutation");
    const std::wstring path = dir / L"m.tqr";
    const std::wstring out = dir / L"out.bin";
    const std::string two = ContainerBytes(L"?:\\a.exe", "first");
    const std::vector<std::string> seeds = {
        HeaderBytes(L"Empty", 1, 100),
        ContainerBytes(L"?:\\e", ""),
        ContainerBytes(L"?:\\dir\\file.exe", std::string(300, 'z')),
        two + RecordBytes(7, 1, 6, L"\\\\host\\b") + "second",
    };
    Mutator mutator(20261221);
    int opened = 0;
    int refused = 0;
    for (int i = 0; i < kMutations; ++i) {
        const std::string bytes = mutator.Mutate(seeds[mutator.Below(seeds.size())], i % 5);
        TestSupport::WriteBytes(path, bytes);
        // Only QuarantineException counts as a refusal. Another exception leaves the loop and
        // fails the test.
        try {
            CContainerReader reader(path);
            ++opened;
            // Tracks where the previous content ended. For the undamaged two-record seed, "first"
            // lies at 148 + 4144 = 4292 and ends at 4297, and "second" lies at 8441 and ends at
            // 8447, the file size.
            std::uint64_t end = 148;
            for (std::size_t k = 0; k < reader.GetObjectCount(); ++k) {
                const ContainerObject& object = *reader.GetObject(k);
                ASSERT_EQ(object.DataOffset, end + 4144) << i;
                ASSERT_LE(object.Size, kMaxContentSize) << i;
                end = object.DataOffset + object.Size;
            }
            ASSERT_EQ(end, bytes.size()) << i;
            // As 8 and 5 share no factor, the iterations that extract still pass through all five
            // kinds of damage: 0, 8, 16, 24 and 32 give kinds 0, 3, 1, 4 and 2.
            if (reader.GetObjectCount() > 0 && i % 8 == 0) {
                const ContainerObject& first = *reader.GetObject(0);
                reader.Extract(0, out, true);
                ASSERT_EQ(TestSupport::ReadBytes(out),
                          Scrambled(bytes.substr(first.DataOffset, first.Size)))
                    << i;
                SetFileAttributesW(out.c_str(), FILE_ATTRIBUTE_NORMAL);
            }
        } catch (const QuarantineException&) {
            ++refused;
        }
    }
    // Without these bounds the loop would also pass if each container were refused or each one
    // opened. With 2500 mutations, more than 125 must open and more than 625 must be refused.
    EXPECT_GT(opened, kMutations / 20);
    EXPECT_GT(refused, kMutations / 4);
}
