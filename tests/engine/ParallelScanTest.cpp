// Large files scanned with the instance's workers give what the scanning thread alone
// gives: the same verdict, threat name, status, curable flag and notifications, over the
// large hostile cases, every cut of a threat by a window edge and random files holding
// many matches; and a stop while the workers search ends the scan at once. So do
// archives whose readers decode the next members while the scanning thread examines the
// ones read: threats first, last, several and nested, damaged members, every limit, an
// entry that is a threat by its records; and a stop while members are examined.
#include "BaseFiles.h"
#include "EngineHarness.h"
#include "HostileInputs.h"
#include "ZipWriter.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

using EngineTest::ScanOutcome;
namespace Hostile = EngineTest::Hostile;

constexpr std::size_t MB = 1u << 20;

std::string RandomBytes(std::uint32_t seed, std::size_t size) {
    std::string out(size, '\0');
    for (char& c : out) {
        seed = seed * 1103515245u + 12345u;
        // Mostly a few values, so that short pieces recur, with stretches of zeros.
        c = static_cast<char>((seed >> 24) < 40 ? 0 : "\x01\x02\x03\xe8\x8b\x55"[(seed >> 16) % 6]);
    }
    return out;
}

// Signatures cut from the random files (fixed bytes, `??`, `{0-3}` gaps), many of which
// match in several of them.
std::string RandomSignatures(const std::vector<std::string>& files) {
    std::string ndb;
    std::uint32_t seed = 99;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int k = 0; k < 300; ++k) {
        const std::string& file = files[next() % files.size()];
        const std::size_t length = 6 + next() % 10;
        const std::size_t at = next() % (file.size() - length);
        std::string hex = EngineTest::Hex(file.substr(at, length));
        if (k % 3 == 1) {
            hex.replace(4, 2, "??");
        } else if (k % 3 == 2) {
            hex.insert(6, "{0-3}");
        }
        ndb += "Random." + std::to_string(k) + ":0:*:" + hex + "\n";
    }
    return ndb;
}

class ParallelScan : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TestSupport::TempDir>(L"E:\\", L"parallel");
        for (std::uint32_t seed = 1; seed <= 3; ++seed) {
            randomFiles_.push_back(RandomBytes(seed, 10 * MB + seed * 4099));
        }
        auto files = Hostile::BaseFiles();
        files.emplace_back(L"random.ndb", RandomSignatures(randomFiles_));
        files.emplace_back(L"walk.cdb", "Walk.Entry:CL_TYPE_ANY:*:evil-entry:*:*:*:*:*:*\n");
        // Enough signatures for archives read through the library to be read ahead
        // without being told to; these match nothing.
        std::string filler;
        std::uint32_t seed = 4242;
        for (int k = 0; k < 1000; ++k) {
            std::string bytes;
            for (int n = 0; n < 12; ++n) {
                seed = seed * 1103515245u + 12345u;
                bytes += static_cast<char>(0x80 | (seed >> 24));
            }
            filler += "Filler." + std::to_string(k) + ":0:*:" + EngineTest::Hex(bytes) + "\n";
        }
        files.emplace_back(L"filler.ndb", filler);
        bases_ = std::make_unique<EngineTest::LoadedBases>(files);
    }
    static void TearDownTestSuite() {
        bases_.reset();
        randomFiles_.clear();
        dir_.reset();
    }

    // A scanner instance whose workers number `workers` (read at its first large file);
    // `readAhead` "always" reads every container ahead, whatever its format and bases.
    static std::unique_ptr<EngineTest::ScannerInstance>
    WithWorkers(const char* workers, const char* readAhead = nullptr) {
        SetEnvironmentVariableA("QUORIN_WORKERS", workers);
        SetEnvironmentVariableA("QUORIN_READ_AHEAD", readAhead);
        auto scanner = std::make_unique<EngineTest::ScannerInstance>();
        // A first large file starts the workers while the variable holds.
        std::wstring path = *dir_ / L"start.bin";
        TestSupport::WriteBytes(path, std::string(9 * MB, 'x'));
        scanner->Scan(path);
        SetEnvironmentVariableA("QUORIN_WORKERS", nullptr);
        SetEnvironmentVariableA("QUORIN_READ_AHEAD", nullptr);
        return scanner;
    }

    // Each file scanned by both instances: the same outcome and notifications.
    static void ExpectSame(EngineTest::ScannerInstance& alone, EngineTest::ScannerInstance& several,
                           const std::vector<std::pair<std::string, std::string>>& files,
                           std::size_t* detected = nullptr) {
        for (const auto& [what, bytes] : files) {
            SCOPED_TRACE(what);
            std::wstring path = *dir_ / L"large.bin";
            TestSupport::WriteBytes(path, bytes);
            alone.ClearNotifications();
            several.ClearNotifications();
            ScanOutcome one = alone.Scan(path);
            ScanOutcome many = several.Scan(path);
            EXPECT_EQ(many.verdict, one.verdict);
            EXPECT_EQ(many.name, one.name);
            EXPECT_EQ(many.result.statusFlags, one.result.statusFlags);
            EXPECT_EQ(many.result.curable, one.result.curable);
            EXPECT_EQ(many.result.objectsExamined, one.result.objectsExamined);
            ASSERT_EQ(many.result.statusFlags & Quorin::CoreStatusStopped, 0u);
            auto a = alone.Notifications();
            auto b = several.Notifications();
            ASSERT_EQ(a.size(), b.size());
            for (std::size_t n = 0; n < a.size(); ++n) {
                EXPECT_EQ(a[n].object, b[n].object);
                EXPECT_EQ(a[n].verdict, b[n].verdict);
                EXPECT_EQ(a[n].threat, b[n].threat);
            }
            if (detected != nullptr) {
                *detected += one.verdict == 1;
            }
        }
    }

    // Three stops 300 ms into scans of `path`: the quickest ends within 50 ms (one may meet
    // a busy machine's scheduler), and none takes long.
    static void ExpectStopEndsSoon(EngineTest::ScannerInstance& scanner, const std::wstring& path) {
        std::vector<std::chrono::steady_clock::duration> took;
        for (int round = 0; round < 3; ++round) {
            std::chrono::steady_clock::time_point sent{};
            std::thread stopper([&] {
                Sleep(300);
                sent = std::chrono::steady_clock::now();
                EngineTest::Engine().stop(scanner.number());
            });
            ScanOutcome outcome = scanner.Scan(path);
            const auto ended = std::chrono::steady_clock::now();
            stopper.join();
            ASSERT_TRUE(outcome.result.statusFlags & Quorin::CoreStatusStopped)
                << "ended before the stop, verdict " << outcome.verdict;
            EXPECT_EQ(outcome.verdict, Quorin::VerdictIncomplete);
            took.push_back(ended - sent);
        }
        std::sort(took.begin(), took.end());
        EXPECT_LT(took.front(), std::chrono::milliseconds(50));
        EXPECT_LT(took.back(), std::chrono::milliseconds(500));
    }

    static inline std::unique_ptr<EngineTest::LoadedBases> bases_;
    static inline std::vector<std::string> randomFiles_;
    static inline std::unique_ptr<TestSupport::TempDir> dir_;
};

