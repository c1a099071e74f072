#include "CompoundWriter.h"

#include <algorithm>
#include <map>
#include <memory>

namespace EngineTest {

namespace {

constexpr std::uint32_t EndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t FatMark = 0xFFFFFFFD;
constexpr std::uint32_t NoStream = 0xFFFFFFFF;

void Put16(std::string& out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<char>(v);
    out[at + 1] = static_cast<char>(v >> 8);
}

void Put32(std::string& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out[at + i] = static_cast<char>(v >> (8 * i));
    }
}

std::string Le16(std::uint16_t v) {
    std::string s(2, '\0');
    Put16(s, 0, v);
    return s;
}

std::string Le32(std::uint32_t v) {
    std::string s(4, '\0');
    Put32(s, 0, v);
    return s;
}

struct Node {
    std::string name;
    bool storage = false;
    std::string data;
    std::vector<std::unique_ptr<Node>> children;
    std::uint32_t index = 0;
    std::uint32_t start = EndOfChain;
};

Node* Child(Node& parent, const std::string& name, bool storage) {
    for (auto& child : parent.children) {
        if (child->name == name) {
            return child.get();
        }
    }
    parent.children.push_back(std::make_unique<Node>());
    parent.children.back()->name = name;
    parent.children.back()->storage = storage;
    return parent.children.back().get();
}

void Number(Node& node, std::vector<Node*>& order) {
    node.index = static_cast<std::uint32_t>(order.size());
    order.push_back(&node);
    for (auto& child : node.children) {
        Number(*child, order);
    }
}

std::size_t Sectors(std::size_t bytes, std::size_t unit) {
    return (bytes + unit - 1) / unit;
}

} // namespace

CompoundWriter& CompoundWriter::Add(const std::string& path, const std::string& data) {
    streams_.emplace_back(path, data);
    return *this;
}

std::string CompoundWriter::Finish() const {
    Node root;
    root.name = "Root Entry";
    root.storage = true;
    for (const auto& [path, data] : streams_) {
        Node* at = &root;
        std::size_t from = 0;
        for (std::size_t slash = path.find('/'); slash != std::string::npos;
             slash = path.find('/', from)) {
            at = Child(*at, path.substr(from, slash - from), true);
            from = slash + 1;
        }
        Child(*at, path.substr(from), false)->data = data;
    }
    std::vector<Node*> order;
    Number(root, order);

    // The mini stream and its FAT.
    std::string mini;
    std::vector<std::uint32_t> miniFat;
    std::vector<Node*> big;
    for (Node* node : order) {
        if (node->storage || node == &root) {
            continue;
        }
        if (node->data.size() >= 4096) {
            big.push_back(node);
            continue;
        }
        if (node->data.empty()) {
            continue;
        }
        std::size_t count = Sectors(node->data.size(), 64);
        node->start = static_cast<std::uint32_t>(miniFat.size());
        for (std::size_t i = 0; i < count; ++i) {
            miniFat.push_back(i + 1 < count ? node->start + static_cast<std::uint32_t>(i) + 1
                                            : EndOfChain);
        }
        mini += node->data;
        mini.resize(miniFat.size() * 64, '\0');
    }
    const std::size_t dirSectors = Sectors(order.size() * 128, 512);
    const std::size_t miniFatSectors = Sectors(miniFat.size() * 4, 512);
    const std::size_t miniSectors = Sectors(mini.size(), 512);
    std::size_t bigSectors = 0;
    for (Node* node : big) {
        bigSectors += Sectors(node->data.size(), 512);
    }
    std::size_t fatSectors = 1;
    while (fatSectors * 128 < fatSectors + dirSectors + miniFatSectors + miniSectors + bigSectors) {
        ++fatSectors;
    }
    const std::size_t total = fatSectors + dirSectors + miniFatSectors + miniSectors + bigSectors;
    std::vector<std::uint32_t> fat(fatSectors * 128, NoStream);
    std::uint32_t next = 0;
    auto chain = [&](std::size_t count) {
        std::uint32_t first = count == 0 ? EndOfChain : next;
        for (std::size_t i = 0; i < count; ++i, ++next) {
            fat[next] = i + 1 < count ? next + 1 : EndOfChain;
        }
        return first;
    };
    for (std::size_t i = 0; i < fatSectors; ++i) {
        fat[next++] = FatMark;
    }
    std::uint32_t dirStart = chain(dirSectors);
    std::uint32_t miniFatStart = chain(miniFatSectors);
    root.start = chain(miniSectors);
    for (Node* node : big) {
        node->start = chain(Sectors(node->data.size(), 512));
    }

    std::string file(512 * (1 + total), '\0');
    const std::string magic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    file.replace(0, 8, magic);
    Put16(file, 0x18, 0x3E);
    Put16(file, 0x1A, 3);
    Put16(file, 0x1C, 0xFFFE);
    Put16(file, 0x1E, 9);
    Put16(file, 0x20, 6);
    Put32(file, 0x2C, static_cast<std::uint32_t>(fatSectors));
    Put32(file, 0x30, dirStart);
    Put32(file, 0x38, 4096);
    Put32(file, 0x3C, miniFatStart);
    Put32(file, 0x40, static_cast<std::uint32_t>(miniFatSectors));
    Put32(file, 0x44, EndOfChain);
    Put32(file, 0x48, 0);
    for (std::size_t i = 0; i < 109; ++i) {
        Put32(file, 0x4C + 4 * i, i < fatSectors ? static_cast<std::uint32_t>(i) : NoStream);
    }
    auto sectorAt = [](std::uint32_t n) { return 512 * (std::size_t{n} + 1); };
    for (std::size_t i = 0; i < fat.size(); ++i) {
        Put32(file, sectorAt(0) + 4 * i, fat[i]);
    }
    // Directory: the children of a storage chained through their right siblings.
    for (std::size_t i = 0; i < dirSectors * 4; ++i) {
        std::size_t at = sectorAt(dirStart) + 128 * i;
        Node* node = i < order.size() ? order[i] : nullptr;
        Put32(file, at + 0x44, NoStream);
        Put32(file, at + 0x48, NoStream);
        Put32(file, at + 0x4C, NoStream);
        if (node == nullptr) {
            continue;
        }
        for (std::size_t k = 0; k < node->name.size() && k < 31; ++k) {
            file[at + 2 * k] = node->name[k];
        }
        Put16(file, at + 0x40,
              static_cast<std::uint16_t>(2 * (std::min<std::size_t>(node->name.size(), 31) + 1)));
        file[at + 0x42] = node == &root ? 5 : node->storage ? 1 : 2;
        file[at + 0x43] = 1;
        if (!node->children.empty()) {
            Put32(file, at + 0x4C, node->children.front()->index);
        }
        for (Node* parent : order) {
            for (std::size_t c = 0; c + 1 < parent->children.size(); ++c) {
                if (parent->children[c].get() == node) {
                    Put32(file, at + 0x48, parent->children[c + 1]->index);
                }
            }
        }
        Put32(file, at + 0x74, node->storage && node != &root ? 0 : node->start);
        Put32(file, at + 0x78,
              static_cast<std::uint32_t>(node == &root ? mini.size() : node->data.size()));
    }
    for (std::size_t i = 0; i < miniFat.size(); ++i) {
        Put32(file, sectorAt(miniFatStart) + 4 * i, miniFat[i]);
    }
    for (std::size_t i = miniFat.size(); i < miniFatSectors * 128; ++i) {
        Put32(file, sectorAt(miniFatStart) + 4 * i, NoStream);
    }
    if (!mini.empty()) {
        file.replace(sectorAt(root.start), mini.size(), mini);
    }
    for (Node* node : big) {
        file.replace(sectorAt(node->start), node->data.size(), node->data);
    }
    return file;
}

