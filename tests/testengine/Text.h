// Text conversions of the test engine: its files are UTF-8, Windows paths are wide.
#pragma once

#include <string>
#include <string_view>

namespace TestEngine {

std::wstring Widen(std::string_view utf8);
std::string ToUtf8(std::wstring_view wide);
// Leading and trailing blanks, tabs and carriage returns removed.
std::string_view Trim(std::string_view text);
// A decimal or 0x-prefixed hexadecimal integer; `fallback` when it is not one.
long long ParseInteger(std::string_view text, long long fallback);

} // namespace TestEngine