TEST_F(ParallelScan, WorkersGiveWhatOneThreadGives) {
    auto alone = WithWorkers("1");
    auto several = WithWorkers("4");
    std::vector<std::pair<std::string, std::string>> files;
    for (const Hostile::Case& c : Hostile::Cases()) {
        if (c.size > 8 * MB && c.size <= 16 * MB) {
            files.emplace_back(c.recipe, c.make(c.size));
        }
    }
    const std::string zeros(9 * MB, '\0');
    for (std::size_t edge : {4 * MB, 8 * MB}) {
        for (std::size_t cut = 0; cut <= 17; cut += 4) {
            std::string file = zeros;
            file.replace(edge - cut, 17, "ZIP-MEMBER-THREAT");
            files.emplace_back("threat cut by an edge at " + std::to_string(edge - cut), file);
        }
    }
    for (std::size_t k = 0; k < randomFiles_.size(); ++k) {
        files.emplace_back("random file " + std::to_string(k), randomFiles_[k]);
    }
    std::size_t detected = 0;
    ExpectSame(*alone, *several, files, &detected);
    // The random files hold matches of many signatures: which one is named is the test.
    EXPECT_GE(detected, randomFiles_.size());
}

// A member's bytes: text of its own, the threat's bytes where asked.
std::string MemberBytes(std::size_t n, bool threat, std::size_t size = 700) {
    std::string out = "member " + std::to_string(n) + ": ";
    while (out.size() < size) {
        out += "clean words and numbers " + std::to_string(n * 7919 % 10007) + "\n";
    }
    if (threat) {
        out.insert(out.size() / 2, "ZIP-MEMBER-THREAT");
    }
    return out;
}

// A ZIP of `count` members, those in `threats` holding the threat; `extra(writer, k)` may
// add more after member k.
template <typename Extra>
std::string
ManyMembers(std::size_t count, const std::vector<std::size_t>& threats, Extra extra,
            EngineTest::ZipWriter::Method method = EngineTest::ZipWriter::Method::Deflated) {
    EngineTest::ZipWriter writer;
    for (std::size_t k = 0; k < count; ++k) {
        const bool threat = std::find(threats.begin(), threats.end(), k) != threats.end();
        writer.Add("dir/m" + std::to_string(k) + ".txt", MemberBytes(k, threat), method);
        extra(writer, k);
    }
    return writer.Finish();
}

