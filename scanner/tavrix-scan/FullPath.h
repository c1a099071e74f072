// A path from the command line made absolute, with its drive, against the current
// folder; every name stays exactly as given, a trailing dot or blank included.
#pragma once

#include <string>

std::wstring FullPath(const std::wstring& path);

// Whether two paths name the same file as the file system compares names: ordinal, any
// case.
bool SamePath(const std::wstring& a, const std::wstring& b) noexcept;
