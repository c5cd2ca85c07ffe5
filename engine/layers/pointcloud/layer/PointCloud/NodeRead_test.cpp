#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KVTR/Attributes.h"
#include "KVTR/NodeDecoding.h"
#include "KVTR/StreamTypes.h"
#include "KVTRTest/Encoder.h"
#include "PointCloud/Loaders.h"

namespace {

using namespace KVTR;

// Moves the cloud's points down by `shift` steps on every axis (kept in
// Morton order), across the middle of the code space when shift exceeds
// their distance from it.
void moveDown(KVTRTest::Cloud& cloud, uint64_t shift)
{
    const uint32_t size = getElementSize(cloud.attributes[0].type);
    std::vector<std::array<uint64_t, 3>> codes;   // most significant word first
    for (uint64_t p = 0; p < cloud.pointCount; ++p) {
        uint64_t code[3] = {0, 0, 0}, xyz[3];
        std::memcpy(code, cloud.element(0, p), size);
        mortonDecode3x64(code, xyz);
        for (uint64_t& c : xyz)
            c -= shift;
        KVTRTest::mortonEncode(xyz, code);
        codes.push_back({code[2], code[1], code[0]});
    }
    std::sort(codes.begin(), codes.end());
    for (uint64_t p = 0; p < cloud.pointCount; ++p) {
        const uint64_t code[3] = {codes[p][2], codes[p][1], codes[p][0]};
        std::memcpy(cloud.values[0].data() + p * size, code, size);
    }
}

// Node files are decoded straight into the render layout; the points must be
// those of decoding every attribute in its own type and converting the
// result afterwards (what the loaders did before), byte for byte: positions
// relative to their minimum, conversions, narrowed copies, corrections.
TEST(NodeRead, DecodesIntoTheRenderLayoutAsDecodingThenConverting)
{
    using namespace AttributeType;
    const RenderAttributeList render = {
        {0, 0, 8},   {1, 1, 8},   {2, 2, 8},                   // position
        {3, 3, 0},   {4, 4, 0},   {5, 5, 0},                   // colours as bytes
        {6, 6, 1},   {7, 6, 8},                                // intensity as itself and as float
        {8, 7, 19},  {9, 8, 21},                               // corrections: I16 on x, F32 on z
        {10, 9, 17}, {11, 9, 8},                               // U32 exact and as float
        {12, 10, 8}, {13, 11, 4},                              // F64 as float, I8 as itself
        {14, 3, 12}, {15, 253, 8}, {16, 40, 8},                // colour widened, filled later, none
        {17, 13, 8}};                                          // F64 as float, triple-coded when arithmetic
    const uint32_t stride = 48;
    // Clouds on one side of the middle of the Morton code space and across
    // it (coordinates of both signs once the bias is off).
    for (const bool across : {false, true})
    for (uint8_t position : {M96, M192}) {
        const AttributeSpecList attributes = {{position, AttributeRole::POSITION, "POSITION"},
                                              {U8, AttributeRole::R, "R"},
                                              {U8, AttributeRole::G, "G"},
                                              {U8, AttributeRole::B, "B"},
                                              {U16, AttributeRole::INTENSITY, "I"},
                                              {I16, AttributeRole::CUSTOM, "dx"},
                                              {F32, AttributeRole::CUSTOM, "dz"},
                                              {U32, AttributeRole::CUSTOM, "id"},
                                              {F64, AttributeRole::TIMESTAMP, "t"},
                                              {I8, AttributeRole::CUSTOM, "c"},
                                              {F64, AttributeRole::CUSTOM, "n1"},
                                              {F64, AttributeRole::CUSTOM, "n2"},
                                              {F64, AttributeRole::CUSTOM, "n3"}};
        KVTRTest::Cloud cloud = KVTRTest::makeCloud(attributes, 301, 5, 5000);
        if (across)
            moveDown(cloud, 2500);
        Tree tree;
        tree.attributes = attributes;
        const double scale[3] = {0.01, 0.02, 0.005}, origin[3] = {100, 200, 5};
        std::copy(scale, scale + 3, tree.header.scale);
        std::copy(origin, origin + 3, tree.header.origin);
        struct Block {
            const char* name;
            std::vector<uint8_t> bytes;
        };
        std::vector<Block> blocks = {{"planes d", KVTRTest::encodePlaneBlock(cloud, false)},
                                     {"planes c", KVTRTest::encodePlaneBlock(cloud, true)}};
        if (position == M96)
            blocks.push_back({"arithmetic", KVTRTest::encodeArithmeticBlock(cloud, {1, 3, 1, 1, 1, 1, 1, 1, 3})});
        // Every block kind places the same cloud at the same offset with the
        // same points: the stored Morton codes carry a bias of half their
        // range, which only the "d" planes take off while decoding.
        std::vector<uint8_t> firstPoints;
        double firstOffset[3] = {0, 0, 0};
        for (const Block& block : blocks) {
            SCOPED_TRACE(std::string(block.name) + (position == M96 ? " M96" : " M192") + (across ? " across" : ""));
            const std::vector<uint8_t> file = KVTRTest::makeNodeFile(cloud, block.bytes);
            // Before: every attribute decoded in its own type, then converted.
            DecompressionAttributeList list;
            uint32_t decodedStride = 0;
            ASSERT_TRUE(configureDecompressionAttributes(position == M96 ? 6 : 7, 1, 1, 1, 255, attributes, list,
                                                         decodedStride));
            std::vector<uint8_t> decoded, expected;
            DataNodeHeader header;
            ASSERT_TRUE(loadNodeData(list, decodedStride, file.data(), file.size(), decoded, header, 0, 0));
            if (block.bytes[0] != 'd')
                for (uint32_t p = 0; p < 301; ++p)
                    for (int a = 0; a < 3; ++a) {
                        uint8_t* top = decoded.data() + size_t(p) * decodedStride + (position == M96 ? 4 * a + 3 : 8 * a + 7);
                        *top ^= 0x80;
                    }
            const AttributeSpecList others(attributes.begin() + 1, attributes.end());
            double mn[3], mx[3];
            ASSERT_TRUE(toRenderLayout(position == M96 ? I32 : I64, others, decoded.data(), 301, scale, render, stride,
                                       expected, mn, mx));

            std::vector<uint8_t> points;
            double nodeOffset[3], extent[3];
            ASSERT_EQ(decodeNodeForRender(file.data(), file.size(), tree, render, stride, header, points, nodeOffset,
                                          extent),
                      NodeReadFailure::None);
            ASSERT_EQ(points.size(), expected.size());
            for (size_t p = 0; p < 301; ++p)
                ASSERT_EQ(0, std::memcmp(points.data() + p * stride, expected.data() + p * stride, stride))
                    << "point " << p;
            for (int a = 0; a < 3; ++a) {
                EXPECT_EQ(nodeOffset[a], mn[a] + origin[a]);
                EXPECT_EQ(extent[a], mx[a] - mn[a]);
                EXPECT_GT(extent[a], 0.0);
            }
            if (firstPoints.empty()) {
                firstPoints = points;
                std::copy(nodeOffset, nodeOffset + 3, firstOffset);
            } else {
                EXPECT_TRUE(points == firstPoints);
                for (int a = 0; a < 3; ++a)
                    EXPECT_EQ(nodeOffset[a], firstOffset[a]) << "axis " << a;
            }
        }
    }
}

// Decoded points are placed from their node's cell corner (the cell of the
// header, biased from version 12 on), not from their minimum, by the tree's
// point loader and the point-buffer loader alike; each point stays where
// the minimum placed it. A header whose cell does not hold the points keeps
// the minimum.
TEST(NodeRead, PlacesPointsFromTheCellCorner)
{
    using namespace AttributeType;
    const auto stored = [](int64_t v) { return uint64_t(v); };
    struct Case {
        const char* name;
        uint8_t position;
        uint32_t version;
        uint64_t cell[3];
        bool holds;   // the cell holds the points: placed from its corner
    };
    const int64_t corner[3] = {-512, -256, -1024};
    const Case cases[] = {
        {"M96 biased cell", M96, 22,
         {(uint64_t(1) << 31) - 512, (uint64_t(1) << 31) - 256, (uint64_t(1) << 31) - 1024}, true},
        {"M192 biased cell", M192, 22,
         {(uint64_t(1) << 63) - 512, (uint64_t(1) << 63) - 256, (uint64_t(1) << 63) - 1024}, true},
        {"M96 version 11", M96, 11, {stored(-512), stored(-256), stored(-1024)}, true},
        {"M192 version 11", M192, 11, {stored(-512), stored(-256), stored(-1024)}, true},
        {"cell far from the points", M96, 22, {0, 0, 0}, false},
    };
    const double scale[3] = {0.01, 0.02, 0.005}, origin[3] = {100, 200, 5}, pivot[3] = {-40, 7, 1000};
    const RenderAttributeList render = {{0, 0, 8}, {1, 1, 8}, {2, 2, 8}, {3, 3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AttributeSpecList attributes = {{c.position, AttributeRole::POSITION, "POSITION"},
                                              {U8, AttributeRole::R, "R"}};
        const KVTRTest::Cloud cloud = KVTRTest::makeCloud(attributes, 200, 11, 1000);
        KVTRTest::NodeFileOptions options;
        options.version = c.version;
        options.level = 11;   // cells of 2048 steps
        std::copy(c.cell, c.cell + 3, options.cell);
        std::copy(scale, scale + 3, options.scale);
        std::copy(origin, origin + 3, options.offset);
        const std::vector<uint8_t> file =
            KVTRTest::makeNodeFile(cloud, KVTRTest::encodePlaneBlock(cloud, false), options);

        auto tree = std::make_shared<Tree>();
        tree->attributes = attributes;
        std::copy(scale, scale + 3, tree->header.scale);
        std::copy(origin, origin + 3, tree->header.origin);
        Render::PointCloudShaderConfig config;
        config.attributes = render;
        PointLoader loader(tree, config, 11, 0, 1.0f);
        ASSERT_TRUE(loader.load(file.data(), file.size()));

        PointBufferDescription description;
        description.url = "cell.apr";
        std::copy(scale, scale + 3, description.scale);
        std::copy(pivot, pivot + 3, description.pivot);
        PointBufferLoader buffer(description, AttributeInputSet(), Render::PointCloudRenderOptions(), false);
        ASSERT_TRUE(buffer.load(file.data(), file.size()));
        const uint32_t bufferStride = buffer.config.renderStride() + buffer.config.renderPadding();

        // The points as placed from their minimum.
        std::vector<uint8_t> reference;
        DataNodeHeader header;
        double minimum[3], extent[3];
        ASSERT_EQ(decodeNodeForRender(file.data(), file.size(), *tree, render, loader.stride, header, reference,
                                      minimum, extent),
                  NodeReadFailure::None);
        for (int a = 0; a < 3; ++a) {
            EXPECT_EQ(loader.boundsMin[a], minimum[a]) << a;
            EXPECT_EQ(loader.extent[a], extent[a]) << a;
            const double placed = c.holds ? double(corner[a]) * scale[a] : minimum[a] - origin[a];
            EXPECT_DOUBLE_EQ(loader.nodeOffset[a], placed + origin[a]) << a;
            EXPECT_DOUBLE_EQ(buffer.offset[a], placed + pivot[a]) << a;
        }
        const uint32_t size = getElementSize(c.position);
        for (uint32_t p = 0; p < 200; ++p) {
            uint64_t code[3] = {0, 0, 0}, xyz[3];
            std::memcpy(code, cloud.element(0, p), size);
            mortonDecode3x64(code, xyz);
            float fromTree[3], single[3], before[3];
            std::memcpy(fromTree, loader.points.data() + size_t(p) * loader.stride, 12);
            std::memcpy(single, buffer.points.data() + size_t(p) * bufferStride, 12);
            std::memcpy(before, reference.data() + size_t(p) * loader.stride, 12);
            for (int a = 0; a < 3; ++a) {
                // Stored coordinates carry a bias of half their range.
                const int64_t v = int64_t(xyz[a] - (c.position == M96 ? uint64_t(1) << 31 : uint64_t(1) << 63));
                if (c.holds) {
                    const double local = double(v - corner[a]) * scale[a];
                    EXPECT_NEAR(fromTree[a], local, 4e-6) << "point " << p << " axis " << a;
                    EXPECT_NEAR(single[a], local, 4e-6) << "point " << p << " axis " << a;
                } else {
                    EXPECT_EQ(fromTree[a], before[a]) << "point " << p << " axis " << a;
                }
                // Drawn where the minimum placed it.
                EXPECT_NEAR(loader.nodeOffset[a] + fromTree[a], minimum[a] + before[a], 4e-6)
                    << "point " << p << " axis " << a;
                EXPECT_NEAR(buffer.offset[a] + single[a], minimum[a] - origin[a] + pivot[a] + before[a], 4e-6)
                    << "point " << p << " axis " << a;
            }
        }
    }
}

} // namespace
