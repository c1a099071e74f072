// Helpers for tests that run the test engine (README.md in this folder describes it).
//
//   TestSupport::TempDir dir(L"D:\\");
//   std::wstring bases = dir / L"Bases";
//   TestEngine::Install(bases, "scanner-init.2 = 0\n");
//   TestSupport::WriteBytes(dir / L"a.exe",
//                           TestEngine::File().Verdict(1).Name("Trojan.A").Curable().Text());
//   ... scan ...
//   auto calls = TestEngine::ReadCallLog(bases);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace TestEngine {

// Full path of a built variant: "full" or "no-CoreInit", "no-CoreMScan", ...
std::wstring EnginePath(const std::wstring& variant = L"full");

// Creates `basesFolder` when needed, copies the variant's Quorin.DLL into it and writes
// `script` as its testengine.ini (removed when empty: all defaults).
void Install(const std::wstring& basesFolder, const std::string& script = {},
             const std::wstring& variant = L"full");

// Lines of calls.log in the bases folder (empty when there is none yet).
std::vector<std::string> ReadCallLog(const std::wstring& basesFolder);
// Only the lines that start with `prefix`, e.g. "CoreFScan" or "CoreFree".
std::vector<std::string> CallsStartingWith(const std::wstring& basesFolder,
                                           const std::string& prefix);

// Whether the library in `basesFolder` is loaded in this process.
bool IsLoaded(const std::wstring& basesFolder);

// Builds the content of a scanned file: "#testengine", one line per directive, "#end",
// then the payload. A value left out keeps the engine's default.
class File {
public:
    File& Verdict(std::int32_t verdict);
    File& Name(const std::string& name);
    File& Curable(std::int32_t curable = 1);
    File& CureDone(std::int32_t actionDone = 1);
    File& CureResult(std::int32_t result);
    File& CureWrite(const std::string& content);
    File& HonourStop(bool honour);
    File& DelayMs(unsigned milliseconds);
    File& StepsOn(const std::string& mode); // "detect", "cure" or "both"
    File& LogParams();
    // A notification; an empty optional passes a null pointer, an object of "<path>"
    // (the default) passes the scanned path.
    File& Notify(std::uint32_t verdict, std::optional<std::string> object = "<path>",
                 std::optional<std::string> threatName = std::nullopt,
                 std::optional<std::int32_t> instance = std::nullopt);
    File& NotifyFromThread(std::uint32_t verdict, std::optional<std::string> object = "<path>",
                           std::optional<std::string> threatName = std::nullopt);
    File& WaitFile(const std::wstring& path);
    File& WaitEvent(const std::wstring& name);
    File& Touch(const std::wstring& path);
    File& SetEvent(const std::wstring& name);
    // Any directive line, as written in the README.
    File& Line(const std::string& line);
    File& Payload(const std::string& bytes);

    std::string Text() const;

private:
    std::string lines_;
    std::string payload_;
};

} // namespace TestEngine
