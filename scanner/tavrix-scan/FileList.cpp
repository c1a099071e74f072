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
    std::string_view view = bytes;
    if (view.rfind("\xEF\xBB\xBF", 0) == 0) {
        view.remove_prefix(3);
    }
    const std::wstring text = FromUtf8(view);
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
        if (!IsBlank(line)) {
            targets.emplace_back(line);
        }
        start = end + 1;
    }
    return true;
}
