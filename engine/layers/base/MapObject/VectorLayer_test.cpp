#include "MapObject/VectorLayer.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Compositing/Composite.h"
#include "LayerBase/HeightSampling.h"
#include "MapObject/ObjectBinaryBlob.h"
#include "Tarv/EngineLog.h"

namespace {

using MapObject::VectorLayer;

std::vector<std::string> gLog;
void capture(int, const char* text)
{
    gLog.emplace_back(text);
}

Json::Value json(const char* text)
{
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

class VectorLayerCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        gLog.clear();
        Tarv::setLogCallback(capture);
        layer.registerCommands();
    }
    void TearDown() override
    {
        layer.release();
        Tarv::setLogCallback(nullptr);
        Animation::Manager::instance().clear();
    }
    bool run(const char* command, const char* params)
    {
        reply = Json::Value();
        return layer.executeCommand(command, json(params), reply);
    }
    bool logged(const std::string& text) const
    {
        for (const std::string& line : gLog)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    size_t entities() const
    {
        size_t n = 0;
        for (const auto& g : layer.groups())
            n += g->entities.size();
        return n;
    }
    VectorLayer layer{5};
    Json::Value reply;
};

TEST_F(VectorLayerCommands, AddObjectChecksIdTypeAndName)
{
    const struct {
        const char* params;
        bool ok;
        const char* message;
    } cases[] = {
        {R"({"id": 3.0, "type": "lines"})", true, nullptr},
        {R"({"id": 3.5, "type": "lines"})", false, "\tid' must be an integer."},
        {R"({"id": "3", "type": "lines"})", false, "\tid' must be an integer."},
        {R"({"id": 4})", false, "'type' not defined or not a string."},
        {R"({"id": 4, "type": "Lines", "group": "g2"})", false, "'type' is invalid."},
        {R"({"id": 4, "type": "poly", "name": 7})", false, "'name' must be a string."},
    };
    for (const auto& c : cases) {
        gLog.clear();
        EXPECT_EQ(run("addObject", c.params), c.ok) << c.params;
        if (c.message)
            EXPECT_TRUE(logged(c.message)) << c.params;
    }
    EXPECT_EQ(entities(), 1u);
    bool g2 = false;
    for (const auto& g : layer.groups())
        g2 = g2 || g->name == "g2";
    EXPECT_TRUE(g2) << "the group exists although its entity was refused";
}

TEST_F(VectorLayerCommands, SecondAddObjectUpdatesTheFirstEntity)
{
    ASSERT_TRUE(run("addObject", R"({"id": 1, "type": "lines", "name": "first", "points": [{"x": 1, "y": 2}, {"x": 3}]})"));
    ASSERT_TRUE(run("addObject", R"({"id": 1, "type": "circles", "name": "second", "points": [{"x": 9, "y": 9, "z": 4}]})"));
    ASSERT_EQ(entities(), 1u);
    const auto& e = *layer.groups()[0]->entities[0];
    EXPECT_EQ(e.name, "first");
    EXPECT_EQ(e.type, MapObject::VectorEntity::Lines);
    ASSERT_EQ(e.rawPoints.size(), 1u);
    EXPECT_EQ(e.rawPoints[0].z, 4);
    EXPECT_FALSE(e.sampleHeight) << "no height services in this composite";
    EXPECT_EQ(e.heightsPending, 0);
}

TEST_F(VectorLayerCommands, SelectorsPointsAndMeasurement)
{
    run("addObject", R"({"id": 1, "type": "lines", "name": "a", "points": [{"x": 0, "y": 0}, {"x": 1, "y": 0}]})");
    run("addObject", R"({"id": 2, "type": "lines", "name": "b", "closed": true,
                         "points": [{"x": 0, "y": 0}, {"x": 1, "y": 0}, {"x": 0, "y": 1}]})");
    ASSERT_TRUE(run("getMeasurement", R"({"name": "a"})"));
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_NEAR(reply[0]["length"].asDouble(), 111195, 1);
    ASSERT_TRUE(run("getMeasurement", R"({"id": 2})"));
    EXPECT_NEAR(reply[0]["length"].asDouble(), 111195 * 2 + 157249, 100) << "closed: the closing side counts";
    EXPECT_FALSE(run("getMeasurement", R"({"id": 9})"));

    EXPECT_FALSE(run("addPoints", R"({"points": []})"));
    EXPECT_TRUE(logged("id or name must be defined for this function"));
    EXPECT_FALSE(run("addPoints", R"({"id": 1, "points": 5})"));
    EXPECT_TRUE(logged("'points' must be an array."));
    EXPECT_TRUE(run("addPoints", R"({"id": 1, "points": [{"x": 2, "y": 0}]})"));
    ASSERT_TRUE(run("getObjectPoints", R"({"id": 1})"));
    ASSERT_EQ(reply.size(), 1u);
    ASSERT_EQ(reply[0].size(), 1u);
    EXPECT_EQ(reply[0][0].size(), 3u);
    EXPECT_TRUE(run("clearPoints", R"({"name": "zzz"})")) << "no match still succeeds";

    ASSERT_TRUE(run("removeObject", R"({"objects": [{"id": 1}, {"name": "b"}]})"));
    for (const auto& g : layer.groups())
        for (const auto& e : g->entities)
            EXPECT_EQ(e->removed, 1) << e->id;
    EXPECT_FALSE(run("removeObject", R"({"objects": [{}]})"));
}

