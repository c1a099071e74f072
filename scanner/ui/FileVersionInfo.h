// CFileVersionInfo reads the version resource of a module file: the fixed block and
// twelve standard texts, from the translation that fits the user's language best.
#pragma once

#include <windows.h>

#include <string>

class CFileVersionInfo {
public:
    CFileVersionInfo() { Reset(); }
    virtual ~CFileVersionInfo() = default;

    // Zeroes the fixed block and empties the texts.
    virtual void Reset();
    // Reads the version resource of the file at path, in the translation chosen for
    // the user's default language; false (and empty) when the file has none.
    bool Create(const std::wstring& path);
    // The same for a given user language.
    bool Create(const std::wstring& path, LANGID userLanguage);

    // The translation Create chose (language in the low word, code page in the high).
    DWORD GetChosenTranslation() const noexcept { return chosen_; }
    const VS_FIXEDFILEINFO& GetFixedInfo() const noexcept { return fixed_; }

    std::wstring GetCompanyName() const { return companyName_; }
    std::wstring GetFileDescription() const { return fileDescription_; }
    std::wstring GetFileVersion() const { return fileVersion_; }
    std::wstring GetInternalName() const { return internalName_; }
    std::wstring GetLegalCopyright() const { return legalCopyright_; }
    std::wstring GetOriginalFileName() const { return originalFileName_; }
    std::wstring GetProductName() const { return productName_; }
    std::wstring GetProductVersion() const { return productVersion_; }
    std::wstring GetComments() const { return comments_; }
    std::wstring GetLegalTrademarks() const { return legalTrademarks_; }
    std::wstring GetPrivateBuild() const { return privateBuild_; }
    std::wstring GetSpecialBuild() const { return specialBuild_; }

    // The index of the translation to read among entries (each language in the low
    // 16 bits, code page in the high), for a user language; 0 when none matches.
    static size_t ChooseTranslation(const DWORD* entries, size_t count, LANGID userLanguage);

private:
    VS_FIXEDFILEINFO fixed_;
    std::wstring companyName_;
    std::wstring fileDescription_;
    std::wstring fileVersion_;
    std::wstring internalName_;
    std::wstring legalCopyright_;
    std::wstring originalFileName_;
    std::wstring productName_;
    std::wstring productVersion_;
    std::wstring comments_;
    std::wstring legalTrademarks_;
    std::wstring privateBuild_;
    std::wstring specialBuild_;
    DWORD chosen_ = 0;
};
