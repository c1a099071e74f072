#include "formats/Inflater.h"

#include <zlib.h>

#include <algorithm>

namespace Quorin {

namespace {

constexpr std::size_t OutputStep = 256u << 10;
constexpr std::size_t InputStep = 1u << 20;

} // namespace

struct Inflater::Stream {
    z_stream z{};
    bool ready = false;
    bool used = false;
    Stream() { ready = ::inflateInit2(&z, -MAX_WBITS) == Z_OK; }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() {
        if (ready) {
            ::inflateEnd(&z);
        }
    }
    bool Begin() {
        if (ready && used) {
            ready = ::inflateReset(&z) == Z_OK;
        }
        used = true;
        return ready;
    }
};

Inflater::Inflater() : stream_(std::make_unique<Stream>()) {}
Inflater::~Inflater() = default;

Inflated Inflater::Inflate(ArchiveBytes& source, std::uint64_t inStart, std::size_t inSize,
                           std::uint64_t declared, std::uint64_t cap, const ArchiveLimits& limits,
                           std::vector<std::uint8_t>& out, std::size_t& length,
                           const std::function<bool()>& stopped, std::size_t& consumedInput) {
    consumedInput = 0;
    if (!stream_->Begin()) {
        return Inflated::Broken;
    }
    z_stream* z = &stream_->z;
    const std::size_t appendedTo = length;
    // The declared size is only a hint: a liar must not make every member allocate the cap.
    std::uint64_t guess = std::min<std::uint64_t>({declared, cap, std::uint64_t{inSize} * 16});
    std::size_t room = length + static_cast<std::size_t>(guess) + OutputStep;
    if (out.size() < room) {
        out.resize(room);
    }
    std::size_t inputLeft = inSize;
    z->next_in = nullptr;
    z->avail_in = 0;
    auto finish = [&](Inflated outcome) {
        consumedInput = inSize - inputLeft - z->avail_in;
        return outcome;
    };
    while (true) {
        if (out.size() - length < OutputStep) {
            out.resize(out.size() + std::max(out.size() / 2, OutputStep));
        }
        if (z->avail_in == 0 && inputLeft > 0) {
            std::size_t piece = std::min(inputLeft, InputStep);
            const std::uint8_t* in = source.At(inStart + (inSize - inputLeft), piece);
            if (in == nullptr) {
                return finish(Inflated::Broken);
            }
            z->next_in = const_cast<Bytef*>(in);
            z->avail_in = static_cast<uInt>(piece);
            inputLeft -= piece;
        }
        z->next_out = out.data() + length;
        z->avail_out = static_cast<uInt>(OutputStep);
        int status = ::inflate(z, Z_NO_FLUSH);
        length = static_cast<std::size_t>(z->next_out - out.data());
        std::uint64_t consumed = inSize - inputLeft - z->avail_in;
        std::uint64_t made = length - appendedTo;
        if (made > cap || (made > limits.ratioFloor && made > consumed * limits.maxRatio)) {
            return finish(Inflated::Limit);
        }
        if (status == Z_STREAM_END) {
            return finish(Inflated::Ok);
        }
        if (status != Z_OK || (z->avail_in == 0 && inputLeft == 0 && z->avail_out != 0)) {
            return finish(Inflated::Broken);
        }
        if (stopped()) {
            return finish(Inflated::Stopped);
        }
    }
}

} // namespace Quorin
