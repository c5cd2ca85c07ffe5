// The city mesh file: framing, the counting pass, every block kind, the
// extruded footprints and the free meshes, and files that lie about sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Zbx/ZBXData.h"

namespace {

struct Pt {
    double x, y, z;
};

class ZbxWriter {
public:
    ZbxWriter() { put("zorbinex03", 10); }

    ZbxWriter& chunk(uint32_t type, const std::vector<uint8_t>& body, uint32_t colour = 0x11223344,
                     const std::string& skip1 = "name", const std::string& skip2 = "")
    {
        std::vector<uint8_t> c(38 + skip1.size() + skip2.size(), 0);
        const uint32_t size = static_cast<uint32_t>(c.size() + body.size());
        std::memcpy(c.data(), &type, 4);
        std::memcpy(c.data() + 4, &size, 4);
        std::memcpy(c.data() + 22, &colour, 4);
        const uint16_t l1 = static_cast<uint16_t>(skip1.size()), l2 = static_cast<uint16_t>(skip2.size());
        std::memcpy(c.data() + 34, &l1, 2);
        std::memcpy(c.data() + 36, skip1.data(), l1);
        std::memcpy(c.data() + 36 + l1, &l2, 2);
        std::memcpy(c.data() + 38 + l1, skip2.data(), l2);
        bytes.insert(bytes.end(), c.begin(), c.end());
        bytes.insert(bytes.end(), body.begin(), body.end());
        return *this;
    }
    void put(const void* p, size_t n)
    {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    std::vector<uint8_t> bytes;
};

template <typename T>
void append(std::vector<uint8_t>& out, const T& v)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    out.insert(out.end(), p, p + sizeof(T));
}

std::vector<uint8_t> blockBody(uint32_t n, double offset = 0)
{
    std::vector<uint8_t> b;
    append(b, uint32_t(0xDEADBEEF));
    // Upper ring at z 10, top points in between, lower ring at z 0.
    for (uint32_t i = 0; i < n; ++i) {
        const bool lower = i >= n - 4;
        const bool upper = i < 4;
        const uint32_t k = lower ? i - (n - 4) : i;
        const double x = upper || lower ? (k == 1 || k == 2 ? 4 : 0) : 1 + 0.1 * i;
        const double y = upper || lower ? (k >= 2 ? 3 : 0) : 1.5;
        const double z = lower ? 0 : (upper ? 10 : 12);
        append(b, Pt{x + offset, y, z});
    }
    return b;
}

std::vector<uint8_t> footprintBody(uint32_t F, const std::vector<Pt>& ring, bool extraField = false)
{
    std::vector<uint8_t> b;
    append(b, F);
    const uint16_t P = static_cast<uint16_t>(ring.size() * 2);
    append(b, P);
    if (extraField)
        append(b, uint64_t(0));
    for (const Pt& p : ring)
        append(b, Pt{p.x, p.y, 10});
    for (const Pt& p : ring)
        append(b, Pt{p.x, p.y, 0});
    return b;
}

std::vector<uint8_t> meshBody(const std::vector<Pt>& points, uint16_t A, const std::vector<std::vector<uint16_t>>& faces,
                              uint32_t flags = 0)
{
    std::vector<uint8_t> b;
    append(b, flags);
    append(b, uint32_t(0));
    append(b, static_cast<uint16_t>(points.size()));
    for (const Pt& p : points)
        append(b, p);
    append(b, A);
    append(b, uint16_t(2));
    append(b, uint16_t(7)), append(b, uint16_t(7));
    append(b, static_cast<uint16_t>(faces.size()));
    for (const auto& f : faces) {
        append(b, uint32_t(0)), append(b, uint32_t(0)), append(b, uint16_t(0));
        append(b, static_cast<uint16_t>(f.size()));
        for (uint16_t c : f)
            append(b, c);
    }
    if (flags & 2)
        b.insert(b.end(), 12, 0x55);
    return b;
}

std::vector<uint32_t> tail(const std::vector<uint32_t>& v, size_t from) { return {v.begin() + from, v.end()}; }

float coord(const ZBXData& d, size_t vertex, int axis)
{
    float f;
    std::memcpy(&f, &d.vertices[vertex * 4 + axis], 4);
    return f;
}

TEST(ZBXData, RejectsShortFilesAndOtherTags)
{
    ZBXData d(nullptr);
    std::vector<uint8_t> shortFile(41, 0);
    std::memcpy(shortFile.data(), "zorbinex03", 10);
    EXPECT_FALSE(d.read(shortFile.data(), shortFile.size()));
    std::vector<uint8_t> other(64, 0);
    std::memcpy(other.data(), "zorbinex02", 10);
    EXPECT_FALSE(d.read(other.data(), other.size()));
    ZbxWriter empty;
    empty.bytes.resize(42, 0);
    EXPECT_TRUE(d.read(empty.bytes.data(), empty.bytes.size()));
    EXPECT_TRUE(d.vertices.empty());
}

TEST(ZBXData, EveryBlockKindGivesItsPointsTableAndBounds)
{
    struct Case {
        uint32_t type, points, indices;
    } cases[] = {{20, 8, 30}, {16, 9, 36}, {14, 10, 42}, {23, 10, 42}, {15, 10, 42},
                 {22, 12, 54}, {24, 12, 54}, {41, 12, 54}, {17, 14, 66}};
    for (const Case& c : cases) {
        ZbxWriter w;
        w.chunk(c.type, blockBody(c.points), 0xA0B0C0D0);
        ZBXData d(nullptr);
        ASSERT_TRUE(d.read(w.bytes.data(), w.bytes.size()));
        EXPECT_EQ(d.vertices.size(), 4u * c.points) << c.type;
        EXPECT_EQ(d.indices.size(), c.indices) << c.type;
        EXPECT_EQ(d.countedVertices, c.points);
        EXPECT_EQ(d.countedIndices, c.indices);
        float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
        for (uint32_t v = 0; v < c.points; ++v) {
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], coord(d, v, a));
                hi[a] = std::max(hi[a], coord(d, v, a));
            }
            EXPECT_EQ(d.vertices[v * 4 + 3], 0xA0B0C0D0u);
        }
        EXPECT_EQ(lo[0], 0.0f);
        EXPECT_EQ(hi[0], 4.0f);
        EXPECT_EQ(hi[1], 3.0f);
        EXPECT_EQ(lo[2], 0.0f);
        EXPECT_EQ(hi[2], c.points > 8 ? 12.0f : 10.0f) << c.type;
        for (uint32_t i : d.indices)
            EXPECT_LT(i, c.points);
    }
    // Tables: types 14 and 23 agree, 22 and 24 agree, 41 splits its walls
    // its own way.
    auto indicesOf = [](uint32_t type, uint32_t n) {
        ZbxWriter w;
        w.chunk(type, blockBody(n));
        ZBXData d(nullptr);
        d.read(w.bytes.data(), w.bytes.size());
        return d.indices;
    };
    EXPECT_EQ(indicesOf(14, 10), indicesOf(23, 10));
    EXPECT_EQ(indicesOf(22, 12), indicesOf(24, 12));
    const std::vector<uint32_t> d41 = indicesOf(41, 12);
    EXPECT_EQ(std::vector<uint32_t>(d41.begin(), d41.begin() + 6), (std::vector<uint32_t>{0, 1, 9, 1, 9, 8}));
    EXPECT_EQ(indicesOf(20, 8), (std::vector<uint32_t>{0, 1, 5, 0, 5, 4, 1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0,
                                                       4, 3, 4, 7, 3, 2, 1, 3, 1, 0}));
}

