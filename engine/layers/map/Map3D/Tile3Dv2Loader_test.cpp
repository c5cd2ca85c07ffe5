// Tile v2 files written by the test's own writer: header and version rules,
// record decoding, the acceptance checks, coverage and height map, the
// compact merge, bounds and ray queries, and a table of broken files.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Foundation/Geodesy.h"
#include "Map3D/ObjectLevelLoader.h"
#include "Map3D/Tile3Dv2Loader.h"
#include "Map3D/TileV2TestWriter.h"
#include "ResourceJobs/Job.h"
#include "Tarv/EngineLog.h"

namespace {

using Map3D::Tile3Dv2Loader;
using Map3DTest::TileV2Body;
using Map3DTest::tileV2File;

const double kZero[3] = {0, 0, 0}, kOne[3] = {1, 1, 1};

Map2D::TileRequest worldRequest(int lod = 0)
{
    Map2D::TileRequest r;
    r.lod = lod;
    const double e = 20037508.342789244;
    const double box[4] = {-e, -e, e, e};
    std::copy(box, box + 4, r.box);
    return r;
}

// One object: a coloured material, a unit quad of type 1 and one sub-mesh.
TileV2Body quadBody(const double offset[3] = kZero, const double scale[3] = kOne, float z = 0)
{
    TileV2Body b;
    b.u16(1).object(offset, scale, "quad", "(c) test");
    b.colour(0.25f, 0.5f, 0.75f, 1.0f).end();
    b.type1({0, 0, z, 1, 0, z, 1, 1, z, 0, 1, z}, {0, 0, 1, 0, 1, 1, 0, 1}).end();
    b.subMesh(0, 0, {0, 1, 2, 0, 2, 3}).end();
    return b;
}

struct Parsed {
    std::unique_ptr<Tile3Dv2Loader> loader;
    int32_t result;
};

Parsed parse(const std::vector<uint8_t>& file, bool placeholders = false, bool invertY = false,
             Map2D::TileRequest request = worldRequest(), bool heightMap = false, double coverage = 0)
{
    Parsed p{std::make_unique<Tile3Dv2Loader>(request, placeholders, heightMap, coverage, invertY), 0};
    p.result = p.loader->parse(file.data(), file.size(), "test/tile.v2");
    return p;
}

float vertexFloat(const Tile3Dv2Loader& l, size_t buffer, size_t byteOffset)
{
    float f;
    std::memcpy(&f, l.staging.vertexBuffers[buffer].data() + byteOffset, 4);
    return f;
}

TEST(TileV2, HeaderTypeAndVersionRules)
{
    struct Case {
        uint16_t type, version;
        int32_t result;
    };
    const Case cases[] = {{5893, 0x0100, 1}, {5893, 0x0101, 1}, {5893, 0x0102, 0}, {5894, 0x0100, 0}, {0, 0x0101, 0}};
    for (const Case& c : cases) {
        TileV2Body b;
        b.u16(1).object(kZero, kOne).colour(1, 1, 1, 1).end();
        b.type1({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 1, 0, 0, 1}).end();
        b.subMesh(0, 0, {0, 1, 2}, c.version == 0x0101).end();
        std::vector<uint8_t> file = tileV2File(b.bytes, c.version);
        std::memcpy(file.data(), &c.type, 2);
        Parsed p = parse(file, false, true);
        EXPECT_EQ(p.result, c.result) << c.type << " " << c.version;
        if (c.result && c.version == 0x0101) {
            EXPECT_TRUE(p.loader->indexCount32);
            EXPECT_FALSE(p.loader->invertY);
        }
    }
    // 19 bytes that announce one compressed byte.
    std::vector<uint8_t> header = tileV2File(quadBody().bytes);
    header.resize(19);
    const uint32_t one = 1;
    std::memcpy(header.data() + 15, &one, 4);
    EXPECT_EQ(parse(header).result, 0);
}

TEST(TileV2, DecodesObjectsMaterialsBuffersAndSubMeshes)
{
    const double offset[3] = {10, 0, 0}, scale[3] = {2, 2, 2};
    Parsed p = parse(tileV2File(quadBody(offset, scale).bytes));
    ASSERT_EQ(p.result, 1);
    const Tile3Dv2Loader& l = *p.loader;
    EXPECT_EQ(l.description, "quad");
    EXPECT_EQ(l.copyright, "(c) test");
    ASSERT_EQ(l.staging.materials.size(), 1u);
    EXPECT_EQ(l.staging.materials[0].hasTexture, 0);
    EXPECT_FLOAT_EQ(l.staging.materials[0].color[1], 0.5f);
    EXPECT_EQ(l.staging.materials[0].blended, 0);
    ASSERT_EQ(l.staging.vertexBuffers.size(), 1u);
    ASSERT_EQ(l.staging.vertexBuffers[0].size(), 4u * 16);
    // Vertex 2: s, t = 65535 -> 32767; position (1, 1, 0) exactly at the box maximum.
    int16_t st[2];
    std::memcpy(st, l.staging.vertexBuffers[0].data() + 32, 4);
    EXPECT_EQ(st[0], 32767);
    EXPECT_EQ(st[1], 32767);
    EXPECT_FLOAT_EQ(vertexFloat(l, 0, 36), 1.0f);
    EXPECT_FLOAT_EQ(vertexFloat(l, 0, 40), 1.0f);
    EXPECT_FLOAT_EQ(vertexFloat(l, 0, 4), 0.0f);
    // The texture matrix takes (s', t') back to u and 1 - v.
    const auto& m = l.staging.bufferInfos[0].textureMatrix;
    const float in[4] = {32767, -32768, 0, 1};
    float out[4];
    m.transform(in, out);
    EXPECT_NEAR(out[0], 1.0f, 1e-5f);
    EXPECT_NEAR(out[1], 1.0f, 1e-5f);
    ASSERT_EQ(l.staging.subMeshes.size(), 1u);
    EXPECT_EQ(l.staging.subMeshes[0].count, 6u);
    EXPECT_EQ(l.staging.subMeshes[0].firstVertex, 0u);
    EXPECT_EQ(l.staging.subMeshes[0].vertexEnd, 3u);
    // Mesh box: corners times scale plus offset (z widened to 0..1 by the writer).
    EXPECT_DOUBLE_EQ(l.bounds[0], 10);
    EXPECT_DOUBLE_EQ(l.bounds[3], 12);
    EXPECT_DOUBLE_EQ(l.bounds[4], 2);
    EXPECT_DOUBLE_EQ(l.modelMatrix()[12], 10);
    EXPECT_DOUBLE_EQ(l.modelMatrix()[0], 2);
    EXPECT_DOUBLE_EQ(l.inverseScale[1], 0.5);
}

TEST(TileV2, MaterialRules)
{
    // Placeholder textures: a half-transparent colour, and one outside 0..1
    // whose channels saturate instead of spilling into each other.
    struct Placeholder {
        float colour[4];
        std::vector<int> border, inner;
        uint8_t blended;
    };
    const Placeholder placeholders[] = {
        {{0.5f, 0.25f, 1.0f, 0.5f}, {110, 55, 220, 127}, {127, 63, 255, 127}, 1},
        {{1.5f, -0.2f, 0.5f, 2.0f}, {255, 0, 110, 255}, {255, 0, 127, 255}, 0},
        {{0.5f, 0.5f, 0.5f, -1.0f}, {110, 110, 110, 0}, {127, 127, 127, 0}, 1},
    };
    for (const Placeholder& c : placeholders) {
        SCOPED_TRACE(c.colour[0]);
        TileV2Body b;
        b.u16(1).object(kZero, kOne).colour(c.colour[0], c.colour[1], c.colour[2], c.colour[3]).end();
        b.type1({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 1, 0, 0, 1}).end().subMesh(0, 0, {0, 1, 2}).end();
        Parsed p = parse(tileV2File(b.bytes), true);
        ASSERT_EQ(p.result, 1);
        const Map3D::TileMaterial& m = p.loader->staging.materials.at(0);
        EXPECT_EQ(m.hasTexture, 1);
        EXPECT_EQ(m.blended, c.blended);
        ASSERT_EQ(m.image.width, 16);
        const uint8_t* border = m.image.pixels.data();
        const uint8_t* inner = m.image.pixels.data() + (5 * 16 + 5) * 4;
        EXPECT_EQ(std::vector<int>(border, border + 4), c.border);
        EXPECT_EQ(std::vector<int>(inner, inner + 4), c.inner);
    }
    // An empty image record adds nothing; alpha 1 is opaque, 0.999 blended;
    // reference 7 among three materials means the last.
    {
        TileV2Body b;
        b.u16(1).object(kZero, kOne).u8(1).u32(0).colour(1, 0, 0, 1).colour(0, 1, 0, 0.999f).colour(0, 0, 1, 1);
        b.end().type1({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 1, 0, 0, 1}).end().subMesh(0, 7, {0, 1, 2}).end();
        Parsed p = parse(tileV2File(b.bytes));
        ASSERT_EQ(p.result, 1);
        const auto& ms = p.loader->staging.materials;
        ASSERT_EQ(ms.size(), 3u);
        EXPECT_FLOAT_EQ(ms[0].color[0], 1.0f);
        EXPECT_EQ(ms[0].blended, 0);
        EXPECT_EQ(ms[1].blended, 1);
        EXPECT_EQ(p.loader->staging.subMeshes[0].diffuseTexture, 2u);
    }
}

TEST(TileV2, InvertYAndSkippedVertexRecords)
{
    TileV2Body b;
    b.u16(1).object(kZero, kOne).end();
    b.u8(2).u8(9);  // skipped one-byte records
    b.u8(1).f32(0).f32(1).f32(10).f32(20).f32(0).f32(1).f32(0).f32(1).f32(0).f32(1).u16(3);
    for (int i = 0; i < 3; ++i)
        b.u16(0).u16(0).u16(i == 1 ? 65535 : 0).u16(0).u16(i == 2 ? 65535 : 0);
    b.u8(4).f32(0).f32(1).f32(0).f32(20).f32(0).f32(1).f32(0).f32(1).f32(0).f32(1).u16(1);
    b.f32(0.25f).f32(0.25f).f32(0).f32(10).f32(0);
    b.end().subMesh(0, 0, {0, 1, 2}).end();
    Parsed p = parse(tileV2File(b.bytes), false, true);
    ASSERT_EQ(p.result, 1);
    const Tile3Dv2Loader& l = *p.loader;
    ASSERT_EQ(l.staging.vertexBuffers.size(), 2u);
    EXPECT_FLOAT_EQ(vertexFloat(l, 0, 8), -10.0f);  // qy 0 -> y 10 -> -10
    EXPECT_DOUBLE_EQ(l.staging.bufferInfos[0].min[1], -20);
    EXPECT_DOUBLE_EQ(l.staging.bufferInfos[0].max[1], -10);
    EXPECT_FLOAT_EQ(vertexFloat(l, 1, 4), 0.75f);  // type 4: v -> 1 - v
    EXPECT_FLOAT_EQ(vertexFloat(l, 1, 12), 10.0f);  // and no y inversion
    EXPECT_TRUE(l.lastType4);
}

// The level meshes of object groups: the square they are given, y inverted,
// no placeholder textures, no height map, no coverage test; an image material
// stays a texture, and the box the group takes is the mesh's, its own
// transform applied.
TEST(TileV2, ObjectLevelLoadersReadTexturedModels)
{
    const double e = 20037508.342789244, square[4] = {-e, -e, e, e};
    Map3D::ObjectLevelLoader loader(square);
    EXPECT_TRUE(std::equal(square, square + 4, loader.request.box));
    EXPECT_TRUE(loader.invertY);
    EXPECT_FALSE(loader.placeholderTextures);
    EXPECT_FALSE(loader.wantHeightMap);
    EXPECT_FALSE(loader.coverageTest);
    EXPECT_EQ(&loader.handler(), static_cast<Resource::Handler*>(&loader));
    EXPECT_EQ(&loader.mesh(), static_cast<Render::RenderableMesh*>(&loader));

    Tarv::Bitmap image;
    image.allocate(4, 4, Tarv::RGB8, 0);
    for (size_t i = 0; i < image.pixels.size(); i += 3)
        image.pixels[i] = 200;
    std::vector<uint8_t> png;
    ASSERT_TRUE(image.encodePNG(png));
    const double offset[3] = {0, 0, 3}, scale[3] = {2, 2, 2};
    TileV2Body b;
    b.u16(1).object(offset, scale).image(png).end();
    b.type1({-1.5f, 0, -1.5f, 1.5f, 0, -1.5f, 1.5f, 1.5f, 1.5f}, {0, 0, 1, 0, 1, 1}).end();
    b.subMesh(0, 0, {0, 1, 2}).end();
    const std::vector<uint8_t> file = tileV2File(b.bytes);
    ASSERT_EQ(loader.parse(file.data(), file.size(), "models/lod0/tower"), 1);
    ASSERT_EQ(loader.staging.materials.size(), 1u);
    EXPECT_EQ(loader.staging.materials[0].hasTexture, 1);
    EXPECT_EQ(loader.staging.materials[0].image.width, 4);
    double box[6];
    loader.meshBox(box);
    const double expected[6] = {-3, -3, 0, 3, 0, 6};  // y 0..1.5 inverted, times 2
    for (int i = 0; i < 6; ++i)
        EXPECT_DOUBLE_EQ(box[i], expected[i]) << i;

    EXPECT_FALSE(loader.applied());
    loader.setApplied(true);
    EXPECT_EQ(loader.ownerFlag, 1);
    loader.setApplied(false);
    EXPECT_EQ(loader.ownerFlag, 0);
}

// Broken and lying files: each is refused, none crashes.
std::string gTileV2Log;

void collectTileV2Log(int, const char* text)
{
    gTileV2Log += text;
    gTileV2Log += "\n";
}

// A texture that does not decode fails the tile: beside the fixed line, the
// log names the tile and the decoder's reason, and so does the job.
TEST(TileV2, UndecodableTextureIsNamedWithItsReason)
{
    Tarv::Bitmap image;
    image.allocate(4, 4, Tarv::RGB8, 0);
    std::vector<uint8_t> png;
    ASSERT_TRUE(image.encodePNG(png));
    png[16 + 3] ^= 0x01;  // IHDR width, its CRC left as it was
    TileV2Body b;
    b.u16(1).object(kZero, kOne).image(png).end();
    b.type1({0, 0, 0, 1, 0, 0, 1, 1, 0}, {0, 0, 1, 0, 1, 1}).end();
    b.subMesh(0, 0, {0, 1, 2}).end();
    Resource::Job job;
    job.request.url = "tiles/7/1/2.v2";
    ASSERT_TRUE(job.data.assign(tileV2File(b.bytes)));
    Tile3Dv2Loader loader(worldRequest(), false, false, 0, false);
    gTileV2Log.clear();
    Tarv::setLogCallback(collectTileV2Log);
    const int32_t result = loader.process(job);
    Tarv::setLogCallback(nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_NE(gTileV2Log.find("Failed to read tile, object parsing failed."), std::string::npos) << gTileV2Log;
    EXPECT_NE(gTileV2Log.find("Tile tiles/7/1/2.v2: texture 0 could not be decoded: PNG: IHDR: CRC error"),
              std::string::npos)
        << gTileV2Log;
    EXPECT_EQ(job.failure, "read, but not valid: texture 0 could not be decoded: PNG: IHDR: CRC error");
}

TEST(TileV2, BrokenFilesAreRefused)
{
    const std::vector<uint8_t> good = tileV2File(quadBody().bytes);
    ASSERT_EQ(parse(good).result, 1);
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
    };
    std::vector<Case> cases;
    {
        std::vector<uint8_t> f = good;
        f[25] ^= 0x5A;  // inside the deflate data
        cases.push_back({"corrupt deflate data", f});
        f = good;
        f.back() ^= 0x01;  // the Adler-32 trailer
        cases.push_back({"corrupt checksum", f});
    }
    const std::vector<uint8_t> body = quadBody().bytes;
    cases.push_back({"uncompressed size too large", tileV2File(body, 0x0100, body.size() + 10)});
    cases.push_back({"uncompressed size too small", tileV2File(body, 0x0100, body.size() - 3)});
    cases.push_back({"uncompressed size beyond any ratio", tileV2File(body, 0x0100, 0xFFFFFFF0)});
    cases.push_back({"compressed size too big", tileV2File(body, 0x0100, -1, good.size())});
    cases.push_back({"compressed size too small", tileV2File(body, 0x0100, -1, good.size() - 19 - 6)});
    {
        TileV2Body b = quadBody();
        b.bytes.resize(b.bytes.size() - 1);  // no end record for the sub-meshes
        cases.push_back({"missing end record", tileV2File(b.bytes)});
    }
    {
        TileV2Body b;
        b.u16(1).object(kZero, kOne).end().type1({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 1, 0, 0, 1}).end();
        b.subMesh(0, 0, {0, 1, 3}).end();
        cases.push_back({"index beyond its buffer", tileV2File(b.bytes)});
    }
    {
        TileV2Body b;
        b.u16(1).object(kZero, kOne).end().type1({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 1, 0, 0, 1}).end();
        b.subMesh(1, 0, {0, 1, 2}).end();
        cases.push_back({"vertex buffer reference out of range", tileV2File(b.bytes)});
    }
    {
        TileV2Body b;
        b.u16(1).u32(0).u16(0).u16(0).u8(0);
        cases.push_back({"empty description", tileV2File(b.bytes)});
    }
    {
        TileV2Body b;
        b.u16(1).object(kZero, kOne).u8(1).u32(0xFFFFFF00u).u8(0x89);
        cases.push_back({"image size beyond the body", tileV2File(b.bytes)});
        TileV2Body c;
        c.u16(1).object(kZero, kOne).u8(1).u32(8).data("notapng!", 8).end();
        cases.push_back({"image that does not decode", tileV2File(c.bytes)});
    }
    {
        TileV2Body b;
        b.u16(1).object(kZero, kOne).end();
        b.u8(1);
        for (int i = 0; i < 10; ++i)
            b.f32(0);
        b.u16(60000);  // far more vertices than follow
        b.u16(1).u16(2);
        cases.push_back({"vertex count beyond the body", tileV2File(b.bytes)});
        TileV2Body c;
        c.u16(1).object(kZero, kOne).end();
        c.u8(7);
        for (int i = 0; i < 6; ++i)
            c.f32(0);
        c.u16(0);
        cases.push_back({"no vertices", tileV2File(c.bytes)});
    }
    {
        TileV2Body b;
        b.u16(1).object(kZero, kOne).end().u8(2).u8(9).end().end();
        cases.push_back({"no sub-mesh (skipped vertex records only)", tileV2File(b.bytes)});
        TileV2Body c;
        c.u16(1).object(kZero, kOne).u8(5);
        cases.push_back({"unknown material kind", tileV2File(c.bytes)});
        TileV2Body d;
        d.u16(1).object(kZero, kOne).end().type1({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 1, 0, 0, 1}).end();
        d.u8(1).u8(0).u8(0).u16(0).end();
        cases.push_back({"index count 0", tileV2File(d.bytes)});
    }
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.file).result, 0) << c.what;
    // Every prefix of a good file.
    for (size_t n = 0; n < good.size(); ++n) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + n);
        EXPECT_EQ(parse(cut).result, 0) << "cut at " << n;
    }
}