TEST_F(VectorLayerCommands, GroupParametersAndMoves)
{
    run("addObject", R"({"id": 1, "type": "lines", "group": "roads", "points": [{"x": 5, "y": 6}, {"x": 7, "y": 6}]})");
    EXPECT_TRUE(run("setGroupParameters", R"({"groups": []})"));
    EXPECT_TRUE(run("setGroupParameters", R"({"name": "roads", "visible": false})"));
    EXPECT_FALSE(layer.groups()[0]->visible);
    EXPECT_FALSE(run("setGroupParameters", R"({"name": "none", "visible": false})"));

    // Latitude only: the entity moves to longitude 0, at once with time 0.
    ASSERT_TRUE(run("setObjectParameters", R"({"id": 1, "latitude": 10})"));
    auto& e = *layer.groups()[0]->entities[0];
    // As frames run it: the animations step, then the render checks the entity.
    Animation::Manager::instance().update(-1, 0);
    e.checkAnimations();
    Animation::Manager::instance().update(-1, 1);
    e.checkAnimations();
    EXPECT_EQ(e.rawPoints[0].x, 0);
    EXPECT_EQ(e.rawPoints[0].y, 10);
    EXPECT_EQ(e.rawPoints[1].x, 2) << "the whole line moves with its first point";
}

} // namespace

namespace {

// Ground at a height the test sets, of sampling level 14.
class LevelGround : public Tarv::IBaseLayer, public Services::IHeightSamplingService {
public:
    LevelGround() : IBaseLayer(2), IHeightSamplingService(Terrain) {}
    bool sampleHeight(const double p[3], Services::HeightSampleResult& r) override
    {
        r.level = 14;
        r.position[0] = p[0];
        r.position[1] = p[1];
        r.position[2] = height;
        return true;
    }
    bool intersectRay(const double*, const double*, Services::HeightSampleResult&) override { return false; }
    double height = 2;
};

// The points of blob lines are sampled again when a terrain tile of level 12
// or finer over them comes into view; tiles seen before are skipped until a
// pass finds nothing new.
TEST(VectorLayerTerrainTiles, PointsUnderNewTilesAreSampledAgain)
{
    Compositing::Composite composite(91, 0, false);  // no projection: world = longitude, latitude, height
    LevelGround ground;
    Compositing::HeightSamplingRegistry::of(composite).addService(&ground);
    VectorLayer layer(6);
    layer.mComposite = &composite;
    layer.registerCommands();

    MapObject::ObjectBinaryBlob blob;
    auto line = [](int32_t id, std::vector<std::array<double, 3>> points) {
        MapObject::ObjectBlobLine l;
        l.id = id;
        for (const auto& p : points) {
            MapObject::ObjectBlobPoint q;
            q.longitude = p[0];
            q.latitude = p[1];
            q.height = p[2];
            l.points.push_back(q);
        }
        return l;
    };
    // Level-12 tile (2048, 2047) spans longitude and latitude 0 to 0.088 degrees.
    blob.lines.push_back(line(1, {{0.01, 0.01, 0}, {0.02, 0.02, 0}, {1, 1, 0}}));
    blob.lines.push_back(line(2, {{0.03, 0.03, 50}, {0.04, 0.04, 50}}));  // above the tile's height range
    MapObject::VectorEntity description(91);
    description.name = "blob";
    layer.importBlob(blob, description);
    ASSERT_EQ(layer.groups().size(), 1u);
    const auto& entities = layer.groups()[0]->entities;
    ASSERT_EQ(entities.size(), 2u);
    ASSERT_TRUE(entities[0]->pointIndex.isBuilt());

    Foundation::Camera camera;
    camera.setViewport(0, 0, 64, 48);
    camera.setPerspective(90, 0.01, 1000);
    camera.lookAt({0.5, 0.5, 20}, {0.5, 0.5, 0}, {0, 1, 0});
    camera.update();
    const int64_t date = 0;
    auto update = [&](std::vector<Compositing::Composite::TerrainTile> tiles) {
        // The composite answers the tiles to draw of its shared selection.
        composite.leafTileList.clear();
        for (const auto& t : tiles)
            composite.leafTileList.push_back({t.x, t.y, t.level});
        layer.update(Tarv::LayerUpdateArgs{camera, &date, 0});
        for (int i = 0; i < 500 && (entities[0]->heightJobRunning || entities[1]->heightJobRunning); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    auto levels = [&](size_t e) { return entities[e]->sampleLevels; };
    using L = std::vector<uint32_t>;

    update({{1024, 1023, 11}});  // the same ground, one level too coarse
    EXPECT_EQ(levels(0), (L{0, 0, 0}));
    update({{2048, 2047, 12}});
    EXPECT_EQ(levels(0), (L{14, 14, 0})) << "only the points inside the tile";
    EXPECT_NEAR(entities[0]->pointHeights[1], 2, 1e-9);
    EXPECT_EQ(entities[0]->tileKey, (uint64_t(12) << 56) | (uint64_t(2047) << 28) | 2048u);
    EXPECT_EQ(levels(1), (L{0, 0})) << "points above the tile's box are left";

    // Seen before: skipped once, which clears the record, then examined again.
    ground.height = 3;
    update({{2048, 2047, 12}});
    EXPECT_NEAR(entities[0]->pointHeights[1], 2, 1e-9);
    update({{2048, 2047, 12}});
    EXPECT_NEAR(entities[0]->pointHeights[1], 3, 1e-9);

    // An orthographic view skips the pass.
    ground.height = 4;
    camera.setOrthographic(-1, 1, -1, 1, 0.01, 1000);
    camera.update();
    update({{4096, 4095, 13}});  // new, and over the points
    EXPECT_NEAR(entities[0]->pointHeights[1], 3, 1e-9);

    layer.release();
    Compositing::HeightSamplingRegistry::of(composite).removeService(&ground);
}

} // namespace
