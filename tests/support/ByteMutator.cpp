#include "ByteMutator.h"

namespace TestSupport {

void ByteMutator::Truncate(std::string& bytes) {
    bytes.resize(Below(bytes.size() + 1));
}

void ByteMutator::FlipBits(std::string& bytes) {
    for (std::size_t flips = 1 + Below(8); flips > 0 && !bytes.empty(); --flips) {
        bytes[Below(bytes.size())] ^= static_cast<char>(1u << Below(8));
    }
}

void ByteMutator::Garble(std::string& bytes, std::size_t maxRun) {
    std::size_t at = Below(bytes.size());
    for (std::size_t n = Below(maxRun); n > 0 && at < bytes.size(); --n, ++at) {
        bytes[at] = static_cast<char>(Next());
    }
}

} // namespace TestSupport
