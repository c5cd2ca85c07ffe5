#include "MapObject/VectorLayer.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Compositing/Composite.h"
#include "Compositing/CurrentLODService.h"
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
    // Commands whose selector matches nothing answer as before, with a
    // warning in the reply and the log that names the selector.
    const struct {
        const char* command;
        const char* params;
        bool ok;
        const char* warning;
    } unmatched[] = {
        {"clearPoints", R"({"name": "zzz"})", true, "clearPoints: no entity of the layer has name 'zzz'; no points were cleared."},
        {"addPoints", R"({"id": 9, "points": [{"x": 1, "y": 1}]})", true,
         "addPoints: no entity of the layer has id 9; the points were not added."},
        {"setObjectParameters", R"({"id": 1, "name": "zzz", "latitude": 3})", false,
         "setObjectParameters: no entity of the layer has id 1 and name 'zzz'; nothing changed."},
        {"setObjectParameters", R"({"parameters": [{"id": 9}, {"id": 1}]})", true,
         "setObjectParameters: no entity of the layer has id 9; nothing changed."},
        {"removeObject", R"({"objects": [{"id": 9}, {"id": 2}]})", true,
         "removeObject: no entity of the layer has id 9; nothing was removed for it."},
    };
    for (const auto& c : unmatched) {
        gLog.clear();
        EXPECT_EQ(run(c.command, c.params), c.ok) << c.params;
        EXPECT_NE(reply.toStyledString().find(c.warning), std::string::npos) << reply.toStyledString();
        EXPECT_TRUE(logged(c.warning)) << c.warning;
    }
    EXPECT_TRUE(run("clearPoints", R"({"id": 2})"));
    EXPECT_EQ(reply.toStyledString().find("no entity"), std::string::npos) << reply.toStyledString();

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

TEST_F(VectorLayerCommands, PointChangesOnAnEntityBeingSampledAreRefused)
{
    ASSERT_TRUE(run("addObject", R"({"id": 1, "type": "lines", "name": "a", "points": [{"x": 1}, {"x": 2}]})"));
    auto& e = *layer.groups()[0]->entities[0];
    e.heightJobRunning = 1;  // as while the worker samples it
    const struct {
        const char* command;
        const char* params;
    } cases[] = {
        {"addPoints", R"({"id": 1, "points": [{"x": 3}]})"},
        {"addPoints", R"({"name": "a", "points": [{"x": 3}]})"},
        {"clearPoints", R"({"id": 1})"},
        {"addObject", R"({"id": 1, "type": "lines", "points": [{"x": 5}]})"},
    };
    for (const auto& c : cases) {
        gLog.clear();
        EXPECT_FALSE(run(c.command, c.params)) << c.command << " " << c.params;
        EXPECT_TRUE(logged("is being placed on the ground; try again.")) << c.command;
        EXPECT_EQ(e.rawPoints.size(), 2u) << c.command;
    }
    e.heightJobRunning = 0;
    EXPECT_TRUE(run("clearPoints", R"({"id": 1})"));
    EXPECT_TRUE(e.rawPoints.empty());
}

TEST_F(VectorLayerCommands, NegativeTimeMovesAtOnceAndHolesMoveAlong)
{
    ASSERT_TRUE(run("addObject", R"({"id": 1, "type": "poly",
        "points": [{"x": 0, "y": 0}, {"x": 4, "y": 0}, {"x": 4, "y": 4}, {"x": 0, "y": 4}],
        "holes": [[{"x": 1, "y": 1}, {"x": 3, "y": 1}, {"x": 3, "y": 3}]]})"));
    ASSERT_TRUE(run("setObjectParameters", R"({"id": 1, "longitude": 10, "latitude": 20, "time": -500})"));
    auto& e = *layer.groups()[0]->entities[0];
    Animation::Manager& manager = Animation::Manager::instance();
    for (int64_t now : {1000, 1001}) {
        manager.update(-1, now);
        e.checkAnimations();
    }
    EXPECT_EQ(manager.size(), 0u) << "the move has ended";
    EXPECT_EQ(e.rawPoints[2].x, 14);
    EXPECT_EQ(e.rawPoints[2].y, 24);
    ASSERT_EQ(e.holes.size(), 1u);
    EXPECT_EQ(e.holes.front()[0].x, 11) << "the hole moves with the outline";
    EXPECT_EQ(e.holes.front()[2].y, 23);
}

