// The sample containers that make-samples.sh writes at build time with Debian's tools (and
// takes from the libraries' own test suites), with what each must give.
#pragma once

#include <string>
#include <vector>

namespace EngineTest::Samples {

enum class Expect {
    Hash,       // holds a member whose digest a hash signature names
    Incomplete, // encrypted, or over a limit: not all of it can be examined
    Read,       // read whole, and clean (no host tool reads it to know its members)
};

struct Sample {
    std::string file; // in the samples folder
    Expect expect;
    std::string md5; // Hash: the digest and size of the member the hash signature names
    std::string size;
    std::string Bytes() const;
    // The threat name the sample's detection carries.
    std::string ThreatName() const;
};

// Every sample of the manifest.
const std::vector<Sample>& All();
// One sample by its file name.
const Sample& Named(const std::string& file);
// A file of the samples folder that is not in the manifest.
std::string Extra(const std::string& file);
// A decompression bomb of the samples folder's bombs/.
std::string Bomb(const std::string& file);
// The bases: a hash signature per digest of the Expect::Hash samples.
std::vector<std::pair<std::wstring, std::string>> BaseFiles();

} // namespace EngineTest::Samples