TEST(TileV2, CoverageRaster)
{
    struct Case {
        int tri[2][6];
        int triangles;
        int covered;
    };
    const Case cases[] = {
        {{{0, 0, 32, 0, 32, 32}, {0, 0, 32, 32, 0, 32}}, 2, 1024},
        {{{0, 0, 32, 0, 0, 32}}, 1, 559},
        {{{5, 7, 5, 7, 5, 7}}, 1, 1},
        {{{31, 31, 32, 31, 32, 32}}, 1, 1},  // on the far corner: the last cell only
    };
    for (const Case& c : cases) {
        uint8_t raster[32 * 32] = {};
        for (int t = 0; t < c.triangles; ++t) {
            // Sorted by y as the callers do.
            std::array<std::array<int, 2>, 3> p = {{{c.tri[t][0], c.tri[t][1]}, {c.tri[t][2], c.tri[t][3]},
                                                    {c.tri[t][4], c.tri[t][5]}}};
            std::stable_sort(p.begin(), p.end(), [](const auto& a, const auto& b) { return a[1] < b[1]; });
            Map3D::rasterizeCoverageTriangle(raster, 32, 32, p[0][0], p[0][1], p[1][0], p[1][1], p[2][0], p[2][1]);
        }
        int n = 0;
        for (uint8_t v : raster)
            n += v != 0;
        EXPECT_EQ(n, c.covered) << c.tri[0][0] << "," << c.tri[0][1] << " " << c.tri[0][2];
    }
}

