// Programs started with paths at the same moment make one scan: the first collects, the
// others hand their paths over; the hand-over message is read as hostile input.
#include "PathCollector.h"

#include "ByteMutator.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The process id keeps test programs running at once from meeting under one name, and the test's
// part separates tests within a program: "gather" in process 42 gives "TavrixTest.42.gather".
// Characters are widened one by one, which suits plain ASCII names.
std::wstring UniqueName(const char* test) {
    return L"TavrixTest." + std::to_wstring(::GetCurrentProcessId()) + L"." +
           std::wstring(test, test + std::char_traits<char>::length(test));
}

// The length is given explicitly because the message holds zero units; two units become 4 bytes on
// Windows.
std::string Bytes(const std::vector<wchar_t>& units) {
    return std::string(reinterpret_cast<const char*>(units.data()), units.size() * sizeof(wchar_t));
}

std::vector<std::wstring> Decode(const std::string& bytes) {
    return DecodePaths(bytes.data(), bytes.size());
}

} // namespace

TEST(PathCollector, HandOverMessagesReadBackExactlyAndAnythingElseIsNothing) {
    const std::vector<std::wstring> paths{L"D:\\", L"E:\\My folder", L"D:\\a.exe"};
    EXPECT_EQ(Decode(Bytes(EncodePaths(paths))), paths);
    // An empty list and a refused message both decode to nothing, so the result cannot tell them
    // apart.
    EXPECT_TRUE(Decode(Bytes(EncodePaths({}))).empty());

    // Dropping one byte splits a unit; dropping two removes the unit that ends the list and leaves
    // the last path's own end in place.
    const std::string good = Bytes(EncodePaths(paths));
    const struct {
        const char* what;
        std::string bytes;
    } refused[] = {
        {"nothing", ""},
        {"an odd byte count", good.substr(0, good.size() - 1)},
        {"no end of the list", good.substr(0, good.size() - 2)},
        {"no end of the last path", Bytes({L'D', L':'})},
        {"a path after the end", good + Bytes({L'x', L'\0'})},
        {"a list beyond the limit", std::string(5 * 1024 * 1024, '\0')},
    };
    for (const auto& c : refused) {
        EXPECT_TRUE(Decode(c.bytes).empty()) << c.what;
    }

    TestSupport::ByteMutator mutator(25);
    for (int round = 0; round < 2000; ++round) {
        // Each round damages a fresh copy, so damage does not pile up.
        std::string bytes = good;
        switch (mutator.Below(3)) {
        case 0:
            mutator.Truncate(bytes);
            break;
        case 1:
            mutator.FlipBits(bytes);
            break;
        default:
            mutator.Garble(bytes, 16);
        }
        // A damaged message may still decode. What it yields is free, but no path may be empty or
        // hold a zero.
        for (const std::wstring& path : Decode(bytes)) {
            EXPECT_FALSE(path.empty());
            EXPECT_EQ(path.find(L'\0'), std::wstring::npos);
        }
    }
}

TEST(PathCollector, ProgramsStartedWhileTheFirstGathersHandOverAndLaterOnesCollectAnew) {
    const std::wstring name = UniqueName("gather");
    std::atomic<bool> opened{false};
    // Not atomic, because it is read only after join; opened is polled while the thread runs, so
    // it is.
    bool firstCollects = false;
    std::vector<std::wstring> gathered;
    std::thread first([&] {
        CPathCollector collector(name);
        firstCollects = collector.Open({L"D:\\first"});
        opened = true;
        gathered = collector.Gather(3s, 30s);
    });
    // Not fatal on purpose: leaving the test here would destroy a thread that was not joined and
    // end the program.
    EXPECT_TRUE(TestSupport::WaitFor([&] { return opened.load(); }, 10s)) << "never opened";
    CPathCollector second(name);
    EXPECT_FALSE(second.Open({L"D:\\second", L"D:\\third"}));
    CPathCollector third(name);
    EXPECT_FALSE(third.Open({L"E:\\"}));
    first.join();
    EXPECT_TRUE(firstCollects);
    EXPECT_EQ(gathered,
              (std::vector<std::wstring>{L"D:\\first", L"D:\\second", L"D:\\third", L"E:\\"}));

    // Once the gathering has ended, the next program collects for itself.
    CPathCollector later(name);
    ASSERT_TRUE(later.Open({L"D:\\later"}));
    // With no time to wait, the collector returns just its own paths.
    EXPECT_EQ(later.Gather(0ms, 0ms), std::vector<std::wstring>{L"D:\\later"});
}
