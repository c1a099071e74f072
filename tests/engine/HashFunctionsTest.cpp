// The engine's own MD5, SHA-1 and SHA-256 against the platform's provider: every length
// around the block and padding edges, and data handed over in pieces of every kind; and
// SHA-256 with the processor's instructions against its plain code.
#include "BaseFiles.h"
#include "bases/HashFunctions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

template <typename Hash>
std::string HexInPieces(const std::string& bytes, std::mt19937& random, std::size_t maxPiece) {
    Hash hash;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t piece =
            std::min<std::size_t>(bytes.size() - done, random() % (maxPiece + 1));
        hash.Add(reinterpret_cast<const std::uint8_t*>(bytes.data()) + done, piece);
        done += piece;
    }
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (std::uint8_t byte : hash.Finish()) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

TEST(HashFunctions, EqualThePlatformsAtEveryEdgeAndInAnyPieces) {
    std::mt19937 random(2027);
    std::vector<std::size_t> lengths;
    for (std::size_t length = 0; length <= 200; ++length) {
        lengths.push_back(length);
    }
    for (std::size_t length : {511u, 512u, 4095u, 4096u, 65600u, 1000003u}) {
        lengths.push_back(length);
    }
    for (std::size_t length : lengths) {
        std::string bytes(length, '\0');
        for (char& byte : bytes) {
            byte = static_cast<char>(random());
        }
        // Whole, in pieces shorter than a block, and in pieces of several blocks.
        for (std::size_t maxPiece : {length, std::size_t{7}, std::size_t{64}, std::size_t{300}}) {
            using EngineTest::DigestKind;
            EXPECT_EQ(HexInPieces<Quorin::Md5Hash>(bytes, random, maxPiece),
                      EngineTest::DigestHex(DigestKind::Md5, bytes))
                << length << " " << maxPiece;
            EXPECT_EQ(HexInPieces<Quorin::Sha1Hash>(bytes, random, maxPiece),
                      EngineTest::DigestHex(DigestKind::Sha1, bytes))
                << length << " " << maxPiece;
            EXPECT_EQ(HexInPieces<Quorin::Sha256Hash>(bytes, random, maxPiece),
                      EngineTest::DigestHex(DigestKind::Sha256, bytes))
                << length << " " << maxPiece;
        }
    }
}

} // namespace

// SHA-256's compression with the processor's SHA instructions (where it has them) against
// the plain code, from random states over runs of random blocks.
TEST(HashFunctions, Sha256InstructionsEqualThePlainCode) {
    std::mt19937 random(23);
    std::uint32_t probe[8] = {};
    std::uint8_t block[64] = {};
    if (!Quorin::detail::Sha256BlocksWithInstructions(probe, block, 1)) {
        GTEST_SKIP() << "no SHA instructions on this processor";
    }
    for (int round = 0; round < 500; ++round) {
        const std::size_t count = 1 + random() % 9;
        std::vector<std::uint8_t> data(64 * count);
        for (std::uint8_t& byte : data) {
            byte = static_cast<std::uint8_t>(random());
        }
        std::uint32_t plain[8];
        for (std::uint32_t& word : plain) {
            word = static_cast<std::uint32_t>(random());
        }
        std::uint32_t fast[8];
        std::copy(std::begin(plain), std::end(plain), std::begin(fast));
        Quorin::detail::Sha256BlocksPlain(plain, data.data(), count);
        ASSERT_TRUE(Quorin::detail::Sha256BlocksWithInstructions(fast, data.data(), count));
        ASSERT_TRUE(std::equal(std::begin(plain), std::end(plain), std::begin(fast))) << round;
    }
}
