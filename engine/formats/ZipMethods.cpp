#include "formats/ZipMethods.h"

#include "formats/Implode.h"
#include "formats/WindowInflater.h"

#include <bzlib.h>
#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <functional>
#include <cstdlib>
#include <cstring>

namespace Quorin {

namespace {

constexpr std::uint16_t Imploded = 6;
constexpr std::uint16_t Deflate64 = 9;
constexpr std::uint16_t Bzip2 = 12;
constexpr std::uint16_t Lzma = 14;
constexpr std::uint16_t Zstd = 93;
constexpr std::uint16_t Xz = 95;

// The most memory a member's decoder may take: its dictionary or window.
constexpr std::uint64_t MaxDictionary = 64u << 20;
constexpr int MaxZstdWindowLog = 26;
constexpr std::size_t InputPiece = 64u << 10;

// The compressed bytes, handed out a piece at a time.
class Input {
public:
    Input(ArchiveBytes& bytes, std::uint64_t start, std::uint64_t size)
        : bytes_(bytes), next_(start), left_(size) {}
    // The next piece (valid until the next call); false at the end or when a read fails.
    bool Next(const std::uint8_t*& data, std::size_t& size) {
        // A stream may take much input for little output: the stop is looked at here too.
        if (stopped_ != nullptr && *stopped_ && (*stopped_)()) {
            return false;
        }
        size = static_cast<std::size_t>(std::min<std::uint64_t>(left_, InputPiece));
        data = size == 0 ? nullptr : bytes_.At(next_, size);
        if (data == nullptr) {
            return false;
        }
        next_ += size;
        left_ -= size;
        consumed_ += size;
        return true;
    }
    std::uint64_t Consumed() const { return consumed_; }
    void PollStop(const std::function<bool()>& stopped) { stopped_ = &stopped; }

private:
    ArchiveBytes& bytes_;
    std::uint64_t next_;
    std::uint64_t left_;
    std::uint64_t consumed_ = 0;
    const std::function<bool()>* stopped_ = nullptr;
};

// What the decoders share: the input, the stated size, and how the data ended.
class MethodStream : public ObjectStream {
public:
    MethodStream(ArchiveBytes& bytes, std::uint64_t start, std::uint64_t compressed,
                 std::uint64_t declared)
        : input_(bytes, start, compressed), declared_(declared) {}
    std::uint64_t Size() const override { return declared_; }
    std::uint64_t Consumed() const override { return input_.Consumed(); }
    void PollStop(const std::function<bool()>& stopped) { input_.PollStop(stopped); }
    std::size_t Read(std::uint8_t* out, std::size_t count) override {
        if (failed_) {
            return SIZE_MAX;
        }
        if (ended_ || count == 0) {
            return 0;
        }
        if (declared_ != UnknownSize) {
            count = static_cast<std::size_t>(std::min<std::uint64_t>(count, declared_ - produced_));
        }
        std::size_t got = count == 0 ? 0 : Decode(out, count);
        if (got == SIZE_MAX) {
            failed_ = true;
            return SIZE_MAX;
        }
        produced_ += got;
        if (got == 0 || produced_ == declared_) {
            ended_ = true;
            // Data that ends before its stated size was cut short.
            if (declared_ != UnknownSize && produced_ < declared_) {
                failed_ = true;
                return got == 0 ? SIZE_MAX : got;
            }
        }
        return got;
    }

protected:
    // Up to `count` decoded bytes, 0 at the end of the data, SIZE_MAX on damage.
    virtual std::size_t Decode(std::uint8_t* out, std::size_t count) = 0;
    // Makes sure some input is at hand; false once there is none left.
    bool Refill(const std::uint8_t*& next, std::size_t& available) {
        if (available == 0 && !inputDone_) {
            inputDone_ = !input_.Next(next, available);
        }
        return available != 0;
    }

