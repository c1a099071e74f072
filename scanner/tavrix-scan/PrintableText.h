// Text from outside (file names, threat names, what a container says) as it may be
// printed: control characters would split a record or drive the terminal, so each one
// becomes '?'. Everything else, non-ASCII included, is kept.
#pragma once

#include <string>
#include <string_view>

std::wstring Printable(std::wstring_view text);

// An 8-bit text in the ANSI code page (exception texts), as a wide string.
std::wstring FromAnsi(const std::string& text);
