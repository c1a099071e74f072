#include "formats/InflateStream.h"

#include <zlib.h>

#include <algorithm>

namespace Quorin {

namespace {

constexpr std::size_t InputPiece = 64u << 10;

class InflateStream final : public ObjectStream {
public:
    InflateStream(ArchiveBytes& bytes, std::uint64_t start, std::uint64_t end, bool zlibHeader,
                  std::uint64_t declared)
        : input_(bytes, start, end), zlibHeader_(zlibHeader), declared_(declared) {}
    ~InflateStream() override {
        if (ready_) {
            inflateEnd(&stream_);
        }
    }
    std::uint64_t Size() const override { return declared_; }
    std::uint64_t Consumed() const override { return input_.Consumed(); }

    std::size_t Read(std::uint8_t* out, std::size_t count) override {
        if (!ready_) {
            if (inflateInit2(&stream_, zlibHeader_ ? MAX_WBITS : -MAX_WBITS) != Z_OK) {
                return SIZE_MAX;
            }
            ready_ = true;
        }
        if (failed_) {
            return SIZE_MAX;
        }
        if (count == 0 || (ended_ && (declared_ == UnknownSize || produced_ == declared_))) {
            return 0;
        }
        // One byte past a stated size tells data that inflates to more.
        if (declared_ != UnknownSize) {
            count =
                static_cast<std::size_t>(std::min<std::uint64_t>(count, declared_ + 1 - produced_));
        }
        const std::size_t asked = std::min<std::size_t>(count, 1u << 30);
        stream_.next_out = out;
        stream_.avail_out = static_cast<uInt>(asked);
        while (stream_.avail_out > 0 && !ended_) {
            if (stream_.avail_in == 0) {
                const std::uint8_t* next = nullptr;
                std::size_t size = 0;
                if (!input_.Next(next, size)) {
                    failed_ = true; // the data ends before its stream does
                    break;
                }
                stream_.next_in = const_cast<Bytef*>(next);
                stream_.avail_in = static_cast<uInt>(size);
            }
            int status = inflate(&stream_, Z_NO_FLUSH);
            if (status == Z_STREAM_END) {
                ended_ = true;
            } else if (status != Z_OK) {
                failed_ = true;
            }
            if (failed_) {
                break;
            }
        }
        std::size_t got = asked - stream_.avail_out;
        produced_ += got;
        if (declared_ != UnknownSize && produced_ > declared_) {
            got -= static_cast<std::size_t>(produced_ - declared_); // more than stated
            produced_ = declared_;
            failed_ = true;
        } else if (declared_ != UnknownSize && ended_ && produced_ != declared_) {
            failed_ = true; // less than stated
        }
        return got == 0 && failed_ ? SIZE_MAX : got;
    }

private:
    PieceInput input_;
    bool zlibHeader_;
    std::uint64_t declared_;
    std::uint64_t produced_ = 0;
    z_stream stream_{};
    bool ready_ = false;
    bool ended_ = false;
    bool failed_ = false;
};

} // namespace

bool PieceInput::Next(const std::uint8_t*& data, std::size_t& size) {
    size = static_cast<std::size_t>(std::min<std::uint64_t>(end_ - next_, InputPiece));
    data = size == 0 ? nullptr : bytes_.At(next_, size);
    if (data == nullptr) {
        size = 0;
        return false;
    }
    next_ += size;
    consumed_ += size;
    return true;
}

std::unique_ptr<ObjectStream> OpenInflateStream(ArchiveBytes& bytes, std::uint64_t start,
                                                std::uint64_t end, bool zlibHeader,
                                                std::uint64_t declared) {
    return std::make_unique<InflateStream>(bytes, start, end, zlibHeader, declared);
}

} // namespace Quorin
