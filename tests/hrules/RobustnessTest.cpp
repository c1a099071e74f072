// Events of any shape through every export: built at random from a pool of
// fragments (empty, null, long, odd separators, text outside the ANSI code page),
// megabyte inputs, and calls from several threads at once.
#include "PluginFixture.h"

#include <optional>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace HRulesTest {
namespace {

class RobustnessTest : public PluginTest {
protected:
    // The files exist so that random events can get past the file checks: a program dated today,
    // and a script on the drive the script host rule watches.
    static void SetUpTestSuite() {
        PluginTest::SetUpTestSuite();
        MakeFile(Expand(L"{root}\\x.exe"), Day::Today);
        MakeFile(Expand(L"{f}\\s.vbs"), Day::Today);
    }

    // Text fragments the random events are built from.
    static std::vector<std::wstring> Fragments() {
        std::vector<std::wstring> pool = {
            L"",
            L"\\",
            L":",
            L"\\\\",
            L"\\\\?\\",
            L"\\\\server\\share\\",
            L"\"",
            L"\"\"",
            L" ",
            L"   ",
            L"\t",
            L".",
            L"..",
            L"::\\::",
            L"C:",
            L"C:\\Windows\\System32\\",
            L"C:\\Windows\\SysWOW64\\",
            L"C:\\Windows\\System32\\wscript.exe",
            L"C:\\Windows\\System32\\cmd.exe",
            L"wscript.exe",
            L"cmd",
            L"svch0st.exe",
            L"lsass.exe",
            L"explorer.exe",
            L"svchost.exe",
            L"/c",
            L"/C",
            L".vbs",
            L".JS",
            L"\\REGISTRY\\USER\\S-",
            L"\\REGISTRY\\USER\\S-1-5-18",
            L"\\REGISTRY\\MACHINE",
            L"\\SOFTWARE\\LOCKY\\",
            L"\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\",
            L"\\SOFTWARE\\MICROSOFT\\SECURITY CENTER\\",
            L"\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon\\",
            L"Userinit",
            L"*",
            L"\u0444\u0430\u0439\u043b",
            L"\u6587\u4ef6",
            L"\U0001F600",
            L"\xD800",
            L"\xDC00x",
            L"svch\u014Dst.exe",
            L"\uFF41",
            L"\u00E9",
            L"?*<>|",
            std::wstring(300, L'a'),
            std::wstring(5000, L'\\'),
            std::wstring(70000, L'x') + L".vbs",
            Expand(L"{root}\\x.exe"),
            Expand(L"{f}\\s.vbs"),
            Expand(L"{pf}\\"),
            L"\\REGISTRY\\MACHINE\\SOFTWARE\\CLASSES\\EXEFILE\\SHELL\\OPEN\\COMMAND\\",
            Expand(L"wscript \"{f}\\s.vbs\" "),
        };
        return pool;
    }

    // Checks what a result code promises about the notices of its event.
    void ExpectConsistent(int32_t code, const wchar_t* process, bool processEvent) {
        seen.insert(code);
        // A failed ASSERT leaves only this helper, not the test that called it; the random test
        // therefore looks at HasFailure after each event.
        ASSERT_GE(code, 1);
        ASSERT_LE(code, 4);
        // Code 4 means exactly one notice, naming the acting program as passed, with null reported
        // as empty text. Code 3 needs a notice only for process events, because a registry row of
        // verdict 1 is silent. Codes 1 and 2 must come without notices.
        if (code == 4) {
            ASSERT_EQ(host.notices.size(), 1u);
            EXPECT_EQ(host.notices.front().first, process ? process : L"");
        } else if (code == 3 && processEvent) {
            EXPECT_FALSE(host.notices.empty());
        } else if (code != 3) {
            EXPECT_TRUE(host.notices.empty());
        }
        for (const auto& [path, threat] : host.notices) {
            EXPECT_NE(path, L"<null>");
            EXPECT_TRUE(threat.starts_with("HIPS:")) << threat;
        }
    }

