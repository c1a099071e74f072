// The anchor search alone, on each path the processor has, from memory: the anchors of the
// body signatures (.ndb) and logical sub-signatures (.ldb) of a bases folder, over a sample
// of the listed files read first. Prints "name: value unit" lines; each path's figure is
// the median of the rounds (interleaved) with the lowest and highest, by the clock and by
// the thread's processor time, and whether every path found the same hits in the same
// order as the plain loop.
//   anchor_search_bench <bases folder> <list file> <megabytes> [rounds]
//   anchor_search_bench --smoke      random anchors and data, one round
// The list holds one Windows path a line (every 7th file is read, as quorin_bench --memory
// does).
#include "match/AnchorIndex.h"
#include "match/BodySignature.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Quorin::AnchorIndex;
using Quorin::AnchorSearch;
using Quorin::BodySignature;

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(text);
    while (std::getline(in, field, separator)) {
        fields.push_back(field);
    }
    return fields;
}

void AddPattern(AnchorIndex& index, const std::string& pattern, const std::string& offset,
                std::uint32_t id, std::size_t& added) {
    auto where = Quorin::SignatureOffset::Parse(offset);
    auto signature = BodySignature::Parse(pattern, where ? *where : Quorin::SignatureOffset{});
    if (signature && !signature->IsPositional() &&
        signature->Anchor().size() >= BodySignature::AnchorKeyLength) {
        index.Add(signature->Anchor(), signature->AnchorKeyOffset(), id);
        ++added;
    }
}

// The anchors the engine would index from the folder's .ndb and .ldb files.
std::size_t LoadAnchors(const std::string& folder, AnchorIndex& index) {
    std::size_t added = 0;
    std::uint32_t id = 0;
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
        return 0;
    }
    do {
        std::string name = found.cFileName;
        const bool ndb = name.size() > 4 && name.substr(name.size() - 4) == ".ndb";
        const bool ldb = name.size() > 4 && name.substr(name.size() - 4) == ".ldb";
        if (!ndb && !ldb) {
            continue;
        }
        std::ifstream in(folder + "\\" + name, std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (ndb) {
                auto fields = Split(line, ':');
                if (fields.size() >= 4) {
                    AddPattern(index, fields[3], fields[2], id++, added);
                }
                continue;
            }
            auto fields = Split(line, ';');
            for (std::size_t k = 3; k < fields.size(); ++k) {
                // "offset:pattern" or a pattern with "::" modifiers: the pattern only.
                std::string sub = fields[k].substr(0, fields[k].find("::"));
                std::size_t colon = sub.find(':');
                AddPattern(index, colon == std::string::npos ? sub : sub.substr(colon + 1),
                           colon == std::string::npos ? "*" : sub.substr(0, colon), id++, added);
            }
        }
    } while (FindNextFileA(find, &found));
    FindClose(find);
    return added;
}

// The calling thread's processor time: on a shared machine less disturbed by the other
// work than the time on the clock.
double ThreadSeconds() {
    FILETIME created, ended, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user);
    auto value = [](const FILETIME& t) {
        return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return static_cast<double>(value(kernel) + value(user)) / 1e7;
}

struct Outcome {
    double seconds = 0;
    double cpuSeconds = 0;
    std::uint64_t hits = 0;
    std::uint64_t digest = 0; // of every hit in its order
};

Outcome SearchAll(const AnchorIndex& index, const std::vector<std::string>& objects) {
    Outcome outcome;
    const double cpuStart = ThreadSeconds();
    auto start = std::chrono::steady_clock::now();
    for (const std::string& object : objects) {
        index.Run(reinterpret_cast<const std::uint8_t*>(object.data()), object.size(), 0,
                  object.size(), [&](std::uint32_t id, std::size_t at) {
                      ++outcome.hits;
                      outcome.digest = outcome.digest * 1000003u + id * 131u + at;
                      return true;
                  });
    }
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    outcome.cpuSeconds = ThreadSeconds() - cpuStart;
    return outcome;
}

