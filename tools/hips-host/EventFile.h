// The host's event lines: one event per line, fields separated by tab characters.
//
//   reg      ProcessPath  KeyPath      ValueName    Operation
//   regex    ProcessPath  KeyPath      ValueName    Operation
//   proc     ProcessPath  RelatedPath  CommandLine  EventFlags
//   procex   ProcessPath  RelatedPath  CommandLine  EventFlags
//   netconnect
//   netdata
//
// A field "<null>" stands for a null pointer. Numbers are decimal or 0x-hexadecimal.
// Empty lines and lines beginning with "#" carry no event.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace HipsHost {

enum class TEventKind { Reg, RegEx, Proc, ProcEx, NetConnect, NetData };

struct TEvent {
    TEventKind Kind = TEventKind::Reg;
    std::wstring Verb;
    // Three strings (ProcessPath, then KeyPath and ValueName or RelatedPath and
    // CommandLine); nothing for a null pointer.
    std::optional<std::wstring> Text[3];
    uint32_t Number = 0; // Operation or EventFlags
};

struct TParsedLine {
    std::optional<TEvent> Event; // nothing for comments and empty lines
    std::wstring Error;          // set when the line is malformed
};

TParsedLine ParseEventLine(std::wstring_view line);

// Splits UTF-8 input into lines, without their line ends and a leading byte order mark.
std::vector<std::string_view> SplitLines(std::string_view input);

} // namespace HipsHost
