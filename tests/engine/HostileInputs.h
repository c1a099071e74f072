// Signatures and files built to defeat a matcher or an archive walk, shared by the
// engine tests (which check each verdict) and the engine benchmark (which times them
// and the stop). Each case names the recipe of its file, the size to build it at and
// the verdict, threat name and curable flag the contract gives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace EngineTest::Hostile {

struct Case {
    const char* recipe;
    std::string (*make)(std::size_t size);
    std::size_t size;
    std::int32_t verdict;
    const char* threat; // "" when none
    bool curable;
};

// The .ndb lines of the cases, one signature each.
const std::vector<std::string>& Signatures();
// The .ldb lines: regular expressions and byte comparisons, each behind a trigger word of
// its own.
const std::vector<std::string>& RegexSignatures();
// The bases folder's files: the signatures and which of them are curable.
std::vector<std::pair<std::wstring, std::string>> BaseFiles();

// `size` bytes that no signature of the bases matches, the same on every call.
std::string Noise(std::size_t size);
// `size` bytes of the case that costs the matcher most.
std::string BudgetCase(std::size_t size);
// A ZIP of one Deflate64 member holding `data` in stored blocks: the reader streams it, so
// that past 8 MB it goes to a temporary file.
std::string StoredDeflate64Zip(const std::string& data);

// Each case at the size the tests build it.
const std::vector<Case>& Cases();
// Scans that take seconds at their size unless stopped: matching, inflating, the gzip
// member loop and the ZIP walk.
const std::vector<Case>& LongCases();

} // namespace EngineTest::Hostile
