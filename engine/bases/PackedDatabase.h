// Packed databases (.cvd, .cld): a 512-byte header of colon-separated text fields, then
// a tar archive, gzip-compressed or plain. The header's MD5 of the body is checked
// before anything is read from it; a mismatch refuses the file. The digital signature
// field is kept but not verified (that needs the publisher's key): the check is one of
// integrity, not of origin.
#pragma once

#include "bases/TarReader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Quorin {

struct PackedHeader {
    std::string label; // the first field, naming the format; not checked
    std::string buildTime;
    std::uint32_t version = 0;
    std::uint32_t signatures = 0;
    std::uint32_t level = 0;
    std::string md5; // hex digest of everything after the header
    std::string digitalSignature;
    std::string builder;
    std::uint64_t buildSeconds = 0;
};

constexpr std::size_t PackedHeaderSize = 512;

std::optional<PackedHeader> ParsePackedHeader(std::string_view header);
// The header of a packed database file, without checking its body.
std::optional<PackedHeader> ReadPackedHeader(const std::wstring& path);

enum class PackedResult {
    Loaded,  // every member was read
    Damaged, // the body's archive or compression broke off; the members before it were read
    Refused, // unreadable file, malformed header or wrong MD5: nothing was read
};

// Checks the file's body against its header, then hands the members of its archive to
// the visitor. `header` receives the header when it could be read.
PackedResult ReadPackedDatabase(const std::wstring& path, const TarReader::Visitor& visitor,
                                PackedHeader& header);

} // namespace Quorin
