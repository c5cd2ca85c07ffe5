#include "Panorama/PexloFaceReader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// What a test chunk holds: the three code grids, row-major.
struct FaceCodes {
    int32_t n = 4, depthBits = 12, angleBits = 6, face = 4, axis = 0;
    double minimum = 1, maximum = 41;
    std::vector<uint64_t> depth, a, b;
};

std::string packCodes(const std::vector<uint64_t>& codes, int bits)
{
    std::string stream((codes.size() * bits + 7) / 8, '\0');
    int64_t t = 0;
    for (uint64_t code : codes)
        for (int i = bits - 1; i >= 0; --i, ++t)
            if ((code >> i) & 1)
                stream[t / 8] = static_cast<char>(stream[t / 8] | (1 << (7 - t % 8)));
    return stream;
}

std::string deflated(const std::string& raw)
{
    uLongf length = compressBound(raw.size());
    std::string out(length, '\0');
    compress(reinterpret_cast<Bytef*>(&out[0]), &length, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
    out.resize(length);
    return out;
}

template <class T>
void putValue(std::string& s, size_t offset, T value)
{
    if (s.size() < offset + sizeof(T))
        s.resize(offset + sizeof(T));
    std::memcpy(&s[offset], &value, sizeof(T));
}

// A chunk of layout 1 (version 1.0) or 2 (version 1.2), blocks behind the header.
std::string writeChunk(const FaceCodes& f, int layout)
{
    const std::string blocks[3] = {deflated(packCodes(f.depth, f.depthBits)), deflated(packCodes(f.a, f.angleBits)),
                                   deflated(packCodes(f.b, f.angleBits))};
    const int32_t uncompressed[3] = {static_cast<int32_t>((f.depth.size() * f.depthBits + 7) / 8),
                                     static_cast<int32_t>((f.a.size() * f.angleBits + 7) / 8),
                                     static_cast<int32_t>((f.b.size() * f.angleBits + 7) / 8)};
    std::string s = "LCCF";
    putValue<float>(s, 4, layout == 1 ? 1.0f : 1.2f);
    putValue<int32_t>(s, 8, f.face);
    putValue<int32_t>(s, 12, f.n);
    putValue<int32_t>(s, 16, f.depthBits);
    putValue<int32_t>(s, 20, f.angleBits);
    putValue<double>(s, 24, f.minimum);
    putValue<double>(s, 32, f.maximum);
    const size_t headerEnd = layout == 1 ? 84 : 87;
    // Block table entry positions: depth, A, B.
    const size_t entries[2][3] = {{44, 56, 68}, {50, 75, 63}};
    size_t offset = headerEnd;
    for (int i = 0; i < 3; ++i) {
        const size_t e = entries[layout - 1][i];
        putValue<int32_t>(s, e, static_cast<int32_t>(offset));
        putValue<int32_t>(s, e + 4, uncompressed[i]);
        putValue<int32_t>(s, e + 8, static_cast<int32_t>(blocks[i].size()));
        offset += blocks[i].size();
    }
    putValue<int32_t>(s, layout == 1 ? 80 : 42, f.axis);
    s.resize(headerEnd, '\0');
    for (const std::string& block : blocks)
        s += block;
    return s;
}

FaceCodes sampleFace()
{
    FaceCodes f;
    const size_t count = static_cast<size_t>(f.n * f.n);
    f.depth.resize(count);
    f.a.assign(count, 32);  // 2^(6-1): no correction
    f.b.assign(count, 32);
    for (size_t k = 0; k < count; ++k)
        f.depth[k] = 1 + k * 100;
    f.depth[5] = 0;      // no depth
    f.depth[15] = 4095;  // the largest code
    f.a[6] = 62;         // the largest angle code: a full pixel of correction
    return f;
}

double lengthOf(const double p[3])
{
    return std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
}

TEST(PexloFaceReader, BothLayoutsRoundTripDistancesAndDirections)
{
    const FaceCodes f = sampleFace();
    for (int layout : {1, 2}) {
        SCOPED_TRACE(layout);
        const std::string chunk = writeChunk(f, layout);
        Pano::PexloFaceReader reader;
        ASSERT_TRUE(reader.decode(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()));
        EXPECT_EQ(reader.faceNumber(), 4);
        EXPECT_EQ(reader.gridSize(), 4);
        double p[3];
        // Code 1 is the minimum, the largest code the maximum.
        ASSERT_TRUE(reader.pointAt(0, 0, p));
        EXPECT_NEAR(lengthOf(p), 1.0, 1e-9);
        ASSERT_TRUE(reader.pointAt(3, 3, p));
        EXPECT_NEAR(lengthOf(p), 41.0, 1e-9);
        // Code 1 + k * 100 in between (sample 10: column 2, row 2).
        ASSERT_TRUE(reader.pointAt(2, 2, p));
        EXPECT_NEAR(lengthOf(p), (10 * 100) * 40.0 / 4094 + 1, 1e-9);
        // Face 4, convention 0: (u, v, w) with u = w tan(centre[column]), v = w tan(centre[row]).
        const std::vector<double>& centre = reader.centreAngles();
        EXPECT_NEAR(p[0] / p[2], std::tan(centre[2]), 1e-12);
        EXPECT_NEAR(p[1] / p[2], std::tan(centre[2]), 1e-12);
        EXPECT_GT(p[2], 0);
        EXPECT_FALSE(reader.pointAt(1, 1, p));  // depth code 0
        EXPECT_FALSE(reader.pointAt(4, 0, p));
    }
}

TEST(PexloFaceReader, AngleCodesAndFaceMappings)
{
    FaceCodes f = sampleFace();
    Pano::PexloFaceReader plain;
    std::string chunk = writeChunk(f, 1);
    ASSERT_TRUE(plain.decode(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()));
    double p[3], q[3];
    ASSERT_TRUE(plain.pointAt(2, 1, p));
    // Sample 6 (column 2, row 1) has the largest A code: + (62 - 32) / 62 of a pixel.
    const double half = 2.0;
    const double pixel = 2 * (std::atan(0.5 / half) - std::atan(0.0 / half));
    EXPECT_NEAR(std::atan(p[0] / p[2]), plain.centreAngles()[2] + 30.0 / 62 * pixel, 1e-12);
    // For even N the centre angles are symmetric about the middle.
    EXPECT_NEAR(plain.centreAngles()[2], std::atan(1.0 / 4), 1e-15);
    EXPECT_NEAR(plain.centreAngles()[1], -std::atan(1.0 / 4), 1e-15);

    // Every face maps (u, v, w) to its own axes; the distance stays.
    ASSERT_TRUE(plain.pointAt(2, 2, p));
    const double u = p[0], v = p[1], w = p[2];
    const double expected[2][6][3] = {
        {{-w, u, -v}, {u, w, -v}, {w, -u, -v}, {-u, -w, -v}, {u, v, w}, {u, -v, -w}},
        {{-w, -v, -u}, {u, -v, -w}, {w, -v, u}, {-u, -v, w}, {u, w, -v}, {u, -w, v}}};
    for (int axis = 0; axis < 2; ++axis)
        for (int face = 0; face < 6; ++face) {
            f.face = face;
            f.axis = axis;
            chunk = writeChunk(f, 2);
            Pano::PexloFaceReader reader;
            ASSERT_TRUE(reader.decode(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()));
            ASSERT_TRUE(reader.pointAt(2, 2, q));
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(q[i], expected[axis][face][i], 1e-12) << "axis " << axis << " face " << face << " " << i;
        }
}

TEST(PexloFaceReader, FaceCoordinates)
{
    const FaceCodes f = sampleFace();
    const std::string chunk = writeChunk(f, 1);
    Pano::PexloFaceReader reader;
    ASSERT_TRUE(reader.decode(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()));
    double p[3], q[3];
    EXPECT_FALSE(reader.pointAtFaceCoordinates(1.0, 0.5, p));  // column N: outside
    ASSERT_TRUE(reader.pointAtFaceCoordinates(3.0, 2.9, p));   // column 3, row 2
    ASSERT_TRUE(reader.pointAt(3, 2, q));
    EXPECT_EQ(std::memcmp(p, q, sizeof p), 0);
    ASSERT_TRUE(reader.pointAtFaceCoordinates(0.5, 0.25, p));  // column 2, row 1
    ASSERT_TRUE(reader.pointAt(2, 1, q));
    EXPECT_EQ(std::memcmp(p, q, sizeof p), 0);
    EXPECT_FALSE(reader.pointAtFaceCoordinates(-0.3, 0.5, p));  // column -1
    EXPECT_FALSE(reader.pointAtFaceCoordinates(NAN, 0.5, p));
}

TEST(PexloFaceReader, RefusesBadChunks)
{
    const FaceCodes f = sampleFace();
    const std::string good = writeChunk(f, 1);
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", ""});
    cases.push_back({"wrong tag", "LCCG" + good.substr(4)});
    std::string version = good;
    putValue<float>(version, 4, 1.3f);
    cases.push_back({"version 1.3", version});
    putValue<float>(version, 4, 0.9f);
    cases.push_back({"version 0.9", version});
    cases.push_back({"truncated block", good.substr(0, good.size() - 3)});
    cases.push_back({"header only", good.substr(0, 60)});
    std::string grid = good;
    putValue<int32_t>(grid, 12, 1 << 20);
    cases.push_back({"huge grid", grid});
    putValue<int32_t>(grid, 12, 0);
    cases.push_back({"empty grid", grid});
    std::string bits = good;
    putValue<int32_t>(bits, 16, 40);
    cases.push_back({"40-bit codes", bits});
    std::string oversize = good;
    putValue<int32_t>(oversize, 48, 1000);  // depth block inflating beyond its stream
    cases.push_back({"block larger than its stream", oversize});
    std::string offset = good;
    putValue<int32_t>(offset, 44, -5);
    cases.push_back({"negative offset", offset});
    std::string corrupt = good;
    corrupt[90] = static_cast<char>(corrupt[90] ^ 0x55);
    cases.push_back({"corrupt zlib", corrupt});
    for (const Case& c : cases) {
        Pano::PexloFaceReader reader;
        EXPECT_FALSE(reader.decode(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size())) << c.what;
    }
    // The upper version bound is the float 1.2001 widened.
    std::string edge = writeChunk(f, 2);
    putValue<float>(edge, 4, 1.2001f);
    Pano::PexloFaceReader reader;
    EXPECT_TRUE(reader.decode(reinterpret_cast<const uint8_t*>(edge.data()), edge.size()));
}

} // namespace