TEST_F(VectorLayerCommands, ChangedPointsGetANewFootprint)
{
    const char* square = R"({"id": 1, "type": "poly",
        "points": [{"x": 0, "y": 0}, {"x": 4, "y": 0}, {"x": 4, "y": 4}, {"x": 0, "y": 4}]})";
    const struct {
        const char* command;
        const char* params;
    } cases[] = {
        {"addObject", square},
        {"addPoints", R"({"id": 1, "points": [{"x": 2, "y": 6}]})"},
        {"clearPoints", R"({"id": 1})"},
    };
    Foundation::Camera camera;
    Render::RenderList list;
    const int64_t date = 0;
    for (const auto& c : cases) {
        ASSERT_TRUE(run("addObject", square));
        auto& e = *layer.groups()[0]->entities[0];
        ASSERT_TRUE(layer.buildEntityMesh(Tarv::LayerRenderArgs{camera, list, &date, 0}, e, 10));
        ASSERT_TRUE(e.footprintTexture) << "the build made the footprint";
        ASSERT_TRUE(run(c.command, c.params)) << c.command;
        EXPECT_FALSE(e.footprintTexture) << c.command << ": a stale mask would shape the water";
    }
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
        for (int i = 0; i < 500 && layer.collectHeightJobs() > 0; ++i)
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

    // Seen before: skipped for as long as it stays in view, examined again
    // once it has left the view and comes back.
    ground.height = 3;
    for (int frame = 0; frame < 3; ++frame) {
        update({{2048, 2047, 12}});
        EXPECT_NEAR(entities[0]->pointHeights[1], 2, 1e-9) << "frame " << frame;
    }
    update({});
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

