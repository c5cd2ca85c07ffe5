// The 2D map layer's tile choice: which tiles a table of cameras selects, the
// level hysteresis, the creation budget, the tile tree's fall-backs, and the
// layer's commands that need no drawing.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <memory>
#include <set>
#include <sstream>
#include <tuple>

#include "Compositing/Composite.h"
#include "Compositing/CurrentLODService.h"
#include "Foundation/Clock.h"
#include "LayerBase/Animation.h"
#include "Map2D/Map2DGenericInputLayer.h"
#include "Map2D/Map2DLayer.h"
#include "Map2D/Map2DTileData.h"
#include "Projection/ProjectionRegistry.h"
#include "Render/RenderList.h"
#include "Shaders/CommandShader.h"
#include "TileService/OpenStreetMapServiceLayer.h"

namespace {

using Map2D::Map2DLayer;
using OpenStreetMap::OpenStreetMapServiceLayer;

Json::Value parseJson(const std::string& text)
{
    Json::Value value;
    std::istringstream(text) >> value;
    return value;
}

using TileSet = std::set<std::tuple<int, int, int>>;  // level, column, row from the south

class TileSelectionTest : public ::testing::Test {
protected:
    static constexpr int32_t kComposite = 72;

    static void SetUpTestSuite() { Convertion::initializeProjections(false, "", nullptr); }

    void SetUp() override
    {
        savedClock = Foundation::Clock::startMilliseconds;
        Foundation::Clock::startMilliseconds = 200000;
        composite = std::make_unique<Compositing::Composite>(kComposite, 0, false);
        composite->camera.setViewport(0, 0, 64, 48);
        composite->camera.aspect = 64.0 / 48.0;
        service = std::make_unique<OpenStreetMapServiceLayer>(2);
        service->mComposite = composite.get();
        service->mName = "osm";
        Json::Value replies;
        ASSERT_TRUE(service->executeCommand(
            "configure", parseJson(R"({"servers": [{"urls": ["tiles/%l/%x/%y.png"]}]})"), replies));
        composite->layers.push_back(service.get());
        layer = std::make_unique<Map2DLayer>(3);
        layer->mComposite = composite.get();
        composite->layers.push_back(layer.get());
        ASSERT_TRUE(layer->initialize());
        layer->registerCommands();
    }
    void TearDown() override
    {
        layer->release();
        // The composite would destroy the layers it lists; these belong to the fixture.
        composite->layers.clear();
        composite->renderOrder.clear();
        layer.reset();
        service.reset();
        Animation::Manager::instance().removeOwner(kComposite);
        composite.reset();
        Foundation::Clock::startMilliseconds = savedClock;
    }
    bool command(const std::string& name, const std::string& params, Json::Value* reply = nullptr)
    {
        Json::Value replies;
        const bool ok = layer->executeCommand(name, parseJson(params), replies);
        if (reply)
            *reply = replies;
        return ok;
    }
    void frame()
    {
        Foundation::Clock::startMilliseconds += 16;
        Animation::Manager::instance().update(kComposite, Foundation::Clock::startMilliseconds);
        const int64_t date = 0;
        composite->camera.update();
        layer->update(Tarv::LayerUpdateArgs{composite->camera, &date, 0});
    }
    TileSet selected()
    {
        TileSet s;
        for (const Map2D::Map2DTilePtr& t : layer->stateOf(static_cast<uint32_t>(service->mapTypeIndex())).tiles)
            s.emplace(t->request.lod, t->request.x, t->request.y);
        return s;
    }

    int64_t savedClock = 0;
    std::unique_ptr<Compositing::Composite> composite;
    std::unique_ptr<OpenStreetMapServiceLayer> service;
    std::unique_ptr<Map2DLayer> layer;
};

TEST_F(TileSelectionTest, CamerasSelectTheExpectedTiles)
{
    struct Case {
        double x, y, zoom;
        int level;
        TileSet tiles;
    };
    TileSet level4;
    for (int c = 7; c <= 8; ++c)
        for (int r = 7; r <= 8; ++r)
            level4.emplace(4, c, r);
    for (int c = 0; c <= 3; ++c)
        for (int r = 0; r <= 3; ++r)
            level4.emplace(2, c, r);  // the parents two levels up, with their ring
    const Case cases[] = {
        {0, 0, 60000, 1, {{1, 0, 0}, {1, 1, 0}, {1, 0, 1}, {1, 1, 1}}},
        {0, 0, 20000, 2, {{2, 1, 1}, {2, 2, 1}, {2, 1, 2}, {2, 2, 2}}},
        {5e6, 5e6, 60000, 1, {{1, 1, 1}}},
        {-5e6, 5e6, 60000, 1, {{1, 0, 1}}},
        {0, 0, 5000, 4, level4},
        {0, 0, 1e7, 0, {{0, 0, 0}}},
    };
    for (const Case& c : cases) {
        std::ostringstream position;
        position << R"({"x": )" << c.x << R"(, "y": )" << c.y << R"(, "zoom": )" << c.zoom << "}";
        ASSERT_TRUE(command("setPosition", position.str()));
        frame();
        EXPECT_EQ(selected(), c.tiles) << position.str();
        EXPECT_EQ(layer->getCurrentLOD(), c.level) << position.str();
    }
    // Tiles of level K come coarse to fine behind their parents in the draw list.
    const auto& list = layer->drawList();
    ASSERT_FALSE(list.empty());
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return a->request.lod < b->request.lod;
    }));
}

