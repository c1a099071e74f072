// Signatures of container metadata, one a line:
//   Name:ContainerType:ContainerSize:NameRegex:PackedSize:Size:Encrypted:Position:Res1:Res2
//   [:MinLevel[:MaxLevel]]
// They match an entry of a container by what the container's records state of it, before
// (and whether or not) its data can be read: the container's kind (a CL_TYPE_ name, or
// `*` for any) and size, the entry's name (a POSIX extended regular expression, found
// anywhere in the name unless anchored, case-sensitive unless it starts with "(?i)"; `*`
// for any), its packed and unpacked sizes, whether it is encrypted (0, 1 or `*`) and its
// position among the container's entries. Sizes and positions are a number, a range
// `min-max` (both included) or `*`. Res1 and Res2 are read and not compared.
//
// Which entries a kind of container shows, and how it counts their positions and packed
// sizes, follows the reference scanner as experiments show it (see engine/README.md).
#pragma once

#include "formats/MemberInfo.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Quorin {

// A POSIX extended regular expression as the reference reads one, compiled by PCRE2.
class NameExpression {
public:
    // nullopt when the expression is not one the reference compiles.
    static std::optional<NameExpression> Compile(std::string_view text);
    // The same text as PCRE2 reads it; empty when not valid. `required`: characters
    // every match holds (empty when none are known).
    static std::string Translate(std::string_view text, bool& caseless,
                                 std::string* required = nullptr);
    enum class Result { Match, NoMatch, Incomplete };
    // What searches need besides the expression, kept from search to search by one
    // thread (made at the first search).
    class Scratch {
    public:
        Scratch();
        ~Scratch();
        Scratch(const Scratch&) = delete;
        Scratch& operator=(const Scratch&) = delete;

    private:
        friend class NameExpression;
        struct Data;
        std::unique_ptr<Data> data_;
    };
    // `name` in UTF-8.
    Result Find(std::string_view name, Scratch& scratch) const;

private:
    struct Compiled;
    std::shared_ptr<const Compiled> compiled_;
};

struct ContainerSignature {
    // A value or range of an entry's numbers; `*` is the whole range.
    struct Range {
        std::uint64_t min = 0;
        std::uint64_t max = UINT64_MAX;
        bool any = true;
        bool Admits(std::uint64_t value) const {
            return any || (value != MemberInfo::Unknown && value >= min && value <= max);
        }
    };
    std::string name;
    std::optional<ContainerKind> container; // nullopt: any
    Range containerSize;
    std::optional<NameExpression> expression; // nullopt: any name
    Range packedSize;
    Range size;
    int encrypted = -1; // -1 either
    Range position;
};

class ContainerSignatures {
public:
    enum class Parsed { Added, Malformed, UnknownType, OtherLevel };
    // Reads one line for an engine of `level`; only Added keeps it.
    Parsed Add(std::string_view line, std::uint32_t level);

    bool Empty() const { return signatures_.empty(); }
    std::size_t Count() const { return signatures_.size(); }
    // Drops the signatures that `drop(name)` says to; the count dropped.
    template <typename Drop>
    std::size_t RemoveIf(Drop drop);

    // Tells the entries of one container to the signatures, in the order its reader lists
    // them.
    class Walk {
    public:
        // `behindData`: a ZIP archive found by its end records behind other data (a
        // self-extractor's program): the reference takes each entry for a ZIP archive of
        // its own that starts at its local header (position 0, the size from there on).
        Walk(const ContainerSignatures& signatures, std::uint64_t containerSize,
             bool behindData = false)
            : signatures_(signatures), containerSize_(containerSize), behindData_(behindData) {}
        // The name of the first signature that matches the entry, or null; `incomplete`
        // is set when an expression could not be decided within its limits.
        const char* Match(const MemberInfo& entry, bool& incomplete);

    private:
        const ContainerSignatures& signatures_;
        std::uint64_t containerSize_;
        bool behindData_;
        NameExpression::Scratch scratch_;
        std::uint32_t files_ = 0; // entries shown so far (files only, for kinds that count so)
    };

private:
    std::vector<ContainerSignature> signatures_;
};

template <typename Drop>
std::size_t ContainerSignatures::RemoveIf(Drop drop) {
    std::size_t before = signatures_.size();
    std::vector<ContainerSignature> kept;
    for (ContainerSignature& signature : signatures_) {
        if (!drop(signature.name)) {
            kept.push_back(std::move(signature));
        }
    }
    signatures_ = std::move(kept);
    return before - signatures_.size();
}

} // namespace Quorin
