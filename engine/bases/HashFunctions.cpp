#include "bases/HashFunctions.h"

#include <algorithm>
#include <cpuid.h>
#include <cstring>
#include <immintrin.h>

namespace Quorin::detail {

namespace {

constexpr std::uint32_t Rotl(std::uint32_t value, int count) noexcept {
    return (value << count) | (value >> (32 - count));
}

constexpr std::uint32_t Rotr(std::uint32_t value, int count) noexcept {
    return (value >> count) | (value << (32 - count));
}

std::uint32_t LoadLe(const std::uint8_t* p) noexcept {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

std::uint32_t LoadBe(const std::uint8_t* p) noexcept {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
           std::uint32_t{p[3]};
}

void StoreLe(std::uint8_t* p, std::uint32_t value) noexcept {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

void StoreBe(std::uint8_t* p, std::uint32_t value) noexcept {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    }
}

// floor(|sin(i + 1)| * 2^32).
constexpr std::uint32_t kMd5Sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// The first 32 bits of the fractional parts of the cube roots of the first 64 primes.
constexpr std::uint32_t kSha256Roots[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

} // namespace

// One step of a round: a += f(b, c, d) + message word + sine; a = b + (a <<< shift).
template <int Shift, typename F>
inline void Md5Step(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                    std::uint32_t word, std::uint32_t sine, F f) noexcept {
    a = b + Rotl(a + f(b, c, d) + word + sine, Shift);
}

void Md5Compression::Blocks(const std::uint8_t* data, std::size_t count) noexcept {
    constexpr auto F = [](std::uint32_t b, std::uint32_t c, std::uint32_t d) {
        return d ^ (b & (c ^ d));
    };
    constexpr auto G = [](std::uint32_t b, std::uint32_t c, std::uint32_t d) {
        return c ^ (d & (b ^ c));
    };
    constexpr auto H = [](std::uint32_t b, std::uint32_t c, std::uint32_t d) { return b ^ c ^ d; };
    constexpr auto I = [](std::uint32_t b, std::uint32_t c, std::uint32_t d) {
        return c ^ (b | ~d);
    };
    for (; count > 0; --count, data += 64) {
        std::uint32_t m[16];
        for (int i = 0; i < 16; ++i) {
            m[i] = LoadLe(data + 4 * i);
        }
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        const std::uint32_t* k = kMd5Sines;
#pragma GCC unroll 4
        for (int i = 0; i < 16; i += 4, k += 4) {
            Md5Step<7>(a, b, c, d, m[i], k[0], F);
            Md5Step<12>(d, a, b, c, m[i + 1], k[1], F);
            Md5Step<17>(c, d, a, b, m[i + 2], k[2], F);
            Md5Step<22>(b, c, d, a, m[i + 3], k[3], F);
        }
#pragma GCC unroll 4
        for (int i = 0; i < 16; i += 4, k += 4) {
            Md5Step<5>(a, b, c, d, m[(5 * i + 1) % 16], k[0], G);
            Md5Step<9>(d, a, b, c, m[(5 * i + 6) % 16], k[1], G);
            Md5Step<14>(c, d, a, b, m[(5 * i + 11) % 16], k[2], G);
            Md5Step<20>(b, c, d, a, m[(5 * i + 16) % 16], k[3], G);
        }
#pragma GCC unroll 4
        for (int i = 0; i < 16; i += 4, k += 4) {
            Md5Step<4>(a, b, c, d, m[(3 * i + 5) % 16], k[0], H);
            Md5Step<11>(d, a, b, c, m[(3 * i + 8) % 16], k[1], H);
            Md5Step<16>(c, d, a, b, m[(3 * i + 11) % 16], k[2], H);
            Md5Step<23>(b, c, d, a, m[(3 * i + 14) % 16], k[3], H);
        }
#pragma GCC unroll 4
        for (int i = 0; i < 16; i += 4, k += 4) {
            Md5Step<6>(a, b, c, d, m[(7 * i) % 16], k[0], I);
            Md5Step<10>(d, a, b, c, m[(7 * i + 7) % 16], k[1], I);
            Md5Step<15>(c, d, a, b, m[(7 * i + 14) % 16], k[2], I);
            Md5Step<21>(b, c, d, a, m[(7 * i + 21) % 16], k[3], I);
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
    }
}

void Md5Compression::Write(std::uint8_t* out) const noexcept {
    for (int i = 0; i < 4; ++i) {
        StoreLe(out + 4 * i, state[i]);
    }
}

// One step: e += (a <<< 5) + f + k + word; b <<<= 30. The callers turn the roles of the
// registers from step to step, so that no value moves.
#define QUORIN_SHA1_STEP(a, b, c, d, e, f, k, word)                                                \
    do {                                                                                           \
        (e) += Rotl((a), 5) + (f) + (k) + (word);                                                  \
        (b) = Rotl((b), 30);                                                                       \
    } while (false)

void Sha1Compression::Blocks(const std::uint8_t* data, std::size_t count) noexcept {
    for (; count > 0; --count, data += 64) {
        // The message schedule in a ring of 16 words.
        std::uint32_t w[16];
        for (int i = 0; i < 16; ++i) {
            w[i] = LoadBe(data + 4 * i);
        }
#define QUORIN_SHA1_WORD(i)                                                                        \
    ((i) < 16 ? w[(i)&15]                                                                          \
              : (w[(i)&15] =                                                                       \
                     Rotl(w[((i)-3) & 15] ^ w[((i)-8) & 15] ^ w[((i)-14) & 15] ^ w[(i)&15], 1)))
#define QUORIN_SHA1_FIVE(i, F, k)                                                                  \
    QUORIN_SHA1_STEP(a, b, c, d, e, F(b, c, d), k, QUORIN_SHA1_WORD(i));                           \
    QUORIN_SHA1_STEP(e, a, b, c, d, F(a, b, c), k, QUORIN_SHA1_WORD(i + 1));                       \
    QUORIN_SHA1_STEP(d, e, a, b, c, F(e, a, b), k, QUORIN_SHA1_WORD(i + 2));                       \
    QUORIN_SHA1_STEP(c, d, e, a, b, F(d, e, a), k, QUORIN_SHA1_WORD(i + 3));                       \
    QUORIN_SHA1_STEP(b, c, d, e, a, F(c, d, e), k, QUORIN_SHA1_WORD(i + 4))
#define QUORIN_SHA1_CHOOSE(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define QUORIN_SHA1_PARITY(x, y, z) ((x) ^ (y) ^ (z))
#define QUORIN_SHA1_MAJORITY(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
        QUORIN_SHA1_FIVE(0, QUORIN_SHA1_CHOOSE, 0x5a827999u);
        QUORIN_SHA1_FIVE(5, QUORIN_SHA1_CHOOSE, 0x5a827999u);
        QUORIN_SHA1_FIVE(10, QUORIN_SHA1_CHOOSE, 0x5a827999u);
        QUORIN_SHA1_FIVE(15, QUORIN_SHA1_CHOOSE, 0x5a827999u);
        QUORIN_SHA1_FIVE(20, QUORIN_SHA1_PARITY, 0x6ed9eba1u);
        QUORIN_SHA1_FIVE(25, QUORIN_SHA1_PARITY, 0x6ed9eba1u);
        QUORIN_SHA1_FIVE(30, QUORIN_SHA1_PARITY, 0x6ed9eba1u);
        QUORIN_SHA1_FIVE(35, QUORIN_SHA1_PARITY, 0x6ed9eba1u);
        QUORIN_SHA1_FIVE(40, QUORIN_SHA1_MAJORITY, 0x8f1bbcdcu);
        QUORIN_SHA1_FIVE(45, QUORIN_SHA1_MAJORITY, 0x8f1bbcdcu);
        QUORIN_SHA1_FIVE(50, QUORIN_SHA1_MAJORITY, 0x8f1bbcdcu);
        QUORIN_SHA1_FIVE(55, QUORIN_SHA1_MAJORITY, 0x8f1bbcdcu);
        QUORIN_SHA1_FIVE(60, QUORIN_SHA1_PARITY, 0xca62c1d6u);
        QUORIN_SHA1_FIVE(65, QUORIN_SHA1_PARITY, 0xca62c1d6u);
        QUORIN_SHA1_FIVE(70, QUORIN_SHA1_PARITY, 0xca62c1d6u);
        QUORIN_SHA1_FIVE(75, QUORIN_SHA1_PARITY, 0xca62c1d6u);
#undef QUORIN_SHA1_MAJORITY
#undef QUORIN_SHA1_PARITY
#undef QUORIN_SHA1_CHOOSE
#undef QUORIN_SHA1_FIVE
#undef QUORIN_SHA1_WORD
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
}

#undef QUORIN_SHA1_STEP

void Sha1Compression::Write(std::uint8_t* out) const noexcept {
    for (int i = 0; i < 5; ++i) {
        StoreBe(out + 4 * i, state[i]);
    }
}

void Sha256BlocksPlain(std::uint32_t* state, const std::uint8_t* data, std::size_t count) noexcept {
    for (; count > 0; --count, data += 64) {
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i) {
            w[i] = LoadBe(data + 4 * i);
        }
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t s1 = Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25);
            const std::uint32_t choose = g ^ (e & (f ^ g));
            const std::uint32_t t1 = h + s1 + choose + kSha256Roots[i] + w[i];
            const std::uint32_t s0 = Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22);
            const std::uint32_t majority = (a & b) | (c & (a | b));
            const std::uint32_t t2 = s0 + majority;
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

namespace {

bool HasShaInstructions() {
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (__get_cpuid(1, &a, &b, &c, &d) == 0) {
            return false;
        }
        const bool ssse3 = (c & (1u << 9)) != 0;
        const bool sse41 = (c & (1u << 19)) != 0;
        if (__get_cpuid_max(0, nullptr) < 7 || !ssse3 || !sse41) {
            return false;
        }
        __cpuid_count(7, 0, a, b, c, d);
        return (b & (1u << 29)) != 0;
    }();
    return has;
}

// Four rounds: two of the instruction, each taking two words of message plus constants.
#define QUORIN_SHA256_ROUNDS(message, group)                                                       \
    do {                                                                                           \
        __m128i words = _mm_add_epi32(message, _mm_loadu_si128(reinterpret_cast<const __m128i*>(   \
                                                   kSha256Roots + 4 * (group))));                  \
        cdgh = _mm_sha256rnds2_epu32(cdgh, abef, words);                                           \
        words = _mm_shuffle_epi32(words, 0x0E);                                                    \
        abef = _mm_sha256rnds2_epu32(abef, cdgh, words);                                           \
    } while (false)

// Compiled for these instructions alone, so that the engine still runs without them; the
// entry realigns the stack (a 32-bit caller promises four bytes).
__attribute__((target("sha,sse4.1,ssse3"), force_align_arg_pointer)) void
Sha256Instructions(std::uint32_t* state, const std::uint8_t* data, std::size_t count) {
    const __m128i byteOrder = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // The state as the instructions hold it: ABEF and CDGH.
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    for (; count > 0; --count, data += 64) {
        const __m128i abefBefore = abef;
        const __m128i cdghBefore = cdgh;
        // m[g % 4] holds message words 4g to 4g + 3 while group g is hashed.
        __m128i m[4];
        for (int g = 0; g < 4; ++g) {
            m[g] = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)), byteOrder);
            QUORIN_SHA256_ROUNDS(m[g], g);
        }
        for (int g = 4; g < 16; ++g) {
            __m128i& next = m[g % 4];
            const __m128i& last = m[(g + 3) % 4];
            next = _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(next, m[(g + 1) % 4]),
                                                      _mm_alignr_epi8(last, m[(g + 2) % 4], 4)),
                                        last);
            QUORIN_SHA256_ROUNDS(next, g);
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    dcba = _mm_blend_epi16(feba, dchg, 0xF0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), hgfe);
}

