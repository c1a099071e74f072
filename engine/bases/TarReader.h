// A tar archive read as a stream: fed in pieces of any size, it reports each member's
// name, its data in pieces and its end. Headers are checked (checksum, octal size);
// a damaged header or a truncated archive ends the walk, never anything worse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace Quorin {

class TarReader {
public:
    struct Visitor {
        // A regular member starts; the data of other entries is passed over.
        std::function<void(std::string_view name, std::uint64_t size)> begin;
        std::function<void(const std::uint8_t* data, std::size_t size)> data;
        std::function<void()> end;
    };

    explicit TarReader(Visitor visitor) : visitor_(std::move(visitor)) {}

    // Returns false once the archive has ended (end blocks or a damaged header):
    // later input is ignored.
    bool Feed(const std::uint8_t* data, std::size_t size);
    // True when the archive ended with its end blocks or at a member boundary.
    bool Complete() const {
        return state_ == State::Ended || (state_ == State::Header && fill_ == 0);
    }
    bool Damaged() const { return state_ == State::Damaged; }

private:
    enum class State { Header, Data, Padding, Ended, Damaged };
    void OnHeader();

    Visitor visitor_;
    State state_ = State::Header;
    std::uint8_t header_[512] = {};
    std::size_t fill_ = 0;
    std::uint64_t left_ = 0;    // data bytes of the current entry
    std::uint64_t padding_ = 0; // bytes up to the next 512-byte boundary
    bool regular_ = false;
};

} // namespace Quorin
