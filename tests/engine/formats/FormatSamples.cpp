#include "FormatSamples.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>

namespace EngineTest::Samples {

namespace {

// The samples folder of the build tree, seen through Wine's drive of the Linux root.
std::wstring Folder() {
    std::string unix = FORMAT_SAMPLES_DIR;
    std::wstring path = L"Z:";
    for (char c : unix) {
        path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
    }
    return path;
}

std::string ReadFile(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read a format sample");
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<Sample> Load() {
    std::istringstream manifest(ReadFile(Folder() + L"\\manifest.txt"));
    std::vector<Sample> samples;
    std::string line;
    while (std::getline(manifest, line)) {
        std::istringstream fields(line);
        Sample s;
        std::string kind;
        fields >> s.file >> kind;
        if (s.file.empty()) {
            continue;
        }
        s.expect = kind == "hash"   ? Expect::Hash
                   : kind == "read" ? Expect::Read
                                    : Expect::Incomplete;
        fields >> s.md5 >> s.size;
        samples.push_back(s);
    }
    return samples;
}

} // namespace

std::string Sample::Bytes() const {
    std::wstring name(file.begin(), file.end());
    return ReadFile(Folder() + L"\\" + name);
}

std::string Extra(const std::string& file) {
    return ReadFile(Folder() + L"\\" + std::wstring(file.begin(), file.end()));
}

std::string Bomb(const std::string& file) {
    return ReadFile(Folder() + L"\\bombs\\" + std::wstring(file.begin(), file.end()));
}

std::string Sample::ThreatName() const {
    return expect == Expect::Hash ? "Library.Sample." + md5.substr(0, 8) : "";
}

const std::vector<Sample>& All() {
    static const std::vector<Sample> samples = Load();
    return samples;
}

const Sample& Named(const std::string& file) {
    for (const Sample& s : All()) {
        if (s.file == file) {
            return s;
        }
    }
    throw std::runtime_error("no sample " + file);
}

std::vector<std::pair<std::wstring, std::string>> BaseFiles() {
    std::string hdb;
    std::set<std::string> seen;
    for (const Sample& s : All()) {
        if (s.expect == Expect::Hash && seen.insert(s.md5).second) {
            hdb += s.md5 + ":" + s.size + ":" + s.ThreatName() + "\n";
        }
    }
    return {{L"samples.hdb", hdb}};
}

} // namespace EngineTest::Samples
