#include "FileVersionInfo.h"

#include "Strings.h"

#include <cstring>
#include <new>
#include <vector>

void CFileVersionInfo::Reset() {
    std::memset(&fixed_, 0, sizeof(fixed_));
    for (std::wstring* text :
         {&companyName_, &fileDescription_, &fileVersion_, &internalName_, &legalCopyright_,
          &originalFileName_, &productName_, &productVersion_, &comments_, &legalTrademarks_,
          &privateBuild_, &specialBuild_}) {
        text->clear();
    }
    chosen_ = 0;
}

bool CFileVersionInfo::Create(const std::wstring& path) {
    return Create(path, ::GetUserDefaultLangID());
}

size_t CFileVersionInfo::ChooseTranslation(const DWORD* entries, size_t count,
                                           LANGID userLanguage) {
    auto language = [&](size_t i) { return static_cast<LANGID>(entries[i] & 0xFFFF); };
    auto find = [&](auto matches) -> size_t {
        for (size_t i = 0; i < count; ++i) {
            if (matches(language(i))) {
                return i;
            }
        }
        return count;
    };
    auto exact = [](LANGID wanted) { return [wanted](LANGID l) { return l == wanted; }; };
    auto primary = [](LANGID wanted) {
        return [wanted](LANGID l) { return (l & 0xFF) == (wanted & 0xFF); };
    };
    // The user's language; then its primary language; then neutral; then English.
    const size_t tries[] = {find(exact(userLanguage)),
                            find(exact(userLanguage)),
                            find(primary(userLanguage)),
                            find(exact(0)),
                            find(primary(0)),
                            find(exact(9)),
                            find(primary(9))};
    for (size_t found : tries) {
        if (found < count) {
            return found;
        }
    }
    return 0;
}

bool CFileVersionInfo::Create(const std::wstring& path, LANGID userLanguage) {
    Reset();
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) {
        return false;
    }
    std::vector<BYTE> block;
    try {
        block.resize(size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!::GetFileVersionInfoW(path.c_str(), 0, size, block.data())) {
        return false;
    }

    void* value = nullptr;
    UINT length = 0;
    if (::VerQueryValueW(block.data(), L"\\", &value, &length) && value != nullptr &&
        length == sizeof(VS_FIXEDFILEINFO)) {
        std::memcpy(&fixed_, value, sizeof(fixed_));
    }

    // Without a translation table the English Unicode block is read.
    DWORD translation = 0x04B00409;
    if (::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length) &&
        value != nullptr && length >= sizeof(DWORD)) {
        const size_t count = length / sizeof(DWORD);
        std::vector<DWORD> entries(count);
        std::memcpy(entries.data(), value, count * sizeof(DWORD));
        translation = entries[ChooseTranslation(entries.data(), count, userLanguage)];
    }
    chosen_ = translation;
    const std::wstring prefix = Ui::Format(L"\\StringFileInfo\\%04X%04X\\", translation & 0xFFFF,
                                           (translation >> 16) & 0xFFFF);

    struct Key {
        const wchar_t* name;
        std::wstring* member;
    };
    const Key keys[] = {{L"CompanyName", &companyName_},
                        {L"FileDescription", &fileDescription_},
                        {L"FileVersion", &fileVersion_},
                        {L"InternalName", &internalName_},
                        {L"LegalCopyright", &legalCopyright_},
                        {L"OriginalFileName", &originalFileName_},
                        {L"ProductName", &productName_},
                        {L"ProductVersion", &productVersion_},
                        {L"Comments", &comments_},
                        {L"LegalTrademarks", &legalTrademarks_},
                        {L"PrivateBuild", &privateBuild_},
                        {L"SpecialBuild", &specialBuild_}};
    for (const auto& key : keys) {
        const std::wstring query = prefix + key.name;
        if (::VerQueryValueW(block.data(), query.c_str(), &value, &length) && value != nullptr) {
            // The length counts characters, with or without the terminating zero.
            const auto* text = static_cast<const wchar_t*>(value);
            size_t n = length;
            while (n > 0 && text[n - 1] == L'\0') {
                --n;
            }
            key.member->assign(text, n);
        }
    }
    return true;
}
