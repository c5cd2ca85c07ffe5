// Raw interleaved points read by the point-buffer loader: the data window,
// the point count and the position, which is read by the attributes' roles.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KVTR/Attributes.h"
#include "PointCloud/Loaders.h"
#include "ResourceJobs/Job.h"
#include "Tarv/EngineLogCapture.h"

namespace {

using namespace KVTR;

AttributeSpec rawAttribute(uint8_t type, uint8_t role, const char* name)
{
    return AttributeSpec{type, role, name};
}

// `count` points of the attributes, each element's bytes counting up from
// the point's index (floats hold the index plus the element's place).
std::vector<uint8_t> rawPoints(const AttributeSpecList& attributes, uint32_t count)
{
    std::vector<uint8_t> bytes;
    for (uint32_t p = 0; p < count; ++p)
        for (size_t a = 0; a < attributes.size(); ++a) {
            const uint8_t type = attributes[a].type;
            uint8_t element[8] = {0, 0, 0, 0, 0, 0, 0, 0};
            if (type == AttributeType::F32) {
                const float v = float(p) + float(a) * 0.25f;
                std::memcpy(element, &v, 4);
            } else if (type == AttributeType::F64) {
                const double v = double(p) + double(a) * 0.25;
                std::memcpy(element, &v, 8);
            } else {
                element[0] = uint8_t(p);
            }
            bytes.insert(bytes.end(), element, element + getElementSize(type));
        }
    return bytes;
}

TEST(RawBufferRead, DataWindowPointCountAndPositionRoles)
{
    using namespace AttributeType;
    namespace R = AttributeRole;
    const AttributeSpec x = rawAttribute(F32, R::X, "X"), y = rawAttribute(F32, R::Y, "Y"),
                        z = rawAttribute(F32, R::Z, "Z");
    const AttributeSpec r = rawAttribute(U8, R::R, "R"), g = rawAttribute(U8, R::G, "G"),
                        b = rawAttribute(U8, R::B, "B");
    const std::string roles = "extractPosition : the first three coordinates are not of role X,Y and Z, "
                              "respectively: cannot extract buffer.";
    struct Case {
        const char* name;
        AttributeSpecList attributes;
        uint32_t bytes;   // of the input; 0: 10 points
        int64_t dataOffset, dataSize;
        uint32_t points;  // 0: refused
        std::string message;
    };
    const Case cases[] = {
        {"position and colour", {x, y, z, r, g, b}, 0, 0, -1, 10, ""},
        {"window to the end, partial last point ignored", {x, y, z}, 1000, 10, -1, 82, ""},
        {"size beyond the data: all of it", {x, y, z}, 1000, 10, 5000, 82, ""},
        {"size within the data", {x, y, z}, 1000, 10, 120, 10, ""},
        {"less than one point", {x, y, z}, 11, 0, -1, 0, "extract render format: no points given"},
        {"roles X, Z, Y", {x, rawAttribute(F32, R::Z, "Z"), rawAttribute(F32, R::Y, "Y")}, 0, 0, -1, 0, roles},
        {"colour before the position", {rawAttribute(F32, R::R, "R"), rawAttribute(F32, R::G, "G"),
                                        rawAttribute(F32, R::B, "B"), x, y, z}, 0, 0, -1, 0, roles},
        {"roles before types", {r, g, b, x, y, z}, 0, 0, -1, 0, roles},
        {"two coordinates", {x, y}, 0, 0, -1, 0,
         "extractPosition : missing three coordinates: cannot extract buffer."},
        {"mixed types", {x, y, rawAttribute(F64, R::Z, "Z")}, 0, 0, -1, 0,
         "extractPosition : different types for the three coordinates: cannot extract buffer."},
        {"one point above the block limit", {rawAttribute(U8, R::X, "X"), rawAttribute(U8, R::Y, "Y"),
                                             rawAttribute(U8, R::Z, "Z")},
         3 * ((1u << 24) + 1), 0, -1, 0, "read raw buffer : 16777217 points are more than the 16777216 a buffer may hold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = rawPoints(c.attributes, 10);
        bytes.resize(c.bytes ? c.bytes : bytes.size(), 0);
        PointBufferDescription description;
        description.url = "case.raw";
        description.attributes = c.attributes;
        description.dataOffset = c.dataOffset;
        description.dataSize = c.dataSize;
        description.rawData = true;
        PointBufferLoader loader(description, AttributeInputSet(), Render::PointCloudRenderOptions(), false);
        SdkTesting::EngineLogLines log;
        // Through the resource job, as the manager hands the bytes over: a
        // refusal is the load's reason, not a missing buffer.
        Resource::Job job;
        job.data.assign(bytes);
        const int32_t result = loader.process(job);
        EXPECT_EQ(result, c.points > 0 ? Resource::Handler::Done : Resource::Handler::NextSource) << log.all();
        if (c.points == 0) {
            EXPECT_TRUE(log.has(c.message)) << log.all();
            EXPECT_TRUE(log.has("read raw buffer : something went wrong while decompressing the node with "
                                "url=case.raw."))
                << log.all();
            EXPECT_EQ(job.failure, "read, but not valid: " + c.message);
            EXPECT_TRUE(loader.points.empty());
            continue;
        }
        EXPECT_EQ(job.failure, "");
        EXPECT_EQ(loader.pointCount, c.points);
        // The first point read is the window's first: its floats are its
        // coordinates less the smallest of the buffer.
        const uint32_t stride = loader.config.renderStride() + loader.config.renderPadding();
        ASSERT_EQ(loader.points.size(), size_t(stride) * c.points);
        float first[3];
        std::memcpy(first, loader.points.data(), 12);
        if (c.dataOffset == 0) {
            for (int a = 0; a < 3; ++a) {
                EXPECT_EQ(first[a], 0.0f) << a;
                EXPECT_EQ(loader.offset[a], 0.25 * a) << a;
            }
            float last[3];
            std::memcpy(last, loader.points.data() + size_t(stride) * (c.points - 1), 12);
            EXPECT_EQ(last[0], float(c.points - 1));
        }
    }
}

// Point files of other formats handed over without "raw-data" are refused
// with their format named, not drawn as raw points; with "raw-data" the
// host's description decides, as before.
TEST(RawBufferRead, PointFilesOfOtherFormatsAreNamedNotReadAsRawPoints)
{
    using namespace AttributeType;
    namespace R = AttributeRole;
    const AttributeSpecList xyz = {rawAttribute(F32, R::X, "X"), rawAttribute(F32, R::Y, "Y"),
                                   rawAttribute(F32, R::Z, "Z")};
    const struct {
        std::string signature;
        const char* format;
    } files[] = {
        {"LASF", "a LAS or LAZ file"},
        {"ply\nformat binary_little_endian 1.0\n", "a PLY file"},
        {"ply\r\nformat ascii 1.0\r\n", "a PLY file"},
        {"ASTM-E57", "an E57 file"},
        {"# .PCD v0.7", "a PCD file"},
    };
    for (const auto& file : files)
        for (bool rawData : {false, true}) {
            SCOPED_TRACE(file.format + std::string(rawData ? " with raw-data" : ""));
            std::vector<uint8_t> bytes(file.signature.begin(), file.signature.end());
            bytes.resize(12 * 40, 0);
            PointBufferDescription description;
            description.url = "scan.file";
            description.attributes = xyz;
            description.rawData = rawData;
            PointBufferLoader loader(description, AttributeInputSet(), Render::PointCloudRenderOptions(), false);
            SdkTesting::EngineLogLines log;
            Resource::Job job;
            job.data.assign(bytes);
            const int32_t result = loader.process(job);
            if (rawData) {
                EXPECT_EQ(result, Resource::Handler::Done) << log.all();
                EXPECT_EQ(loader.pointCount, 40u);
                continue;
            }
            EXPECT_EQ(result, Resource::Handler::NextSource);
            EXPECT_EQ(job.failure.find(std::string("read, but not valid: its bytes are ") + file.format), 0u)
                << job.failure;
            EXPECT_NE(job.failure.find("which this layer does not read"), std::string::npos) << job.failure;
            EXPECT_TRUE(loader.points.empty());
        }
}

TEST(RawBufferRead, PositionRefusals)
{
    using namespace AttributeType;
    namespace R = AttributeRole;
    struct Case {
        AttributeSpecList attributes;
        const char* message;   // null: taken
    };
    const Case cases[] = {
        {{}, "extractPosition : missing attribute specification."},
        {{{M96, R::POSITION, "P"}, {U8, R::R, "R"}}, nullptr},
        {{{M192, R::CUSTOM, "P"}}, nullptr},
        {{{I32, R::X, "X"}, {I32, R::Y, "Y"}, {I32, R::Z, "Z"}}, nullptr},
        {{{U8, R::X, "X"}, {U8, R::Y, "Y"}}, "extractPosition : missing three coordinates: cannot extract buffer."},
        {{{F32, R::Y, "Y"}, {F32, R::X, "X"}, {F32, R::Z, "Z"}},
         "extractPosition : the first three coordinates are not of role X,Y and Z, respectively: cannot extract "
         "buffer."},
        {{{I16, R::X, "X"}, {I32, R::Y, "Y"}, {I32, R::Z, "Z"}},
         "extractPosition : different types for the three coordinates: cannot extract buffer."},
        {{{12, R::X, "X"}, {12, R::Y, "Y"}, {12, R::Z, "Z"}}, "extractPosition : coordinate type not supported."},
    };
    for (const Case& c : cases) {
        const char* why = rawPositionRefusal(c.attributes);
        EXPECT_STREQ(why, c.message) << c.attributes.size() << " attributes";
    }
}

} // namespace
