// The grid a 2D map tile builds from its loaded image: how finely it is cut
// (bent by a projection change, or placed by the service along an oriented
// camera's viewing rays) and what its vertices hold.
#include <gtest/gtest.h>
#include <json/value.h>

#include <memory>
#include <sstream>
#include <string>

#include "Image/Bitmap.h"
#include "Map2D/ImageTileStyle.h"
#include "Map2D/Map2DTileData.h"
#include "TileService/AnnotationManager.h"
#include "Projection/ProjectionRegistry.h"
#include "ResourceJobs/Job.h"
#include "TileService/OpenStreetMapServiceLayer.h"
#include "TileService/OrientedLocalMapServiceLayer.h"

namespace {

Json::Value tileDataJson(const std::string& text)
{
    Json::Value value;
    std::istringstream(text) >> value;
    return value;
}

// A loaded tile: one 8 x 8 RGB image.
void loadTileImage(Map2D::Map2DTileData& data, bool& usable)
{
    Tarv::Bitmap image;
    image.allocate(8, 8, Tarv::RGB8, 200);
    std::vector<uint8_t> png;
    ASSERT_TRUE(image.encodePNG(png));
    Resource::Job job;
    ASSERT_TRUE(job.data.assign(png));
    usable = data.process(job) == Resource::Handler::Done;
}

class Map2DTileDataTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Convertion::initializeProjections(false, "", nullptr); }

    void SetUp() override
    {
        Json::Value replies;
        osm.mName = "osm";
        ASSERT_TRUE(osm.executeCommand(
            "configure", tileDataJson(R"({"servers": [{"urls": ["tiles/%l/%x/%y.png"]}]})"), replies));
        // A camera 500 m up, tilted 0.5 rad about x: the image's rows fan out
        // over the ground. 8192 x 8192 pixels in 256-pixel tiles: levels 0 to 5.
        ASSERT_TRUE(photo.executeCommand(
            "configure",
            tileDataJson(R"({"name": "photo", "samples": 8192, "lines": 8192, "focal": 8192, "z0": 500,
                             "omega": 0.5, "tile-x": 256, "tile-y": 256})"),
            replies))
            << replies.toStyledString();
        ASSERT_EQ(photo.maxLod(), 5);
    }
    void TearDown() override
    {
        osm.release();
        photo.release();
    }

    static Map2D::TileRequest tileAt(Map2D::IMap2DTileService& service, int32_t x, int32_t y, int32_t lod)
    {
        Map2D::TileRequest r;
        r.x = x;
        r.y = y;
        r.lod = lod;
        r.setKey();
        double lo[2], hi[2];
        service.tileBounds(r, lo, hi);
        r.box[0] = lo[0];
        r.box[1] = lo[1];
        r.box[2] = hi[0];
        r.box[3] = hi[1];
        return r;
    }

    OpenStreetMap::OpenStreetMapServiceLayer osm{2};
    OrientedLocalMap::OrientedLocalMapServiceLayer photo{3};
};

TEST_F(Map2DTileDataTest, GridSizeFollowsReprojectionAndServicePlacement)
{
    Tarv::IProjection* geographic = Convertion::getProjection("EPSG:4326", true);
    ASSERT_NE(geographic, nullptr);
    ASSERT_NE(osm.projection, nullptr);
    struct Case {
        const char* what;
        Map2D::IMap2DTileService* service;
        Tarv::IProjection* composite;
        int32_t lod;
        size_t vertices, indices;
    };
    const Case cases[] = {
        {"same projection", &osm, osm.projection, 3, 4, 6},
        {"reprojected, level 3", &osm, geographic, 3, 289, 1536},
        {"reprojected, level 4", &osm, geographic, 4, 81, 384},
        {"placed by the service, level 3", &photo, nullptr, 3, 289, 1536},
        {"placed by the service, level 5", &photo, nullptr, 5, 81, 384},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Map2D::Map2DTileData data(c.composite, *c.service, tileAt(*c.service, 1, 1, c.lod), 0, true, false, 0.5f);
        bool usable = false;
        loadTileImage(data, usable);
        EXPECT_TRUE(usable);
        EXPECT_EQ(data.grid().vertices.size(), c.vertices * 5);
        EXPECT_EQ(data.grid().indices.size(), c.indices);
    }
}

