#include "FileList.h"

#include "Console.h"
#include "Handles.h"

#include <windows.h>

#include <string_view>

namespace {

// Reads `handle` to its end; a pipe whose writer has gone ends too.
bool ReadAll(HANDLE handle, std::string& bytes) {
    char buffer[65536];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(handle, buffer, sizeof buffer, &read, nullptr)) {
            return GetLastError() == ERROR_BROKEN_PIPE;
        }
        if (read == 0) {
            return true;
        }
        bytes.append(buffer, read);
    }
}

// UTF-16 with a byte order mark, little- or big-endian (what Windows tools write), or
// UTF-8 with or without one. False for UTF-16 that ends in half a character.
bool DecodeList(std::string_view bytes, std::wstring& text) {
    const bool little = bytes.rfind("\xFF\xFE", 0) == 0;
    if (little || bytes.rfind("\xFE\xFF", 0) == 0) {
        bytes.remove_prefix(2);
        if (bytes.size() % 2 != 0) {
            return false;
        }
        text.resize(bytes.size() / 2);
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto first = static_cast<unsigned char>(bytes[2 * i]);
            const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
            text[i] = static_cast<wchar_t>(little ? first | second << 8 : first << 8 | second);
        }
        return true;
    }
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) {
        bytes.remove_prefix(3);
    }
    text = FromUtf8(bytes);
    return true;
}

bool IsBlank(std::wstring_view line) noexcept {
    return line.find_first_not_of(L" \t") == std::wstring_view::npos;
}

} // namespace

bool ReadFileList(const std::wstring& path, std::vector<std::wstring>& targets,
                  std::wstring& error) {
    std::string bytes;
    bool read = false;
    DWORD failure = 0;
    if (path == L"-") {
        const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
        read = input != nullptr && input != INVALID_HANDLE_VALUE && ReadAll(input, bytes);
        failure = read ? 0 : GetLastError();
    } else {
        Tavrix::unique_hfile file(CreateFileW(path.c_str(), GENERIC_READ,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        read = file && ReadAll(file.get(), bytes);
        failure = read ? 0 : GetLastError();
    }
    if (!read) {
        error = L"cannot read the file list " +
                (path == L"-" ? std::wstring(L"from standard input") : path) + L" (error " +
                std::to_wstring(failure) + L")";
        return false;
    }
    std::wstring text;
    if (!DecodeList(bytes, text)) {
        error = L"the file list " + path + L" is UTF-16 of an odd number of bytes";
        return false;
    }
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) {
            end = text.size();
        }
        std::wstring_view line(text.data() + start, end - start);
        if (!line.empty() && line.back() == L'\r') {
            line.remove_suffix(1);
        }
        // A NUL would end the path early for every call that takes it: another file.
        if (line.find(L'\0') != std::wstring_view::npos) {
            error = L"the file list " + path + L" names a path with a NUL character";
            return false;
        }
        if (!IsBlank(line)) {
            targets.emplace_back(line);
        }
        start = end + 1;
    }
    return true;
}
