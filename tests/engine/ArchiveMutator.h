// Damage that archive readers meet: truncation, bit flips, size, count and offset fields
// that lie, stretches copied over other places, and garbage, over one seeded source.
#pragma once

#include "ByteMutator.h"

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

namespace EngineTest {

class ArchiveMutator : public TestSupport::ByteMutator {
public:
    using ByteMutator::ByteMutator;

    // One move of kind 0 to 4 on a copy of the bytes.
    std::string Mutate(std::string bytes, int kind) {
        switch (kind) {
        case 0: // truncation
            Truncate(bytes);
            break;
        case 1: // bit flips
            FlipBits(bytes);
            break;
        case 2: { // a size, count or offset field set to a value that lies
            if (bytes.size() < 8) {
                break;
            }
            const std::uint32_t choices[] = {0,
                                             1,
                                             0xFFFF,
                                             0xFFFFFFFF,
                                             0x7FFFFFFF,
                                             static_cast<std::uint32_t>(bytes.size()),
                                             static_cast<std::uint32_t>(bytes.size() + 1),
                                             Next()};
            std::uint32_t value = choices[Below(std::size(choices))];
            std::size_t at = Below(bytes.size() - 3);
            std::memcpy(bytes.data() + at, &value, Below(2) ? 4 : 2);
            break;
        }
        case 3: { // a stretch copied over another place (records pointing at records)
            std::size_t length = 1 + Below(64);
            if (bytes.size() > length) {
                std::size_t from = Below(bytes.size() - length);
                std::size_t to = Below(bytes.size() - length);
                bytes.replace(to, length, bytes.substr(from, length));
            }
            break;
        }
        default: // garbage over a random stretch
            Garble(bytes, 32);
            break;
        }
        return bytes;
    }
};

} // namespace EngineTest
