#include <gtest/gtest.h>

#include <json/json.h>

#include "KVTR/Headers.h"
#include "KVTR/TreeHeader.h"
#include "KVTR/TreeHierarchy.h"
#include "KVTRTest/Encoder.h"

namespace {

using namespace KVTR;
using KVTRTest::ByteWriter;

struct HeaderFields {
    uint32_t version = 22;
    uint8_t minLevel = 0, maxLevel = 5;
    std::string name, basePath, comment;
    int32_t epsg = 0;
    double origin[3] = {10, 20, 30};
    std::vector<uint8_t> packedComment;   // version 22: replaces the zstd frame of the comment
};

// Writes a tree header the way each version stored it.
std::vector<uint8_t> treeHeader(const HeaderFields& f)
{
    ByteWriter w;
    w.put<uint32_t>(f.version).put<uint8_t>(f.minLevel).put<uint8_t>(f.maxLevel).put<uint32_t>(1000).put<uint32_t>(
        5000);
    for (uint64_t v : {1ull, 2ull, 3ull})
        w.put<uint64_t>(v);
    for (double v : {1.0, 2.0, 3.0, 4.0, 5.0, 6.0})
        w.put<double>(v);
    for (double v : {0.001, 0.001, 0.001})
        w.put<double>(v);
    w.put<uint32_t>(0).put<uint64_t>(1234567);
    w.text16(f.name).text16(f.basePath);
    if (f.version <= 21) {
        w.text16(f.comment);
    } else {
        const std::vector<uint8_t> packed =
            f.packedComment.empty() ? KVTRTest::zstdCompress(f.comment.data(), f.comment.size()) : f.packedComment;
        w.raw("\0\0\0\0\0", 5).put<uint64_t>(packed.size()).put<uint64_t>(f.comment.size()).raw(packed);
    }
    if (f.version >= 5) {
        w.text16("me").text16("").text16("");
        w.put<int32_t>(f.epsg).put<int32_t>(0);
        for (int i = 0; i < 3; ++i)
            w.put<double>(0.0);
        w.put<uint8_t>(0).put<uint64_t>(99);
    }
    if (f.version >= 6)
        w.text16("");
    if (f.version >= 9)
        w.put<uint64_t>(0).put<uint32_t>(7);
    if (f.version >= 10)
        w.put<uint8_t>(0);
    if (f.version >= 12)
        for (double v : f.origin)
            w.put<double>(v);
    if (f.version >= 13)
        w.put<uint32_t>(4242);
    return w.bytes;
}

const uint8_t* parse(const std::vector<uint8_t>& bytes, TreeHeader& header)
{
    return parseTreeHeader(bytes.data(), bytes.data() + bytes.size(), header);
}

Json::Value json(const std::string& text)
{
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

TEST(TreeHeader, EveryVersionFillsTheFieldsAndMetadata)
{
    HeaderFields f;
    f.version = 4;
    std::vector<uint8_t> bytes = treeHeader(f);
    TreeHeader h;
    ASSERT_EQ(parse(bytes, h), bytes.data() + bytes.size());
    EXPECT_EQ(h.author, "unknown");
    EXPECT_EQ(json(h.comment), json("{\"author\": \"unknown\"}"));
    EXPECT_EQ(h.origin[0], 1.0) << "no stored origin: the bounding box minimum";
    EXPECT_EQ(h.densityReferenceCount, 5000u) << "no stored count: the max node size";

    f.version = 18;
    for (int32_t epsg : {0, 25832}) {
        f.epsg = epsg;
        bytes = treeHeader(f);
        ASSERT_EQ(parse(bytes, h), bytes.data() + bytes.size());
        const Json::Value meta = json(h.comment);
        EXPECT_EQ(meta.isMember("projection-epsg"), epsg != 0);
        if (epsg)
            EXPECT_EQ(meta["projection-epsg"].asInt(), 25832);
        EXPECT_EQ(meta["author"].asString(), "me");
        EXPECT_EQ(h.treeWord, 7u);
        EXPECT_EQ(h.origin[2], 30.0) << "from version 12 on the stored origin holds";
        EXPECT_EQ(h.densityReferenceCount, 4242u);
    }

    f.version = 19;
    f.comment = "not json at all";
    bytes = treeHeader(f);
    ASSERT_EQ(parse(bytes, h), bytes.data() + bytes.size());
    EXPECT_EQ(h.comment, "not json at all");

    f.version = 22;
    f.comment = "{\"projection-proj-string\": \"+proj=utm\"}";
    bytes = treeHeader(f);
    ASSERT_EQ(parse(bytes, h), bytes.data() + bytes.size());
    EXPECT_EQ(h.comment, f.comment);
    EXPECT_EQ(h.pointCount, 99u);
}

TEST(TreeHeader, BrokenAndLyingHeadersAreRefused)
{
    HeaderFields f;
    f.comment = "{}";
    f.packedComment = {1, 2, 3, 4, 5, 6};
    std::vector<uint8_t> bytes = treeHeader(f);
    TreeHeader h;
    EXPECT_EQ(parse(bytes, h), nullptr) << "packed comment is not a zstd frame";

    // A packed comment that claims 1 TB unpacked.
    f.packedComment.clear();
    bytes = treeHeader(f);
    const size_t unpackedAt = 122 + 2 + 2 + 5 + 8;
    const uint64_t huge = uint64_t(1) << 40;
    std::memcpy(bytes.data() + unpackedAt, &huge, 8);
    EXPECT_EQ(parse(bytes, h), nullptr);

    f.version = 12;
    bytes = treeHeader(f);
    for (size_t cut : {size_t(1), size_t(30), bytes.size() - 1}) {
        std::vector<uint8_t> shortBytes(bytes.begin(), bytes.begin() + cut);
        EXPECT_EQ(parse(shortBytes, h), nullptr) << cut;
    }
}

TEST(MetadataJson, RefusesForbiddenKeysAndBrokenText)
{
    std::string text;
    MetadataJson meta(text);
    EXPECT_EQ(meta.text(), "{\n}");
    EXPECT_TRUE(meta.setString("name", "a"));
    EXPECT_TRUE(meta.setInt("projection-epsg", 4326));
    EXPECT_TRUE(meta.setString("name", "b"));
    EXPECT_EQ(json(text), json("{\"name\": \"b\", \"projection-epsg\": 4326}"));
    for (const char* key : {"a/b", "a\\b", "a\"b", "a\nb", "a\tb", "a\rb", "a\bb"})
        EXPECT_FALSE(meta.setString(key, "x")) << key;
    std::string broken = "{ nope";
    MetadataJson bad(broken);
    EXPECT_FALSE(bad.setString("name", "x"));
    EXPECT_EQ(broken, "{ nope");
}

// A hierarchy payload: levels from max down to min, each a list of
// {childMask, fill, boxMin, boxMax, leaf word} nodes.
struct NodeSpec {
    uint8_t mask, fill;
    uint8_t boxMin[3], boxMax[3];
    uint32_t leaf;
};

std::vector<uint8_t> hierarchy(uint32_t version, const std::vector<std::vector<NodeSpec>>& levels)
{
    ByteWriter data;
    for (const auto& level : levels)
        data.put<uint64_t>(level.size());
    for (const auto& level : levels)
        for (const NodeSpec& n : level)
            data.put<uint8_t>(n.mask);
    if (version >= 9) {
        for (const auto& level : levels)
            for (const NodeSpec& n : level)
                data.put<uint8_t>(n.fill);
        for (const auto& level : levels)
            for (size_t i = 0; i < level.size(); ++i)
                data.put<uint16_t>(0);
    }
    for (const auto& level : levels)
        for (const NodeSpec& n : level) {
            if (version >= 9)
                data.raw(n.boxMin, 3).raw(n.boxMax, 3);
            else
                data.put<uint16_t>(0)
                    .put<uint8_t>(n.boxMin[0])
                    .put<uint8_t>(n.boxMax[0])
                    .put<uint8_t>(n.boxMin[1])
                    .put<uint8_t>(n.boxMax[1])
                    .put<uint8_t>(n.boxMin[2])
                    .put<uint8_t>(n.boxMax[2]);
        }
    if (version >= 9)
        for (const auto& level : levels)
            for (const NodeSpec& n : level)
                data.put<uint32_t>(n.leaf);
    ByteWriter w;
    w.put<uint32_t>(version);
    if (version >= 11) {
        const std::vector<uint8_t> packed = KVTRTest::zstdCompress(data.bytes.data(), data.size());
        w.put<uint64_t>(data.size()).put<uint64_t>(packed.size()).raw(packed);
    } else if (version >= 9) {
        w.put<uint64_t>(data.size()).put<uint64_t>(data.size()).raw(data.bytes);
    } else {
        w.raw(data.bytes);
    }
    return w.bytes;
}

// Levels 5 (top), 4, 3: the top node has children 0 and 7; in level 4 the
// masks 0x03, 0x00 name two children in level 3.
const std::vector<std::vector<NodeSpec>> kLevels = {
    {{0x81, 50, {0, 0, 0}, {10, 10, 10}, 0}},
    {{0x03, 20, {0, 0, 0}, {100, 100, 100}, 0}, {0x00, 30, {200, 200, 200}, {255, 255, 255}, 17}},
    {{0x00, 10, {0, 0, 0}, {255, 255, 255}, 1}, {0x00, 0, {64, 64, 64}, {128, 128, 128}, 2}},
};

Tree parsedTree(uint32_t version, const std::vector<uint8_t>& payload, const uint8_t** result = nullptr)
{
    Tree tree;
    tree.header.version = 22;
    tree.header.minLevel = 3;
    tree.header.maxLevel = 5;
    const uint8_t* p = parseTreeHierarchy(payload.data(), payload.data() + payload.size(), tree);
    if (result)
        *result = p;
    return tree;
}

TEST(TreeHierarchy, LevelsLinksBoxesAndFillsOfEveryVersion)
{
    for (uint32_t version : {8u, 10u, 11u}) {
        SCOPED_TRACE(version);
        const std::vector<uint8_t> payload = hierarchy(version, kLevels);
        const uint8_t* end = nullptr;
        const Tree tree = parsedTree(version, payload, &end);
        ASSERT_EQ(end, payload.data() + payload.size());
        ASSERT_EQ(tree.levels.size(), 6u);
        EXPECT_TRUE(tree.levels[0].empty() && tree.levels[2].empty());
        ASSERT_EQ(tree.levels[4].size(), 2u);
        const TreeNode& top = tree.levels[5][0];
        EXPECT_EQ(top.firstChild, 0u);
        EXPECT_EQ(tree.levels[4][0].firstChild, 0u);
        EXPECT_EQ(tree.levels[4][1].firstChild, version >= 9 ? 17u : 0u) << "a leaf keeps its leaf word";
        EXPECT_EQ(top.fill, version >= 11 ? 50 : 99);
        // The top box widened over its children: child 0 covers up to 50 of
        // the top cell, child 7 (upper half on every axis) reaches 255.
        EXPECT_EQ(top.boxMin[0], 0);
        EXPECT_EQ(top.boxMax[0], 255);
        EXPECT_EQ(tree.levels[4][0].boxMax[1], 128) << "children 0 and 1 reach (255 + 1) / 2 + 0";
    }
    EXPECT_EQ(parsedTree(3, {3, 0, 0, 0}).levels.size(), 0u) << "version below 4 reads nothing";
}

TEST(TreeHierarchy, MasksThatNameMissingChildrenAndBrokenDataAreRefused)
{
    std::vector<std::vector<NodeSpec>> lying = kLevels;
    lying[1][1].mask = 0x10;   // a third child in level 3, which holds two
    const uint8_t* end = reinterpret_cast<const uint8_t*>(1);
    parsedTree(11, hierarchy(11, lying), &end);
    EXPECT_EQ(end, nullptr);
    lying = kLevels;
    lying[2][0].mask = 0x01;   // a child below the lowest level
    parsedTree(11, hierarchy(11, lying), &end);
    EXPECT_EQ(end, nullptr);

    std::vector<uint8_t> payload = hierarchy(11, kLevels);
    payload[25] ^= 0xFF;   // inside the zstd frame header
    parsedTree(11, payload, &end);
    EXPECT_EQ(end, nullptr);

    payload = hierarchy(10, kLevels);
    const uint64_t huge = uint64_t(1) << 50;
    std::memcpy(payload.data() + 20, &huge, 8);   // level-5 count
    parsedTree(10, payload, &end);
    EXPECT_EQ(end, nullptr);
}

TEST(TreeHierarchy, NodePathsAndLinking)
{
    const uint64_t p[3] = {0x1A00, 0x200, 0x3FE00};
    EXPECT_EQ(nodePath(9, p), "/9/13/L9X1a00Y200Z3fe00.apr");
    const uint64_t zero[3] = {0, 0, 0};
    EXPECT_EQ(nodePath(0, zero), "/0/0/L0X0Y0Z0.apr");

    TreeLevels levels(5);
    levels[4] = {TreeNode{}, TreeNode{}, TreeNode{}};
    levels[4][0].childMask = 0x03;
    levels[4][1].firstChild = 99;   // a leaf word
    levels[4][2].childMask = 0x10;
    levels[3].resize(3);
    linkTreeNodes(levels);
    EXPECT_EQ(levels[4][0].firstChild, 0u);
    EXPECT_EQ(levels[4][1].firstChild, 99u);
    EXPECT_EQ(levels[4][2].firstChild, 2u);
    EXPECT_TRUE(treeLinksValid(levels));
}

TEST(ChunkHeader, TagAndSize)
{
    const std::vector<uint8_t> bytes = KVTRTest::chunk(kTagTree, {});
    ChunkHeader h;
    EXPECT_EQ(readChunkHeader(bytes.data(), bytes.data() + bytes.size(), h), bytes.data() + 12);
    EXPECT_EQ(h.tag, 0x54525041u);
    EXPECT_EQ(h.size, 12u);
    EXPECT_EQ(readChunkHeader(bytes.data(), bytes.data() + 11, h), nullptr);
}

TEST(DataNodeHeader, OldVersionsLackFieldsAndStoreFloatBounds)
{
    using namespace AttributeType;
    // Version 6: type bytes only.
    KVTRTest::Cloud cloud;
    cloud.attributes = {{M96, 0, "POSITION"}, {U8, 0, "a"}, {U8, 0, "b"}};
    KVTRTest::NodeFileOptions o;
    o.version = 6;
    o.scale[0] = o.scale[1] = o.scale[2] = 0.001;
    std::vector<uint8_t> file = KVTRTest::makeNodeFile(cloud, {}, o);
    DataNodeHeader h;
    const uint8_t* end = parseDataNodeHeader(file.data() + 12, file.data() + file.size(), h);
    ASSERT_EQ(end, file.data() + file.size());
    ASSERT_EQ(h.attributes.size(), 3u);
    EXPECT_EQ(h.attributes[0].type, M96);
    EXPECT_EQ(h.attributes[2].role, AttributeRole::CUSTOM);
    EXPECT_EQ(h.attributes[2].name, "");
    EXPECT_EQ(h.offset[0], 0.0);
    EXPECT_EQ(h.levelWord, 0u);

    // Version 7 float bounds (1.5, 0.25, 0.0009) - (2, 2, 2) at scale 0.001.
    o.version = 7;
    file = KVTRTest::makeNodeFile(cloud, {}, o);
    const size_t boundsAt = 12 + 72 + 8;
    const float bounds[7] = {1.5f, 0.25f, 0.0009f, 2.0f, 2.0f, 2.0f, 0.0f};
    std::memcpy(file.data() + boundsAt, bounds, sizeof bounds);
    ASSERT_NE(parseDataNodeHeader(file.data() + 12, file.data() + file.size(), h), nullptr);
    EXPECT_EQ(h.boundsMin[0], 1500u);
    EXPECT_EQ(h.boundsMin[1], 250u);
    EXPECT_EQ(h.boundsMin[2], 0u);
    EXPECT_EQ(h.boundsMax[0], 2001u);
    EXPECT_EQ(h.attributes[1].name, "a");
}

} // namespace
