#include "bases/TarReader.h"

#include <algorithm>
#include <cstring>

namespace Quorin {

namespace {

bool ParseOctal(const std::uint8_t* field, std::size_t length, std::uint64_t& value) {
    value = 0;
    std::size_t i = 0;
    while (i < length && field[i] == ' ') {
        ++i;
    }
    std::size_t digits = 0;
    for (; i < length && field[i] >= '0' && field[i] <= '7'; ++i, ++digits) {
        value = value * 8 + (field[i] - '0');
    }
    for (; i < length; ++i) {
        if (field[i] != ' ' && field[i] != '\0') {
            return false;
        }
    }
    return digits > 0 && digits <= 11;
}

std::string_view Field(const std::uint8_t* field, std::size_t length) {
    const char* text = reinterpret_cast<const char*>(field);
    return std::string_view(text, strnlen(text, length));
}

} // namespace

void TarReader::OnHeader() {
    if (std::all_of(header_, header_ + 512, [](std::uint8_t b) { return b == 0; })) {
        state_ = State::Ended;
        return;
    }
    std::uint64_t stored = 0;
    std::uint64_t size = 0;
    if (!ParseOctal(header_ + 148, 8, stored) || !ParseOctal(header_ + 124, 12, size)) {
        state_ = State::Damaged;
        return;
    }
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < 512; ++i) {
        sum += (i >= 148 && i < 156) ? ' ' : header_[i];
    }
    if (sum != stored) {
        state_ = State::Damaged;
        return;
    }
    char type = static_cast<char>(header_[156]);
    regular_ = type == '0' || type == '\0';
    left_ = size;
    padding_ = (512 - size % 512) % 512;
    state_ = State::Data;
    if (regular_) {
        std::string name;
        if (std::memcmp(header_ + 257, "ustar", 5) == 0) {
            std::string_view prefix = Field(header_ + 345, 155);
            if (!prefix.empty()) {
                name.assign(prefix).push_back('/');
            }
        }
        name += Field(header_, 100);
        visitor_.begin(name, size);
    }
    if (left_ == 0) {
        if (regular_) {
            visitor_.end();
        }
        state_ = padding_ == 0 ? State::Header : State::Padding;
    }
}

bool TarReader::Feed(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        switch (state_) {
        case State::Ended:
        case State::Damaged:
            return false;
        case State::Header: {
            std::size_t n = std::min(size, 512 - fill_);
            std::memcpy(header_ + fill_, data, n);
            fill_ += n;
            data += n;
            size -= n;
            if (fill_ == 512) {
                fill_ = 0;
                OnHeader();
            }
            break;
        }
        case State::Data: {
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, left_));
            if (regular_ && n > 0) {
                visitor_.data(data, n);
            }
            data += n;
            size -= n;
            left_ -= n;
            if (left_ == 0) {
                if (regular_) {
                    visitor_.end();
                }
                state_ = State::Padding;
            }
            break;
        }
        case State::Padding: {
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, padding_));
            data += n;
            size -= n;
            padding_ -= n;
            if (padding_ == 0) {
                state_ = State::Header;
            }
            break;
        }
        }
        if (state_ == State::Padding && padding_ == 0) {
            state_ = State::Header;
        }
    }
    return state_ != State::Ended && state_ != State::Damaged;
}

} // namespace Quorin
