// Stands in for a browser in the link tests: writes the address it was given (its
// second argument, as UTF-8) into the file named by its first argument.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        return 2;
    }
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, argv[2], -1, nullptr, 0, nullptr, nullptr);
    std::string text(size > 0 ? static_cast<size_t>(size) : 1, '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, argv[2], -1, text.data(), size, nullptr, nullptr);
    text.resize(text.size() - 1);
    FILE* file = _wfopen(argv[1], L"wb");
    if (file == nullptr) {
        return 1;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written ? 0 : 1;
}
