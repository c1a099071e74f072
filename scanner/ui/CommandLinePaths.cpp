#include "CommandLinePaths.h"

#include <windows.h>

namespace {

bool IsBlank(wchar_t c) noexcept {
    return c == L' ' || c == L'\t';
}

std::vector<std::wstring> SplitArguments(const std::wstring& line) {
    std::vector<std::wstring> arguments;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsBlank(line[i])) {
            ++i;
        }
        if (i == line.size()) {
            break;
        }
        std::wstring argument;
        bool quoted = false;
        for (; i < line.size() && (quoted || !IsBlank(line[i])); ++i) {
            if (line[i] == L'"') {
                quoted = !quoted;
            } else {
                argument += line[i];
            }
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

std::wstring FullPath(const std::wstring& path) {
    const DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) {
        return path;
    }
    std::wstring full(size, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) {
        return path;
    }
    full.resize(length);
    return full;
}

} // namespace

std::vector<std::wstring> CommandLinePaths(const std::wstring& commandLine) {
    std::vector<std::wstring> arguments = SplitArguments(commandLine);
    std::vector<std::wstring> paths;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (!arguments[i].empty()) {
            paths.push_back(FullPath(arguments[i]));
        }
    }
    return paths;
}