// A small Mercator tile and earth-centred geometry over it.
struct GeoTile {
    Map2D::TileRequest request;
    double lonLat[4];  // west, south, east, north

    explicit GeoTile(int lod, int x, int y)
    {
        const double side = 40075016.68557849 / (1 << lod), e = 20037508.342789244;
        request.x = x;
        request.y = y;
        request.lod = lod;
        request.box[0] = -e + x * side;
        request.box[2] = request.box[0] + side;
        request.box[3] = e - y * side;
        request.box[1] = request.box[3] - side;
        auto lat = [](double my) { return (2 * std::atan(std::exp(my / 6378137.0)) - M_PI / 2) * 180 / M_PI; };
        lonLat[0] = request.box[0] / 111319.49079327358;
        lonLat[2] = request.box[2] / 111319.49079327358;
        lonLat[1] = lat(request.box[1]);
        lonLat[3] = lat(request.box[3]);
    }

    // A grid of n x n quads over fractions [u0, u1] x [v0, v1] of the tile
    // (beyond 0..1 reaches outside it) at the given height, as a type-1 tile
    // whose object offset is the first corner.
    std::vector<uint8_t> file(double height, double u0 = -0.01, double u1 = 1.01, double v0 = -0.01,
                              double v1 = 1.01, int n = 4) const
    {
        std::vector<double> ecef;
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) {
                const double u = u0 + (u1 - u0) * i / n, v = v0 + (v1 - v0) * j / n;
                const double g[3] = {lonLat[0] + (lonLat[2] - lonLat[0]) * u,
                                     lonLat[1] + (lonLat[3] - lonLat[1]) * v, height};
                double p[3];
                Foundation::Geodesy::geodeticToEcef(g, p);
                ecef.insert(ecef.end(), p, p + 3);
            }
        const double origin[3] = {ecef[0], ecef[1], ecef[2]};
        std::vector<float> xyz, uv;
        for (size_t k = 0; k < ecef.size(); k += 3) {
            for (int c = 0; c < 3; ++c)
                xyz.push_back(static_cast<float>(ecef[k + c] - origin[c]));
            uv.push_back(0);
            uv.push_back(0);
        }
        std::vector<uint16_t> idx;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const uint16_t a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
                idx.insert(idx.end(), {a, b, d, a, d, c});
            }
        TileV2Body body;
        body.u16(1).object(origin, kOne).colour(1, 1, 1, 1).end().type1(xyz, uv).end().subMesh(0, 0, idx).end();
        return tileV2File(body.bytes);
    }
};