TEST(ZBXData, ChunksShareOneNumberingAndUnknownTypesAddNothing)
{
    ZbxWriter w;
    w.chunk(16, blockBody(9)).chunk(12, {1, 2, 3}).chunk(33, blockBody(8)).chunk(20, blockBody(8, 100), 0x01020304);
    ZBXData d(nullptr);
    ASSERT_TRUE(d.read(w.bytes.data(), w.bytes.size()));
    EXPECT_EQ(d.vertices.size(), 4u * 17);
    EXPECT_EQ(d.indices.size(), 36u + 30u);
    const std::vector<uint32_t> second = tail(d.indices, 36);
    EXPECT_EQ(std::vector<uint32_t>(second.begin(), second.begin() + 3), (std::vector<uint32_t>{9, 10, 14}));
    EXPECT_EQ(coord(d, 9, 0), 100.0f);
    EXPECT_EQ(d.vertices[16 * 4 + 3], 0x01020304u);
}

TEST(ZBXData, FootprintsTopAndWalls)
{
    const std::vector<Pt> quad = {{0, 0, 0}, {4, 0, 0}, {4, 3, 0}, {0, 3, 0}};
    for (bool extraField : {false, true}) {
        ZbxWriter w;
        w.chunk(21, footprintBody(0, quad, extraField)).chunk(21, footprintBody(1, quad, extraField));
        ZBXData d(nullptr);
        ASSERT_TRUE(d.read(w.bytes.data(), w.bytes.size()));
        EXPECT_EQ(d.vertices.size(), 4u * 16);
        EXPECT_EQ(coord(d, 6, 0), 4.0f);
        EXPECT_EQ(coord(d, 6, 2), 0.0f);
        ASSERT_EQ(d.indices.size(), 6u + 24u + 6u);
        EXPECT_EQ(std::vector<uint32_t>(d.indices.begin() + 6, d.indices.begin() + 30),
                  (std::vector<uint32_t>{0, 1, 5, 0, 5, 4, 1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7}));
        for (size_t i = 30; i < 36; ++i) {
            EXPECT_GE(d.indices[i], 8u);
            EXPECT_LT(d.indices[i], 12u);
        }
        EXPECT_EQ(d.countedIndices, 6u + 24u + 6u);
    }

    // P = 9 ends the last wall at point 8.
    std::vector<uint8_t> odd = footprintBody(0, quad);
    odd[4] = 9;
    append(odd, Pt{9, 9, 9});
    ZbxWriter w9;
    w9.chunk(21, odd);
    ZBXData d9(nullptr);
    d9.read(w9.bytes.data(), w9.bytes.size());
    EXPECT_EQ(tail(d9.indices, d9.indices.size() - 6), (std::vector<uint32_t>{3, 0, 8, 3, 8, 7}));
}

