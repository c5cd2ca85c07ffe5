#include "Parametrics/ModelStream.h"

#include <json/value.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Parametrics/DataFile.h"
#include "Tarv/EngineLog.h"

namespace Parametrics {

namespace {

uint32_t msU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::string msFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string msFormat(const char* format, ...)
{
    char buffer[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

} // namespace

std::string leafUrl(const std::string& base, bool webApi, uint32_t leaf)
{
    if (webApi)
        return msFormat("%s/Batch('%u')/$value", base.c_str(), leaf);
    const char* format = !base.empty() && base.back() == '/' ? "%sleaf/%x/%x/%x.bin" : "%s/leaf/%x/%x/%x.bin";
    return msFormat(format, base.c_str(), leaf & 0xFFu, (leaf >> 8) & 0x7Fu, leaf >> 15);
}

std::string treeUrl(const std::string& base, bool webApi)
{
    return msFormat(webApi ? "%s/Tree/$value" : "%s/tree0000.bin", base.c_str());
}

std::string stringTableUrl(const std::string& base)
{
    return msFormat("%s/tree0000.idx.bin", base.c_str());
}

std::string metaArchiveUrl(const std::string& base, uint64_t objectId)
{
    return msFormat("%s/meta/%x/%x.meta.archive", base.c_str(), unsigned(objectId & 0xFF),
                    unsigned((objectId >> 8) & 0x7F));
}

std::string metaEntryName(uint64_t objectId)
{
    return msFormat("%x.meta", unsigned((objectId >> 15) & 0xFFFFFFFFu));
}

// ---------------------------------------------------------------------------

uint32_t ChunkReader::readUInt32()
{
    const size_t left = size_ - position_;
    if (left == 0) {
        end_ = true;
        return 0;
    }
    if (left < 4)
        return 0;
    const uint32_t v = msU32(data_ + position_);
    position_ += 4;
    return v;
}

size_t ChunkReader::readBytes(void* out, size_t count)
{
    const size_t n = std::min(count, size_ - position_);
    if (n > 0)
        std::memcpy(out, data_ + position_, n);
    position_ += n;
    if (n == 0 && count > 0)
        end_ = true;
    return n;
}

bool ChunkReader::open(const uint8_t* data, size_t size)
{
    data_ = data;
    size_ = data ? size : 0;
    position_ = 0;
    end_ = false;
    stack_.clear();
    if (size_ == 0)
        return false;
    const uint32_t magic = readUInt32();
    const int32_t total = int32_t(readUInt32());
    stack_.emplace_back(position_, total);
    if (magic != kChunkMagic)
        return false;
    if (nextChunk() != chunkTag('F', 'H', 'D', 'R'))
        return false;
    if (readUInt32() != 0 || atEnd())
        return false;
    header_ = readUInt32();
    popChunk();
    return true;
}

int64_t ChunkReader::nextChunk()
{
    if (position_ >= size_ || size_ - position_ < 8)
        return -1;
    const uint32_t tag = readUInt32();
    const int32_t length = int32_t(readUInt32());
    stack_.emplace_back(position_, length);
    return tag;
}

void ChunkReader::skipChunk()
{
    if (stack_.empty())
        return;
    const size_t start = stack_.back().first;
    const int32_t length = stack_.back().second;
    const size_t end = length < 0 ? start : start + size_t(length);
    position_ = std::min(std::max(end, start), size_);
    stack_.pop_back();
}

void ChunkReader::popChunk()
{
    if (!stack_.empty())
        stack_.pop_back();
}

bool readStringTable(const uint8_t* data, size_t size, StringTable& table)
{
    ChunkReader reader;
    if (!reader.open(data, size))
        return false;
    for (int64_t tag; (tag = reader.nextChunk()) != -1;) {
        if (tag == chunkTag('S', 'I', 'D', '2') || tag == chunkTag('S', 'I', 'D', 'X')) {
            const uint32_t nodeBytes = reader.readUInt32();
            const uint32_t characterBytes = reader.readUInt32();
            // Never more than the data holds, whatever the sizes claim.
            table.nodes.assign(std::min<size_t>(nodeBytes, reader.remaining()), 0);
            reader.readBytes(table.nodes.data(), table.nodes.size());
            table.characters.assign(std::min<size_t>(characterBytes, reader.remaining()), 0);
            reader.readBytes(table.characters.data(), table.characters.size());
            reader.popChunk();
        } else {
            reader.skipChunk();
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// The name trie

namespace {

// Reads varints from one of the table's arrays; false at the end of it.
struct TrieCursor {
    const std::vector<uint8_t>& bytes;
    size_t position;
    bool next(uint32_t& value)
    {
        value = 0;
        for (int k = 0; k < 5; ++k) {
            if (position >= bytes.size())
                return false;
            const uint8_t b = bytes[position++];
            value = (value << 7) | (b & 0x7Fu);
            if (!(b & 0x80))
                return true;
        }
        return false;  // longer than any 32-bit value
    }
};

constexpr size_t kTrieNameUnits = 4096;

// Pre-order walk for findNameOfId; the name so far is in `name`.
bool trieWalk(TrieCursor& nodes, const std::vector<uint8_t>& characters, int32_t id, std::u16string& name,
              int depthLeft)
{
    uint32_t labelPosition, length, count;
    if (depthLeft <= 0 || !nodes.next(labelPosition) || !nodes.next(length))
        return false;
    TrieCursor chars{characters, labelPosition};
    for (uint32_t k = 0; k < length; ++k) {
        uint32_t c;
        if (!chars.next(c) || name.size() >= kTrieNameUnits)
            return false;
        name.push_back(char16_t(c));
    }
    if (!nodes.next(count))
        return false;
    const int32_t children = int32_t(count);
    if (children <= 0) {
        for (int64_t k = 0; k < 1 - int64_t(children); ++k) {
            uint32_t stored;
            if (!nodes.next(stored))
                return false;
            if (int32_t(stored) == id)
                return true;
        }
        return false;
    }
    std::u16string edges;
    for (int32_t k = 0; k < children; ++k) {
        uint32_t offset, c;
        if (!nodes.next(offset) || !nodes.next(c))
            return false;
        edges.push_back(char16_t(c));
    }
    const size_t keep = name.size();
    for (char16_t c : edges) {
        name.resize(keep);
        if (name.size() >= kTrieNameUnits)
            return false;
        name.push_back(c);
        if (trieWalk(nodes, characters, id, name, depthLeft - 1))
            return true;
        if (nodes.position >= nodes.bytes.size())
            return false;
    }
    return false;
}

} // namespace

std::vector<int32_t> findIdsOfName(const StringTable& table, const std::u16string& name)
{
    std::vector<int32_t> ids;
    TrieCursor nodes{table.nodes, 0};
    size_t matched = 0;
    for (size_t steps = 0; steps <= name.size(); ++steps) {
        uint32_t labelPosition, length, count;
        if (!nodes.next(labelPosition) || !nodes.next(length))
            return ids;
        TrieCursor chars{table.characters, labelPosition};
        for (uint32_t k = 0; k < length; ++k) {
            uint32_t c;
            if (!chars.next(c) || matched >= name.size() || name[matched] != char16_t(c))
                return ids;
            ++matched;
        }
        if (!nodes.next(count))
            return ids;
        const int32_t children = int32_t(count);
        if (children <= 0) {
            if (matched != name.size())
                return ids;
            for (int64_t k = 0; k < 1 - int64_t(children); ++k) {
                uint32_t stored;
                if (!nodes.next(stored))
                    break;
                ids.push_back(int32_t(stored));
            }
            return ids;
        }
        if (matched >= name.size())
            return ids;
        size_t target = 0;
        bool found = false;
        for (int32_t k = 0; k < children; ++k) {
            uint32_t offset, c;
            if (!nodes.next(offset) || !nodes.next(c))
                return ids;
            if (!found && char16_t(c) == name[matched]) {
                found = true;
                target = offset;
            }
        }
        if (!found)
            return ids;
        ++matched;
        nodes.position += target;  // from just after the child entries
    }
    return ids;
}

std::u16string findNameOfId(const StringTable& table, int32_t id)
{
    std::u16string name;
    TrieCursor nodes{table.nodes, 0};
    if (!trieWalk(nodes, table.characters, id, name, 1024))
        return {};
    if (!name.empty() && name.back() == 0)
        name.pop_back();
    return name;
}

// ---------------------------------------------------------------------------

bool MemArchive::parse(const uint8_t* image, size_t size)
{
    name = "MemArchive";
    entries.clear();
    const uint32_t magic = size >= 4 ? msU32(image) : 0;
    const uint32_t version = size >= 8 ? msU32(image + 4) : 0;
    if (magic != 0x11224488u || version != 1) {
        std::fprintf(stderr, "Unknown archive version (0x%08x - %d).\n", magic, int32_t(version));
        return false;
    }
    if (size < 12)
        return true;
    const int32_t count = int32_t(msU32(image + 8));
    size_t at = 12;
    for (int32_t k = 0; k < count; ++k) {
        if (size - at < 4)
            break;
        const uint32_t dataSize = msU32(image + at);
        at += 4;
        const void* zero = std::memchr(image + at, 0, size - at);
        if (!zero)
            break;
        const size_t nameEnd = size_t(static_cast<const uint8_t*>(zero) - image);
        if (size - nameEnd - 1 < dataSize)
            break;
        Entry e;
        e.name.assign(reinterpret_cast<const char*>(image + at), nameEnd - at);
        at = nameEnd + 1;
        e.data.assign(image + at, image + at + dataSize);
        at += dataSize;
        entries.push_back(std::move(e));
    }
    return true;
}

MemArchive::Entry* MemArchive::find(const std::string& entryName, uint32_t flags)
{
    for (Entry& e : entries)
        if (e.name == entryName) {
            if (flags & Create) {
                modified = true;
                e.data.clear();
            }
            if (!(flags & ReadOnly))
                modified = true;
            return &e;
        }
    if (!(flags & Create))
        return nullptr;
    modified = true;
    entries.push_back(Entry{entryName, {}});
    return &entries.back();
}

bool metaOptionsFromArchive(const uint8_t* image, size_t size, const std::string& entryName, uint64_t objectId,
                            Json::Value& options)
{
    MemArchive archive;
    if (!archive.parse(image, size))
        return false;
    const MemArchive::Entry* entry = archive.find(entryName, MemArchive::ReadOnly);
    if (!entry)
        return false;
    const std::vector<uint8_t>& d = entry->data;
    if (d.size() < 8 || !checkFileVersion(d.data(), d.size(), 5))
        return false;
    const uint32_t count = d.size() >= 12 ? msU32(d.data() + 8) : 0;
    const size_t base = 12;
    // A zero-terminated string at table offset `offset`, if it lies wholly
    // inside the entry.
    auto stringAt = [&](uint32_t offset, std::string& out) {
        const size_t at = base + size_t(offset);
        if (at >= d.size())
            return false;
        const void* zero = std::memchr(d.data() + at, 0, d.size() - at);
        if (!zero)
            return false;
        out.assign(reinterpret_cast<const char*>(d.data() + at), static_cast<const uint8_t*>(zero) - (d.data() + at));
        return true;
    };
    Json::Value keys(Json::objectValue);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t slot = base + size_t(i) * 8;
        if (slot + 8 > d.size())
            break;
        std::string key, value;
        if (!stringAt(msU32(d.data() + slot), key) || !stringAt(msU32(d.data() + slot + 4), value))
            continue;
        if (key.empty() || key == "Meta")
            key = msFormat("LabelProperty_%02u", i);
        keys[key] = value;
    }
    Json::Value meta(Json::objectValue);
    meta["id"] = Json::UInt64(objectId);
    meta["keys"] = keys;
    options = Json::Value(Json::objectValue);
    options["meta"] = meta;
    return true;
}

} // namespace Parametrics

// ---------------------------------------------------------------------------
// The k-DOP tree file

namespace Collision {

namespace {

constexpr uint32_t kTreeDirectionBits = 0x3FFFFFFu;
constexpr uint32_t kTreeLeafBit = 0x80000000u;

uint32_t treePopCount(uint32_t bits)
{
    uint32_t n = 0;
    for (; bits; bits &= bits - 1)
        ++n;
    return n;
}

void treeDefaults(TreeFileData& out, size_t leafNodes)
{
    kDopTree& t = out.tree;
    if (t.leafNumbers.empty()) {
        for (size_t k = 0; k < leafNodes; ++k)
            t.leafNumbers.push_back(int32_t(k));
        t.leafRevisions.assign(leafNodes, 0);
    }
    if (t.memoryGrids.empty())
        t.memoryGrids.assign(t.leafNumbers.size(), std::array<int32_t, 9>{});
}

} // namespace

const std::array<std::array<float, 3>, 26>& kDopDirections()
{
    static const std::array<std::array<float, 3>, 26> table = [] {
        const float raw[13][3] = {{1, 0, 0},  {0, 1, 0},  {0, 0, 1},  {1, 1, 0},   {1, -1, 0}, {1, 0, 1}, {1, 0, -1},
                                  {0, 1, 1},  {0, 1, -1}, {1, 1, 1},  {-1, 1, 1},  {1, -1, 1}, {1, 1, -1}};
        std::array<std::array<float, 3>, 26> t{};
        for (int k = 0; k < 13; ++k) {
            const float* v = raw[k];
            const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            for (int c = 0; c < 3; ++c) {
                t[2 * k][c] = v[c] / length;
                t[2 * k + 1][c] = -v[c] / length;
            }
        }
        return t;
    }();
    return table;
}

void kDopTree::countLeaves()
{
    leafCount = 0;
    size_t at = 0;
    while (at < nodes.size()) {
        const uint32_t header = nodes[at];
        const bool leaf = header & kTreeLeafBit;
        at += 1 + treePopCount(header & kTreeDirectionBits) + (leaf ? 3 : 1);
        if (leaf)
            ++leafCount;
    }
}

bool kDopTree::decode(std::vector<std::array<double, 6>>& leafBoxes, std::vector<uint32_t>& leafValues) const
{
    leafBoxes.assign(leafCount, std::array<double, 6>{});
    leafValues.assign(leafCount, 0);
    if (nodes.empty() || leafCount == 0)
        return leafCount == 0;
    if (nodes.size() < 7)
        return false;
    auto asFloat = [](uint32_t w) {
        float f;
        std::memcpy(&f, &w, 4);
        return f;
    };
    std::vector<std::array<float, 6>> stack(1);
    for (int k = 0; k < 6; ++k)
        stack[0][size_t(k)] = asFloat(nodes[size_t(k) + 1]);
    bool previousLeaf = false;
    size_t at = 0;
    while (at < nodes.size()) {
        if (stack.empty())
            return false;
        const uint32_t header = nodes[at++];
        const bool leaf = header & kTreeLeafBit;
        const size_t words = treePopCount(header & kTreeDirectionBits) + (leaf ? 3 : 1);
        if (nodes.size() - at < words)
            return false;
        std::array<float, 6> current = stack.back();
        for (uint32_t bit = 0; bit < 26; ++bit)
            if (header & (1u << bit)) {
                if (bit < 6)
                    current[bit] = asFloat(nodes[at]);
                ++at;
            }
        ++at;  // the word after the values
        if (leaf) {
            const uint32_t position = nodes[at], value = nodes[at + 1];
            at += 2;
            if (position >= leafCount)
                return false;
            leafBoxes[position] = {current[0], current[2], current[4], -current[1], -current[3], -current[5]};
            leafValues[position] = value;
            if (previousLeaf)
                stack.pop_back();
        } else if (previousLeaf) {
            stack.back() = current;
        } else {
            stack.push_back(current);
        }
        previousLeaf = leaf;
    }
    return true;
}

void kDopTree::compact()
{
    compacted = true;
    size_t read = 0, write = 0;
    while (read < nodes.size()) {
        const uint32_t header = nodes[read];
        const bool leaf = header & kTreeLeafBit;
        const size_t keep = std::min<size_t>(nodes.size() - read, 1 + treePopCount(header & kTreeDirectionBits) + 1 + (leaf ? 1 : 0));
        for (size_t k = 0; k < keep; ++k)
            nodes[write++] = nodes[read + k];
        read += keep + (leaf ? 1 : 0);
    }
    nodes.resize(write);
}

bool readTreeFile(const uint8_t* bytes, size_t size, TreeFileData& out)
{
    using Parametrics::chunkTag;
    out = TreeFileData();
    out.fileVersionText = "Not set";
    if (!bytes || size < 4)
        return false;
    const uint32_t first = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                           uint32_t(bytes[3] & 0x7F) << 24;
    if (first == kTreeDirectionBits) {
        out.oldFormat = true;
        out.tree.nodes.resize(size / 4);  // at least one word: size >= 4
        std::memcpy(out.tree.nodes.data(), bytes, out.tree.nodes.size() * 4);
    } else {
        Parametrics::ChunkReader reader;
        if (!reader.open(bytes, size))
            return false;
        std::vector<Parametrics::LegacyMaterialParameters> legacy;
        for (int64_t tag; (tag = reader.nextChunk()) != -1;) {
            if (tag == 0xFFFFFFFF)
                break;
            const size_t length = std::min<size_t>(size_t(std::max(reader.chunkLength(), 0)), reader.remaining());
            const uint8_t* p = reader.data() + reader.position();
            if (tag == chunkTag('S', 'K', 'I', 'P')) {
                out.tree.nodes.resize(length / 4);
                if (!out.tree.nodes.empty())
                    std::memcpy(out.tree.nodes.data(), p, out.tree.nodes.size() * 4);
            } else if (tag == chunkTag('R', 'E', 'V', 'C')) {
                const size_t n = length / 8;
                out.tree.leafNumbers.resize(n);
                out.tree.leafRevisions.resize(n);
                for (size_t k = 0; k < n; ++k) {
                    std::memcpy(&out.tree.leafNumbers[k], p + 8 * k, 4);
                    std::memcpy(&out.tree.leafRevisions[k], p + 8 * k + 4, 4);
                }
            } else if (tag == chunkTag('T', 'M', 'P', 'L')) {
                out.templateBuffer.assign(p, p + length);
            } else if (tag == chunkTag('M', 'T', 'R', 'S')) {
                out.materialFile.loadMTRS(std::string(reinterpret_cast<const char*>(p), length));
            } else if (tag == chunkTag('O', 'W', 'N', 'R')) {
                const void* zero = std::memchr(p, 0, length);
                out.fileVersionText.assign(reinterpret_cast<const char*>(p),
                                           zero ? static_cast<const uint8_t*>(zero) - p : length);
            } else if (tag == chunkTag('M', 'T', 'R', 'L')) {
                legacy.clear();
                if (!Parametrics::readLegacyMaterialRecords(p, length, legacy))
                    Tarv::printMessage(Tarv::LogWarning, nullptr,
                                       "The legacy material records of %s run past their chunk; %zu read.",
                                       "the tree file", legacy.size());
            } else if (tag == chunkTag('M', 'A', 'T', 'X')) {
                if (length >= 128) {
                    Tarv::vmath::Mat44<double> m;
                    std::memcpy(m.m, p, 128);
                    Tarv::vmath::Mat44<double> inverse;
                    out.modelMatrix = m.getInverse(inverse) ? inverse : Tarv::vmath::Mat44<double>();
                }
            }
            reader.skipChunk();
        }
        // The file's materials, then the six built-in ones.
        Parametrics::MaterialFileData& file = out.materialFile;
        if (!file.materials.empty()) {
            out.fileMaterialCount = file.materials.size();
            file.appendBuiltInMaterials();
        } else if (!legacy.empty()) {
            out.fileMaterialCount = legacy.size();
            const std::vector<Parametrics::LegacyMaterialParameters> builtIn =
                Parametrics::MaterialFileData::builtInMaterials();
            legacy.insert(legacy.end(), builtIn.begin(), builtIn.end());
            file.setFromLegacy(legacy);
        }
    }
    kDopTree& tree = out.tree;
    tree.countLeaves();
    treeDefaults(out, tree.leafCount);
    if (!tree.decode(out.leafBoxes, out.leafValues) || out.leafBoxes.empty())
        return false;
    // Numbers and revisions for every leaf position, whatever "REVC" held.
    for (size_t k = tree.leafNumbers.size(); k < out.leafBoxes.size(); ++k) {
        tree.leafNumbers.push_back(int32_t(k));
        tree.leafRevisions.push_back(0);
    }
    tree.leafNumbers.resize(out.leafBoxes.size());
    tree.leafRevisions.resize(out.leafBoxes.size());
    tree.memoryGrids.resize(out.leafBoxes.size());
    tree.compact();
    const std::array<double, 6>& leaf0 = out.leafBoxes[0];
    out.centredMatrix = Tarv::vmath::Mat44<double>();
    out.centredMatrix.m[12] = -(leaf0[0] + leaf0[3]) / 2;
    out.centredMatrix.m[13] = -(leaf0[1] + leaf0[4]) / 2;
    out.centredMatrix.m[14] = -leaf0[2];
    return true;
}

} // namespace Collision
