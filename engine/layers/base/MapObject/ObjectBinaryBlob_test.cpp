#include "MapObject/ObjectBinaryBlob.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "Tarv/EngineLog.h"

namespace {

using MapObject::ObjectBinaryBlob;

// Little-endian body builder.
struct Bytes {
    std::vector<uint8_t> b;
    template <class T>
    Bytes& put(T v)
    {
        uint8_t raw[sizeof(T)];
        std::memcpy(raw, &v, sizeof(T));
        b.insert(b.end(), raw, raw + sizeof(T));
        return *this;
    }
    Bytes& i32(int32_t v) { return put(v); }
    Bytes& f64(double v) { return put(v); }
    Bytes& f32(float v) { return put(v); }
    Bytes& str(const std::string& s)
    {
        i32(static_cast<int32_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& end() { return i32(0).i32(0); }
};

std::vector<uint8_t> file(const Bytes& body, uint32_t version = 1)
{
    uLongf length = compressBound(body.b.size());
    std::vector<uint8_t> z(length);
    compress2(z.data(), &length, body.b.data(), body.b.size(), 6);
    z.resize(length);
    Bytes f;
    f.b = {'t', 'v', 'B', 'L'};
    f.put(version).i32(static_cast<int32_t>(body.b.size())).i32(static_cast<int32_t>(z.size()));
    f.b.insert(f.b.end(), z.begin(), z.end());
    return f.b;
}

std::vector<std::string> gLog;
void capture(int, const char* text)
{
    gLog.emplace_back(text);
}

class ObjectBlob : public ::testing::Test {
protected:
    void SetUp() override
    {
        gLog.clear();
        Tarv::setLogCallback(capture);
        blob.defaultGroupId = 77;
        blob.defaultHeight = 12.5;
    }
    void TearDown() override { Tarv::setLogCallback(nullptr); }
    bool parse(const std::vector<uint8_t>& bytes) { return blob.parse(bytes.data(), bytes.size()); }
    bool logged(const std::string& field) const
    {
        for (const std::string& line : gLog)
            if (line.find("Failed to read in stream, cannot read " + field + ".") != std::string::npos)
                return true;
        return false;
    }
    ObjectBinaryBlob blob;
};

TEST_F(ObjectBlob, EndBlockAloneGivesEmptyLists)
{
    EXPECT_TRUE(parse(file(Bytes().end())));
    EXPECT_TRUE(blob.points.empty() && blob.groups.empty() && blob.lines.empty() && blob.polygons.empty());
    EXPECT_TRUE(gLog.empty());
}

TEST_F(ObjectBlob, HeaderAndTruncationFailures)
{
    const struct {
        std::vector<uint8_t> bytes;
        const char* field;  // null: fails without a message
    } cases[] = {
        {{'t', 'v'}, "magic"},
        {{'x', 'v', 'B', 'L', 1, 0, 0, 0}, nullptr},
        {{'t', 'v', 'B', 'L', 1, 0}, "&version"},
        {file(Bytes().end(), 2), nullptr},
        {{'t', 'v', 'B', 'L', 1, 0, 0, 0, 8, 0, 0, 0}, "&compressedSize"},
        {file(Bytes().i32(9).i32(0)), "&type"},           // a body without an end block
        {file(Bytes().i32(9)), "&size"},
    };
    for (const auto& c : cases) {
        gLog.clear();
        ObjectBinaryBlob b;
        EXPECT_FALSE(b.parse(c.bytes.data(), c.bytes.size())) << (c.field ? c.field : "silent");
        if (c.field)
            EXPECT_TRUE(logged(c.field)) << c.field << ": " << (gLog.empty() ? "" : gLog[0]);
        else
            EXPECT_TRUE(gLog.empty());
    }
}

TEST_F(ObjectBlob, UnknownBlocksAreSkippedAndPointsGetDefaults)
{
    Bytes body;
    body.i32(9).i32(12).i32(1).i32(2).i32(3);  // unknown type 9, 12 bytes
    body.i32(1).i32(0).i32(2);                  // type 1, two entries
    body.i32(5).i32(-1).f64(8.5).f64(47.25);
    body.i32(6).i32(3).f64(9.5).f64(48.0);
    ASSERT_TRUE(parse(file(body.end())));
    ASSERT_EQ(blob.points.size(), 2u);
    const auto& p = blob.points[0];
    EXPECT_EQ(p.id, 5);
    EXPECT_EQ(p.groupId, 77) << "-1 takes the default group id";
    EXPECT_EQ(p.height, 12.5);
    EXPECT_EQ(p.altitudeMode, 1);
    EXPECT_EQ(p.rotation, 0);
    EXPECT_EQ(p.latitude, 47.25);
    EXPECT_EQ(blob.points[1].groupId, 3);
}

TEST_F(ObjectBlob, PointCountsOutsideTheRangeReadNoEntries)
{
    for (int32_t count : {0, 1000000}) {
        ObjectBinaryBlob b;
        Bytes body;
        // The count is followed directly by the next block (an end block).
        body.i32(1).i32(0).i32(count);
        ASSERT_TRUE(b.parse(file(body.end()).data(), file(body.end()).size())) << count;
        EXPECT_TRUE(b.points.empty()) << count;
    }
}

TEST_F(ObjectBlob, GroupsMirrorYOnlyInVersionZero)
{
    Bytes body;
    body.i32(2).i32(0).i32(1).i32(4).str("tower").i32(0);
    for (float v : {-1.f, 2.f, 0.f, 1.f, 5.f, 30.f})
        body.f32(v);
    for (uint32_t version : {0u, 1u}) {
        ObjectBinaryBlob b;
        const std::vector<uint8_t> bytes = file(Bytes(body).end(), version);
        ASSERT_TRUE(b.parse(bytes.data(), bytes.size()));
        ASSERT_EQ(b.groups.size(), 1u);
        EXPECT_EQ(b.groups[0].name, "tower");
        EXPECT_EQ(b.groups[0].box[1], version == 0 ? -5 : 2) << version;
        EXPECT_EQ(b.groups[0].box[4], version == 0 ? -2 : 5) << version;
        EXPECT_EQ(b.legacyVersion, version == 0);
    }
    Bytes noName;
    noName.i32(2).i32(0).i32(1).i32(4).i32(0).i32(0);
    for (int k = 0; k < 6; ++k)
        noName.f32(1);
    EXPECT_FALSE(parse(file(noName.end())));
    EXPECT_TRUE(logged("&(group->name[0])"));
}

TEST_F(ObjectBlob, LinesAndIndexedPolygons)
{
    Bytes body;
    body.i32(3).i32(0).i32(1).i32(11).str("road").str("street").i32(2).f64(1).f64(2).f64(3).f64(4);
    body.i32(6).i32(0).i32(1).i32(12).str("lake").str("").i32(4);
    for (double v : {0., 0., 1., 0., 1., 1., 0., 1.})
        body.f64(v);
    body.i32(6);
    for (uint16_t i : {0, 1, 2, 0, 2, 3})
        body.put(i);
    ASSERT_TRUE(parse(file(body.end())));
    ASSERT_EQ(blob.lines.size(), 1u);
    EXPECT_EQ(blob.lines[0].type, "street");
    EXPECT_EQ(blob.lines[0].groupId, 77);
    ASSERT_EQ(blob.lines[0].points.size(), 2u);
    EXPECT_EQ(blob.lines[0].points[1].longitude, 3);
    EXPECT_EQ(blob.lines[0].points[1].height, 12.5);
    ASSERT_EQ(blob.polygons.size(), 1u);
    EXPECT_EQ(blob.polygons[0].indices, (std::vector<uint16_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(blob.polygons[0].points.size(), 4u);
}

TEST_F(ObjectBlob, ForceClampKeepsTheModeByteUnread)
{
    Bytes body;
    body.i32(7).i32(0).i32(1).i32(1).i32(2).f64(3).f64(4).f64(35).put(uint8_t{2});
    const std::vector<uint8_t> bytes = file(body.end());
    ASSERT_TRUE(parse(bytes));
    EXPECT_EQ(blob.points[0].altitudeMode, 2);
    EXPECT_EQ(blob.points[0].height, 35);
    ObjectBinaryBlob clamped;
    clamped.forceClampToGround = true;
    // The unread mode byte shifts the next block's type: this blob then fails.
    EXPECT_FALSE(clamped.parse(bytes.data(), bytes.size()));
    ASSERT_EQ(clamped.points.size(), 1u);
    EXPECT_EQ(clamped.points[0].altitudeMode, 1);
}

TEST_F(ObjectBlob, CountsBeyondTheBodyAreRefusedBeforeAllocating)
{
    const struct {
        Bytes body;
        const char* field;
    } cases[] = {
        {Bytes().i32(2).i32(0).i32(0x7FFFFFFF), "&groupCount"},
        {Bytes().i32(3).i32(0).i32(0x7FFFFFFF), "&lineCount"},
        {Bytes().i32(5).i32(0).i32(1).i32(1).str("a").str("b").i32(-4), "&pointsCount"},
        {Bytes().i32(3).i32(0).i32(1).i32(1).str("a").str("b").i32(0x40000000), "&pointsCount"},
        {Bytes().i32(1).i32(0).i32(999999), "&pointCount"},
    };
    for (const auto& c : cases) {
        gLog.clear();
        ObjectBinaryBlob b;
        const std::vector<uint8_t> bytes = file(c.body);
        EXPECT_FALSE(b.parse(bytes.data(), bytes.size())) << c.field;
        EXPECT_TRUE(logged(c.field)) << c.field;
    }
}

} // namespace
