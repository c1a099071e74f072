// The loaded virus bases: whole-object and PE section hash signatures, body signatures
// with the anchor matcher over them, logical signatures over their sub-signatures, the
// allow-list of whole-object hashes, which body signatures are curable, and what the
// packed databases among them were. Immutable once built; instances share one through a
// shared pointer.
#pragma once

#include "match/AnchorIndex.h"
#include "match/AnchorMatcher.h"
#include "match/ContainerSignature.h"
#include "match/BodySignature.h"
#include "bases/Digest.h"
#include "bases/DigestTable.h"
#include "bases/TypeMagic.h"
#include "match/LogicalSignature.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace Quorin {

// The functionality level this engine claims: that of the newest signature feature it
// reads (byte-compare sub-signatures). A signature that asks for a higher minimum level
// (or a lower maximum) is skipped and counted.
constexpr std::uint32_t EngineLevel = 100;

struct BodyEntry {
    static constexpr std::uint32_t NoLogical = UINT32_MAX;
    std::string name;
    BodySignature signature;
    bool curable = false;
    bool peOnly = false;               // target 1: PE files only
    std::uint8_t target = 0;           // the file type it is for (0 any, 1 PE, ...)
    bool fullword = false;             // no letter or digit may touch the match
    std::uint32_t logical = NoLogical; // a sub-signature of this logical signature
    std::uint32_t subSignature = 0;    // ... with this index
};

// A packed database that was loaded: its file name and the version its header gives.
struct DatabaseInfo {
    std::string name;
    std::uint32_t version = 0;
};

class Bases {
public:
    bool NeedsMd5(std::uint64_t size) const { return md5_.Needs(size); }
    bool NeedsSha1(std::uint64_t size) const { return sha1_.Needs(size); }
    bool NeedsSha256(std::uint64_t size) const { return sha256_.Needs(size); }
    const char* FindMd5(std::uint64_t size, const Md5Digest& digest) const;
    const char* FindSha1(std::uint64_t size, const Sha1Digest& digest) const;
    const char* FindSha256(std::uint64_t size, const Sha256Digest& digest) const;

    // PE section hashes, by the section's size in the file.
    bool HasSectionHashes() const;
    bool NeedsSectionHash(std::uint64_t size) const;
    // Digests are computed as long as `stop` is not set.
    const char* FindSection(std::uint64_t size, const Digester& digester, const std::uint8_t* data,
                            std::size_t length, const std::atomic<bool>& stop) const;

    // The allow-list: an object whose digest is on it is never reported. The digests it
    // needs for an object of this size, and the one check, for objects held whole and for
    // objects read in windows alike.
    DigestKinds AllowListDigests(std::uint64_t size) const;
    bool Allowed(std::uint64_t size, const ObjectDigests& digests) const;

    const std::vector<BodyEntry>& Bodies() const { return bodies_; }
    const std::vector<std::uint32_t>& Positional() const { return positional_; }
    // Anchors of four bytes or more, and the shorter ones.
    const AnchorIndex& Index() const { return index_; }
    const AnchorMatcher& Matcher() const { return matcher_; }
    const std::vector<LogicalSignature>& Logicals() const { return logicals_; }
    // Signatures of container metadata, matched on the entries containers list.
    const ContainerSignatures& Containers() const { return containers_; }
    bool HasPeSignatures() const { return hasPeSignatures_; }
    // Signatures for file types other than any and PE: bit t for target t.
    std::uint32_t TypedTargets() const { return typedTargets_; }
    // An object's types: by the bases' type-magic entries, or the built-in table.
    FileTypes TypesOf(const std::uint8_t* data, std::size_t size) const {
        return typeMagic_.Empty() ? Quorin::TypesOf(data, size) : typeMagic_.TypesOf(data, size);
    }
    // Whether an object's types are needed: for typed signatures, or because type-magic
    // entries decide which objects are programs.
    bool NeedsTypes() const { return typedTargets_ != 0 || typeMagic_.TellsPrograms(); }
    // Whether an object with valid PE headers is a program for signatures (type-magic
    // entries of type 0 must say so; without them, every such object is).
    bool AdmitsProgram(const FileTypes& types) const {
        return !typeMagic_.TellsPrograms() || types.Has(FileType::Pe);
    }

    std::uint32_t RecordCount() const { return records_; }
    std::uint32_t SkippedLines() const { return skipped_; }
    std::uint32_t SkippedMembers() const { return skippedMembers_; }
    std::uint32_t RefusedDatabases() const { return refused_; }
    const std::vector<DatabaseInfo>& Databases() const { return databases_; }
    // The newest version among the packed databases, 0 when none was loaded.
    std::uint32_t NewestDatabaseVersion() const;

    // Building, used by the loader.
    void AddMd5(std::uint64_t size, const Md5Digest& digest, std::string_view name);
    void AddSha1(std::uint64_t size, const Sha1Digest& digest, std::string_view name);
    void AddSha256(std::uint64_t size, const Sha256Digest& digest, std::string_view name);
    // Section hashes: 16 (MD5), 20 (SHA-1) or 32 (SHA-256) digest bytes.
    bool AddSection(std::uint64_t size, const std::uint8_t* digest, std::size_t length,
                    std::string_view name);
    // Allow-list digests of the same three lengths.
    bool AddAllowed(std::uint64_t size, const std::uint8_t* digest, std::size_t length);
    void AddBody(BodyEntry entry);
    void AddLogical(LogicalSignature logical, std::vector<BodyEntry> parts);
    // A line of container metadata: added, or skipped and counted.
    void AddContainerLine(std::string_view line);
    void MarkCurable(const std::string& name) { curableNames_.insert(name); }
    void Ignore(const std::string& name) { ignoredNames_.insert(name); }
    void AddDatabase(DatabaseInfo info) { databases_.push_back(std::move(info)); }
    // A type-magic line; false when it is not read.
    bool AddTypeMagic(std::string_view line) { return typeMagic_.AddLine(line, EngineLevel); }
    void CountSkipped() { ++skipped_; }
    void CountSkippedMember() { ++skippedMembers_; }
    void CountRefused() { ++refused_; }
    void Finish();

private:
    bool IsIgnored(std::uint32_t name) const;

    NamePool names_;
    DigestTable<16> md5_;
    DigestTable<20> sha1_;
    DigestTable<32> sha256_;
    DigestTable<16> sectionMd5_;
    DigestTable<20> sectionSha1_;
    DigestTable<32> sectionSha256_;
    DigestTable<16> allowedMd5_;
    DigestTable<20> allowedSha1_;
    DigestTable<32> allowedSha256_;
    std::vector<BodyEntry> bodies_;
    std::vector<LogicalSignature> logicals_;
    ContainerSignatures containers_;
    std::vector<std::uint32_t> positional_;
    AnchorIndex index_;
    AnchorMatcher matcher_;
    std::unordered_set<std::string> curableNames_;
    std::unordered_set<std::string> ignoredNames_;
    std::vector<DatabaseInfo> databases_;
    TypeMagic typeMagic_;
    std::uint32_t records_ = 0;
    std::uint32_t skipped_ = 0;
    std::uint32_t skippedMembers_ = 0;
    std::uint32_t refused_ = 0;
    bool hasPeSignatures_ = false;
    std::uint32_t typedTargets_ = 0;
};

} // namespace Quorin
