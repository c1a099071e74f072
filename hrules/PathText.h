// Text helpers every rule uses: the normalised form, the parts of a path and the
// two text tests. Paths are texts here; "\" and ":" delimit their parts.
#pragma once

#include "Text.h"

#include <string>
#include <string_view>

namespace HRules {

// A string that crossed the interface; a null pointer is the empty text.
std::wstring_view AsText(const wchar_t* text) noexcept;

// ASCII letters in upper case, the rest as a round trip through the ANSI code page
// gives it. Characters that code page cannot represent are kept as they are.
TText Normalise(std::wstring_view text);

// Everything after the last delimiter; the whole text without one.
std::wstring_view NamePart(std::wstring_view path) noexcept;
// Everything up to and including the last delimiter; empty without one.
std::wstring_view FolderPart(std::wstring_view path) noexcept;
// From the last "." to the end when that dot follows the last delimiter; else empty.
std::wstring_view ExtensionPart(std::wstring_view path) noexcept;
// "X:" of a drive path, "\\server\share" of a UNC path, empty otherwise.
std::wstring_view DrivePart(std::wstring_view path) noexcept;
// The normalised folder part without one trailing "\".
TText TrimmedFolder(std::wstring_view path);

// An empty prefix never begins a text; an empty part is never contained in one.
bool BeginsWith(std::wstring_view text, std::wstring_view prefix) noexcept;
bool Contains(std::wstring_view text, std::wstring_view part) noexcept;
// text == folder + suffix, without building the joined text.
bool EqualsJoined(std::wstring_view text, std::wstring_view folder,
                  std::wstring_view suffix) noexcept;

// 8-bit text in the ANSI code page, for the debug output.
std::string ToAnsi(std::wstring_view text);

} // namespace HRules
