// The grid a 2D map tile builds from its loaded image: how finely it is cut
// (bent by a projection change, or placed by the service along an oriented
// camera's viewing rays) and what its vertices hold.
#include <gtest/gtest.h>
#include <json/value.h>

#include <memory>
#include <sstream>
#include <string>

#include "Image/Bitmap.h"
#include "Map2D/Map2DTileData.h"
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

} // namespace