// Where the draw list passes from one service's tiles to the next, a service
// that uses the depth test starts with a depth clear; others draw straight on.
// The map's state entries enclose everything the layer queues; the closing
// one limits colour to the stereo eye only in anaglyph stereo.
TEST_F(TileSelectionTest, DepthTestedServicesStartWithADepthClear)
{
    OpenStreetMapServiceLayer second(4);
    second.mComposite = composite.get();
    Json::Value replies;
    ASSERT_TRUE(second.executeCommand(
        "configure", parseJson(R"({"priority": 5, "use-depth-test": true, "servers": [{"urls": ["b/%l/%x/%y.png"]}]})"),
        replies));
    composite->layers.push_back(&second);
    layer->onLayerAdded(&second);
    ASSERT_TRUE(command("setPosition", R"({"x": 0, "y": 0, "zoom": 60000})"));
    const uint32_t secondIndex = static_cast<uint32_t>(second.mapTypeIndex());
    // The kinds in the draw list, with the service of each tile: 'c' for a clear.
    auto drawn = [&] {
        frame();
        for (const Map2D::Map2DTilePtr& t : layer->drawList())
            if (t->data)
                t->data->setState(Resource::Handler::Active);
        Render::RenderList list;
        const int64_t date = 0;
        layer->render(Tarv::LayerRenderArgs{composite->camera, list, &date, 0});
        std::string kinds;
        for (const Render::RenderEntry& e : list) {
            if (e.kind == Render::RenderCommand::kKind)
                kinds += 'c';
            else if (dynamic_cast<Render::Map2DPushState*>(e.renderable))
                kinds += e.kind == Render::Map2DRenderState::kKind ? '<' : '?';
            else if (auto* pop = dynamic_cast<Render::Map2DPopState*>(e.renderable))
                kinds += pop->flag ? 'S' : '>';
            else if (auto* data = dynamic_cast<Map2D::Map2DTileData*>(e.renderable))
                kinds += data->request.mapType == secondIndex ? 'b' : 'a';
        }
        return kinds;
    };
    EXPECT_EQ(drawn(), "<aaaacbbbb>");
    ASSERT_TRUE(second.executeCommand("configure", parseJson(R"({"use-depth-test": false})"), replies));
    EXPECT_EQ(drawn(), "<aaaabbbb>");
    Render::RenderOptions& options = composite->getRenderOptions();
    options.stereoscopic = true;
    EXPECT_EQ(drawn(), "<aaaabbbbS");
    options.quadBufferStereo = true;
    EXPECT_EQ(drawn(), "<aaaabbbb>");
    options.stereoscopic = options.quadBufferStereo = false;
    composite->layers.pop_back();
    layer->onLayerRemoved(&second);
}

TEST_F(TileSelectionTest, LevelHysteresisKeepsTheCurrentLevel)
{
    const double r10 = service->resolutionAt(10), r11 = service->resolutionAt(11);
    struct Case {
        int current;
        double resolution;
        int expected;
    };
    const Case cases[] = {
        {10, r10 * 0.97, 10},   // inside level 10's band
        {10, r11 * 0.97, 11},   // one level finer: taken (the band above holds it)
        {10, r10 * 1.03, 10},   // maps to 9 but within 5 % of level 10's resolution: kept
        {10, r10 * 1.2, 9},     // beyond the dead zone
        {10, r10 / 8, 13},      // a jump of more than one level is taken at once
        {0, r11 * 0.97, 11},    // the first choice takes the target
    };
    for (const Case& c : cases) {
        int32_t current = c.current;
        EXPECT_EQ(layer->chooseLod(*service, c.resolution, current), c.expected)
            << c.current << " " << c.resolution;
        EXPECT_EQ(current, c.expected);
    }
}