int Measure(AnchorIndex& index, const std::vector<std::string>& objects, int rounds) {
    double bytes = 0;
    for (const std::string& object : objects) {
        bytes += static_cast<double>(object.size());
    }
    std::vector<AnchorSearch> paths;
    for (AnchorSearch path :
         {AnchorSearch::Plain, AnchorSearch::Sampled, AnchorSearch::Sse2, AnchorSearch::Avx2}) {
        if (Quorin::SupportedAnchorSearch(path) == path) {
            paths.push_back(path);
        }
    }
    std::vector<std::vector<double>> speeds(paths.size());
    std::vector<std::vector<double>> cpuSpeeds(paths.size());
    std::vector<unsigned> strides(paths.size());
    bool agree = true;
    Outcome reference;
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < paths.size(); ++k) {
            index.UseSearch(paths[k]);
            strides[k] = index.Stride();
            Outcome outcome = SearchAll(index, objects);
            if (round == 0 && k == 0) {
                reference = outcome;
            }
            agree = agree && outcome.hits == reference.hits && outcome.digest == reference.digest;
            speeds[k].push_back(bytes / 1e6 / std::max(outcome.seconds, 1e-9));
            cpuSpeeds[k].push_back(bytes / 1e6 / std::max(outcome.cpuSeconds, 1e-3));
        }
    }
    std::printf("anchor-search-bytes: %.1f MB\n", bytes / 1e6);
    std::printf("anchor-search-hits: %llu hits\n", static_cast<unsigned long long>(reference.hits));
    std::printf("anchor-search-best-path: %s\n",
                Quorin::AnchorSearchName(Quorin::BestAnchorSearch()));
    for (std::size_t k = 0; k < paths.size(); ++k) {
        std::vector<double>& v = speeds[k];
        std::vector<double>& c = cpuSpeeds[k];
        std::sort(v.begin(), v.end());
        std::sort(c.begin(), c.end());
        std::printf("anchor-search-%s-mb-per-second: %.1f MB/s (%.1f to %.1f, stride %u)\n",
                    Quorin::AnchorSearchName(paths[k]), v[v.size() / 2], v.front(), v.back(),
                    strides[k]);
        std::printf("anchor-search-%s-mb-per-cpu-second: %.1f MB/s (%.1f to %.1f)\n",
                    Quorin::AnchorSearchName(paths[k]), c[c.size() / 2], c.front(), c.back());
    }
    std::printf("anchor-search-paths-agree: %s\n", agree ? "yes" : "no");
    return agree ? 0 : 1;
}

// A file under 100 MB whole, as quorin_bench --memory takes it; empty otherwise.
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in || in.tellg() >= (100 << 20)) {
        return {};
    }
    in.seekg(0);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int Smoke() {
    std::mt19937 rng(1);
    AnchorIndex index;
    for (std::uint32_t id = 0; id < 500; ++id) {
        std::vector<std::uint8_t> anchor(id % 50 == 0 ? 4 : 8);
        for (auto& b : anchor) {
            b = static_cast<std::uint8_t>(rng() % 16);
        }
        index.Add(anchor, 0, id);
    }
    index.Build();
    std::vector<std::string> objects(4, std::string(1 << 18, '\0'));
    for (std::string& object : objects) {
        for (char& c : object) {
            c = static_cast<char>(rng() % 16);
        }
    }
    return Measure(index, objects, 1);
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--smoke") {
        return Smoke();
    }
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: anchor_search_bench <bases folder> <list file> <megabytes> "
                             "[rounds]\n       anchor_search_bench --smoke\n");
        return 2;
    }
    AnchorIndex index;
    std::size_t anchors = LoadAnchors(argv[1], index);
    index.Build();
    std::vector<std::string> objects;
    double bytes = 0;
    const double megabytes = std::atof(argv[3]);
    std::ifstream list(argv[2], std::ios::binary);
    std::string line;
    for (std::size_t n = 0; std::getline(list, line) && bytes < megabytes * 1e6; ++n) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (n % 7 == 0 && !line.empty()) {
            objects.push_back(ReadWhole(line));
            bytes += static_cast<double>(objects.back().size());
        }
    }
    std::printf("anchor-search-anchors: %zu anchors\n", anchors);
    std::printf("anchor-search-objects: %zu objects\n", objects.size());
    return Measure(index, objects, argc == 5 ? std::max(1, std::atoi(argv[4])) : 3);
}