// A tile whose image does not decode is not used, and the job carries the
// decoder's reason for the manager's line about the address.
TEST_F(Map2DTileDataTest, UndecodableImageGivesTheDecodersReason)
{
    Tarv::Bitmap image;
    image.allocate(8, 8, Tarv::RGB8, 200);
    std::vector<uint8_t> png;
    ASSERT_TRUE(image.encodePNG(png));
    png[16 + 3] ^= 0x01;  // IHDR width, its CRC left as it was
    Map2D::Map2DTileData data(osm.projection, osm, tileAt(osm, 1, 1, 3), 0, true, false, 0.5f);
    Resource::Job job;
    ASSERT_TRUE(job.data.assign(png));
    EXPECT_EQ(data.process(job), Resource::Handler::NextSource);
    EXPECT_EQ(job.failure, "read, but could not be decoded: the bytes are a PNG image; PNG: IHDR: CRC error");
}

TEST_F(Map2DTileDataTest, ServicePlacedVerticesAreItsViewingRaysUnchanged)
{
    const Map2D::TileRequest request = tileAt(photo, 2, 5, 3);
    Map2D::Map2DTileData data(nullptr, photo, request, 0, true, false, 0.5f);
    ASSERT_TRUE(data.servicePlacesVertices());
    bool usable = false;
    loadTileImage(data, usable);
    ASSERT_TRUE(usable);
    const Map::TileGrid& grid = data.grid();
    // Origin (0, 0, 0): what the service answered is what the vertex holds.
    EXPECT_EQ(grid.origin[0], 0);
    EXPECT_EQ(grid.origin[1], 0);
    EXPECT_EQ(grid.origin[2], 0);
    // Level 3 of 5: a tile spans 1024 pixels; tile (2, 5) starts at (2048, 5120).
    const int n = 16;
    const double span = 1024.0 / n;
    for (int i : {0, 7, n})
        for (int j : {0, 9, n}) {
            const double pixel[3] = {2048 + i * span, 5120 + j * span, 0};
            double ray[3];
            ASSERT_TRUE(photo.projectVertex(pixel, ray));
            const float* v = &grid.vertices[(static_cast<size_t>(i) * (n + 1) + j) * 5];
            EXPECT_FLOAT_EQ(v[0], static_cast<float>(i) / n) << i << "," << j;
            EXPECT_FLOAT_EQ(v[1], static_cast<float>(j) / n) << i << "," << j;
            EXPECT_FLOAT_EQ(v[2], static_cast<float>(ray[0])) << i << "," << j;
            EXPECT_FLOAT_EQ(v[3], static_cast<float>(ray[1])) << i << "," << j;
            EXPECT_FLOAT_EQ(v[4], static_cast<float>(ray[2])) << i << "," << j;
        }
    // The bounds are the tile's footprint on the ground, not the rays' box.
    EXPECT_DOUBLE_EQ(grid.bounds[0], request.box[0]);
    EXPECT_DOUBLE_EQ(grid.bounds[1], request.box[1]);
    EXPECT_DOUBLE_EQ(grid.bounds[3], request.box[2]);
    EXPECT_DOUBLE_EQ(grid.bounds[4], request.box[3]);
    EXPECT_EQ(grid.bounds[2], 0);
    EXPECT_EQ(grid.bounds[5], 0);
    EXPECT_TRUE(grid.positions.empty());
}

// The blend every view gives an image tile: high dynamic range images their
// own program and blend 6 (even when premultiplied), premultiplied colour
// blend 5 with the opacity in all four channels, translucent tiles alpha
// blending, opaque ones none until faded below one.
TEST(ImageTileStyle, BlendFollowsTheImageAndTheService)
{
    struct Case {
        int32_t format;
        bool premultiplied, translucent;
        float opacity;
        int32_t blend, batchBlend;
        bool hdrProgram;
        float colour[4];
    };
    const Case cases[] = {
        {Tarv::RGBA16, true, true, 1.0f, 6, 6, true, {1, 1, 1, 1}},
        {Tarv::RGB16, false, false, 0.5f, 6, 6, true, {1, 1, 1, 0.5f}},
        {Tarv::RGBA8, true, true, 0.5f, 5, 5, false, {0.5f, 0.5f, 0.5f, 0.5f}},
        {Tarv::RGBA8, false, true, 1.0f, 1, 1, false, {1, 1, 1, 1}},
        {Tarv::RGB8, false, false, 1.0f, 0, 0, false, {1, 1, 1, 1}},
        {Tarv::RGB8, false, false, 0.25f, 0, 1, false, {1, 1, 1, 0.25f}},
    };
    for (const Case& c : cases) {
        const int32_t blend = Map2D::imageTileBlend(c.format, c.premultiplied, c.translucent);
        EXPECT_EQ(blend, c.blend) << c.format;
        Render::MeshBatch batch;
        batch.material.shaderType = Render::ShaderTypeName::map2d;
        Map2D::applyImageBlend(batch, blend, c.opacity);
        EXPECT_EQ(batch.material.blendMode, c.batchBlend) << c.format;
        EXPECT_EQ(batch.material.shaderType == Render::ShaderTypeName::highDynamicRange, c.hdrProgram) << c.format;
        for (int k = 0; k < 4; ++k)
            EXPECT_FLOAT_EQ(batch.material.color[k], c.colour[k]) << c.format << " channel " << k;
    }
}

