#include "FullPath.h"

#include "ExtendedPath.h"

std::wstring FullPath(const std::wstring& path) {
    return Tavrix::ExactFullPath(path);
}