    Input input_;

private:
    std::uint64_t declared_;
    std::uint64_t produced_ = 0;
    bool ended_ = false;
    bool failed_ = false;
    bool inputDone_ = false;
};

class Bzip2Stream final : public MethodStream {
public:
    using MethodStream::MethodStream;
    ~Bzip2Stream() override {
        if (ready_) {
            BZ2_bzDecompressEnd(&stream_);
        }
    }

private:
    std::size_t Decode(std::uint8_t* out, std::size_t count) override {
        if (!ready_) {
            std::memset(&stream_, 0, sizeof stream_);
            if (BZ2_bzDecompressInit(&stream_, 0, 0) != BZ_OK) {
                return SIZE_MAX;
            }
            ready_ = true;
        }
        if (done_) {
            return 0;
        }
        stream_.next_out = reinterpret_cast<char*>(out);
        stream_.avail_out = static_cast<unsigned>(std::min<std::size_t>(count, 1u << 30));
        while (stream_.avail_out > 0) {
            const std::uint8_t* next = reinterpret_cast<const std::uint8_t*>(stream_.next_in);
            std::size_t available = stream_.avail_in;
            if (!Refill(next, available)) {
                break;
            }
            stream_.next_in = const_cast<char*>(reinterpret_cast<const char*>(next));
            stream_.avail_in = static_cast<unsigned>(available);
            int status = BZ2_bzDecompress(&stream_);
            if (status == BZ_STREAM_END) {
                done_ = true;
                break;
            }
            if (status != BZ_OK) {
                return SIZE_MAX;
            }
        }
        std::size_t got = count - stream_.avail_out;
        return got == 0 && !done_ ? SIZE_MAX : got; // input ran out before the end
    }

    bz_stream stream_{};
    bool ready_ = false;
    bool done_ = false;
};

// LZMA (method 14, an LZMA1 stream after a small header) and xz (95) through liblzma.
class LzmaStream final : public MethodStream {
public:
    LzmaStream(ArchiveBytes& bytes, std::uint64_t start, std::uint64_t compressed,
               std::uint64_t declared, bool xz, bool endMarker)
        : MethodStream(bytes, start, compressed, declared), xz_(xz), endMarker_(endMarker) {}
    ~LzmaStream() override { lzma_end(&stream_); }

private:
    bool Start() {
        if (xz_) {
            return lzma_stream_decoder(&stream_, MaxDictionary * 2, 0) == LZMA_OK;
        }
        // Version (2 bytes), size of the properties (2), the properties (5).
        std::uint8_t header[9];
        std::size_t have = 0;
        while (have < sizeof header) {
            const std::uint8_t* next = pending_;
            std::size_t available = pendingSize_;
            if (!Refill(next, available)) {
                return false;
            }
            std::size_t take = std::min(available, sizeof header - have);
            std::memcpy(header + have, next, take);
            have += take;
            pending_ = next + take;
            pendingSize_ = available - take;
        }
        if (header[2] != 5 || header[3] != 0) {
            return false;
        }
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
        if (lzma_properties_decode(&filters[0], nullptr, header + 4, 5) != LZMA_OK) {
            return false;
        }
        auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
        bool fits = options->dict_size <= MaxDictionary;
        bool ok = fits && lzma_raw_decoder(&stream_, filters) == LZMA_OK;
        free(filters[0].options);
        return ok;
    }

    std::size_t Decode(std::uint8_t* out, std::size_t count) override {
        if (!started_) {
            started_ = true;
            if (!Start()) {
                return SIZE_MAX;
            }
        }
        if (done_) {
            return 0;
        }
        stream_.next_out = out;
        stream_.avail_out = count;
        while (stream_.avail_out > 0) {
            if (pendingSize_ == 0 && stream_.avail_in == 0) {
                const std::uint8_t* next = nullptr;
                std::size_t available = 0;
                if (!Refill(next, available)) {
                    // Without an end mark, LZMA data ends where its stated size does.
                    if (!xz_ && !endMarker_) {
                        done_ = true;
                    }
                    break;
                }
                pending_ = next;
                pendingSize_ = available;
            }
            if (stream_.avail_in == 0) {
                stream_.next_in = pending_;
                stream_.avail_in = pendingSize_;
                pendingSize_ = 0;
            }
            lzma_ret status = lzma_code(&stream_, LZMA_RUN);
            if (status == LZMA_STREAM_END) {
                done_ = true;
                break;
            }
            if (status != LZMA_OK) {
                return SIZE_MAX;
            }
        }
        std::size_t got = count - stream_.avail_out;
        return got == 0 && !done_ ? SIZE_MAX : got;
    }

