// The worked examples of the reference host's README, replayed: every command the
// README shows is run in the folder of its copy, on the lab the README describes, and
// its output compared with the README's. The README thus cannot drift from the host
// or the plug-in.
#include "AutoRunRegistry.h"
#include "BlackRegistry.h"
#include "HostRunner.h"
#include "PluginHost.h"
#include "ProcessNameFilter.h"
#include "TestSupport.h"
#include "WhiteList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace HRulesTest {
namespace {

constexpr std::string_view CommandStart = "    > hips-host ";
constexpr std::string_view Indent = "    ";
constexpr std::string_view AnyLines = "    ...";
constexpr std::string_view TabMark = "\xE2\x86\x92"; // how the README shows a tab

// The README and the examples as the build copies them beside hips-host.exe.
std::wstring DocumentFolder() {
    return TestSupport::ModuleDir() + L"hips-host";
}

// The lab of the README: programs written today and before today on a fixed drive,
// scripts on a fixed and on a removable drive.
class Lab {
public:
    Lab() {
        Remove();
        MakeFolder(L"D:\\HipsLab");
        MakeFolder(L"F:\\HipsLab");
        MakeFile(L"D:\\HipsLab\\dropper.exe", Day::Today);
        MakeFile(L"D:\\HipsLab\\old.exe", Day::Yesterday);
        MakeFile(L"D:\\HipsLab\\get.vbs", Day::Yesterday);
        MakeFile(L"F:\\HipsLab\\run.vbs", Day::Yesterday);
    }
    Lab(const Lab&) = delete;
    Lab& operator=(const Lab&) = delete;
    ~Lab() { Remove(); }

private:
    static void Remove() {
        TestSupport::RemoveTree(L"D:\\HipsLab");
        TestSupport::RemoveTree(L"F:\\HipsLab");
    }
};

struct Example {
    std::string command;               // after "hips-host "
    std::vector<std::string> expected; // the console output the README shows
};

std::vector<std::string> ReadmeLines() {
    return Lines(TestSupport::ReadBytes(DocumentFolder() + L"\\README.md"));
}

// Every "> hips-host ..." line of an indented block, with the indented lines after it.
std::vector<Example> ReadmeExamples(const std::vector<std::string>& readme) {
    std::vector<Example> examples;
    for (size_t i = 0; i < readme.size(); ++i) {
        if (!readme[i].starts_with(CommandStart)) {
            continue;
        }
        Example example{readme[i].substr(CommandStart.size()), {}};
        for (size_t j = i + 1; j < readme.size() && readme[j].starts_with(Indent) &&
                               !readme[j].starts_with(CommandStart);
             ++j) {
            example.expected.push_back(readme[j]);
        }
        examples.push_back(example);
    }
    return examples;
}

// The output matches the README's lines, where a line "..." stands for any lines.
bool Matches(const std::vector<std::string>& expected, size_t e,
             const std::vector<std::string>& actual, size_t a) {
    if (e == expected.size()) {
        return a == actual.size();
    }
    if (expected[e] == AnyLines) {
        for (size_t skip = a; skip <= actual.size(); ++skip) {
            if (Matches(expected, e + 1, actual, skip)) {
                return true;
            }
        }
        return false;
    }
    return a < actual.size() && std::string(Indent) + actual[a] == expected[e] &&
           Matches(expected, e + 1, actual, a + 1);
}

std::string Shown(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

// The README shows the file as an indented block, tabs marked with an arrow.
bool ReadmeShowsFile(const std::vector<std::string>& readme, const std::string& content) {
    std::vector<std::string> shown;
    for (std::string line : Lines(content)) {
        for (size_t tab; (tab = line.find('\t')) != std::string::npos;) {
            line.replace(tab, 1, TabMark);
        }
        shown.push_back(std::string(Indent) + line);
    }
    return std::search(readme.begin(), readme.end(), shown.begin(), shown.end()) != readme.end();
}

std::vector<std::wstring> ExampleFiles() {
    std::vector<std::wstring> files;
    for (const std::wstring& name : TestSupport::ListFolder(DocumentFolder() + L"\\examples")) {
        if (name.ends_with(L".events")) {
            files.push_back(name);
        }
    }
    return files;
}

TEST(HostExamples, ReadmeShowsWhatEachExampleGives) {
    const Lab lab;
    TestSupport::TempDir scratch(L"D:\\", L"hx");
    const std::vector<std::string> readme = ReadmeLines();
    const std::vector<Example> examples = ReadmeExamples(readme);
    ASSERT_FALSE(examples.empty());
    std::set<std::string> run;
    for (const Example& example : examples) {
        SCOPED_TRACE(example.command);
        const HostRun result =
            RunHost(scratch.path(),
                    {.arguments = std::wstring(example.command.begin(), example.command.end()),
                     .input = {},
                     .folder = DocumentFolder(),
                     .mergeErr = true});
        EXPECT_TRUE(Matches(example.expected, 0, result.out, 0))
            << "the README shows:\n"
            << Shown(example.expected) << "the host wrote:\n"
            << Shown(result.out);
        run.insert(example.command.substr(example.command.rfind(' ') + 1));
    }
    const std::vector<std::wstring> files = ExampleFiles();
    ASSERT_FALSE(files.empty());
    for (const std::wstring& file : files) {
        const std::string name = TestSupport::Narrow(file);
        SCOPED_TRACE(name);
        EXPECT_TRUE(run.contains("examples\\" + name)) << "no README command runs it";
        EXPECT_TRUE(ReadmeShowsFile(
            readme, TestSupport::ReadBytes(DocumentFolder() + L"\\examples\\" + file)))
            << "the README does not show the file as it is";
    }
}

TEST(HostExamples, CoverageFileReachesEveryObservableRowOnce) {
    const Lab lab;
    TestSupport::TempDir scratch(L"D:\\", L"hx");
    const HostRun result =
        RunHost(scratch.path(), {.arguments = L"--coverage examples\\coverage.events",
                                 .input = {},
                                 .folder = DocumentFolder(),
                                 .mergeErr = false});
    EXPECT_TRUE(result.err.empty()) << result.err;
    const auto header =
        std::ranges::find(result.out, "coverage: events that matched each rule table row");
    ASSERT_NE(header, result.out.end());
    std::vector<std::string> rows(header + 1, result.out.end());
    ASSERT_GE(rows.size(), 2u);
    const std::string summary = rows.back();
    rows.pop_back();
    size_t observable = 0;
    size_t hidden = 0;
    for (const std::string& row : rows) {
        SCOPED_TRACE(row);
        if (row.starts_with("  black registry rows of verdict 1, together: ")) {
            EXPECT_TRUE(row.ends_with(": 2"));
        } else if (row.ends_with(": not observable")) {
            ++hidden;
            EXPECT_TRUE(row.starts_with("  black registry "));
        } else {
            ++observable;
            EXPECT_TRUE(row.ends_with(": 1"));
        }
    }
    // White list 6, black registry 3 of 12, autorun 6, names 12 and 11, shared folders
    // 1, script host 3, command interpreter 1.
    EXPECT_EQ(observable, 43u);
    EXPECT_EQ(hidden, 9u);
    EXPECT_EQ(summary, "observable rows reached: 43 of 43; rows not observable: 9");
}

std::string Ascii(std::wstring_view text) {
    return std::string(text.begin(), text.end());
}

std::string ValueCell(std::wstring_view valueName) {
    return valueName == L"*" ? "any" : "`" + Ascii(valueName) + "`";
}

// The README's tables of the rules list the plug-in's own rows, in their order.
TEST(HostExamples, ReadmeListsEveryRowOfThePluginsTables) {
    using namespace HRules;
    const std::vector<std::string> readme = ReadmeLines();
    std::vector<std::string> rows;
    for (const WhiteNamesType& row : WhiteNames) {
        // The white list is named in running text.
        const std::string name = "`" + Ascii(row.Name) + "`";
        EXPECT_TRUE(std::ranges::any_of(readme, [&](const std::string& line) {
            return line.find(name) != line.npos;
        })) << name;
    }
    const auto black = [&](const auto& table) {
        for (size_t i = 0; i < std::size(table); ++i) {
            rows.push_back("| " + std::to_string(i + 1) + " | `" + Ascii(table[i].Key) + "` | " +
                           ValueCell(table[i].ValueName) + " | " +
                           std::to_string(table[i].Verdict) + " | " + table[i].ThreatName + " |");
        }
    };
    black(BlackRegistry::UserKeys);
    black(BlackRegistry::MachineKeys);
    const auto autorun = [&](const std::string& hive, const auto& table) {
        for (size_t i = 0; i < std::size(table); ++i) {
            rows.push_back("| " + std::to_string(i + 1) + " | " + hive + " | `" +
                           Ascii(table[i].Key) + "` | " + ValueCell(table[i].ValueName) + " | " +
                           std::to_string(table[i].Kind) + " | " + table[i].ThreatName + " |");
        }
    };
    autorun("user", AutoRunRegistry::UserKeys);
    autorun("machine", AutoRunRegistry::MachineKeys);
    for (size_t i = 0; i < std::size(MalNames); ++i) {
        rows.push_back("| " + std::to_string(i + 1) + " | `" + Ascii(MalNames[i].Name) + "` | " +
                       MalNames[i].ThreatName + " |");
    }
    for (size_t i = 0; i < std::size(SysNames); ++i) {
        const std::string place = SysNames[i].Place == PlaceWindowsDirs
                                      ? "WindowsDir, SystemDir or SysWow64Dir"
                                      : "SystemDir or SysWow64Dir";
        rows.push_back("| " + std::to_string(i + 1) + " | `" + Ascii(SysNames[i].Name) + "` | " +
                       place + " | " + SysNames[i].ThreatName + " |");
    }
    // Each table's rows stand together and in order.
    auto from = readme.begin();
    for (const std::string& row : rows) {
        SCOPED_TRACE(row);
        const auto found = std::find(from, readme.end(), row);
        ASSERT_TRUE(found != readme.end()) << "not in the README, or out of order";
        from = found + 1;
    }
}

} // namespace
} // namespace HRulesTest