TEST(TileV2, CoverageTestRejectsSparseTiles)
{
    const GeoTile tile(16, 32770, 32760);
    Parsed quarter = parse(tile.file(50, 0.0, 0.5, 0.0, 0.5), false, false, tile.request, false, 0.5);
    EXPECT_EQ(quarter.result, 0);
    EXPECT_NEAR(quarter.loader->computeCoverage(), 0.25, 0.04);
    EXPECT_EQ(parse(tile.file(50), false, false, tile.request, false, 0.5).result, 1);
    EXPECT_DOUBLE_EQ(parse(tile.file(50), false, false, tile.request).loader->computeCoverage(), 1.0);
}

TEST(TileV2, HeightMapOfFlatAndSunkenTiles)
{
    const GeoTile tile(16, 32770, 32760);
    Parsed flat = parse(tile.file(100), false, false, tile.request, true);
    ASSERT_EQ(flat.result, 1);
    ASSERT_EQ(flat.loader->staging.heightMap.width, 128);
    const float* cells = reinterpret_cast<const float*>(flat.loader->staging.heightMap.pixels.data());
    for (int i = 0; i < 128 * 128; i += 97)
        EXPECT_NEAR(cells[i], 100.0f, 0.2f) << i;
    EXPECT_NEAR(flat.loader->meanHeight, 100.0, 0.2);
    Parsed sunken = parse(tile.file(-30), false, false, tile.request, true);
    ASSERT_EQ(sunken.result, 1);
    EXPECT_EQ(sunken.loader->meanHeight, 0.0);
    // At level 0 no height map is made.
    Map2D::TileRequest top = tile.request;
    top.lod = 0;
    EXPECT_EQ(parse(tile.file(100), false, false, top, true).loader->staging.heightMap.width, 0);
    // Activation moves it to the live height map.
    flat.loader->activate();
    EXPECT_EQ(flat.loader->heightMap.width, 128);
    EXPECT_EQ(flat.loader->staging.heightMap.width, 0);
}

