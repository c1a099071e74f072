// A strict reader of the scanner's JSON lines: one flat object of strings, integers,
// booleans and nulls. Anything else is refused, so that malformed output fails a test.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace ConsoleTest {

struct JsonValue {
    enum class Kind { String, Number, Bool, Null } kind = Kind::Null;
    std::wstring text; // the string, or the literal of a number or boolean
};

using JsonObject = std::map<std::string, JsonValue>;

// The object of one line; empty when the line is not exactly one such object.
std::optional<JsonObject> ParseJsonLine(const std::wstring& line);

} // namespace ConsoleTest
