// UTF-8 text of the host's input and output.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace HipsHost {

// Nothing when the bytes are not valid UTF-8.
std::optional<std::wstring> FromUtf8(std::string_view bytes);
std::string ToUtf8(std::wstring_view text);

// Writes UTF-8 bytes to a standard handle as they are.
void WriteStd(unsigned long standardHandle, std::string_view bytes) noexcept;

} // namespace HipsHost
