/*
 * Turns the bytes of an event file into events, one line at a time. SplitLines cuts the input into
 * raw lines; the caller widens each one and hands it to ParseEventLine, which gives an event, an
 * error text, or neither for a line to skip. The verb table drives the parse: it fixes the event's
 * kind and how many fields must follow. No state is kept between calls.
 */
#include "EventFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cwchar>

namespace HipsHost {

namespace {

struct TVerb {
    std::wstring_view Name;
    TEventKind Kind;
    size_t Fields; // after the verb
};

// ParseEventLine reads three texts and a number when the count is 4. A verb with any other count
// passes the count check but has its fields left out of the event.
constexpr TVerb Verbs[] = {
    {L"reg", TEventKind::Reg, 4},
    {L"regex", TEventKind::RegEx, 4},
    {L"proc", TEventKind::Proc, 4},
    {L"procex", TEventKind::ProcEx, 4},
    {L"netconnect", TEventKind::NetConnect, 0},
    {L"netdata", TEventKind::NetData, 0},
};

constexpr std::wstring_view NullField = L"<null>";

const TVerb* FindVerb(std::wstring_view name) {
    const auto verb = std::ranges::find(Verbs, name, &TVerb::Name);
    return verb == std::end(Verbs) ? nullptr : &*verb;
}

std::wstring FieldCount(const TVerb& verb) {
    if (verb.Fields == 0) {
        return L", and it takes none";
    }
    return L", one tab before each of its " + std::to_wstring(verb.Fields) + L" fields";
}

// Gives at least one field, even for an empty line, so the caller may take front() unchecked. Two
// tabs in a row give an empty field between them.
std::vector<std::wstring_view> SplitFields(std::wstring_view line) {
    std::vector<std::wstring_view> fields;
    for (;;) {
        const size_t tab = line.find(L'\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::wstring_view::npos) {
            return fields;
        }
        line.remove_prefix(tab + 1);
    }
}

std::optional<uint32_t> ParseNumber(std::wstring_view field) {
    const std::wstring text(field);
    if (text.empty()) {
        return std::nullopt;
    }
    wchar_t* end = nullptr;
    errno = 0;
    const long long value = std::wcstoll(text.c_str(), &end, 0);
    // The end test refuses trailing text such as "12x". The range covers signed and unsigned
    // 32-bit values: -1 becomes 0xFFFFFFFF, while 4294967296 is refused.
    if (errno != 0 || end != text.c_str() + text.size() || value < INT32_MIN ||
        value > UINT32_MAX) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

} // namespace

TParsedLine ParseEventLine(std::wstring_view line) {
    TParsedLine parsed;
    if (line.empty() || line.front() == L'#') {
        return parsed;
    }
    const std::vector<std::wstring_view> fields = SplitFields(line);
    const TVerb* verb = FindVerb(fields.front());
    if (verb == nullptr) {
        // A known verb followed by a space, as in "reg C:\a.exe", means the fields were typed with
        // blanks, which earns a more useful message than an unknown event.
        const std::wstring_view firstWord = fields.front().substr(0, fields.front().find(L' '));
        const TVerb* blankVerb = FindVerb(firstWord);
        if (blankVerb != nullptr) {
            parsed.Error = L"\"" + std::wstring(blankVerb->Name) +
                           L"\" is followed by blanks: fields are separated by tab characters" +
                           FieldCount(*blankVerb);
        } else {
            parsed.Error = L"unknown event \"" + std::wstring(fields.front()) + L"\"";
        }
        return parsed;
    }
    // The verb itself is the first element, hence the one added.
    if (fields.size() != verb->Fields + 1) {
        const bool blanks = std::ranges::any_of(
            fields, [](std::wstring_view field) { return field.find(L' ') != field.npos; });
        parsed.Error = L"\"" + std::wstring(verb->Name) + L"\" takes " +
                       std::to_wstring(verb->Fields) + L" tab-separated fields, this line has " +
                       std::to_wstring(fields.size() - 1) +
                       (blanks ? L" (blanks do not separate fields: use one tab character)" : L"");
        return parsed;
    }
    TEvent event;
    event.Kind = verb->Kind;
    event.Verb = verb->Name;
    if (verb->Fields == 4) {
        for (size_t i = 0; i < 3; ++i) {
            // "<null>" leaves the text unset, to be sent as a null pointer; an empty field becomes
            // an empty string instead.
            if (fields[i + 1] != NullField) {
                event.Text[i] = std::wstring(fields[i + 1]);
            }
        }
        const auto number = ParseNumber(fields[4]);
        if (!number) {
            parsed.Error = L"not a 32-bit number: \"" + std::wstring(fields[4]) + L"\"";
            return parsed;
        }
        event.Number = *number;
    }
    parsed.Event = std::move(event);
    return parsed;
}

std::vector<std::string_view> SplitLines(std::string_view input) {
    // Left in place, the mark would become part of the first verb, which would then match nothing.
    if (input.starts_with("\xEF\xBB\xBF")) {
        input.remove_prefix(3);
    }
    std::vector<std::string_view> lines;
    // Empty lines are kept so that the caller's line count stays right, but a final line end adds
    // none: "a\n\nb\n" gives three lines.
    while (!input.empty()) {
        const size_t end = input.find('\n');
        std::string_view line = input.substr(0, end);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        input.remove_prefix(end + 1);
    }
    return lines;
}

} // namespace HipsHost
