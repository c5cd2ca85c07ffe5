// Scene-graph binary tiles written by the test's own writer: header rules,
// nodes, paged children with their tile requests, geometry packing, state
// sets with materials and images, activation, rays and a table of broken
// files.
#include <gtest/gtest.h>

#include <cstring>

#include "Image/Bitmap.h"
#include "OSGB/OSGBLoader.h"
#include "OSGB/OSGBTestWriter.h"
#include "ResourceJobs/Job.h"
#include "Tarv/EngineLog.h"

namespace {

using OSGB::OSGBLoader;
using OSGBTest::Writer;

const std::vector<float> kQuad = {0, 0, 0, 10, 0, 0, 10, 10, 0, 0, 10, 0};
const std::vector<uint32_t> kQuadIndices = {0, 1, 2, 0, 2, 3};
const std::vector<float> kQuadUv = {0, 0, 1, 0, 1, 1, 0.5f, 0.5f};

Map2D::TileRequest parentRequest()
{
    Map2D::TileRequest r;
    r.x = 3;
    r.y = 4;
    r.lod = 5;
    r.mapType = 2;
    r.priority = 0.5f;
    return r;
}

struct Loaded {
    std::unique_ptr<OSGBLoader> loader;
    int32_t result;
};

Loaded load(const std::string& file, const double origin[3] = nullptr)
{
    Loaded l{std::make_unique<OSGBLoader>(parentRequest(), nullptr, nullptr), 0};
    if (origin)
        std::copy(origin, origin + 3, l.loader->origin);
    l.result = l.loader->parse(reinterpret_cast<const uint8_t*>(file.data()), file.size());
    return l;
}

std::string pngOf(uint8_t r, uint8_t g, uint8_t b)
{
    Tarv::Bitmap image;
    image.allocate(4, 4, Tarv::RGB8, 0);
    for (size_t i = 0; i + 2 < image.pixels.size(); i += 3) {
        image.pixels[i] = r;
        image.pixels[i + 1] = g;
        image.pixels[i + 2] = b;
    }
    std::vector<uint8_t> png;
    image.encodePNG(png);
    return std::string(png.begin(), png.end());
}

TEST(OSGB, HeaderRules)
{
    for (bool brackets : {false, true}) {
        Writer w;
        w.brackets = brackets;
        const std::string body = w.geode({w.geometry(kQuad, kQuadIndices, kQuadUv)});
        EXPECT_EQ(load(w.header() + body).result, 1) << brackets;
        // Version 90 is read on (with a warning).
        Loaded old = load(w.header(90) + body);
        EXPECT_EQ(old.result, 1);
        EXPECT_EQ(old.loader->fileVersion, 90u);
        for (const char* compressor : {"zlib", ""})
            EXPECT_EQ(load(w.header(91, compressor) + body).result, 0) << compressor;
        std::string swapped = w.header() + body;
        std::reverse(swapped.begin(), swapped.begin() + 4);
        EXPECT_EQ(load(swapped).result, 0);
        std::string half = w.header() + body;
        half[5] ^= 1;  // only the second word wrong
        EXPECT_EQ(load(half).result, 0);
    }
}

TEST(OSGB, GeometryPacking)
{
    Writer w;
    Loaded l = load(w.header() + w.geometry(kQuad, {0, 1, 2, 0, 2, 70000}, kQuadUv));
    ASSERT_EQ(l.result, 1);
    ASSERT_EQ(l.loader->geometries.size(), 1u);
    const OSGB::ParsedGeometry& g = l.loader->geometries[0];
    ASSERT_EQ(g.vertices.size(), 64u);
    int16_t uv[4][2];
    for (int i = 0; i < 4; ++i)
        std::memcpy(uv[i], g.vertices.data() + 16 * i, 4);
    EXPECT_EQ(uv[0][0], -32768);
    EXPECT_EQ(uv[0][1], 32767);
    EXPECT_EQ(uv[2][0], 32767);
    EXPECT_EQ(uv[2][1], -32768);
    EXPECT_EQ(uv[3][0], 0);
    EXPECT_EQ(uv[3][1], 0);
    float x;
    std::memcpy(&x, g.vertices.data() + 16 + 4, 4);
    EXPECT_EQ(x, 10.0f);
    // 70000 narrows to 4464, which names no vertex: its triangle is dropped.
    EXPECT_EQ(g.indices, (std::vector<uint16_t>{0, 1, 2}));
    // The texture matrix takes the stored value back to s and 1 - t.
    const float in[4] = {-32768, 32767, 0, 1};
    float out[4];
    l.loader->textureMatrix.transform(in, out);
    EXPECT_NEAR(out[0], 0.0f, 1e-6f);
    EXPECT_NEAR(out[1], 1.0f, 1e-6f);
    EXPECT_DOUBLE_EQ(l.loader->bounds[3], 10);
    // Without texture coordinates every vertex stores 0, 0.
    Loaded bare = load(w.header() + w.geometry(kQuad, kQuadIndices, {}));
    ASSERT_EQ(bare.result, 1);
    std::memcpy(uv[0], bare.loader->geometries[0].vertices.data() + 32, 4);
    EXPECT_EQ(uv[0][0], 0);
    EXPECT_EQ(uv[0][1], 0);
}

TEST(OSGB, PagedChildrenAndTransforms)
{
    Writer w;
    const double centre[3] = {0, 0, 0};
    const std::string file = w.header() +
                             w.pagedLOD(centre, 10, {"", "Tile_+001_+002_L18.osgb"},
                                        {w.geode({w.geometry(kQuad, kQuadIndices, kQuadUv)})});
    const double origin[3] = {1000, 2000, 0};
    Loaded l = load(file, origin);
    ASSERT_EQ(l.result, 1);
    ASSERT_EQ(l.loader->children.size(), 1u);
    const OSGB::PagedChild& c = l.loader->children[0];
    EXPECT_EQ(c.fileName, "Tile_+001_+002_L18.osgb");
    const uint32_t h = OSGB::crc32Of(c.fileName);
    EXPECT_EQ(c.request.x, int32_t(h & 0xFFFF));
    EXPECT_EQ(c.request.y, int32_t(h >> 16));
    EXPECT_EQ(c.request.lod, 6);
    EXPECT_EQ(c.request.mapType, 2u);
    EXPECT_EQ(c.request.key, Map2D::tileKey(c.request.x, c.request.y, 6));
    EXPECT_DOUBLE_EQ(c.boxMin[0], 990);
    EXPECT_DOUBLE_EQ(c.boxMax[1], 2010);
    EXPECT_DOUBLE_EQ(c.boxMin[2], -10);
    EXPECT_EQ(OSGB::crc32Of("123456789"), 0xCBF43926u);  // the standard check value
    // Only the inline range: one child with the parent's x and y; no centre: an empty box.
    Loaded inlineOnly = load(w.header() + w.pagedLOD(centre, 1, {""}, {}, false));
    ASSERT_EQ(inlineOnly.result, 1);
    ASSERT_EQ(inlineOnly.loader->children.size(), 1u);
    EXPECT_EQ(inlineOnly.loader->children[0].request.x, 3);
    EXPECT_GT(inlineOnly.loader->children[0].boxMin[0], inlineOnly.loader->children[0].boxMax[0]);
    // A transform's position replaces the origin.
    Loaded moved = load(w.header() + w.transform(1000, 2000, 50, {w.geode({w.geometry(kQuad, kQuadIndices, {})})}),
                        origin);
    ASSERT_EQ(moved.result, 1);
    EXPECT_DOUBLE_EQ(moved.loader->origin[2], 50);
    // An unsupported class nested in a group only warns; at the top it fails the load.
    const std::string unknown = Writer::str("osg::MatrixTransform");
    EXPECT_EQ(load(w.header() + unknown).result, 0);
    EXPECT_EQ(load(w.header() + w.group({w.geode({w.geometry(kQuad, kQuadIndices, {})}), unknown})).result, 1);
}

TEST(OSGB, StateSetsMaterialsAndImages)
{
    Writer w;
    const float red[4] = {1, 0, 0, 1};
    const std::string ss = w.stateSet(red, pngOf(0, 255, 0));
    // Two geometries share state set 7: the second names it only.
    Loaded l = load(w.header() + w.geode({w.geometry(kQuad, kQuadIndices, kQuadUv, 7, ss),
                                          w.geometry(kQuad, kQuadIndices, kQuadUv, 7),
                                          w.geometry(kQuad, kQuadIndices, kQuadUv)}));
    ASSERT_EQ(l.result, 1);
    ASSERT_EQ(l.loader->geometries.size(), 3u);
    EXPECT_EQ(l.loader->geometries[1].stateSet, 7u);
    const OSGB::ParsedStateSet& set = l.loader->stateSets.at(7);
    EXPECT_EQ(set.colour[0], 1.0f);
    EXPECT_EQ(set.colour[1], 0.0f);
    ASSERT_EQ(set.image.width, 4);
    EXPECT_EQ(set.image.pixels[1], 255);
    // No diffuse entry: white; no material: transparent black (by the state set table).
    Loaded plain = load(w.header() + w.geometry(kQuad, kQuadIndices, {}, 3, w.stateSet(nullptr)));
    ASSERT_EQ(plain.result, 1);
    EXPECT_EQ(plain.loader->stateSets.at(3).colour[3], 0.0f);
    // Inline pixels: 2 x 2 RGBA stored as they are; 3 x 3 RGB (27 bytes) does not fill 28 and is skipped.
    const std::vector<uint8_t> rgba = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    Loaded pixels = load(w.header() + w.geometry(kQuad, kQuadIndices, {}, 4,
                                                 w.stateSet(red, {}, Writer::inlinePixels(2, 2, true, rgba))));
    ASSERT_EQ(pixels.result, 1);
    EXPECT_EQ(pixels.loader->stateSets.at(4).image.pixels, rgba);
    Loaded odd = load(w.header() + w.geometry(kQuad, kQuadIndices, {}, 4,
                                              w.stateSet(red, {}, Writer::inlinePixels(3, 3, false,
                                                                                     std::vector<uint8_t>(27, 9)))));
    ASSERT_EQ(odd.result, 1);
    EXPECT_EQ(odd.loader->stateSets.at(4).image.pixels[0], 0);
    // Luminance-alpha inline images are refused (the rest of the file is then out of step).
    Loaded la = load(w.header() + w.geometry(kQuad, kQuadIndices, {}, 4,
                                             w.stateSet(red, {}, Writer::inlinePixels(1, 1, true, {1, 2, 3, 4}, 6410))));
    EXPECT_TRUE(la.result == 0 || la.loader->stateSets.at(4).image.pixels.empty());
}

TEST(OSGB, ActivationSharesTexturesAndRaysHitTheNearest)
{
    Writer w;
    const float white[4] = {1, 1, 1, 1};
    const std::vector<float> upper = {0, 0, 5, 10, 0, 5, 10, 10, 5, 0, 10, 5};
    Loaded l = load(w.header() + w.geode({w.geometry(kQuad, kQuadIndices, kQuadUv, 7, w.stateSet(white)),
                                          w.geometry(upper, kQuadIndices, kQuadUv, 7)}));
    ASSERT_EQ(l.result, 1);
    OSGBLoader& loader = *l.loader;
    const double from[3] = {5, 5, 100}, down[3] = {0, 0, -1};
    double hit[3], normal[3];
    ASSERT_TRUE(loader.intersectRay(from, down, hit, normal));
    EXPECT_NEAR(hit[2], 5, 1e-5);
    ASSERT_TRUE(loader.activate());  // no device here: buffers stay 0
    EXPECT_EQ(loader.batches.size(), 2u);
    EXPECT_EQ(loader.batches[0].material.cullMode, 2);
    EXPECT_TRUE(loader.geometries.empty());
    EXPECT_TRUE(loader.activate());
    EXPECT_EQ(loader.batches.size(), 2u);
    // Rays still answer after activation from the kept positions.
    const double below[3] = {5, 5, -100}, up[3] = {0, 0, 1};
    ASSERT_TRUE(loader.intersectRay(below, up, hit, normal));
    EXPECT_NEAR(hit[2], 0, 1e-5);
    // A paged level of detail without inline geometry loads but does not activate.
    const double centre[3] = {0, 0, 0};
    Loaded empty = load(w.header() + w.pagedLOD(centre, 1, {"child.osgb"}, {}));
    ASSERT_EQ(empty.result, 1);
    EXPECT_FALSE(empty.loader->activate());
}

std::string gOsgbLog;

void collectOsgbLog(int, const char* text)
{
    gOsgbLog += text;
    gOsgbLog += "\n";
}

// Files above version 112 store primitive sets, vertex and texture coordinate
// arrays as objects with class names; the content reads the same.
TEST(OSGB, NewerLayoutReadsAsTheOlder)
{
    const float red[4] = {1, 0, 0, 1};
    for (bool brackets : {false, true}) {
        SCOPED_TRACE(brackets ? "with block sizes" : "without block sizes");
        Writer older, newer;
        older.brackets = newer.brackets = brackets;
        newer.version = 161;
        auto file = [&](const Writer& w) {
            const double centre[3] = {5, 5, 0};
            return w.header() +
                   w.pagedLOD(centre, 8, {"", "child.osgb"},
                              {w.geode({w.geometry(kQuad, kQuadIndices, kQuadUv, 7, w.stateSet(red, pngOf(0, 9, 0))),
                                        w.geometry(kQuad, {0, 2, 3}, {}, 7)})});
        };
        Loaded a = load(file(older)), b = load(file(newer));
        ASSERT_EQ(a.result, 1);
        ASSERT_EQ(b.result, 1);
        ASSERT_EQ(b.loader->geometries.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(b.loader->geometries[i].vertices, a.loader->geometries[i].vertices) << i;
            EXPECT_EQ(b.loader->geometries[i].indices, a.loader->geometries[i].indices) << i;
            EXPECT_EQ(b.loader->geometries[i].stateSet, 7u);
        }
        EXPECT_EQ(b.loader->geometries[1].indices, (std::vector<uint16_t>{0, 2, 3}));
        EXPECT_EQ(b.loader->stateSets.at(7).image.width, 4);
        EXPECT_EQ(b.loader->stateSets.at(7).colour[0], 1.0f);
        ASSERT_EQ(b.loader->children.size(), 1u);
        EXPECT_EQ(b.loader->children[0].fileName, "child.osgb");
        // Two texture coordinates for four vertices: the rest get 0, 0 and nothing is read beyond.
        Loaded few = load(newer.header() + newer.geometry(kQuad, kQuadIndices, {1, 1, 0.5f, 0.5f}));
        ASSERT_EQ(few.result, 1);
        int16_t uv[2];
        std::memcpy(uv, few.loader->geometries[0].vertices.data() + 48, 4);
        EXPECT_EQ(uv[0], 0);
        EXPECT_EQ(uv[1], 0);
    }
}

// Primitive sets replace each other's indices; sets of other types in the
// older layout are skipped; geometry without vertex data is rejected;
// embedded mipmaps are reported, the pixels read so far kept.
TEST(OSGB, PrimitiveSetVertexDataAndMipmapRules)
{
    Writer w;
    w.setsBefore = {w.primitiveSet({0, 1, 2})};
    w.setsAfter = {w.primitiveSet({}, 50), w.primitiveSet({}, 50)};
    Loaded sets = load(w.header() + w.geometry(kQuad, kQuadIndices, {}));
    ASSERT_EQ(sets.result, 1);
    EXPECT_EQ(sets.loader->geometries[0].indices, (std::vector<uint16_t>{0, 1, 2, 0, 2, 3}));
    w.setsBefore.clear();
    w.setsAfter.clear();

    w.vertexData = false;
    const std::string bare = w.geometry(kQuad, kQuadIndices, {});
    w.vertexData = true;
    EXPECT_EQ(load(w.header() + bare).result, 0);
    Loaded inGeode = load(w.header() + w.geode({bare, w.geometry(kQuad, kQuadIndices, {})}));
    ASSERT_EQ(inGeode.result, 1);
    EXPECT_EQ(inGeode.loader->geometries.size(), 1u);

    const float red[4] = {1, 0, 0, 1};
    const std::vector<uint8_t> rgba = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    gOsgbLog.clear();
    Tarv::setLogCallback(collectOsgbLog);
    Loaded mip = load(w.header() + w.geometry(kQuad, kQuadIndices, {}, 4,
                                              w.stateSet(red, {}, Writer::inlinePixels(2, 2, true, rgba, 0, 5121, 1))));
    Tarv::setLogCallback(nullptr);
    EXPECT_NE(gOsgbLog.find("OSGB Embedded mipmaps not supported"), std::string::npos) << gOsgbLog;
    // The level offsets are not read, so the rest of the file is out of step: the load stops there.
    EXPECT_EQ(mip.result, 0);
    ASSERT_EQ(mip.loader->stateSets.count(4), 1u);
    EXPECT_EQ(mip.loader->stateSets.at(4).image.pixels, rgba);
}

// An embedded image that does not decode leaves its texture out; the log
// names the tile and gives the decoder's reason.
TEST(OSGB, UndecodableImageIsNamedWithItsReason)
{
    Writer w;
    const float red[4] = {1, 0, 0, 1};
    std::string png = pngOf(0, 255, 0);
    png[16 + 3] ^= 0x01;  // IHDR width, its CRC left as it was
    const std::string file = w.header() + w.geometry(kQuad, kQuadIndices, kQuadUv, 7, w.stateSet(red, png));
    Resource::Job job;
    job.request.url = "tiles/Tile_+001_+002.osgb";
    ASSERT_TRUE(job.data.assign(std::vector<uint8_t>(file.begin(), file.end())));
    OSGBLoader loader(parentRequest(), nullptr, nullptr);
    gOsgbLog.clear();
    Tarv::setLogCallback(collectOsgbLog);
    loader.process(job);
    Tarv::setLogCallback(nullptr);
    ASSERT_EQ(loader.stateSets.count(7), 1u);
    EXPECT_TRUE(loader.stateSets.at(7).image.pixels.empty());
    EXPECT_NE(gOsgbLog.find("OSGB image of tiles/Tile_+001_+002.osgb could not be decoded: PNG: IHDR: CRC error"),
              std::string::npos)
        << gOsgbLog;
}

// Broken files are refused without crashing; every prefix of a good file too.
TEST(OSGB, BrokenFilesAreRefused)
{
    Writer w;
    const float red[4] = {1, 0, 0, 1};
    const std::string good =
        w.header() + w.group({w.geode({w.geometry(kQuad, kQuadIndices, kQuadUv, 7, w.stateSet(red, pngOf(1, 2, 3)))})});
    ASSERT_EQ(load(good).result, 1);
    for (size_t n = 0; n < good.size(); ++n)
        EXPECT_EQ(load(good.substr(0, n)).result, 0) << "cut at " << n;
    struct Case {
        const char* what;
        std::string file;
    };
    std::string hugeCount = w.header() + Writer::str("osg::Group") + w.nodeHeader() + Writer::flag(true) +
                            Writer::u32(0x7FFFFFFF);
    std::string negative = w.header() + Writer::i32(-1);
    std::string hugeVertices = w.header() + w.geometry(kQuad, kQuadIndices, {});
    const Case cases[] = {
        {"children count beyond the file", hugeCount},
        {"negative class name length", negative},
        {"vertex array of another type", w.header() + w.geometry(kQuad, kQuadIndices, {}, 0, {}, 19)},
        {"nothing after the header", w.header()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(load(c.file).result, 0) << c.what;
    // A vertex count far beyond the bytes: patched into an otherwise good geometry.
    const size_t at = hugeVertices.find(std::string("\x10\0\0\0\x04\0\0\0", 8));
    ASSERT_NE(at, std::string::npos);
    hugeVertices.replace(at + 4, 4, Writer::u32(0x40000000));
    EXPECT_EQ(load(hugeVertices).result, 0);
}

} // namespace