std::string
ManyMembers(std::size_t count, const std::vector<std::size_t>& threats,
            EngineTest::ZipWriter::Method method = EngineTest::ZipWriter::Method::Deflated) {
    return ManyMembers(
        count, threats, [](EngineTest::ZipWriter&, std::size_t) {}, method);
}

std::string TarOf(std::size_t count, const std::vector<std::size_t>& threats,
                  std::size_t size = 700) {
    std::vector<std::pair<std::string, std::string>> members;
    for (std::size_t k = 0; k < count; ++k) {
        const bool threat = std::find(threats.begin(), threats.end(), k) != threats.end();
        members.emplace_back("t" + std::to_string(k) + ".txt", MemberBytes(k, threat, size));
    }
    return EngineTest::Tar(members);
}

TEST_F(ParallelScan, ArchivesReadAheadGiveWhatOneThreadGives) {
    using Method = EngineTest::ZipWriter::Method;
    auto alone = WithWorkers("1");
    auto several = WithWorkers("4", "always");
    std::vector<std::pair<std::string, std::string>> files;
    files.emplace_back("ZIP of 3,000 clean members", ManyMembers(3000, {}));
    for (std::vector<std::size_t> threats :
         {std::vector<std::size_t>{0}, {1500}, {2999}, {100, 200, 2000}}) {
        files.emplace_back("ZIP, threat first at " + std::to_string(threats[0]),
                           ManyMembers(3000, threats));
    }
    files.emplace_back("stored ZIP, threat at 1,700", ManyMembers(3000, {1700}, Method::Stored));
    files.emplace_back("tar, threat at 1,200", TarOf(2000, {1200}));
    files.emplace_back("tar of 9 MB members, threat in the last", TarOf(3, {2}, 9 * MB));
    files.emplace_back("tar.gz of 2,000 members, threat at 1,999",
                       EngineTest::Gzip(TarOf(2000, {1999})));
    // Nested: containers among the members take from the room of those after them.
    const std::string innerTar = TarOf(300, {250});
    const std::string innerZip = EngineTest::ZipWriter()
                                     .Add("a.txt", MemberBytes(1, false))
                                     .Add("in.tar", innerTar)
                                     .Finish();
    files.emplace_back("ZIP holding a ZIP holding a tar with the threat",
                       ManyMembers(1000, {900}, [&](EngineTest::ZipWriter& writer, std::size_t k) {
                           if (k == 500) {
                               writer.Add("inner.zip", innerZip);
                           }
                       }));
    files.emplace_back("clean ZIPs among the members, threat after them",
                       ManyMembers(1000, {999}, [&](EngineTest::ZipWriter& writer, std::size_t k) {
                           if (k % 50 == 0) {
                               writer.Add("clean" + std::to_string(k) + ".zip",
                                          ManyMembers(40, {}));
                           }
                       }));
    std::string deep = EngineTest::ZipWriter().Add("deep.txt", MemberBytes(0, true)).Finish();
    for (int level = 0; level < 20; ++level) {
        deep = EngineTest::ZipWriter()
                   .Add("level.zip", deep)
                   .Add("pad.txt", MemberBytes(level, false))
                   .Finish();
    }
    files.emplace_back("ZIPs nested past the depth limit, then members",
                       ManyMembers(1000, {}, [&](EngineTest::ZipWriter& writer, std::size_t k) {
                           if (k == 10) {
                               writer.Add("deep.zip", deep);
                           }
                       }));
    // Damaged members and limits: passed over and said so, whatever follows.
    const std::string junk(3000, '\xff');
    auto damagedAt = [&](std::size_t at) {
        return [&, at](EngineTest::ZipWriter& writer, std::size_t k) {
            if (k == at) {
                writer.AddPacked("damaged.bin", std::string(5000, 'd'), 8, 0, junk);
            }
        };
    };
    files.emplace_back("ZIP, a damaged member, clean after", ManyMembers(2000, {}, damagedAt(700)));
    files.emplace_back("ZIP, a damaged member, threat after",
                       ManyMembers(2000, {1500}, damagedAt(700)));
    files.emplace_back("ZIP, threat before a damaged member",
                       ManyMembers(2000, {300}, damagedAt(700)));
    auto bombAt = [&](std::size_t at) {
        return [at](EngineTest::ZipWriter& writer, std::size_t k) {
            if (k == at) {
                writer.Add("zeros.bin", std::string(6 * MB, '\0'));
            }
        };
    };
    files.emplace_back("ZIP, a member over the ratio, clean after",
                       ManyMembers(1500, {}, bombAt(40)));
    files.emplace_back("ZIP, a member over the ratio, threat after",
                       ManyMembers(1500, {1400}, bombAt(40)));
    files.emplace_back("ZIP, threat before a member over the ratio",
                       ManyMembers(1500, {20}, bombAt(40)));
    files.emplace_back("ZIP past the member limit, threat after it", ManyMembers(10050, {10030}));
    files.emplace_back("ZIP past the member limit, threat before it", ManyMembers(10050, {9000}));
    files.emplace_back("ZIP, an entry that is a threat by its name",
                       ManyMembers(2000, {1800}, [](EngineTest::ZipWriter& writer, std::size_t k) {
                           if (k == 1000) {
                               writer.Add("dir/evil-entry.txt", "nothing in it");
                           }
                       }));
    // The match budget: a member that spends it all, and one that spends much of it,
    // with members after them (examined ahead with budgets of their own).
    std::string spender;
    std::string weak;
    for (const Hostile::Case& c : Hostile::Cases()) {
        const std::string recipe = c.recipe;
        if (recipe.find("the budget ends") != std::string::npos) {
            spender = c.make(1 * MB);
        } else if (recipe.find("200 weak signatures") != std::string::npos) {
            weak = c.make(c.size);
        }
    }
    ASSERT_FALSE(spender.empty());
    ASSERT_FALSE(weak.empty());
    for (std::size_t threat : {100u, 500u}) {
        files.emplace_back(
            "stored ZIP, a member that ends the budget, threat at " + std::to_string(threat),
            ManyMembers(
                600, {threat},
                [&](EngineTest::ZipWriter& writer, std::size_t k) {
                    if (k == 200) {
                        writer.Add("budget.bin", spender, Method::Stored);
                    }
                    if (k % 100 == 50) {
                        writer.Add("weak" + std::to_string(k) + ".bin", weak, Method::Stored);
                    }
                },
                Method::Stored));
    }
    // Clean members before it leave the scan more budget than a spender's own share:
    // one thread may examine it within budget where a worker's share runs out.
    for (std::size_t size : {8u << 10, 32u << 10, 128u << 10, 512u << 10}) {
        EngineTest::ZipWriter rich;
        for (std::size_t k = 0; k < 30; ++k) {
            rich.Add("big" + std::to_string(k) + ".txt", MemberBytes(k, false, 700u << 10));
        }
        rich.Add("budget.bin", spender.substr(0, size), Method::Stored);
        for (std::size_t k = 0; k < 10; ++k) {
            rich.Add("after" + std::to_string(k) + ".txt", MemberBytes(k, false));
        }
        files.emplace_back("a spender of " + std::to_string(size) + " after clean members",
                           rich.Finish());
    }
    ExpectSame(*alone, *several, files);
    // Read ahead as the instance chooses: the archives read through the library.
    auto chosen = WithWorkers("4");
    ExpectSame(*alone, *chosen, files);
}

