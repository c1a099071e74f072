// What the test engine does with one scanned file, read from the file's own content:
// a file that starts with the line "#testengine" carries directive lines up to a line
// "#end" or the end of the file. Any other file is clean. See README.md.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TestEngine {

inline constexpr std::string_view DirectiveMagic = "#testengine";

// One step run during CoreFScan, in file order.
struct Step {
    enum class Kind { Notify, NotifyFromThread, WaitFile, WaitEvent, Touch, SetEvent, SleepMs };
    Kind kind = Kind::Notify;
    // Notify: verdict, object (empty optional: null pointer), threat name (same),
    // instance override.
    std::uint32_t verdict = 0;
    std::optional<std::wstring> object;
    std::optional<std::string> threatName;
    std::optional<std::int32_t> instance;
    bool objectIsPath = true; // the object is the scanned file's path
    // WaitFile, Touch: a path; WaitEvent, SetEvent: an event name; SleepMs: milliseconds.
    std::wstring target;
    unsigned milliseconds = 0;
};

enum class StepsOn { Both, Detect, Cure };

struct Behaviour {
    std::int32_t verdict = 0;
    std::optional<std::string> name;
    std::int32_t curable = 0;
    std::optional<std::int32_t> cureDone;   // default: 1 when curable, else 0
    std::optional<std::int32_t> cureResult; // default: verdict
    std::optional<std::string> cureWrite;   // new content written by a cure
    bool honourStop = true;
    bool logParams = false; // log the scan parameters as the engine received them
    unsigned delayMs = 0;   // before every notification
    unsigned waitTimeoutMs = 30000;
    StepsOn stepsOn = StepsOn::Both;
    std::vector<Step> steps;
    std::vector<std::string> unknown; // lines that were not understood
};

// `content` is the start of the file (the directive block must lie within it).
Behaviour ParseDirectives(std::string_view content);

} // namespace TestEngine