TEST(ZBXData, LShapedFootprintTopStaysInsideItsOutline)
{
    const std::vector<Pt> ell = {{0, 0, 0}, {4, 0, 0}, {4, 1, 0}, {1, 1, 0}, {1, 3, 0}, {0, 3, 0}};
    ZbxWriter w;
    w.chunk(21, footprintBody(1, ell));
    ZBXData d(nullptr);
    d.read(w.bytes.data(), w.bytes.size());
    ASSERT_EQ(d.indices.size(), 12u);
    for (size_t t = 0; t < 12; t += 3) {
        const double cx = (ell[d.indices[t]].x + ell[d.indices[t + 1]].x + ell[d.indices[t + 2]].x) / 3;
        const double cy = (ell[d.indices[t]].y + ell[d.indices[t + 1]].y + ell[d.indices[t + 2]].y) / 3;
        EXPECT_TRUE(cx < 1 || cy < 1) << cx << " " << cy;
    }
}

TEST(ZBXData, MeshFacesAndWallBand)
{
    const std::vector<Pt> four = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    struct Case {
        uint16_t A;
        std::vector<std::vector<uint16_t>> faces;
        uint32_t flags;
        std::vector<uint32_t> expected;
    } cases[] = {
        {0, {{0, 1, 2, 3}}, 0, {0, 1, 2, 0, 2, 3}},
        {0, {{0, 1, 2, 3}}, 2, {0, 1, 2, 0, 2, 3}},
        {0, {{0, 1}}, 0, {}},
        {0, {{0, 1, 9}, {1, 2, 3}}, 0, {1, 2, 3}},  // a face naming no point adds nothing
        {3, {}, 0, {}},                            // 2 A > V: no band
    };
    for (const Case& c : cases) {
        ZbxWriter w;
        w.chunk(50, meshBody(four, c.A, c.faces, c.flags));
        ZBXData d(nullptr);
        ASSERT_TRUE(d.read(w.bytes.data(), w.bytes.size()));
        EXPECT_EQ(d.vertices.size(), 16u);
        EXPECT_EQ(d.indices, c.expected);
    }
    std::vector<Pt> six(6, Pt{0, 0, 0});
    ZbxWriter w;
    w.chunk(50, meshBody(six, 3, {}));
    ZBXData d(nullptr);
    d.read(w.bytes.data(), w.bytes.size());
    EXPECT_EQ(d.indices, (std::vector<uint32_t>{0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4, 2, 0, 3, 2, 3, 5}));
    EXPECT_EQ(d.countedIndices, 18u);
}

TEST(ZBXData, LyingSizesEndTheWalkOrDropTheChunk)
{
    // A second chunk claiming more bytes than the file has: the first stays.
    ZbxWriter w;
    w.chunk(20, blockBody(8));
    ZbxWriter lying;
    lying.chunk(20, blockBody(8));
    std::vector<uint8_t> second(lying.bytes.begin() + 10, lying.bytes.end());
    const uint32_t huge = 0x7FFFFFFF;
    std::memcpy(second.data() + 4, &huge, 4);
    w.bytes.insert(w.bytes.end(), second.begin(), second.end());
    ZBXData d(nullptr);
    ASSERT_TRUE(d.read(w.bytes.data(), w.bytes.size()));
    EXPECT_EQ(d.vertices.size(), 32u);

    // A block body shorter than its points, a mesh whose count runs past its
    // body, a chunk size of 0: nothing read past the data, no geometry.
    std::vector<uint8_t> shortBlock = blockBody(8);
    shortBlock.resize(100);
    std::vector<uint8_t> longMesh = meshBody({{0, 0, 0}}, 0, {{0, 0, 0}});
    longMesh[8] = 0xFF;
    ZbxWriter bad;
    bad.chunk(20, shortBlock).chunk(50, longMesh).chunk(21, {0, 0, 0, 0, 0xFF, 0xFF});
    bad.bytes.insert(bad.bytes.end(), 40, 0);
    ZBXData b(nullptr);
    ASSERT_TRUE(b.read(bad.bytes.data(), bad.bytes.size()));
    EXPECT_TRUE(b.vertices.empty());
    EXPECT_TRUE(b.indices.empty());
}

} // namespace
