#pragma once

// Writes voxel files for tests and scenes: a "KVVB" sub-tree block from a set
// of occupied cells at its bottom level, and a "KVVL" list of sub-trees.

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "KVTR/Headers.h"
#include "KVTRTest/Encoder.h"

namespace VoxelTest {

using Cell = std::array<uint32_t, 3>;

struct BlockSpec {
    int32_t fileIndex = 0;
    uint64_t position[3] = {uint64_t(1) << 31, uint64_t(1) << 31, uint64_t(1) << 31};   // biased M96
    double offset[3] = {0, 0, 0};
    double scale[3] = {1, 1, 1};
    uint8_t topLevel = 3, bottomLevel = 0, startLevel = 0;
    uint8_t positionType = KVTR::AttributeType::M96;
    // Occupied cells at the bottom level, in [0, 2^(top - bottom)) per axis.
    std::set<Cell> cells;
    // Leaf values by bottom cell (others: 0xFFFFFFFF, no sub-tree below).
    std::map<Cell, uint32_t> leafValues;
    // Colour of each bottom cell (R, G, B, A as stored); empty: colour mode 0.
    std::map<Cell, std::array<uint8_t, 4>> colours;
    int colourMode = -1;   // -1: 1 when colours are given, else 0
};

struct BuiltNode {
    uint8_t mask = 0;
    uint8_t texel[3] = {0, 0, 0};
    Cell cell{};
    uint32_t depth = 0;
};

inline int childNumber(const Cell& c)
{
    return int(c[0] & 1) | int(c[1] & 1) << 1 | int(c[2] & 1) << 2;
}

// Nodes level by level from the top, children in parent order and child number.
inline std::vector<BuiltNode> buildNodes(const BlockSpec& s)
{
    const uint32_t depthCount = uint32_t(s.topLevel - s.bottomLevel);
    std::vector<std::set<Cell>> levels(depthCount + 1);
    for (const Cell& c : s.cells)
        for (uint32_t d = 0; d <= depthCount; ++d) {
            const uint32_t shift = depthCount - d;
            levels[d].insert({c[0] >> shift, c[1] >> shift, c[2] >> shift});
        }
    std::vector<BuiltNode> nodes;
    std::vector<Cell> current = {Cell{0, 0, 0}};
    uint32_t texelBlock = 0;
    for (uint32_t d = 0; d <= depthCount; ++d) {
        std::vector<Cell> next;
        for (const Cell& c : current) {
            BuiltNode n;
            n.cell = c;
            n.depth = d;
            if (d < depthCount)
                for (int j = 0; j < 8; ++j) {
                    const Cell child = {2 * c[0] + (j & 1), 2 * c[1] + ((j >> 1) & 1), 2 * c[2] + ((j >> 2) & 1)};
                    if (levels[d + 1].count(child)) {
                        n.mask |= uint8_t(1u << j);
                        next.push_back(child);
                    }
                }
            if (d + 1 == depthCount) {
                n.texel[0] = uint8_t(texelBlock++);
            }
            nodes.push_back(n);
        }
        current = next;
    }
    return nodes;
}

inline std::vector<uint8_t> writeBlock(const BlockSpec& s)
{
    using namespace KVTR;
    const std::vector<BuiltNode> nodes = buildNodes(s);
    const uint32_t depthCount = uint32_t(s.topLevel - s.bottomLevel);
    uint32_t levelCounts[65] = {};
    for (const BuiltNode& n : nodes)
        ++levelCounts[s.topLevel - n.depth];
    // Leaf values depth first.
    std::vector<uint32_t> values;
    std::vector<size_t> firstChild(nodes.size(), 0);
    {
        size_t next = 0, index = 0;
        for (uint32_t d = 0; d <= depthCount; ++d) {
            const size_t levelEnd = index + levelCounts[s.topLevel - d];
            next = levelEnd;
            for (; index < levelEnd; ++index) {
                firstChild[index] = next;
                next += size_t(__builtin_popcount(nodes[index].mask));
            }
        }
        std::vector<size_t> stack = {0};
        while (!stack.empty()) {
            const size_t i = stack.back();
            stack.pop_back();
            if (!nodes[i].mask) {
                const auto it = s.leafValues.find(nodes[i].cell);
                values.push_back(it == s.leafValues.end() ? 0xFFFFFFFFu : it->second);
                continue;
            }
            const int count = __builtin_popcount(nodes[i].mask);
            for (int c = count; c > 0; --c)
                stack.push_back(firstChild[i] + size_t(c) - 1);
        }
    }
    KVTRTest::Cloud nodeCloud;
    nodeCloud.attributes = AttributeSpecList(4, AttributeSpec{AttributeType::U8, AttributeRole::CUSTOM, ""});
    nodeCloud.pointCount = nodes.size();
    nodeCloud.values.assign(4, {});
    for (const BuiltNode& n : nodes) {
        nodeCloud.values[0].push_back(n.mask);
        for (int b = 0; b < 3; ++b)
            nodeCloud.values[1 + b].push_back(n.texel[b]);
    }
    KVTRTest::Cloud valueCloud;
    valueCloud.attributes = {{AttributeType::U32, AttributeRole::CUSTOM, ""}};
    valueCloud.pointCount = values.size();
    valueCloud.values.assign(1, std::vector<uint8_t>(values.size() * 4));
    std::memcpy(valueCloud.values[0].data(), values.data(), values.size() * 4);

    KVTRTest::ByteWriter w;
    w.put<uint32_t>(0).put<uint32_t>(uint32_t(nodes.size())).put<uint32_t>(uint32_t(values.size()));
    w.put<int32_t>(s.fileIndex);
    for (uint64_t p : s.position)
        w.put<uint64_t>(p);
    w.put<uint64_t>(0).put<uint64_t>(417);
    for (int i = 0; i < 6; ++i)
        w.put<uint64_t>(0);
    for (double o : s.offset)
        w.put<double>(o);
    for (double v : s.scale)
        w.put<double>(v);
    const int mode = s.colourMode >= 0 ? s.colourMode : (s.colours.empty() ? 0 : 1);
    w.put<uint8_t>(s.topLevel).put<uint8_t>(s.bottomLevel).put<uint8_t>(s.startLevel).put<uint8_t>(s.positionType);
    w.put<uint8_t>(uint8_t(mode));
    for (uint32_t c : levelCounts)
        w.put<uint32_t>(c);
    const std::vector<uint8_t> nodeBlock = KVTRTest::encodePlaneBlock(nodeCloud, false);
    const std::vector<uint8_t> valueBlock = KVTRTest::encodePlaneBlock(valueCloud, false);
    w.put<uint64_t>(nodeBlock.size()).raw(nodeBlock).put<uint64_t>(valueBlock.size()).raw(valueBlock);
    if (mode == 1) {
        // One 2 x 2 x 2 texel block per node of the last inner level, in a
        // row along x: texel (2k + bx, by, bz) is the colour of child b.
        uint32_t blocks = 0;
        for (const BuiltNode& n : nodes)
            if (n.depth + 1 == depthCount)
                ++blocks;
        const uint32_t width = 2 * blocks, height = 2, depth = 2;
        std::vector<uint8_t> texels(size_t(width) * height * depth * 4, 0);
        for (const BuiltNode& n : nodes) {
            if (n.depth + 1 != depthCount)
                continue;
            for (int b = 0; b < 8; ++b) {
                const Cell child = {2 * n.cell[0] + (b & 1), 2 * n.cell[1] + ((b >> 1) & 1),
                                    2 * n.cell[2] + ((b >> 2) & 1)};
                const auto it = s.colours.find(child);
                if (it == s.colours.end())
                    continue;
                const size_t tx = 2 * n.texel[0] + (b & 1), ty = (b >> 1) & 1, tz = (b >> 2) & 1;
                std::memcpy(&texels[((tz * height + ty) * width + tx) * 4], it->second.data(), 4);
            }
        }
        KVTRTest::Cloud colourCloud;
        colourCloud.attributes = {{AttributeType::U8, AttributeRole::R, ""},
                                  {AttributeType::U8, AttributeRole::G, ""},
                                  {AttributeType::U8, AttributeRole::B, ""},
                                  {AttributeType::U8, AttributeRole::CUSTOM, ""}};
        colourCloud.pointCount = texels.size() / 4;
        colourCloud.values.assign(4, {});
        for (size_t t = 0; t < texels.size(); t += 4)
            for (int c = 0; c < 4; ++c)
                colourCloud.values[c].push_back(texels[t + c]);
        const std::vector<uint8_t> colourBlock = KVTRTest::encodePlaneBlock(colourCloud, false);
        w.put<uint32_t>(blocks).put<uint32_t>(1).put<uint32_t>(1).put<uint32_t>(uint32_t(texels.size()));
        w.put<uint64_t>(colourBlock.size()).raw(colourBlock);
    } else if (mode != 0) {
        w.put<uint32_t>(1);
    }
    return KVTRTest::chunk(KVTR::kTagVoxelBlock, w.bytes);
}

struct ListEntry {
    int32_t fileIndex;
    int32_t topTreeFileIndex;
    uint64_t bounds[6];
};

inline std::vector<uint8_t> writeList(const std::vector<ListEntry>& entries,
                                      uint8_t positionType = KVTR::AttributeType::M96)
{
    using namespace KVTR;
    KVTRTest::ByteWriter w;
    w.put<uint32_t>(1);
    for (int i = 0; i < 6; ++i)
        w.put<uint64_t>(uint64_t(i));
    for (int i = 0; i < 7; ++i)
        w.put<uint64_t>(0);
    const size_t offsetAt = w.size();
    w.put<uint64_t>(0);
    const AttributeSpecList attributes = {{AttributeType::M96, AttributeRole::POSITION, "POSITION"}};
    w.put<uint32_t>(uint32_t(attributes.size())).attributes(attributes);
    w.put<uint8_t>(7).put<uint8_t>(positionType);
    const uint64_t entryOffset = w.size();
    std::memcpy(w.bytes.data() + offsetAt, &entryOffset, 8);
    w.put<uint32_t>(uint32_t(entries.size()));
    for (const ListEntry& e : entries) {
        w.put<int32_t>(e.fileIndex).put<int32_t>(e.topTreeFileIndex).put<uint64_t>(0);
        for (uint64_t b : e.bounds)
            w.put<uint64_t>(b);
    }
    return KVTRTest::chunk(KVTR::kTagVoxelList, w.bytes);
}

} // namespace VoxelTest
