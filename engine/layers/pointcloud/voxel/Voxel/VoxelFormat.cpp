#include "Voxel/VoxelFormat.h"

#include <cstring>

#include "KVTR/AttributeStreamDecoder.h"
#include "KVTR/ByteReader.h"
#include "KVTR/Headers.h"

namespace Voxel {

using KVTR::ByteReader;

namespace {

// Decodes one zstd byte-plane block of `count` records of `stride` bytes.
bool decodeStream(ByteReader& in, const KVTR::AttributeSpecList& attributes,
                  const KVTR::DecompressionAttributeList& list, uint32_t stride, uint64_t count, uint8_t* output)
{
    const uint64_t size = in.get<uint64_t>();
    if (!in.ok() || size > in.left())
        return false;
    const uint8_t* block = in.position();
    in.skip(size);
    KVTR::AttributeStreamDecoder decoder(attributes, count);
    return decoder.decode(list, stride, block, size, count, output, false);
}

KVTR::DecompressionAttribute byteRecord(uint8_t index, uint8_t offset, uint8_t type = KVTR::AttributeType::U8)
{
    KVTR::DecompressionAttribute r;
    r.renderType = type;
    r.attributeIndex = index;
    r.offset = offset;
    return r;
}

} // namespace

int64_t unbias(uint8_t positionType, uint64_t value)
{
    if (positionType == KVTR::AttributeType::M96)
        return static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(value) ^ 0x80000000u));
    return static_cast<int64_t>(value ^ 0x8000000000000000ull);
}

void positionToWorld(uint8_t positionType, const double scale[3], const uint64_t position[3], double world[3])
{
    for (int a = 0; a < 3; ++a)
        world[a] = double(unbias(positionType, position[a])) * scale[a];
}

bool linkVoxelNodes(std::vector<VoxelNode>& nodes, const uint32_t levelCounts[65], uint32_t topLevel,
                    const std::vector<uint32_t>& values)
{
    const uint64_t n = nodes.size();
    if (topLevel > 64)
        return false;
    uint64_t total = 0;
    for (int l = int(topLevel); l >= 0; --l)
        total += levelCounts[l];
    if (total != n)
        return false;
    uint64_t index = 0, levelEnd = 0;
    for (int l = int(topLevel); l >= 0; --l) {
        levelEnd += levelCounts[l];
        uint64_t next = levelEnd;
        for (; index < levelEnd; ++index) {
            VoxelNode& node = nodes[index];
            node.storedMask = node.childMask;
            if (!node.childMask)
                continue;
            node.link = static_cast<uint32_t>(next - index);
            next += static_cast<uint32_t>(__builtin_popcount(node.childMask));
            if (next > n)
                return false;
        }
    }
    // Leaf values, depth first from node 0, children in increasing number.
    size_t value = 0;
    std::vector<uint64_t> stack = {0};
    while (!stack.empty()) {
        const uint64_t i = stack.back();
        stack.pop_back();
        VoxelNode& node = nodes[i];
        if (!node.childMask) {
            if (value >= values.size())
                return false;
            node.link = values[value++];
            continue;
        }
        const uint64_t first = i + node.link;
        const uint32_t children = static_cast<uint32_t>(__builtin_popcount(node.childMask));
        for (uint32_t c = children; c > 0; --c)
            stack.push_back(first + c - 1);
    }
    return true;
}

