#include "formats/Eicar.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace Quorin {

namespace {

constexpr std::string_view TestString =
    "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
static_assert(TestString.size() == 68);
constexpr std::size_t MaxSize = 128;

bool IsPadding(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0x1A;
}

} // namespace

bool IsEicar(const std::uint8_t* data, std::size_t size) {
    if (size < TestString.size() || size > MaxSize ||
        std::memcmp(data, TestString.data(), TestString.size()) != 0) {
        return false;
    }
    return std::all_of(data + TestString.size(), data + size, IsPadding);
}

} // namespace Quorin