// The flag bits a pixel format gives a batch: floating-point images the bit
// the high dynamic range pass measures by (and only they: a reload as 8-bit
// clears it), 16-bit images the view's own high dynamic range bits.
TEST(ImageTileStyle, FormatFlagsFollowThePixelFormat)
{
    struct Case {
        int32_t format;
        uint32_t flags;
    };
    const uint32_t hdr = Map2D::kHighDynamicRangeBatchFlag | 0x8;
    const Case cases[] = {
        {Tarv::Float32, 0x800}, {Tarv::Float64, 0x800}, {Tarv::Half16, 0x800}, {Tarv::RGB32F, 0x800},
        {Tarv::RGBA16F, 0x800}, {Tarv::RGBA32F, 0x800}, {Tarv::RGB16, hdr},    {Tarv::RGBA16, hdr},
        {Tarv::Luminance16, hdr}, {Tarv::RGBA8, 0},     {Tarv::RGB8, 0},       {Tarv::Gray16, 0},
    };
    for (const Case& c : cases) {
        Render::MeshBatch batch;
        batch.material.flags = 0x800 | 0x100;  // a float image before, and a clip
        Map2D::applyImageFormatFlags(batch, c.format, hdr);
        EXPECT_EQ(batch.material.flags, c.flags | 0x100) << c.format;
    }
}

// The service's colour settings as every view's tiles take them: the table's
// entries (8 and 16 bits), the channel stretch, and the batch's style, band
// flags and grid matrix.
TEST_F(Map2DTileDataTest, ServiceColoursReachTheTileSettingsAndTheBatch)
{
    Json::Value replies;
    ASSERT_TRUE(osm.executeCommand("setRenderOptions", tileDataJson(R"({"color-table": [1, 0, 0, 1, 0, 1, 0.5, 1],
        "normalize": true, "min": [0.2, 0.2, 0.2, 0], "max": [0.8, 0.8, 0.8, 1], "nrg": true})"), replies));
    const double box[4] = {0, 0, 10, 10}, window[4] = {0, 0, 1, 1};
    Render::Map2DTileSettings settings;
    settings.uvClip[1] = 0.5f;  // left alone
    const Render::Matrix16f grid =
        Map2D::applyServiceColours(osm, Map2D::TileFrame::fromArrays(box, window), settings);
    ASSERT_EQ(settings.colorTable.size(), 256u * 4);
    EXPECT_FLOAT_EQ(settings.colorTable[0], 1.0f);
    EXPECT_FLOAT_EQ(settings.colorTable[255 * 4 + 1], 1.0f);
    EXPECT_NEAR(settings.colorTable[255 * 4 + 2], 0.5f, 0.01f);
    EXPECT_TRUE(settings.applyColorScale);
    EXPECT_NEAR(settings.colorScale[0], 1 / 0.6f, 1e-5f);
    EXPECT_NEAR(settings.colorOffset[0], -0.2f / 0.6f, 1e-5f);
    EXPECT_FLOAT_EQ(settings.uvClip[1], 0.5f);
    EXPECT_EQ(grid, Render::identity16f());  // no radiometric grid
    Render::MeshBatch batch;
    batch.material.flags = 0x100;
    Map2D::styleImageBatch(osm, settings, grid, batch);
    EXPECT_EQ(batch.material.style, &settings);
    EXPECT_EQ(batch.material.flags, 0x100u | 0x2u);
    ASSERT_TRUE(osm.executeCommand("setRenderOptions", tileDataJson(R"({"color-table-format": "RGBA16",
        "color-table": [0, 0, 0, 0, 1, 1, 1, 1]})"), replies));
    Map2D::applyServiceColours(osm, Map2D::TileFrame::fromArrays(box, window), settings);
    ASSERT_EQ(settings.colorTable.size(), 256u * 4);
    EXPECT_NEAR(settings.colorTable[128 * 4], 128 / 255.0f, 1e-4f);
}

} // namespace
