// Writes ZIP's method 6 (implode) data, for the tests: no tool here makes it. The trees
// are fixed (lengths of 4 to 16 bits, so codes of several lengths are used), the matches
// found greedily. Info-ZIP's unzip -t reads what it writes, in all four variants.
#pragma once

#include <cstdint>
#include <string>

namespace EngineTest {

// The general purpose flags of an imploded member: bit 1 an 8 KB dictionary, bit 2 three
// trees (a literal tree).
constexpr std::uint16_t ImplodeLargeWindow = 2;
constexpr std::uint16_t ImplodeLiteralTree = 4;

std::string Implode(const std::string& data, std::uint16_t flags);

} // namespace EngineTest
