// What every container reader implements (a ZIP archive, a gzip file, a mail, a compound
// document...), and what it hands its inner objects to. A reader finds the inner objects
// and their bytes; the object walker behind the MemberSink applies the limits against
// decompression bombs, the stop checks and the nesting depth, names each object by its
// path inside the container and examines it (containers inside it too) before the call
// returns. Readers tell formats apart by content only, never by a name.
#pragma once

#include "formats/Archive.h"
#include "formats/MemberInfo.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Quorin {

// Why something inside a container was left unexamined. Any of them keeps the container
// from being called clean.
enum class Skipped {
    Encrypted,   // a member that needs a password
    Unsupported, // a compression method or variant this reader does not decode
    Damaged,     // data that cannot be read as the format says (what could be read was examined)
    Limit,       // a member over the size, ratio or count limits
};

// An inner object's bytes read in order, of known or unknown size.
class ObjectStream {
public:
    static constexpr std::uint64_t UnknownSize = UINT64_MAX;
    virtual ~ObjectStream() = default;
    // The object's size when the container states it, else UnknownSize (a hint only).
    virtual std::uint64_t Size() const { return UnknownSize; }
    // Up to `count` bytes into `out`: the count read, 0 at the end of the object, SIZE_MAX
    // when the data is damaged (what was read before is examined).
    virtual std::size_t Read(std::uint8_t* out, std::size_t count) = 0;
    // Bytes of the container taken up so far, for the ratio limit; 0 when not known.
    virtual std::uint64_t Consumed() const { return 0; }
};

// Where a reader hands what it finds. Everything is checked behind it: a reader need not
// count members or bytes, but must stop decoding at Room() bytes (and say Skipped::Limit)
// and poll Stopped() between members and at least every few hundred kilobytes it decodes.
class MemberSink {
public:
    virtual ~MemberSink() = default;
    virtual const ArchiveLimits& Limits() const = 0;
    // The most bytes the next member may have: the object size limit and what the scan
    // has left of its total (0 once no member may be examined any more).
    virtual std::uint64_t Room() const = 0;
    // True once the walk is to end (a stop was asked for).
    virtual bool Stopped() = 0;
    // Scratch room for decoded bytes, one per nesting depth, kept from walk to walk. A
    // member handed over from it may be overwritten once Member returns.
    virtual std::vector<std::uint8_t>& Buffer() = 0;
    // A member held whole in memory (valid for the call). `name` is its path inside the
    // container ('/' between folders), empty when the container names none. Returns false
    // when the walk is to end (a threat was found, or a stop).
    virtual bool Member(const std::wstring& name, const std::uint8_t* data, std::size_t size) = 0;
    // A member read from a stream: read whole within the limits, then examined.
    virtual bool Member(const std::wstring& name, ObjectStream& stream) = 0;
    // Something was left unexamined.
    virtual void Skip(Skipped why) = 0;
    // An entry as the container's records state it, told before its data is read or
    // passed over (folders and entries that cannot be read too). Returns false when the
    // walk is to end: what the records state is itself a threat.
    virtual bool Describe(const MemberInfo&) { return true; }
};

// One container format: how its content is recognised, and its reader.
struct ContainerFormat {
    const char* name;
    // True when the object (its first bytes, or all of it when held in memory) is of this
    // format. Looks at a bounded number of bytes: it runs on every object scanned.
    bool (*recognise)(const std::uint8_t* data, std::size_t size);
    // Hands every inner object to the sink; Ended when the sink ended the walk.
    ArchiveWalk (*walk)(ArchiveBytes& bytes, MemberSink& sink);
    // The reader walks a container read from its file as it goes (any size); otherwise a
    // large file of this format is read whole first (up to the engine's limit).
    bool readsFromFile;
    // Every member is handed over as a stream that the walker reads into its own buffer
    // (none is a slice of a buffer the reader keeps).
    bool streamsMembers = false;
};

} // namespace Quorin
