#include "match/AnchorIndex.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace Quorin {

namespace {

// Bits of a bitmap for `count` values: about 32 per value, so that one position in 32 or
// fewer passes; 2^18 (32 KB) at least, 2^25 (4 MB) at most.
unsigned FilterBits(std::size_t count) {
    unsigned bits = 18;
    while (bits < 25 && (std::size_t{1} << bits) < count * 32) {
        ++bits;
    }
    return bits;
}

void SetBit(std::vector<std::uint32_t>& bitmap, unsigned bits, std::uint32_t value) {
    std::uint32_t h = AnchorHash(value) >> (32 - bits);
    bitmap[h >> 5] |= std::uint32_t{1} << (h & 31);
}

AnchorSearch SearchFromEnvironment() {
    const char* text = std::getenv("QUORIN_ANCHOR_SEARCH");
    const std::string name = text == nullptr ? "" : text;
    for (AnchorSearch search :
         {AnchorSearch::Plain, AnchorSearch::Sampled, AnchorSearch::Sse2, AnchorSearch::Avx2}) {
        if (name == AnchorSearchName(search)) {
            return SupportedAnchorSearch(search);
        }
    }
    return BestAnchorSearch();
}

} // namespace

void AnchorIndex::Add(const std::vector<std::uint8_t>& anchor, std::size_t keyOffset,
                      std::uint32_t id) {
    if (anchor.size() < KeyLength || anchor.size() > MaxAnchorLength ||
        keyOffset + KeyLength > anchor.size()) {
        throw std::invalid_argument("anchor length");
    }
    Entry entry{};
    std::memcpy(&entry.key, anchor.data() + keyOffset, KeyLength);
    entry.id = id;
    entry.length = static_cast<std::uint8_t>(anchor.size());
    entry.keyOffset = static_cast<std::uint8_t>(keyOffset);
    std::copy(anchor.begin(), anchor.end(), entry.bytes);
    entries_.push_back(entry);
}

void AnchorIndex::Build() {
    // About 2 buckets per anchor keep the lists short and the bucket table small (its
    // lookups miss the cache for a large base); 2^16 buckets at least.
    unsigned bits = 16;
    while (bits < 24 && (std::size_t{1} << bits) < entries_.size() * 16) {
        ++bits;
    }
    bucketShift_ = 32 - bits;
    filterBits_ = std::min(24u, FilterBits(entries_.size()));
    filter_.assign((std::size_t{1} << filterBits_) / 32, 0);
    confirm_.assign(filter_.size(), 0);
    bucketStart_.assign((std::size_t{1} << bits) + 1, 0);
    // By bucket, in a bucket by key, and the anchors of one key in the order they came:
    // only anchors of one key can hit at one position, so their hits keep that order.
    std::stable_sort(entries_.begin(), entries_.end(), [this](const Entry& a, const Entry& b) {
        std::uint32_t left = Bucket(a.key);
        std::uint32_t right = Bucket(b.key);
        return left != right ? left < right : a.key < b.key;
    });
    for (std::size_t k = 0; k < entries_.size(); ++k) {
        Entry& entry = entries_[k];
        const Entry* before = k > 0 ? &entries_[k - 1] : nullptr;
        entry.sameAsBefore = before != nullptr && before->key == entry.key &&
                             before->keyOffset == entry.keyOffset &&
                             before->length == entry.length &&
                             std::memcmp(before->bytes, entry.bytes, entry.length) == 0;
        SetBit(filter_, filterBits_, entry.key);
        const std::uint32_t c = (entry.key * ConfirmFactor) >> (32 - filterBits_);
        confirm_[c >> 5] |= std::uint32_t{1} << (c & 31);
        ++bucketStart_[Bucket(entry.key) + 1];
    }
    for (std::size_t b = 1; b < bucketStart_.size(); ++b) {
        bucketStart_[b] += bucketStart_[b - 1];
    }
    BuildSamples();
    UseSearch(SearchFromEnvironment());
}

