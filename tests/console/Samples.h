// Harmless files that the product's default base detects, for console tests.
#pragma once

#include "ZipWriter.h"

#include <string>

namespace ConsoleTest {

inline const std::string kEicar =
    R"(X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*)";

// A ZIP archive whose deflated member `member` is detected as Tavrix.Sample.ZipMember,
// beside a clean one.
inline std::string ZipSample(const std::string& member = "member.txt") {
    std::string content;
    for (int i = 0; i < 100; ++i) {
        content += "TAVRIX-ZIP-MEMBER-SAMPLE\n";
    }
    return EngineTest::ZipWriter().Add("readme.txt", "Read me.\n").Add(member, content).Finish();
}

} // namespace ConsoleTest
