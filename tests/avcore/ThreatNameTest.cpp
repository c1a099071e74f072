// The threat name in the scanner's 64-byte buffer and in notifications.
#include <ThreatName.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct BufferCase {
    const char* label;
    std::string bytes; // copied to the start of a buffer otherwise filled with 'X'
    bool terminated;
    std::wstring expected;
};

TEST(ThreatName, BufferIsReadUpToItsNulAndNeverPastItsEnd) {
    const BufferCase cases[] = {
        {"Plain", "Trojan.Win32.Agent", true, L"Trojan.Win32.Agent"},
        {"Empty", "", true, L""},
        {"FullWithoutNul", std::string(64, 'Z'), false, std::wstring(64, L'Z')},
        {"NulInside", std::string("Worm\0Tail", 9), false, L"Worm"},
    };
    for (const BufferCase& c : cases) {
        // The buffer sits in a larger block so that reading past it would show.
        struct {
            char buffer[Quorin::ThreatNameSize];
            char after[16];
        } block;
        std::memset(&block, 'X', sizeof block);
        std::memcpy(block.buffer, c.bytes.data(), c.bytes.size());
        if (c.terminated) {
            block.buffer[c.bytes.size()] = '\0';
        }
        EXPECT_EQ(AvCore::ThreatNameFromBuffer(block.buffer), c.expected) << c.label;
    }
}

TEST(ThreatName, NotificationNameNullOrPlain) {
    EXPECT_EQ(AvCore::ThreatNameFromString(nullptr), L"");
    EXPECT_EQ(AvCore::ThreatNameFromString(""), L"");
    EXPECT_EQ(AvCore::ThreatNameFromString("Backdoor.Inner"), L"Backdoor.Inner");
}

} // namespace
