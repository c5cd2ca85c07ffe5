#pragma once

// The files of a streamed parametric model: the addresses of the tree, leaf
// and metadata files under the model's base address, the chunked container
// that the tree and string table files share, the string table, the
// metadata archives and their entries, and the k-DOP tree file with the
// per-leaf boxes, numbers, revisions and values it gives.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Foundation/Mat44.h"
#include "Parametrics/MaterialFile.h"

namespace Json {
class Value;
}

namespace Parametrics {

// Leaf L: base/leaf/<L & 0xFF>/<(L >> 8) & 0x7F>/<L >> 15>.bin in lower-case
// hexadecimal (no doubled slash after a base ending in one), or
// base/Batch('<L>')/$value for a web API model.
std::string leafUrl(const std::string& base, bool webApi, uint32_t leaf);
std::string treeUrl(const std::string& base, bool webApi);
std::string stringTableUrl(const std::string& base);
// The metadata archive of an object and the name of its entry there.
std::string metaArchiveUrl(const std::string& base, uint64_t objectId);
std::string metaEntryName(uint64_t objectId);

constexpr uint32_t kChunkMagic = 0x92817364u;

constexpr uint32_t chunkTag(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

// The chunked container: magic, total length, an "FHDR" chunk holding 0 and
// the header value, then {u32 tag, i32 length, payload} chunks. Reads past
// the data give 0 and set the end flag; a value of which only part is left
// reads as 0 without advancing.
class ChunkReader {
public:
    bool open(const uint8_t* data, size_t size);
    // The next chunk's tag (its payload pushed as the open chunk), or -1 at
    // the end of the data or when less than a chunk header is left.
    int64_t nextChunk();
    // Leaves the open chunk: the position moves to its end (clamped).
    void skipChunk();
    void popChunk();
    uint32_t readUInt32();
    size_t readBytes(void* out, size_t count);
    size_t remaining() const { return size_ - position_; }
    size_t position() const { return position_; }
    size_t size() const { return size_; }
    const uint8_t* data() const { return data_; }
    bool atEnd() const { return end_; }
    uint32_t headerValue() const { return header_; }
    // Length of the open chunk (0 when none).
    int32_t chunkLength() const { return stack_.empty() ? 0 : stack_.back().second; }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t position_ = 0;
    bool end_ = false;
    uint32_t header_ = 0;
    std::vector<std::pair<size_t, int32_t>> stack_;
};

// Node bytes and character bytes of the last "SID2"/"SIDX" chunk.
struct StringTable {
    std::vector<uint8_t> nodes;
    std::vector<uint8_t> characters;
};

// False when the container does not open (the table is left as it was).
bool readStringTable(const uint8_t* data, size_t size, StringTable& table);

// The names of the string table form a trie of varint-coded nodes (label
// position, label length, child count or, when not positive, 1 - count ids)
// over varint-coded 16-bit characters. The ids stored for a name (its
// terminating 0 included); empty when the name is not there.
std::vector<int32_t> findIdsOfName(const StringTable& table, const std::u16string& nameWithZero);
// The first name (without its terminating 0) of a leaf holding the id;
// empty when none does.
std::u16string findNameOfId(const StringTable& table, int32_t id);

// Named byte entries: magic 0x11224488, version 1, count, then per entry
// {i32 size, zero-terminated name, data}.
class MemArchive {
public:
    struct Entry {
        std::string name;
        std::vector<uint8_t> data;
    };
    enum FindFlags : uint32_t { Create = 1, ReadOnly = 2 };

    // False (with the standard-error line) for another magic or version;
    // entries that would run past the data are not made.
    bool parse(const uint8_t* image, size_t size);
    // The entry, or null; Create appends a missing entry (and empties a
    // found one); without ReadOnly the archive counts as modified.
    Entry* find(const std::string& name, uint32_t flags);

    std::string name = "MemArchive";
    std::vector<Entry> entries;
    bool modified = false;
};

// The "options" of a "metas" answer from a metadata archive image:
// {"meta": {"id": id, "keys": {...}}}; false when the archive, the entry or
// its header is not there. Keys named "" or "Meta" become
// "LabelProperty_%02d"; keys whose name or value lie outside the entry are
// left out.
bool metaOptionsFromArchive(const uint8_t* image, size_t size, const std::string& entryName, uint64_t objectId,
                            Json::Value& options);

} // namespace Parametrics

namespace Collision {

// The 26 unit directions of the k-DOP nodes (bit k is direction k).
const std::array<std::array<float, 3>, 26>& kDopDirections();

struct kDopTree {
    std::vector<std::array<uint8_t, 12>> entries;  // left empty by the tree reader
    std::vector<uint32_t> nodes;                   // the node stream
    uint32_t leafCount = 0;
    bool compacted = false;
    std::vector<int32_t> leafNumbers;
    std::vector<int32_t> leafRevisions;
    std::vector<std::array<int32_t, 9>> memoryGrids;

    void countLeaves();
    // Per-leaf boxes (min x, y, z, max x, y, z) and values by leaf position;
    // false when the stream does not hold together (a node running past the
    // stream, a position outside the leaves, a stack underflow).
    bool decode(std::vector<std::array<double, 6>>& leafBoxes, std::vector<uint32_t>& leafValues) const;
    // Drops the leaf value words.
    void compact();
};

// Everything a tree file gives.
struct TreeFileData {
    kDopTree tree;
    std::vector<std::array<double, 6>> leafBoxes;
    std::vector<uint32_t> leafValues;
    Tarv::vmath::Mat44<double> centredMatrix;
    Tarv::vmath::Mat44<double> modelMatrix;
    std::vector<uint8_t> templateBuffer;
    std::string fileVersionText;
    // The material chunk ("MTRS", JSON) or the legacy records ("MTRL"),
    // the six built-ins after the file's own materials.
    Parametrics::MaterialFileData materialFile;
    uint64_t fileMaterialCount = 0;
    bool oldFormat = false;
};

// Reads a tree file of either form and decodes it; false when it holds no
// leaf or does not hold together.
bool readTreeFile(const uint8_t* bytes, size_t size, TreeFileData& out);

} // namespace Collision
