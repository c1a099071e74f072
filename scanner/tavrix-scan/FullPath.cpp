#include "FullPath.h"

#include "ExtendedPath.h"

#include <windows.h>

std::wstring FullPath(const std::wstring& path) {
    return Tavrix::ExactFullPath(path);
}

bool SamePath(const std::wstring& a, const std::wstring& b) noexcept {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}
