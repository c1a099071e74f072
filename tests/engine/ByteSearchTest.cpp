// The byte searches against their plain definitions, over data that ends at an unreadable
// page (no byte past the end read): a byte and a text at every position of short data and
// at random ones of long data, absent or repeated; and the search for a ZIP end record,
// vector and plain (the highest start whose signature and comment fit), with records
// planted at every position of short tails and at random ones of long tails, comments
// that fit or end one byte past the tail, and runs of signatures.
#include "common/ByteSearch.h"
#include "formats/ZipEndSearch.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

using Quorin::FindByte;
using Quorin::FindBytePlain;
using Quorin::FindText;
using Quorin::FindZipEnd;
using Quorin::FindZipEndPlain;

namespace {

constexpr std::size_t EndSize = 22;

std::size_t Reference(const std::uint8_t* tail, std::size_t size) {
    for (std::size_t p = size < EndSize ? 0 : size - EndSize + 1; p-- > 0;) {
        const std::size_t comment = tail[p + 20] | (tail[p + 21] << 8);
        if (tail[p] == 'P' && tail[p + 1] == 'K' && tail[p + 2] == 5 && tail[p + 3] == 6 &&
            p + EndSize + comment <= size) {
            return p;
        }
    }
    return SIZE_MAX;
}

// The bytes at the end of a page that an unreadable page follows.
class Guarded {
public:
    explicit Guarded(const std::vector<std::uint8_t>& data) {
        pages_ = (data.size() + 4095) / 4096 + 1;
        base_ = static_cast<std::uint8_t*>(
            VirtualAlloc(nullptr, pages_ * 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        VirtualProtect(base_ + (pages_ - 1) * 4096, 4096, PAGE_NOACCESS, &old);
        at_ = base_ + (pages_ - 1) * 4096 - data.size();
        if (!data.empty()) {
            std::memcpy(at_, data.data(), data.size());
        }
    }
    ~Guarded() { VirtualFree(base_, 0, MEM_RELEASE); }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;
    const std::uint8_t* Data() const { return at_; }

private:
    std::size_t pages_ = 0;
    std::uint8_t* base_ = nullptr;
    std::uint8_t* at_ = nullptr;
};

void Plant(std::vector<std::uint8_t>& data, std::size_t at, std::size_t comment) {
    const std::uint8_t record[4] = {'P', 'K', 5, 6};
    std::memcpy(data.data() + at, record, 4);
    data[at + 20] = static_cast<std::uint8_t>(comment);
    data[at + 21] = static_cast<std::uint8_t>(comment >> 8);
}

void ExpectAgree(const std::vector<std::uint8_t>& data, const char* what) {
    Guarded copy(data);
    const std::size_t expected = Reference(copy.Data(), data.size());
    EXPECT_EQ(FindZipEnd(copy.Data(), data.size()), expected) << what << ", " << data.size();
    EXPECT_EQ(FindZipEndPlain(copy.Data(), data.size()), expected) << what << ", " << data.size();
}

// Bytes drawn mostly from the signature's own, so that partial signatures abound.
std::vector<std::uint8_t> Noise(std::mt19937& random, std::size_t size) {
    static const std::uint8_t alphabet[] = {'P', 'K', 5, 6, 0, 0x50, 0x4b, 0xFF};
    std::vector<std::uint8_t> data(size);
    for (std::uint8_t& byte : data) {
        byte = random() % 3 == 0 ? static_cast<std::uint8_t>(random()) : alphabet[random() % 8];
    }
    return data;
}

} // namespace

TEST(ZipEndSearch, EveryStartOfShortTails) {
    std::mt19937 random(7);
    for (std::size_t size = 0; size <= 80; ++size) {
        ExpectAgree(Noise(random, size), "noise");
        for (std::size_t at = 0; at + EndSize <= size; ++at) {
            for (std::size_t comment :
                 {std::size_t{0}, size - at - EndSize, size - at - EndSize + 1}) {
                std::vector<std::uint8_t> data(size, 0x33);
                Plant(data, at, comment);
                ExpectAgree(data, "one record");
            }
        }
    }
}

TEST(ZipEndSearch, RandomTailsAndRuns) {
    std::mt19937 random(11);
    for (int round = 0; round < 400; ++round) {
        const std::size_t size = random() % 70000;
        std::vector<std::uint8_t> data = Noise(random, size);
        const int records = random() % 6;
        for (int r = 0; r < records && size >= EndSize; ++r) {
            const std::size_t at = random() % (size - EndSize + 1);
            const std::size_t room = size - at - EndSize;
            Plant(data, at,
                  random() % 2 == 0 ? room - std::min<std::size_t>(room, random() % 40)
                                    : room + 1 + random() % 40);
        }
        ExpectAgree(data, "random");
    }
    // A run of signatures whose comments never fit but the lowest one's.
    std::vector<std::uint8_t> run(4096, 0);
    for (std::size_t at = 0; at + EndSize <= run.size(); at += 4) {
        Plant(run, at, 0xFFFF);
    }
    Plant(run, 8, 0);
    ExpectAgree(run, "run");
    // Records close together, every one fitting: the highest is the one.
    for (std::size_t gap = 4; gap <= 20; gap += 4) {
        for (std::size_t end = 100; end <= 140; ++end) {
            std::vector<std::uint8_t> close(end, 0);
            for (std::size_t at = 0; at + EndSize <= end; at += gap) {
                Plant(close, at, 0);
            }
            ExpectAgree(close, "close records");
        }
    }
}

TEST(ByteSearch, ByteAndTextAtEveryPosition) {
    std::mt19937 random(5);
    const char text[] = "PK\5\6";
    for (std::size_t size = 0; size <= 300; ++size) {
        for (int round = 0; round < 4; ++round) {
            std::vector<std::uint8_t> data = Noise(random, size);
            if (round == 3) {
                data.assign(size, 0x11); // neither the byte nor the text
            }
            Guarded copy(data);
            const std::uint8_t* at = copy.Data();
            for (std::size_t from = 0; from <= size; from += size < 40 ? 1 : 7) {
                for (std::uint8_t byte : {std::uint8_t{'P'}, std::uint8_t{6}, std::uint8_t{0x11}}) {
                    const void* expected = std::memchr(at + from, byte, size - from);
                    ASSERT_EQ(FindByte(at + from, byte, size - from), expected)
                        << size << " " << from;
                    ASSERT_EQ(FindBytePlain(at + from, byte, size - from), expected);
                }
                const std::uint8_t* expected = nullptr;
                for (std::size_t p = from; p + 4 <= size && expected == nullptr; ++p) {
                    if (std::memcmp(at + p, text, 4) == 0) {
                        expected = at + p;
                    }
                }
                ASSERT_EQ(FindText(at + from, size - from, text, 4), expected)
                    << size << " " << from;
            }
        }
    }
}