#undef QUORIN_SHA256_ROUNDS

} // namespace

bool Sha256BlocksWithInstructions(std::uint32_t* state, const std::uint8_t* data,
                                  std::size_t count) noexcept {
    if (!HasShaInstructions()) {
        return false;
    }
    Sha256Instructions(state, data, count);
    return true;
}

void Sha256Compression::Blocks(const std::uint8_t* data, std::size_t count) noexcept {
    if (!Sha256BlocksWithInstructions(state, data, count)) {
        Sha256BlocksPlain(state, data, count);
    }
}

void Sha256Compression::Write(std::uint8_t* out) const noexcept {
    for (int i = 0; i < 8; ++i) {
        StoreBe(out + 4 * i, state[i]);
    }
}

template <typename Compression>
void BlockHash<Compression>::Add(const std::uint8_t* data, std::size_t size) noexcept {
    length_ += size;
    if (filled_ > 0) {
        const std::size_t take = std::min(block_.size() - filled_, size);
        std::memcpy(block_.data() + filled_, data, take);
        filled_ += take;
        data += take;
        size -= take;
        if (filled_ < block_.size()) {
            return;
        }
        compression_.Blocks(block_.data(), 1);
        filled_ = 0;
    }
    const std::size_t whole = size / 64;
    if (whole > 0) {
        compression_.Blocks(data, whole);
        data += whole * 64;
        size -= whole * 64;
    }
    if (size > 0) {
        std::memcpy(block_.data(), data, size);
        filled_ = size;
    }
}

template <typename Compression>
std::array<std::uint8_t, Compression::DigestSize> BlockHash<Compression>::Finish() noexcept {
    const std::uint64_t bits = length_ * 8;
    block_[filled_++] = 0x80;
    if (filled_ > 56) {
        std::memset(block_.data() + filled_, 0, 64 - filled_);
        compression_.Blocks(block_.data(), 1);
        filled_ = 0;
    }
    std::memset(block_.data() + filled_, 0, 56 - filled_);
    for (int i = 0; i < 8; ++i) {
        const int shift = Compression::BigEndian ? 56 - 8 * i : 8 * i;
        block_[56 + i] = static_cast<std::uint8_t>(bits >> shift);
    }
    compression_.Blocks(block_.data(), 1);
    filled_ = 0;
    std::array<std::uint8_t, Compression::DigestSize> digest{};
    compression_.Write(digest.data());
    return digest;
}

template class BlockHash<Md5Compression>;
template class BlockHash<Sha1Compression>;
template class BlockHash<Sha256Compression>;

} // namespace Quorin::detail
