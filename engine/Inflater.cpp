#include "Inflater.h"

#include <zlib.h>

#include <algorithm>

namespace Quorin {

namespace {

constexpr std::size_t InflateStep = 256u << 10;

class InflateStream {
public:
    InflateStream() { ok_ = ::inflateInit2(&stream_, -MAX_WBITS) == Z_OK; }
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;
    ~InflateStream() {
        if (ok_) {
            ::inflateEnd(&stream_);
        }
    }
    bool ok() const { return ok_; }
    z_stream* get() { return &stream_; }

private:
    z_stream stream_{};
    bool ok_ = false;
};

} // namespace

Inflated Inflate(const std::uint8_t* in, std::size_t inSize, std::uint64_t declared,
                 const ArchiveLimits& limits, const ArchiveBudget& budget,
                 std::vector<std::uint8_t>& out, const std::function<bool()>& stopped,
                 std::size_t& consumedInput) {
    consumedInput = 0;
    InflateStream inflater;
    if (!inflater.ok()) {
        return Inflated::Broken;
    }
    z_stream* z = inflater.get();
    std::uint64_t cap = std::min({limits.maxMemberSize, budget.bytesLeft});
    std::size_t produced = out.size();
    // The declared size is only a hint: a liar must not make every member allocate the cap.
    std::uint64_t guess = std::min<std::uint64_t>({declared, cap, std::uint64_t{inSize} * 16});
    out.resize(produced + static_cast<std::size_t>(guess) + InflateStep);
    z->next_in = const_cast<Bytef*>(in);
    z->avail_in = static_cast<uInt>(std::min<std::size_t>(inSize, UINT32_MAX));
    std::size_t appendedTo = produced;
    // Every outcome keeps what was inflated so far (a damaged stream's good part).
    auto finish = [&](Inflated outcome) {
        out.resize(produced);
        consumedInput = inSize - z->avail_in;
        return outcome;
    };
    while (true) {
        if (out.size() - produced < InflateStep) {
            out.resize(out.size() + std::max(out.size() / 2, InflateStep));
        }
        z->next_out = out.data() + produced;
        z->avail_out = static_cast<uInt>(InflateStep);
        int status = ::inflate(z, Z_NO_FLUSH);
        produced = static_cast<std::size_t>(z->next_out - out.data());
        std::uint64_t consumed = inSize - z->avail_in;
        std::uint64_t made = produced - appendedTo;
        if (produced > cap || (made > limits.ratioFloor && made > consumed * limits.maxRatio)) {
            return finish(Inflated::Limit);
        }
        if (status == Z_STREAM_END) {
            return finish(Inflated::Ok);
        }
        if (status != Z_OK || (z->avail_in == 0 && z->avail_out != 0)) {
            return finish(Inflated::Broken);
        }
        if (stopped()) {
            return finish(Inflated::Stopped);
        }
    }
}

} // namespace Quorin
