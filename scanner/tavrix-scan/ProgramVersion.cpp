#include "ProgramVersion.h"

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <iterator>

std::wstring ProgramVersion() {
    // The program's own resource is read from its loaded image, with kernel32 alone: no
    // library is loaded at start-up for the sake of --version.
    HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(VS_VERSION_INFO), RT_VERSION);
    HGLOBAL loaded = resource ? LoadResource(nullptr, resource) : nullptr;
    const auto* block = static_cast<const unsigned char*>(loaded ? LockResource(loaded) : nullptr);
    if (block == nullptr) {
        return {};
    }
    const DWORD size = SizeofResource(nullptr, resource);
    // The fixed block follows the key "VS_VERSION_INFO" at the next 32-bit boundary; it
    // is found by its signature.
    VS_FIXEDFILEINFO info{};
    bool found = false;
    for (DWORD at = 0; at + sizeof info <= size; at += 4) {
        DWORD signature = 0;
        std::memcpy(&signature, block + at, sizeof signature);
        if (signature == VS_FFI_SIGNATURE) {
            std::memcpy(&info, block + at, sizeof info);
            found = true;
            break;
        }
    }
    if (!found) {
        return {};
    }
    wchar_t text[64];
    std::swprintf(text, std::size(text), L"%u.%u.%u.%u", HIWORD(info.dwFileVersionMS),
                  LOWORD(info.dwFileVersionMS), HIWORD(info.dwFileVersionLS),
                  LOWORD(info.dwFileVersionLS));
    return text;
}