namespace {

constexpr double PassCost = 40;
constexpr double MarkCost = 0.15;
constexpr double SamplingMargin = 0.7;
constexpr double PairCost = 0.15;

// How often four bytes are likely to occur at a position of a typical file: bytes of
// padding and plain text are common, a byte like the one before it (a run) more so.
double PieceLikelihood(const std::uint8_t* piece) {
    double likelihood = 1;
    for (std::size_t i = 0; i < AnchorIndex::KeyLength; ++i) {
        const std::uint8_t b = piece[i];
        double p = b == 0x00 || b == 0xFF                             ? 1.0 / 8
                   : b <= 0x08 || b == 0x20 || b == 0x90 || b == 0xCC ? 1.0 / 40
                   : (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')
                       ? 1.0 / 150
                       : 1.0 / 400;
        likelihood *= i > 0 && b == piece[i - 1] ? 0.5 : p;
    }
    return likelihood;
}

} // namespace

int AnchorIndex::FirstPiece(const Entry& entry, unsigned stride) {
    // Of the windows of `stride` consecutive pieces, the one least likely to occur.
    const int windows = entry.length - static_cast<int>(KeyLength + stride) + 2;
    int best = 0;
    double bestLikelihood = 2;
    for (int first = 0; first < windows; ++first) {
        double likelihood = 0;
        for (unsigned k = 0; k < stride; ++k) {
            likelihood += PieceLikelihood(entry.bytes + first + k);
        }
        if (likelihood < bestLikelihood) {
            bestLikelihood = likelihood;
            best = first;
        }
    }
    return best;
}

void AnchorIndex::BuildSamples() {
    // Each stride's cost per byte, estimated in tests of one position: a sample each
    // `stride` bytes, and for each sample that passes, the positions it opens (measured at
    // about 40 tests), and the marks of the positions to test (about 0.15 a byte). The
    // cheapest stride that leaves few keys to compare at every position is kept;
    // UseSearch weighs it against testing every position.
    unsigned stride = 1;
    double bestCost = 1e9;
    AnchorPairs bestPairs;
    // A stride of 2 measured no faster than testing every position, whatever its passes.
    for (unsigned s = 3; s <= 5; ++s) {
        AnchorPairs pairs;
        bool fits = true;
        double passes = 0;
        std::size_t sampled = 0;
        for (const Entry& entry : entries_) {
            if (entry.length >= s + KeyLength - 1) {
                int first = FirstPiece(entry, s);
                for (unsigned k = 0; k < s; ++k) {
                    passes += PieceLikelihood(entry.bytes + first + k);
                }
                ++sampled;
                continue;
            }
            const std::uint8_t a = entry.bytes[entry.keyOffset];
            const std::uint8_t b = entry.bytes[entry.keyOffset + 1];
            bool known = false;
            for (std::size_t j = 0; j < pairs.count; ++j) {
                known = known || (pairs.first[j] == a && pairs.second[j] == b);
            }
            if (!known) {
                if (pairs.count == AnchorPairs::Max) {
                    fits = false;
                    break;
                }
                pairs.first[pairs.count] = a;
                pairs.second[pairs.count] = b;
                ++pairs.count;
            }
        }
        if (!fits) {
            break;
        }
        const double bits = static_cast<double>(std::size_t{1} << FilterBits(sampled * s));
        passes = std::min(1.0, passes + static_cast<double>(sampled * s) / bits);
        const double cost = (1 + passes * PassCost) / s + MarkCost + PairCost * pairs.count;
        if (cost < bestCost) {
            bestCost = cost;
            stride = s;
            bestPairs = pairs;
        }
    }
    pairs_ = bestPairs;
    sampleCost_ = bestCost;
    sampleFilter_.clear();
    samples_ = AnchorSamples{nullptr, 0, stride};
    if (stride == 1 || entries_.empty()) {
        return;
    }
    // Each sampled anchor puts the pieces at its offsets [first, first + stride) into the
    // bitmap. The key then lies between `stride - 1 + pieceMax_` bytes before a sample
    // that passes and `-pieceMin_` bytes after it.
    std::size_t sampledCount = 0;
    pieceMin_ = INT32_MAX;
    pieceMax_ = INT32_MIN;
    for (const Entry& entry : entries_) {
        if (entry.length >= stride + KeyLength - 1) {
            ++sampledCount;
            int first = FirstPiece(entry, stride);
            pieceMin_ = std::min(pieceMin_, first - entry.keyOffset);
            pieceMax_ = std::max(pieceMax_, first - entry.keyOffset);
        }
    }
    if (sampledCount == 0) {
        pieceMin_ = pieceMax_ = 0;
    }
    const unsigned sampleBits = FilterBits(sampledCount * stride);
    sampleFilter_.assign((std::size_t{1} << sampleBits) / 32, 0);
    for (const Entry& entry : entries_) {
        if (entry.length >= stride + KeyLength - 1) {
            int first = FirstPiece(entry, stride);
            for (unsigned k = 0; k < stride; ++k) {
                std::uint32_t piece;
                std::memcpy(&piece, entry.bytes + first + k, KeyLength);
                SetBit(sampleFilter_, sampleBits, piece);
            }
        }
    }
    samples_ = AnchorSamples{sampleFilter_.data(), 32 - sampleBits, stride};
}

void AnchorIndex::UseSearch(AnchorSearch search) {
    search_ = SupportedAnchorSearch(search);
    kernels_ = &KernelsFor(search_);
    // Every position costs one test a position in plain loops (SSE2, without a gather,
    // did no better: its extracts cost what they save); AVX2 gathers eight at a time.
    const double every = kernels_->every != nullptr ? 0.75 : 1.0;
    // Plain loops compare the short keys one position at a time.
    const double pairs = search_ == AnchorSearch::Sampled ? 0.5 * pairs_.count : 0;
    // The estimate flatters the samples (their marks and the lookups of the positions
    // they open miss the caches of a large base): sampling must promise a clear gain.
    sampling_ = search_ != AnchorSearch::Plain && !sampleFilter_.empty() &&
                sampleCost_ + pairs < SamplingMargin * every;
    gathering_ = kernels_->every != nullptr && !sampling_;
}

void AnchorIndex::Candidates(const std::uint8_t* data, std::size_t size, std::size_t chunk,
                             std::size_t count, std::uint32_t* marks) const {
    const std::size_t words = (count + 31) / 32;
    if (!sampling_) {
        const AnchorSamples every{filter_.data(), 32 - filterBits_, 1};
        kernels_->every(data, chunk, count, every, marks);
        return;
    }
    std::fill(marks, marks + words, 0u);
    const std::int64_t stride = samples_.stride;
    // A key at k has its sampled piece at a sample in [k + pieceMin_, k + pieceMax_ +
    // stride - 1]: the samples for the keys of [chunk, chunk + count).
    const std::int64_t first = static_cast<std::int64_t>(chunk) + pieceMin_;
    const std::int64_t last = static_cast<std::int64_t>(chunk + count - 1) + pieceMax_ + stride - 1;
    const std::size_t samples = static_cast<std::size_t>((last - first) / stride) + 1;
    constexpr std::size_t MaxSampleWords = (ChunkKeys + 2 * MaxAnchorLength) / 2 / 32 + 2;
    std::uint32_t passes[MaxSampleWords];
    kernels_->samples(data, size, first, samples, samples_, passes);
    for (std::size_t w = 0; w < (samples + 31) / 32; ++w) {
        for (std::uint32_t bits = passes[w]; bits != 0; bits &= bits - 1) {
            const std::int64_t p =
                first + static_cast<std::int64_t>(32 * w + __builtin_ctz(bits)) * stride;
            std::int64_t from = p - pieceMax_ - (stride - 1) - static_cast<std::int64_t>(chunk);
            std::int64_t to = p - pieceMin_ - static_cast<std::int64_t>(chunk);
            from = std::max<std::int64_t>(from, 0);
            to = std::min<std::int64_t>(to, static_cast<std::int64_t>(count) - 1);
            for (std::int64_t k = from; k <= to; ++k) {
                marks[k >> 5] |= std::uint32_t{1} << (k & 31);
            }
        }
    }
    if (pairs_.count != 0) {
        kernels_->pairs(data, chunk, count, pairs_, marks);
    }
}

} // namespace Quorin
