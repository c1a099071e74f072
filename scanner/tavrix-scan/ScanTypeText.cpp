#include "ScanTypeText.h"

#include <ScanTask.h>

const wchar_t* ScanTypeName(std::int32_t type) noexcept {
    switch (type) {
    case ScanType::Quick:
        return L"Quick scan";
    case ScanType::Full:
        return L"Full scan";
    case ScanType::Custom:
        return L"Custom scan";
    default:
        return L"";
    }
}

const wchar_t* ScanTypeDescription(std::int32_t type) noexcept {
    switch (type) {
    case ScanType::Quick:
        return L"Scan system areas and potentially dangerous files";
    case ScanType::Full:
        return L"Scan all files on all logical drives computer";
    case ScanType::Custom:
        return L"Scan objects, which are indicated by the user";
    default:
        return L"";
    }
}