    lzma_stream stream_ = LZMA_STREAM_INIT;
    bool xz_;
    bool endMarker_;
    bool started_ = false;
    bool done_ = false;
    const std::uint8_t* pending_ = nullptr; // input read but not yet given to the decoder
    std::size_t pendingSize_ = 0;
};

class ZstdStream final : public MethodStream {
public:
    using MethodStream::MethodStream;
    ~ZstdStream() override { ZSTD_freeDStream(stream_); }

private:
    std::size_t Decode(std::uint8_t* out, std::size_t count) override {
        if (stream_ == nullptr) {
            stream_ = ZSTD_createDStream();
            if (stream_ == nullptr || ZSTD_isError(ZSTD_DCtx_setParameter(
                                          stream_, ZSTD_d_windowLogMax, MaxZstdWindowLog))) {
                return SIZE_MAX;
            }
        }
        ZSTD_outBuffer output{out, count, 0};
        while (output.pos < output.size) {
            if (in_.pos == in_.size) {
                const std::uint8_t* next = nullptr;
                std::size_t available = 0;
                if (!Refill(next, available)) {
                    break;
                }
                in_ = ZSTD_inBuffer{next, available, 0};
            }
            std::size_t status = ZSTD_decompressStream(stream_, &output, &in_);
            if (ZSTD_isError(status)) {
                return SIZE_MAX;
            }
            if (status == 0 && in_.pos == in_.size) {
                frameEnded_ = true; // a frame ended with its input: the data may end here
            } else {
                frameEnded_ = false;
            }
        }
        return output.pos == 0 && !frameEnded_ ? SIZE_MAX : output.pos;
    }

    ZSTD_DStream* stream_ = nullptr;
    ZSTD_inBuffer in_{nullptr, 0, 0};
    bool frameEnded_ = false;
};

// Deflate64 and implode, decoded by our own code.
template <typename Decoder>
class OwnMethodStream final : public MethodStream, private ByteInput {
public:
    template <typename Setting>
    OwnMethodStream(ArchiveBytes& bytes, std::uint64_t start, std::uint64_t compressed,
                    std::uint64_t declared, Setting setting)
        : MethodStream(bytes, start, compressed, declared), decoder_(setting, *this) {}

private:
    bool Next(const std::uint8_t*& data, std::size_t& size) override {
        size = 0;
        return Refill(data, size);
    }
    std::size_t Decode(std::uint8_t* out, std::size_t count) override {
        return decoder_.Read(out, count);
    }

    Decoder decoder_;
};

} // namespace

bool IsStreamedZipMethod(std::uint16_t method) {
    return method == Bzip2 || method == Lzma || method == Zstd || method == Xz ||
           method == Deflate64 || method == Imploded;
}

namespace {

std::unique_ptr<MethodStream> MakeMethodStream(ArchiveBytes& bytes, std::uint64_t start,
                                               std::uint64_t compressed, std::uint16_t method,
                                               std::uint64_t declared, std::uint16_t flags) {
    const bool endMarker = (flags & 2) != 0;
    switch (method) {
    case Imploded:
        return std::make_unique<OwnMethodStream<Exploder>>(bytes, start, compressed, declared,
                                                           flags);
    case Deflate64:
        return std::make_unique<OwnMethodStream<WindowInflater>>(
            bytes, start, compressed, declared, WindowInflater::Variant::Deflate64);
    case Bzip2:
        return std::make_unique<Bzip2Stream>(bytes, start, compressed, declared);
    case Lzma:
    case Xz:
        return std::make_unique<LzmaStream>(bytes, start, compressed, declared, method == Xz,
                                            endMarker);
    case Zstd:
        return std::make_unique<ZstdStream>(bytes, start, compressed, declared);
    default:
        return nullptr;
    }
}

} // namespace

std::unique_ptr<ObjectStream> OpenZipMethod(ArchiveBytes& bytes, std::uint64_t start,
                                            std::uint64_t compressed, std::uint16_t method,
                                            std::uint64_t declared, std::uint16_t flags,
                                            const std::function<bool()>& stopped) {
    std::unique_ptr<MethodStream> stream =
        MakeMethodStream(bytes, start, compressed, method, declared, flags);
    if (stream != nullptr) {
        stream->PollStop(stopped);
    }
    return stream;
}

} // namespace Quorin