namespace {

// Ground at height 2 whose answers wait until the test opens it, so that a
// height job is held in the middle of its work.
class GatedGround : public Tarv::IBaseLayer, public Services::IHeightSamplingService {
public:
    GatedGround() : IBaseLayer(3), IHeightSamplingService(Terrain) {}
    bool sampleHeight(const double p[3], Services::HeightSampleResult& r) override
    {
        std::unique_lock<std::mutex> hold(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(hold, [this] { return open_; });
        r.level = 14;
        r.position[0] = p[0];
        r.position[1] = p[1];
        r.position[2] = 2;
        return true;
    }
    bool intersectRay(const double*, const double*, Services::HeightSampleResult&) override { return false; }
    void waitForSampler()
    {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait(hold, [this] { return waiting_ > 0; });
    }
    void open()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

Json::Value parse(const char* text)
{
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

// While the worker samples an entity, the API thread moves it and then
// removes another one: the moved points are the API thread's (the job's
// result for the old points is dropped), and the removed entity is let go by
// the layer on the API thread, not by the worker.
TEST(VectorLayerHeightJobs, TheApiThreadOwnsTheEntities)
{
    Compositing::Composite composite(93, 0, false);
    GatedGround ground;
    Compositing::HeightSamplingRegistry::of(composite).addService(&ground);
    VectorLayer layer(7);
    layer.mComposite = &composite;
    layer.registerCommands();
    Json::Value reply;
    ASSERT_TRUE(layer.executeCommand(
        "addObject", parse(R"({"id": 1, "type": "lines", "points": [{"x": 0, "y": 0}, {"x": 1, "y": 0}]})"), reply));
    ASSERT_TRUE(layer.executeCommand(
        "addObject", parse(R"({"id": 2, "type": "lines", "points": [{"x": 5, "y": 5}, {"x": 6, "y": 5}]})"), reply));
    auto& entities = layer.groups()[0]->entities;
    ASSERT_EQ(entities.size(), 2u);
    std::shared_ptr<MapObject::VectorEntity> moved = entities[0];
    std::weak_ptr<MapObject::VectorEntity> removed = entities[1];
    ASSERT_EQ(moved->heightsPending, 1);
    layer.queueHeightJob(moved, {}, 0);
    layer.queueHeightJob(entities[1], {}, 0);
    ground.waitForSampler();

    ASSERT_TRUE(layer.executeCommand("setObjectParameters", parse(R"({"id": 1, "longitude": 10, "latitude": 0})"),
                                     reply));
    ASSERT_TRUE(layer.executeCommand("removeObject", parse(R"({"id": 2})"), reply));
    Foundation::Camera camera;
    camera.setViewport(0, 0, 64, 48);
    camera.setPerspective(90, 0.01, 1000);
    camera.lookAt({5, 0, 50}, {5, 0, 0}, {0, 1, 0});
    camera.update();
    Render::RenderList list;
    const int64_t date = 0;
    for (int64_t now : {100, 101}) {
        Animation::Manager::instance().update(93, now);
        layer.render(Tarv::LayerRenderArgs{camera, list, &date, 0});
    }
    EXPECT_EQ(moved->worldPoints[0].x, 10) << "the move is applied at once";
    EXPECT_EQ(entities.size(), 1u) << "the removed entity has left its group";

    ground.open();
    for (int i = 0; i < 500 && layer.runningHeightJobs() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(layer.runningHeightJobs(), 0u);
    EXPECT_FALSE(removed.expired()) << "the worker does not drop the last reference";
    layer.collectHeightJobs();
    EXPECT_TRUE(removed.expired()) << "the layer lets it go on its own thread";
    EXPECT_EQ(moved->worldPoints[0].x, 10) << "the result for the old place is dropped";
    EXPECT_EQ(moved->heightsPending, 1) << "the moved points are sampled again";
    EXPECT_EQ(moved->heightJobRunning, 0);

    layer.release();
    Animation::Manager::instance().clear();
    Compositing::HeightSamplingRegistry::of(composite).removeService(&ground);
}

} // namespace

namespace {

// Terrain whose heights are still loading: coarse answers (level 5, a
// failure for the vector layer) until the test lets the fine data in.
class LoadingTerrain : public Tarv::IBaseLayer, public Services::IHeightSamplingService {
public:
    LoadingTerrain() : IBaseLayer(4), IHeightSamplingService(Terrain) {}
    bool sampleHeight(const double p[3], Services::HeightSampleResult& r) override
    {
        r.level = loaded.load() ? 14 : 5;
        r.position[0] = p[0];
        r.position[1] = p[1];
        r.position[2] = 3 + std::sin(p[0] * 40) + std::cos(p[1] * 40);
        return true;
    }
    bool intersectRay(const double*, const double*, Services::HeightSampleResult&) override { return false; }
    std::atomic<bool> loaded{false};
};

// A few thousand entities added, moved, changed and removed over frames
// while the worker samples them and the terrain's heights arrive. Run under
// ThreadSanitizer too: every entity's points have one owner at a time and
// entities end on this thread.
TEST(VectorLayerHeightJobs, AddMoveAndRemoveWhileHeightsLoad)
{
    Compositing::Composite composite(94, 0, false);
    LoadingTerrain terrain;
    Compositing::HeightSamplingRegistry::of(composite).addService(&terrain);
    VectorLayer layer(8);
    layer.mComposite = &composite;
    layer.registerCommands();

    // Blob lines with a point index: the terrain tile pass samples them in jobs of its own.
    MapObject::ObjectBinaryBlob blob;
    for (int32_t i = 0; i < 300; ++i) {
        MapObject::ObjectBlobLine l;
        l.id = 100000 + i;
        for (int k = 0; k < 4; ++k) {
            MapObject::ObjectBlobPoint q;
            q.longitude = 0.001 * (i % 80) + 0.0005 * k;
            q.latitude = 0.001 * (i / 80) + 0.0003 * k;
            l.points.push_back(q);
        }
        blob.lines.push_back(l);
    }
    MapObject::VectorEntity description(94);
    description.name = "blob";
    layer.importBlob(blob, description);

    Foundation::Camera camera;
    camera.setViewport(0, 0, 64, 48);
    camera.setPerspective(90, 0.01, 1000);
    camera.lookAt({0.5, 0.5, 2}, {0.5, 0.5, 0}, {0, 1, 0});
    camera.update();
    Render::RenderList list;
    const int64_t date = 0;
    Animation::Manager& manager = Animation::Manager::instance();
    // Mostly lines and circles: each polygon also renders and blurs a footprint mask.
    const char* types[] = {"lines", "circles", "lines", "circles", "lines", "circles", "lines", "circles", "poly"};
    Json::Value reply;
    auto run = [&](const char* command, const std::string& params) {
        return layer.executeCommand(command, parse(params.c_str()), reply);
    };
    int32_t next = 0, removed = 0, refused = 0;
    for (int frame = 0; frame < 30; ++frame) {
        for (int k = 0; k < 80; ++k, ++next) {
            const double x = 0.01 * (next % 100), y = 0.01 * ((next / 100) % 100);
            char params[512];
            std::snprintf(params, sizeof params,
                          R"({"id": %d, "type": "%s", "dynamic": %s, "inner-size": 2,
                              "points": [{"x": %f, "y": %f}, {"x": %f, "y": %f}, {"x": %f, "y": %f}],
                              "holes": [[{"x": %f, "y": %f}, {"x": %f, "y": %f}, {"x": %f, "y": %f}]]})",
                          next, types[next % 9], next % 7 == 0 ? "true" : "false", x, y, x + 0.004, y, x, y + 0.004,
                          x + 0.001, y + 0.001, x + 0.002, y + 0.001, x + 0.001, y + 0.002);
            ASSERT_TRUE(run("addObject", params));
        }
        // Move some, change the points of others (refused while they are sampled), remove the oldest.
        for (int32_t id = frame * 7 % 97; id < next; id += 37)
            run("setObjectParameters", "{\"id\": " + std::to_string(id) + ", \"longitude\": " +
                                           std::to_string(0.01 * (id % 50)) + ", \"latitude\": 0.2, \"time\": " +
                                           std::to_string((id % 3) * 20) + "}");
        for (int32_t id = frame; id < next; id += 53)
            if (!run(id % 2 ? "addPoints" : "clearPoints",
                     "{\"id\": " + std::to_string(id) + ", \"points\": [{\"x\": 0.3, \"y\": 0.3}]}"))
                ++refused;
        if (frame >= 5) {
            const int32_t first = (frame - 5) * 40;
            ASSERT_TRUE(run("removeObject", "{\"objects\": [{\"id\": " + std::to_string(first) + "}, {\"id\": " +
                                                std::to_string(100000 + frame) + "}]}"));
            removed += 2;
            for (int32_t id = first + 1; id < first + 40; ++id)
                run("removeObject", "{\"id\": " + std::to_string(id) + "}");
            removed += 39;
        }
        if (frame == 12)
            terrain.loaded = true;
        composite.leafTileList.clear();
        composite.leafTileList.push_back({2048 + frame % 3, 2047 - frame % 2, 12});
        manager.update(94, frame * 16);
        layer.update(Tarv::LayerUpdateArgs{camera, &date, 0});
        layer.render(Tarv::LayerRenderArgs{camera, list, &date, 0});
    }
    // Let the worker finish and the layer take its results.
    for (int i = 0; i < 1000 && layer.collectHeightJobs() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(layer.runningHeightJobs(), 0u);
    layer.render(Tarv::LayerRenderArgs{camera, list, &date, 0});
    size_t count = 0, sampled = 0;
    for (const auto& g : layer.groups())
        for (const auto& e : g->entities) {
            ++count;
            EXPECT_EQ(e->heightJobRunning, 0);
            for (const MapObject::Vec3& p : e->worldPoints)
                ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << e->id;
            sampled += !e->heightsPending && !e->sampleLevels.empty() && e->sampleLevels[0] > 6;
        }
    EXPECT_EQ(count, static_cast<size_t>(next + 300 - removed));
    EXPECT_GT(sampled, 0u) << "heights arrived once the terrain had loaded";
    (void)refused;

    layer.release();
    manager.clear();
    Compositing::HeightSamplingRegistry::of(composite).removeService(&terrain);
}

} // namespace

namespace {

class LodOffering : public Tarv::IBaseLayer, public Services::ICurrentLODService {
public:
    LodOffering() : IBaseLayer(1) {}
    int32_t getCurrentLOD() const override { return 17; }
};

// The level of detail comes from the layer before that serves it, and from
// the camera distance again once that layer is gone.
TEST(VectorLayerLevelOfDetail, FromTheServiceWhileItExists)
{
    Compositing::Composite composite(95, 0, false);
    LodOffering map;
    VectorLayer layer(9);
    layer.mComposite = &composite;
    composite.layers = {&map, &layer};
    ASSERT_TRUE(layer.initialize());
    Foundation::Camera camera;
    camera.lookAt({0, 0, 156543.03392804062}, {0, 0, 0}, {0, 1, 0});
    camera.update();
    Render::RenderList list;
    const int64_t date = 0;
    layer.render(Tarv::LayerRenderArgs{camera, list, &date, 0});
    EXPECT_EQ(layer.currentLod(), 17);
    layer.onLayerRemoved(&map);
    layer.render(Tarv::LayerRenderArgs{camera, list, &date, 0});
    EXPECT_EQ(layer.currentLod(), 0) << "from the distance";
    layer.release();
    composite.layers.clear();  // the layers are the test's
}

} // namespace