TEST(TileV2, CompactSubMeshesMergeUnderTheSizeLimit)
{
    TileV2Body b;
    b.u16(1).object(kZero, kOne).end();
    const uint32_t counts[3] = {14000, 14000, 20000};
    for (int k = 0; k < 3; ++k) {
        b.u8(8);
        const float box[6] = {float(k), float(k + 1), 0, 1, 0, 1};
        for (float f : box)
            b.f32(f);
        b.u16(counts[k]);
        for (uint32_t i = 0; i < counts[k]; ++i)
            b.u32(0xFF0000FF).u32(0).u16(i % 2 ? 65535 : 0).u16(0).u16(0);
    }
    b.end();
    for (int k = 0; k < 3; ++k)
        b.subMesh(k, 0, {0, 1, 1});
    b.end();
    Parsed p = parse(tileV2File(b.bytes));
    ASSERT_EQ(p.result, 1);
    const Tile3Dv2Loader& l = *p.loader;
    ASSERT_EQ(l.staging.subMeshes.size(), 2u);
    EXPECT_EQ(l.staging.vertexBuffers[0].size(), 392000u);
    EXPECT_EQ(l.staging.vertexBuffers[1].size(), 280000u);
    EXPECT_EQ(l.staging.subMeshes[0].count, 6u);
    EXPECT_EQ(l.staging.subMeshes[0].vertexEnd, 14001u);
    EXPECT_EQ(l.staging.indexBuffers[0][3], 14000u);
    EXPECT_EQ(l.staging.subMeshes[1].vertexBuffers[0], 1u);
    EXPECT_EQ(l.staging.subMeshBuffers, (std::vector<uint16_t>{0, 1}));
    EXPECT_EQ(l.staging.subMeshes[0].material.shaderType, Render::ShaderTypeName::parametricMeshCompressed);
    // Merged box 0..2 on x: the second buffer's x = 2 requantises to 65535, the first's 1 to the middle.
    uint16_t q;
    std::memcpy(&q, l.staging.vertexBuffers[0].data() + 14 + 8, 2);
    EXPECT_EQ(q, 32768);
    std::memcpy(&q, l.staging.vertexBuffers[0].data() + 14 * 14001 + 8, 2);
    EXPECT_EQ(q, 65535);
    EXPECT_DOUBLE_EQ(l.staging.bufferInfos[0].max[0], 2);
    double hit[3], normal[3];
    const double o[3] = {0.5, 0.5, 5}, d[3] = {0, 0, -1};
    EXPECT_FALSE(p.loader->intersectRay(o, d, hit, normal));  // compact tiles are never hit
}

