// The console's names of the scan types.
#include "ScanTypeText.h"

#include <ScanTask.h>

#include <gtest/gtest.h>

namespace {

TEST(ScanType, NamesAndDescriptions) {
    struct Case {
        std::int32_t type;
        const wchar_t* name;
        const wchar_t* description;
    };
    // The last two rows give numbers instead of named types: both functions must then return an
    // empty string and not a null pointer, because EXPECT_STREQ counts null and L"" as different.
    const Case cases[] = {
        {ScanType::Quick, L"Quick scan", L"Scan system areas and potentially dangerous files"},
        {ScanType::Full, L"Full scan", L"Scan all files on all logical drives computer"},
        {ScanType::Custom, L"Custom scan", L"Scan objects, which are indicated by the user"},
        {0, L"", L""},
        {4, L"", L""},
    };
    for (const auto& c : cases) {
        // The streamed number identifies the failing row, since the loop goes on after a mismatch.
        EXPECT_STREQ(ScanTypeName(c.type), c.name) << c.type;
        EXPECT_STREQ(ScanTypeDescription(c.type), c.description) << c.type;
    }
}

} // namespace
