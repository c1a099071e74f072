// SplitCommandLine: the tokens of a command line as the process rules read them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace HRules {

inline constexpr size_t MaxCommandLineTokens = 10;

// Spaces outside double quotes separate tokens; quotes toggle and are dropped; no
// token is empty. At most MaxCommandLineTokens; the rest of the text is ignored.
std::vector<std::wstring> SplitCommandLine(std::wstring_view text);

} // namespace HRules