TEST_F(ParallelScan, AStopWhileMembersAreExaminedEndsTheScanAtOnce) {
    auto several = WithWorkers("4", "always");
    // Deflated members of filler on which 200 anchors hit at every other byte, with
    // random bytes among it (within the ratio limit): each takes long to examine, while
    // the reader has the next ones ready. The archive's own bytes are quickly matched.
    std::string filler;
    std::uint32_t seed = 7;
    while (filler.size() < 2 * MB) {
        for (int k = 0; k < 24; ++k) {
            filler += "\xcc\x90";
        }
        for (int k = 0; k < 16; ++k) {
            seed = seed * 1103515245u + 12345u;
            filler += static_cast<char>(seed >> 24);
        }
    }
    EngineTest::ZipWriter writer;
    for (int k = 0; k < 40; ++k) {
        writer.Add("filler" + std::to_string(k) + ".bin", filler);
    }
    std::wstring path = *dir_ / L"members.zip";
    TestSupport::WriteBytes(path, writer.Finish());
    ExpectStopEndsSoon(*several, path);
}

TEST_F(ParallelScan, AStopWhileTheWorkersSearchEndsTheScanAtOnce) {
    auto several = WithWorkers("4");
    // Filler on which 200 anchors hit at every other byte: the search takes seconds.
    std::string filler;
    filler.reserve(96 * MB);
    while (filler.size() < 96 * MB) {
        filler += "\xcc\x90";
    }
    std::wstring path = *dir_ / L"filler.bin";
    TestSupport::WriteBytes(path, filler);
    ExpectStopEndsSoon(*several, path);
}

} // namespace