TEST_F(TileSelectionTest, CreationBudgetAndHiddenServices)
{
    ASSERT_TRUE(command("configure", R"({"tile-load-max-query": 2})"));
    ASSERT_TRUE(command("setPosition", R"({"x": 0, "y": 0, "zoom": 60000})"));
    frame();
    EXPECT_EQ(selected().size(), 2u);
    frame();
    EXPECT_EQ(selected().size(), 4u);  // the next update creates the rest

    // A hidden service keeps its tiles but they leave the draw list.
    service->setVisible(false);
    frame();
    EXPECT_TRUE(layer->drawList().empty());
    EXPECT_EQ(selected().size(), 4u);
    service->setVisible(true);
    frame();
    EXPECT_EQ(layer->drawList().size(), 4u);

    // Dropping tiles through the reload state empties the service's state.
    service->setReloadState(Map2D::IMap2DTileService::DropTiles);
    frame();
    EXPECT_TRUE(selected().empty());
}

TEST_F(TileSelectionTest, LevelQueriesFollowTheFirstService)
{
    EXPECT_EQ(layer->getMinLod(), 0);
    EXPECT_EQ(layer->getMaxLod(), 18);
    EXPECT_NEAR(layer->getResolutionForLod(3), 156543.03392804062 / 8, 1e-6);
    EXPECT_EQ(layer->getLodForResolution(1e9), 0);
    EXPECT_EQ(layer->findService(-1), service.get());
    EXPECT_EQ(layer->findService(2), service.get());
    EXPECT_EQ(layer->findService(9), nullptr);

    // Without services the pyramid of 256-pixel tiles answers.
    layer->onLayerRemoved(service.get());
    EXPECT_FALSE(service->hasFlag(Map2D::IMap2DTileService::AttachedToMapLayer));
    EXPECT_NEAR(layer->getResolutionForLod(3), 156543.03392804062 / 8, 1e-6);
    EXPECT_EQ(layer->getLodForResolution(100), 0);
}

TEST_F(TileSelectionTest, CommandsAndTheirErrors)
{
    Json::Value reply;
    EXPECT_FALSE(command("setCameraMatrices", R"({"projection": [1, 2, 3], "view": [], "viewport": []})", &reply));
    EXPECT_NE(reply.toStyledString().find("invalid projection matrix"), std::string::npos);
    EXPECT_FALSE(command("getServicesAt", "{}", &reply));
    EXPECT_NE(reply.toStyledString().find("mandatory"), std::string::npos);
    EXPECT_TRUE(command("reloadTiles", R"({"only-mask": true, "only-diffuse": true})"));
    EXPECT_EQ(service->reloadState(), 2);
    EXPECT_TRUE(command("reloadTiles", R"({"id": 77})"));
    EXPECT_TRUE(command("reloadTiles", R"({"wait-for-complete": true})"));
    EXPECT_TRUE(service->hasFlag(Map2D::IMap2DTileService::ReloadWhenLoaded));
    EXPECT_EQ(service->loadingReportState, 1);

    EXPECT_TRUE(command("estimatePermanentCaching",
                        R"({"bbmin": [-179, -80], "bbmax": [179, 80], "min-lod": 0, "max-lod": 2})", &reply));
    EXPECT_EQ(reply[0]["tile-count"].asUInt64(), 1u + 4u + 16u);
    EXPECT_TRUE(command("estimatePermanentCaching", R"({"min-lod": 3, "max-lod": 2})", &reply));
    EXPECT_EQ(reply[0]["tile-count"].asUInt64(), 0u);
    // A pyramid from level 2 on: without "min-lod" nothing coarser is counted
    // or asked for.
    service->minDrawLod = 2;
    EXPECT_TRUE(command("estimatePermanentCaching", R"({"bbmin": [-179, -80], "bbmax": [179, 80], "max-lod": 2})",
                        &reply));
    EXPECT_EQ(reply[0]["tile-count"].asUInt64(), 16u);
    EXPECT_TRUE(command("getPermanentCacheList", R"({"id": 6, "bbmin": [-179, -80], "bbmax": [179, 80], "max-lod": 2,
                                                    "max-in-flight-query": 1, "permanentCacheFolder": "/cache/"})",
                        &reply));
    ASSERT_EQ(reply[0]["permanent-cache-files"].size(), 1u);
    EXPECT_EQ(reply[0]["permanent-cache-files"][0]["url"].asString().rfind("tiles/2/", 0), 0u)
        << reply[0]["permanent-cache-files"][0]["url"].asString();
    service->minDrawLod = 0;
    EXPECT_FALSE(command("estimatePermanentCaching", R"({"bbmin": [1, 2, 3]})", &reply));
    EXPECT_NE(reply.toStyledString().find("vector2"), std::string::npos);

    // Client-driven caching: batches of the walk, then the last one without "next".
    EXPECT_TRUE(command("getPermanentCacheList",
                        R"({"id": 5, "bbmin": [-179, -80], "bbmax": [179, 80], "min-lod": 0, "max-lod": 1,
                            "max-in-flight-query": 3, "permanentCacheFolder": "/cache/"})",
                        &reply));
    ASSERT_EQ(reply[0]["permanent-cache-files"].size(), 3u);
    EXPECT_EQ(reply[0]["permanent-cache-files"][0]["url"].asString(), "tiles/0/0/0.png");
    EXPECT_EQ(reply[0]["permanent-cache-files"][0]["path"].asString().rfind("/cache/5/", 0), 0u);
    Json::Value next = reply[0]["next"];
    ASSERT_TRUE(next.isObject());
    EXPECT_TRUE(next["projected"].asBool());
    EXPECT_EQ(next["tile-count"].asInt64(), 5);
    Json::StreamWriterBuilder writer;
    EXPECT_TRUE(command("getPermanentCacheList", Json::writeString(writer, next), &reply));
    EXPECT_EQ(reply[0]["permanent-cache-files"].size(), 2u);
    EXPECT_FALSE(reply[0].isMember("next"));
    EXPECT_FALSE(command("getPermanentCacheList", R"({"bbmin": [0, 0]})", &reply));
    EXPECT_FALSE(command("getPermanentCacheList", R"({"id": 1, "service": 42})", &reply));
    EXPECT_NE(reply.toStyledString().find("invalid layer id"), std::string::npos);

    EXPECT_FALSE(command("stopPermanentCaching", "{}"));
    EXPECT_FALSE(command("noSuchCommand", "{}"));
}

