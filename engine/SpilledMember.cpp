#include "SpilledMember.h"

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <string>

namespace Quorin {

namespace {

// True when the folder lies on drive Z:, where Wine shows the Linux root.
bool OnLinuxRoot(const std::wstring& folder) {
    std::wstring path = folder;
    if (path.rfind(L"\\\\?\\", 0) == 0) {
        path.erase(0, 4);
    }
    return path.size() >= 2 && path[1] == L':' && std::towupper(path[0]) == L'Z';
}

std::atomic<unsigned> spillCount{0};

} // namespace

bool SpilledMember::Open() {
    Close();
    wchar_t folder[MAX_PATH + 1] = {};
    DWORD length = ::GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH || OnLinuxRoot(folder)) {
        return false;
    }
    std::wstring base(folder, length);
    if (base.back() != L'\\') {
        base += L'\\';
    }
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::wstring name = base + L"qrn" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(::GetTickCount()) + L"-" +
                            std::to_wstring(spillCount.fetch_add(1)) + L".tmp";
        file_ = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file_ != INVALID_HANDLE_VALUE) {
            size_ = 0;
            return true;
        }
        if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS) {
            return false;
        }
    }
    return false;
}

bool SpilledMember::Append(const std::uint8_t* data, std::size_t size) {
    if (!IsOpen()) {
        return false;
    }
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size_);
    if (!::SetFilePointerEx(file_, at, nullptr, FILE_BEGIN)) {
        return false;
    }
    const std::uint64_t start = size_;
    std::size_t done = 0;
    while (done < size) {
        DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size - done, 4u << 20));
        DWORD written = 0;
        if (!::WriteFile(file_, data + done, piece, &written, nullptr) || written == 0) {
            size_ = start; // what was written of these bytes does not count
            return false;
        }
        done += written;
        size_ += written;
    }
    return true;
}

void SpilledMember::Close() {
    if (file_ != INVALID_HANDLE_VALUE) {
        ::CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
    }
    size_ = 0;
}

} // namespace Quorin