const uint8_t* parseHierarchyBlock(const uint8_t* position, const uint8_t* end, VoxelBlockHeader& h,
                                   std::vector<VoxelNode>& nodes, ColourTable& colours, std::string* reason)
{
    auto refuse = [reason](const char* why) -> const uint8_t* {
        if (reason)
            *reason = why;
        return nullptr;
    };
    using namespace KVTR::AttributeType;
    ByteReader in(position, end);
    KVTR::ChunkHeader chunk;
    in.read(chunk.tag).read(chunk.size);
    if (!in.ok())
        return refuse("the block header is cut short");
    if (chunk.tag != KVTR::kTagVoxelBlock)
        return refuse("no voxel hierarchy block");
    const uint8_t* payload = in.position();
    in.read(h.reserved).read(h.nodeCount).read(h.leafValueCount).read(h.fileIndex);
    for (uint64_t& p : h.position)
        in.read(p);
    in.read(h.reserved2).read(h.dataOffset);
    for (uint64_t& r : h.reserved3)
        in.read(r);
    for (double& o : h.offset)
        in.read(o);
    for (double& s : h.scale)
        in.read(s);
    in.read(h.topLevel).read(h.bottomLevel).read(h.startLevel).read(h.positionType).read(h.colourMode);
    for (uint32_t& c : h.levelCounts)
        in.read(c);
    if (!in.ok())
        return refuse("the block header is cut short");
    if (h.nodeCount == 0 || h.leafValueCount == 0)
        return refuse("the block holds no nodes");
    if (h.nodeCount > KVTR::kMaxBlockPoints || h.leafValueCount > KVTR::kMaxBlockPoints || h.topLevel > 64)
        return refuse("the block's counts are out of range");
    if (h.dataOffset > static_cast<uint64_t>(end - payload))
        return refuse("the block's data lies beyond the end of the file");
    ByteReader data(payload + h.dataOffset, end);

    nodes.assign(h.nodeCount, VoxelNode());
    std::vector<uint32_t> values(h.leafValueCount);
    const KVTR::AttributeSpecList nodeAttributes(4, KVTR::AttributeSpec{U8, KVTR::AttributeRole::CUSTOM, ""});
    const KVTR::DecompressionAttributeList nodeList = {byteRecord(0, 4), byteRecord(1, 5), byteRecord(2, 6),
                                                       byteRecord(3, 7)};
    if (!decodeStream(data, nodeAttributes, nodeList, 12, h.nodeCount, reinterpret_cast<uint8_t*>(nodes.data()))) {
        nodes.clear();
        return refuse("the node stream is cut short or broken");
    }
    const KVTR::AttributeSpecList valueAttributes = {{U32, KVTR::AttributeRole::CUSTOM, ""}};
    if (!decodeStream(data, valueAttributes, {byteRecord(0, 0, U32)}, 4, h.leafValueCount,
                      reinterpret_cast<uint8_t*>(values.data())) ||
        !linkVoxelNodes(nodes, h.levelCounts, h.topLevel, values)) {
        nodes.clear();
        return refuse("the leaf values are cut short or do not fit the nodes");
    }
    if (h.colourMode == 0) {
        colours.dimensions[0] = colours.dimensions[1] = colours.dimensions[2] = 1;
        colours.byteLength = 32;
        colours.bytes.assign(32, 255);
        return data.position();
    }
    if (h.colourMode != 1)
        return refuse("an unknown colour mode");
    for (uint32_t& d : colours.dimensions)
        data.read(d);
    data.read(colours.byteLength);
    if (!data.ok())
        return refuse("the colour table is cut short");
    // The texture takes 2X x 2Y x 2Z texels of four bytes from these bytes.
    const uint64_t texels = 8ull * colours.dimensions[0] * colours.dimensions[1] * colours.dimensions[2];
    if (colours.byteLength % 4 != 0 || colours.byteLength / 4 > KVTR::kMaxBlockPoints || texels == 0 ||
        colours.byteLength < 4 * texels)
        return refuse("the colour table's size does not fit its dimensions");
    colours.bytes.assign(colours.byteLength, 0);
    const KVTR::AttributeSpecList colourAttributes = {{U8, KVTR::AttributeRole::R, ""},
                                                      {U8, KVTR::AttributeRole::G, ""},
                                                      {U8, KVTR::AttributeRole::B, ""},
                                                      {U8, KVTR::AttributeRole::CUSTOM, ""}};
    const KVTR::DecompressionAttributeList colourList = {byteRecord(0, 0), byteRecord(1, 1), byteRecord(2, 2),
                                                         byteRecord(3, 3)};
    if (!decodeStream(data, colourAttributes, colourList, 4, colours.byteLength / 4, colours.bytes.data())) {
        colours.bytes.clear();
        return refuse("the colour stream is cut short or broken");
    }
    return data.position();
}

void SubTreeList::clear()
{
    entries.clear();
    attributes.clear();
    positions_.clear();
}

int32_t SubTreeList::indexOf(int32_t fileIndex) const
{
    const auto it = positions_.find(fileIndex);
    return it == positions_.end() ? -1 : it->second;
}

const uint8_t* SubTreeList::parse(const uint8_t* position, const uint8_t* end, std::string* reason)
{
    auto refuse = [reason](const char* why) -> const uint8_t* {
        if (reason)
            *reason = why;
        return nullptr;
    };
    ByteReader in(position, end);
    KVTR::ChunkHeader chunk;
    in.read(chunk.tag).read(chunk.size);
    if (!in.ok())
        return refuse("the voxel list header is cut short");
    if (chunk.tag != KVTR::kTagVoxelList)
        return refuse("no voxel list chunk");
    const uint8_t* payload = in.position();
    clear();
    in.skip(4);
    for (uint64_t& v : firstTriple)
        in.read(v);
    for (uint64_t& v : secondTriple)
        in.read(v);
    in.skip(56);
    const uint64_t entryOffset = in.get<uint64_t>();
    const uint32_t attributeCount = in.get<uint32_t>();
    if (!in.ok())
        return refuse("the voxel list header is cut short");
    if (attributeCount > in.left() / 8)
        return refuse("more attributes than the file holds");
    attributes.resize(attributeCount);
    const uint8_t* p = in.position();
    for (KVTR::AttributeSpec& a : attributes) {
        p = KVTR::readAttributeDescriptor(p, end, a);
        if (!p)
            return refuse("an attribute description is cut short or broken");
    }
    ByteReader tail(p, end);
    tail.read(byteBeforeType).read(positionType);
    if (!tail.ok())
        return refuse("the voxel list header is cut short");
    if (entryOffset > static_cast<uint64_t>(end - payload))
        return refuse("the sub-tree table lies beyond the end of the file");
    ByteReader table(payload + entryOffset, end);
    const uint32_t count = table.get<uint32_t>();
    if (!table.ok() || count > table.left() / 64)
        return refuse("the sub-tree table is cut short");
    entries.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        Entry& e = entries[i];
        table.read(e.fileIndex).read(e.topTreeFileIndex).read(e.kept);
        for (int64_t& b : e.bounds)
            b = unbias(positionType, table.get<uint64_t>());
        // The first entry of a file index answers indexOf.
        positions_.emplace(e.fileIndex, int32_t(i));
    }
    return table.position();
}

bool parseSubTreeList(const uint8_t* data, size_t size, SubTreeList& list, std::string* reason)
{
    list.clear();
    if (!data) {
        if (reason)
            *reason = "the file is empty";
        return false;
    }
    return list.parse(data, data + size, reason) != nullptr;
}

} // namespace Voxel