TEST_F(TileSelectionTest, GesturesMoveTheLayersCameraAndOfferTheLevel)
{
    ASSERT_TRUE(command("setPosition", R"({"x": 0, "y": 0, "zoom": 20000})"));
    frame();
    // Layers after the map in the composite find it as their level-of-detail service.
    Tarv::IBaseLayer other(9);
    composite->layers.push_back(&other);
    EXPECT_EQ(Compositing::findCurrentLODService(&other, composite->layers),
              static_cast<Services::ICurrentLODService*>(layer.get()));
    composite->layers.pop_back();
    EXPECT_EQ(layer->getCurrentLOD(), 2);

    Tarv::LayerInputEvent start;
    start.kind = 8;
    EXPECT_TRUE(layer->handleInput(start));
    Tarv::LayerInputEvent drag;
    drag.kind = 3;
    drag.z = 10;  // ten pixels
    EXPECT_TRUE(layer->handleInput(drag));
    frame();
    Json::Value reply;
    ASSERT_TRUE(command("getPosition", "{}", &reply));
    while (reply.isArray() && !reply.empty())
        reply = Json::Value(reply[0]);
    ASSERT_TRUE(reply.isObject());
    EXPECT_NE(reply["x"].asDouble(), 0.0);  // metres: no longitude in the reply

    // Without its camera ("camera-from-renderer") the camera commands fail.
    ASSERT_TRUE(command("configure", R"({"camera-from-renderer": true})"));
    EXPECT_FALSE(command("getPosition", "{}"));
    EXPECT_FALSE(layer->handleInput(drag));
    EXPECT_EQ(layer->getCurrentLOD(), 0);
}

TEST_F(TileSelectionTest, TreeFindsAncestorsAndSettledDescendants)
{
    Map2D::TileTree tree;
    auto make = [&](int lod, int x, int y) {
        Map2D::TileRequest r;
        r.lod = lod;
        r.x = x;
        r.y = y;
        r.mapType = 0;
        r.setKey();
        Map2D::TileLoadSettings settings;
        return std::make_shared<Map2D::Map2DTile>(*service, r, settings);
    };
    const auto top = make(1, 0, 0), child = make(2, 1, 1), grandchild = make(4, 5, 6), other = make(2, 3, 3);
    tree.sync({grandchild, top, other, child});
    EXPECT_EQ(tree.nodeCount(), 4u);
    ASSERT_EQ(tree.top().children.size(), 2u);  // (1,0,0) and (2,3,3)
    Map2D::TileRequest q;
    q.lod = 5;
    q.x = 11;
    q.y = 13;
    // Nothing is active: the topmost container answers.
    EXPECT_EQ(tree.findAncestor(q), top);
    q.lod = 3;
    q.x = 7;
    q.y = 7;
    EXPECT_EQ(tree.findAncestor(q), other);
    tree.sync({top});
    EXPECT_EQ(tree.nodeCount(), 1u);
    EXPECT_TRUE(tree.top().children.size() == 1 && tree.top().children[0]->children.empty());
    tree.clear();
    EXPECT_EQ(tree.nodeCount(), 0u);
}

} // namespace