TEST(TileV2, BoundsAndNearestRayHit)
{
    const double offset[3] = {10, 0, 0}, scale[3] = {2, 2, 2};
    TileV2Body b;
    b.u16(1).object(offset, scale).colour(1, 1, 1, 1).end();
    // Two squares over each other at local z 1 and 2 (world 2 and 4), the lower first.
    b.type1({0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1}, {0, 0, 1, 0, 1, 1, 0, 1});
    b.type1({0, 0, 2, 1, 0, 2, 1, 1, 2, 0, 1, 2}, {0, 0, 1, 0, 1, 1, 0, 1}).end();
    b.subMesh(0, 0, {0, 1, 2, 0, 2, 3}).subMesh(1, 0, {0, 1, 2, 0, 2, 3}).end();
    Parsed p = parse(tileV2File(b.bytes));
    ASSERT_EQ(p.result, 1);
    Tile3Dv2Loader& l = *p.loader;
    l.updateBounds();  // from the staged boxes
    EXPECT_DOUBLE_EQ(l.bounds[0], 10);
    EXPECT_DOUBLE_EQ(l.bounds[3], 12);
    EXPECT_DOUBLE_EQ(l.bounds[2], 2);
    EXPECT_DOUBLE_EQ(l.bounds[5], 6);  // the writer widens a flat z range to one unit
    l.activate();                      // no device here: ids stay 0, the CPU copy is kept
    ASSERT_EQ(l.batches.size(), 2u);
    EXPECT_EQ(l.batches[0].material.cullMode, 2);
    EXPECT_FLOAT_EQ(l.batches[0].material.color[0], 1.0f);
    l.updateBounds();  // from the live boxes
    EXPECT_DOUBLE_EQ(l.bounds[3], 12);
    const double origin[3] = {11, 1, 20}, down[3] = {0, 0, -1};
    double hit[3], normal[3];
    ASSERT_TRUE(l.intersectRay(origin, down, hit, normal));
    EXPECT_NEAR(hit[0], 11, 1e-4);
    EXPECT_NEAR(hit[2], 4, 1e-4);    // the upper square, met first
    EXPECT_NEAR(normal[2], -1, 1e-6);  // two-sided batches give the negated normal
    const double below[3] = {11, 1, -5}, up[3] = {0, 0, 1};
    ASSERT_TRUE(l.intersectRay(below, up, hit, normal));
    EXPECT_NEAR(hit[2], 2, 1e-4);
    const double aside[3] = {20, 1, 20};
    EXPECT_FALSE(l.intersectRay(aside, down, hit, normal));
    l.deactivate();
    EXPECT_TRUE(l.batches.size() == 2u);  // never active: no release
    EXPECT_TRUE(l.vertexBufferIds.empty());
}

} // namespace