    // gtest makes a new fixture object for each test, so the set starts empty every time.
    std::set<int32_t> seen; // result codes the events produced
};

// A text of 0 to 5 fragments, or nothing for a null pointer.
std::optional<std::wstring> RandomText(std::mt19937& random,
                                       const std::vector<std::wstring>& pool) {
    // One draw in eight gives null. Otherwise the count is 0 to 5, and 0 gives an empty text, so
    // both cases occur. Five of the longest fragments make 5 * 70004 = 350020 characters.
    if (random() % 8 == 0) {
        return std::nullopt;
    }
    std::wstring text;
    for (unsigned n = random() % 6; n > 0; --n) {
        text += pool[random() % pool.size()];
    }
    return text;
}

// The result points into text, so the optional has to stay alive and unchanged until the export
// has returned.
const wchar_t* Pointer(const std::optional<std::wstring>& text) {
    return text ? text->c_str() : nullptr;
}

TEST_F(RobustnessTest, RandomEventsThroughEveryExport) {
    const std::vector<std::wstring> pool = Fragments();
    const int32_t operations[] = {-1, 0, 1, 2, 3, 4, 5, 6, INT32_MIN, INT32_MAX};
    // 0x80, 0x81 and 0xFFFFFFFF carry the fresh-program bit, 0x7F and 1 have other bits without
    // it, and 0 is the value the name filter acts on.
    const uint32_t flags[] = {0, 0x80, 0x81, 1, 0xFFFFFFFFu, 0x7F};
    // The output of mt19937 for a seed is fixed by the C++ standard. The order in which function
    // arguments are evaluated is not, so the calls below that draw several arguments repeat
    // exactly only within one build. The three texts are drawn in separate statements and keep
    // their order.
    const unsigned seed = 20261221;
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (int i = 0; i < 20000; ++i) {
        const auto a = RandomText(random, pool);
        const auto b = RandomText(random, pool);
        const auto c = RandomText(random, pool);
        host.Reset();
        // Listing the acting program in half of the events exercises both outcomes of a white-list
        // query.
        if (random() % 2 == 0) {
            host.whiteList.insert(a.value_or(L""));
        }
        switch (random() % 4) {
        case 0:
            ExpectConsistent(plugin().RegEvent(Pointer(a), Pointer(b), Pointer(c),
                                               operations[random() % std::size(operations)]),
                             Pointer(a), false);
            break;
        case 1:
            ExpectConsistent(plugin().RegEventEx(Pointer(a), Pointer(b), Pointer(c),
                                                 operations[random() % std::size(operations)],
                                                 random(), random(), random(), random(), random()),
                             Pointer(a), false);
            break;
        case 2:
            ExpectConsistent(plugin().ProcessEvent(Pointer(a), Pointer(b), Pointer(c),
                                                   flags[random() % std::size(flags)], random(),
                                                   random()),
                             Pointer(a), true);
            break;
        default:
            ExpectConsistent(plugin().ProcessEventEx(Pointer(a), Pointer(b), Pointer(c),
                                                     flags[random() % std::size(flags)], random(),
                                                     random(), random(), random(), random(),
                                                     random(), random()),
                             Pointer(a), true);
            break;
        }
        EXPECT_EQ(plugin().NetConnectEvent(random(), random(), random(), random(), random(),
                                           random(), random(), random()),
                  0);
        EXPECT_EQ(plugin().NetProtocolData(random(), random(), random(), random(), random(),
                                           random(), random()),
                  0);
        // Stops at the first bad event, so the log ends with its index next to the seed instead of
        // thousands of follow-up failures.
        if (HasFailure()) {
            FAIL() << "event " << i;
        }
    }
    // The pool reaches every kind of answer, so the checks above saw them all.
    EXPECT_EQ(seen, (std::set<int32_t>{1, 2, 3, 4}));
}

TEST_F(RobustnessTest, MegabyteInputs) {
    const size_t mega = 1 << 20;
    // Each round adds 11 characters and three tokens, one of them quoted with a space inside.
    // 1048576 characters take 95326 rounds, which makes 285978 tokens, far beyond the ten the
    // interpreter rule examines.
    const std::wstring spaced = [&] {
        std::wstring text;
        while (text.size() < mega) {
            text += L"a /c \"b c\" ";
        }
        return text;
    }();
    const std::wstring script = std::wstring(mega, L's') + L".vbs";
    const std::wstring plain(mega, L'p');
    const std::wstring slashes(mega, L'\\');
    const std::wstring foreign(mega, L'\u0444');
    // No backslash follows the identifier, so a search for its end runs through the whole megabyte
    // and finds nothing.
    const std::wstring userKey = L"\\REGISTRY\\USER\\S-" + plain;
    const std::wstring wscript = L"C:\\Windows\\System32\\wscript.exe";
    const std::wstring cmd = L"C:\\Windows\\System32\\cmd.exe";
    // Pointers avoid copying megabyte strings into each row; the strings above must outlive the
    // table.
    struct Case {
        const char* what;
        const std::wstring* process;
        const std::wstring* second; // key or related path
        const std::wstring* third;  // value name or command line
    };
    const Case cases[] = {
        {"script host with many tokens", &wscript, &plain, &spaced},
        {"script host with one huge script token", &wscript, &plain, &script},
        {"interpreter with a huge related path", &cmd, &script, &spaced},
        {"program without separators", &plain, &plain, &plain},
        {"program of separators only", &slashes, &slashes, &slashes},
        {"program outside the code page", &foreign, &foreign, &foreign},
        {"user key without a separator", &plain, &userKey, &plain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (uint32_t flag : {0u, 0x80u}) {
            host.Reset();
            ExpectConsistent(plugin().ProcessEvent(c.process->c_str(), c.second->c_str(),
                                                   c.third->c_str(), flag, 0, 0),
                             c.process->c_str(), true);
        }
        for (int32_t operation : {2, 4}) {
            host.Reset();
            ExpectConsistent(plugin().RegEvent(c.process->c_str(), c.second->c_str(),
                                               c.third->c_str(), operation),
                             c.process->c_str(), false);
        }
    }
}

// The event exports keep no shared state: threads running the same events at once
// get the answers one thread gets alone.
TEST_F(RobustnessTest, ConcurrentCallsAnswerAsOneThread) {
    ASSERT_EQ(Init(7), 0); // no callbacks: they would record from several threads
    const std::vector<std::wstring> pool = Fragments();
    std::mt19937 random(7);
    // Owns its texts, so the pointers handed to the exports stay valid in every thread. number
    // serves both kinds: it is the operation, 0 to 7, for a registry event, and for a process
    // event 0 means flags 0 and the rest 0x80.
    struct Event {
        std::optional<std::wstring> a, b, c;
        uint32_t number;
        bool registry;
    };
    std::vector<Event> events;
    for (int i = 0; i < 2000; ++i) {
        // Braces evaluate their elements from left to right, so the draws happen in a fixed order,
        // unlike in a function call.
        events.push_back({RandomText(random, pool), RandomText(random, pool),
                          RandomText(random, pool), random() % 8, random() % 2 == 0});
    }
    const auto answers = [&] {
        std::vector<int32_t> codes;
        for (const Event& e : events) {
            codes.push_back(e.registry
                                ? plugin().RegEvent(Pointer(e.a), Pointer(e.b), Pointer(e.c),
                                                    static_cast<int32_t>(e.number))
                                : plugin().ProcessEvent(Pointer(e.a), Pointer(e.b), Pointer(e.c),
                                                        e.number == 0 ? 0 : 0x80, 0, 0));
        }
        return codes;
    };
    const std::vector<int32_t> alone = answers();
    // Sized before the threads start and not resized afterwards, so each thread can write to its
    // own element through a reference without a lock.
    std::vector<std::vector<int32_t>> together(4);
    std::vector<std::thread> threads;
    for (auto& codes : together) {
        // An exception leaving a thread function would end the whole program. Swallowed here, it
        // leaves codes empty, and the comparison with alone fails instead. The capture of codes
        // refers to the vector element, not to the loop variable, so it outlasts the iteration.
        threads.emplace_back([&codes, &answers]() noexcept {
            try {
                codes = answers();
            } catch (...) {
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const auto& codes : together) {
        EXPECT_EQ(codes, alone);
    }
}

} // namespace
} // namespace HRulesTest
