#include "Voxel/VoxelFormat.h"

#include <gtest/gtest.h>

#include "VoxelTest/Writer.h"

namespace {

using namespace Voxel;
using VoxelTest::BlockSpec;
using VoxelTest::Cell;

struct Parsed {
    const uint8_t* end = nullptr;
    VoxelBlockHeader header;
    std::vector<VoxelNode> nodes;
    ColourTable colours;
};

Parsed parse(const std::vector<uint8_t>& bytes)
{
    Parsed p;
    p.end = parseHierarchyBlock(bytes.data(), bytes.data() + bytes.size(), p.header, p.nodes, p.colours);
    return p;
}

TEST(VoxelBlock, NodesLinksLeafValuesAndColoursOfAWrittenTree)
{
    BlockSpec s;
    s.fileIndex = 4;
    s.topLevel = 5;
    s.bottomLevel = 3;
    s.cells = {{0, 0, 0}, {1, 0, 0}, {3, 3, 3}, {2, 1, 0}};
    s.leafValues[{3, 3, 3}] = 17;
    s.colours[{0, 0, 0}] = {10, 20, 30, 255};
    s.colours[{3, 3, 3}] = {40, 50, 60, 255};
    const std::vector<uint8_t> bytes = VoxelTest::writeBlock(s);
    const Parsed p = parse(bytes);
    ASSERT_EQ(p.end, bytes.data() + bytes.size());
    EXPECT_EQ(p.header.fileIndex, 4);
    EXPECT_EQ(p.header.topLevel, 5);
    // Root; level 4: cells {0,0,0}, {1,0,0}, {1,1,1}; four leaves.
    ASSERT_EQ(p.nodes.size(), 8u);
    EXPECT_EQ(p.nodes[0].childMask, 0x83);
    EXPECT_EQ(p.nodes[0].link, 1u);
    EXPECT_EQ(p.nodes[1].childMask, 0x03);
    EXPECT_EQ(p.nodes[1].link, 3u);   // first child: node 4
    EXPECT_EQ(p.nodes[2].childMask, 0x04);
    EXPECT_EQ(p.nodes[2].link, 4u);   // node 6
    EXPECT_EQ(p.nodes[3].childMask, 0x80);
    EXPECT_EQ(p.nodes[3].link, 4u);   // node 7
    EXPECT_EQ(p.nodes[3].nodeBytes[0], 2);   // third texel block
    EXPECT_EQ(p.nodes[7].link, 17u) << "leaf value of cell {3,3,3}";
    EXPECT_EQ(p.nodes[4].link, 0xFFFFFFFFu);
    for (const VoxelNode& n : p.nodes)
        EXPECT_EQ(n.storedMask, n.childMask);
    EXPECT_EQ(p.colours.dimensions[0], 3u);
    ASSERT_EQ(p.colours.bytes.size(), 6u * 2 * 2 * 4);
    EXPECT_EQ(p.colours.bytes[0], 10);
    EXPECT_EQ(p.colours.bytes[2], 30);
    // Cell {3,3,3} is child 7 of block 2: texel (5, 1, 1) of a 6 x 2 x 2 texture.
    EXPECT_EQ(p.colours.bytes[((1 * 2 + 1) * 6 + 5) * 4 + 1], 50);
}

TEST(VoxelBlock, SmallestBlocksDefaultColoursAndRefusals)
{
    BlockSpec one;
    one.topLevel = one.bottomLevel = 0;
    one.cells = {{0, 0, 0}};
    one.leafValues[{0, 0, 0}] = 5;
    Parsed p = parse(VoxelTest::writeBlock(one));
    ASSERT_NE(p.end, nullptr);
    ASSERT_EQ(p.nodes.size(), 1u);
    EXPECT_EQ(p.nodes[0].link, 5u) << "a lone leaf takes the single value";
    EXPECT_EQ(p.colours.byteLength, 32u);
    EXPECT_EQ(p.colours.bytes, std::vector<uint8_t>(32, 255));

    BlockSpec s;
    s.cells = {{0, 0, 0}, {7, 7, 7}};
    std::vector<uint8_t> bytes = VoxelTest::writeBlock(s);
    ASSERT_NE(parse(bytes).end, nullptr);
    struct Case {
        const char* name;
        size_t at;
        std::vector<uint8_t> value;
    };
    const size_t payload = 12;
    const std::vector<Case> cases = {
        {"tag", 0, {'K', 'V', 'V', 'X'}},
        {"no nodes", payload + 4, {0, 0, 0, 0}},
        {"no leaf values", payload + 8, {0, 0, 0, 0}},
        {"one leaf value for two leaves", payload + 8, {1, 0, 0, 0}},
        {"node count beyond the stream", payload + 4, {200, 0, 0, 0}},
        {"level counts that do not add up", payload + 157 + 4 * 3, {9, 0, 0, 0}},
        {"data offset beyond the file", payload + 48, {0, 0, 0, 0, 1, 0, 0, 0}},
        {"colour mode 2", payload + 156, {2}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> broken = bytes;
        std::copy(c.value.begin(), c.value.end(), broken.begin() + long(c.at));
        EXPECT_EQ(parse(broken).end, nullptr) << c.name;
    }
    std::vector<uint8_t> truncated(bytes.begin(), bytes.end() - 3);
    EXPECT_EQ(parse(truncated).end, nullptr);
}

TEST(VoxelBlock, LinkingCountsLevelsFromTheTop)
{
    // Level counts 1, 2, 3, 0 for the levels 3, 2, 1, 0 need six nodes.
    uint32_t counts[65] = {};
    counts[3] = 1;
    counts[2] = 2;
    counts[1] = 3;
    std::vector<VoxelNode> nodes(6);
    nodes[0].childMask = 0x03;
    nodes[1].childMask = 0x01;
    nodes[2].childMask = 0x03;
    EXPECT_TRUE(linkVoxelNodes(nodes, counts, 3, {1, 2, 3}));
    EXPECT_EQ(nodes[0].link, 1u);
    EXPECT_EQ(nodes[1].link, 2u);
    EXPECT_EQ(nodes[2].link, 2u);
    EXPECT_EQ(nodes[3].link, 1u);
    EXPECT_EQ(nodes[5].link, 3u);
    std::vector<VoxelNode> five(5);
    five[0].childMask = 0x03;
    EXPECT_FALSE(linkVoxelNodes(five, counts, 3, {1, 2, 3}));
    nodes.assign(6, VoxelNode());
    nodes[0].childMask = 0x03;
    nodes[1].childMask = 0x0F;   // four children where the level below holds three
    EXPECT_FALSE(linkVoxelNodes(nodes, counts, 3, {1, 2, 3, 4, 5}));
}

TEST(SubTreeList, EntriesBoundsAndLookups)
{
    const uint64_t lo = 0x80000000ull, below = 0x7FFFFFFFull;
    const std::vector<uint8_t> bytes = VoxelTest::writeList(
        {{0, -1, {lo, lo, lo, below, lo + 8, lo + 9}}, {7, 0, {lo, lo, lo, lo, lo, lo}}, {12, 7, {}}});
    SubTreeList list;
    ASSERT_TRUE(parseSubTreeList(bytes.data(), bytes.size(), list));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list.positionType, KVTR::AttributeType::M96);
    EXPECT_EQ(list.byteBeforeType, 7);
    EXPECT_EQ(list.attributes.size(), 1u);
    EXPECT_EQ(list.entries[0].bounds[0], 0);
    EXPECT_EQ(list.entries[0].bounds[3], -1);
    EXPECT_EQ(list.entries[0].bounds[5], 9);
    EXPECT_EQ(list.indexOf(7), 1);
    EXPECT_EQ(list.indexOf(12), 2);
    EXPECT_EQ(list.indexOf(3), -1);
    EXPECT_EQ(list.topTreeFileIndex(2), 7);
    EXPECT_EQ(list.fileIndex(1), 7);

    const std::vector<uint8_t> m192 = VoxelTest::writeList({{1, -1, {uint64_t(1) << 63, 0, 0, 0, 0, 0}}}, 11);
    ASSERT_TRUE(parseSubTreeList(m192.data(), m192.size(), list));
    EXPECT_EQ(list.entries[0].bounds[0], 0);
    EXPECT_EQ(list.entries[0].bounds[1], INT64_MIN);

    std::vector<uint8_t> lying = bytes;
    const size_t countAt = lying.size() - 3 * 64 - 4;
    lying[countAt + 3] = 0x10;
    EXPECT_FALSE(parseSubTreeList(lying.data(), lying.size(), list)) << "more entries than bytes";
    std::vector<uint8_t> wrongTag = bytes;
    wrongTag[3] = 'B';
    EXPECT_FALSE(parseSubTreeList(wrongTag.data(), wrongTag.size(), list));
}

} // namespace