std::string VbaCompress(const std::string& data) {
    std::string out = "\x01";
    for (std::size_t chunkStart = 0; chunkStart < data.size(); chunkStart += 4096) {
        const std::string chunk = data.substr(chunkStart, 4096);
        std::string body;
        std::size_t pos = 0;
        while (pos < chunk.size()) {
            std::size_t flagsAt = body.size();
            body += '\0';
            unsigned flags = 0;
            for (int bit = 0; bit < 8 && pos < chunk.size(); ++bit) {
                unsigned bitCount = 4;
                while ((std::size_t{1} << bitCount) < pos) {
                    ++bitCount;
                }
                const std::size_t maxLength = (0xFFFFu >> bitCount) + 3;
                const std::size_t maxOffset =
                    std::min<std::size_t>(pos, std::size_t{1} << (16 - bitCount));
                std::size_t bestLength = 0;
                std::size_t bestOffset = 0;
                for (std::size_t offset = 1; offset <= maxOffset; ++offset) {
                    std::size_t length = 0;
                    while (length < maxLength && pos + length < chunk.size() &&
                           chunk[pos + length] == chunk[pos + length - offset]) {
                        ++length;
                    }
                    if (length > bestLength) {
                        bestLength = length;
                        bestOffset = offset;
                    }
                }
                if (bestLength >= 3) {
                    flags |= 1u << bit;
                    body += Le16(static_cast<std::uint16_t>(((bestOffset - 1) << (16 - bitCount)) |
                                                            (bestLength - 3)));
                    pos += bestLength;
                } else {
                    body += chunk[pos++];
                }
            }
            body[flagsAt] = static_cast<char>(flags);
        }
        if (body.size() + 2 <= 4098) {
            out += Le16(static_cast<std::uint16_t>(0xB000 | (body.size() + 2 - 3)));
            out += body;
        } else {
            std::string raw = chunk;
            raw.resize(4096, '\0');
            out += Le16(0x3FFF);
            out += raw;
        }
    }
    return out;
}

std::string VbaDirStream(const std::vector<std::pair<std::string, std::uint32_t>>& modules) {
    auto record = [](std::uint16_t id, const std::string& data) {
        return Le16(id) + Le32(static_cast<std::uint32_t>(data.size())) + data;
    };
    std::string dir = record(0x0001, Le32(1)) + record(0x0003, Le16(1252));
    dir += Le16(0x0009) + Le32(4) + Le32(1) + Le16(1); // the version states 4, holds 6
    dir += record(0x000F, Le16(static_cast<std::uint16_t>(modules.size()))) +
           record(0x0013, Le16(0xFFFF));
    for (const auto& [name, offset] : modules) {
        std::string wide;
        for (char c : name) {
            wide += c;
            wide += '\0';
        }
        dir += record(0x0019, name) + record(0x0047, wide) + record(0x001A, name) +
               record(0x0032, wide) + record(0x0031, Le32(offset)) + record(0x0021, "") +
               record(0x002B, "");
    }
    dir += record(0x0010, "");
    return VbaCompress(dir);
}

} // namespace EngineTest
