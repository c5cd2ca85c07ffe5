// The map layer's tile tree: how deep it refines under cameras at several
// heights and angles, which services it draws itself, its service order and
// its commands.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>

#include "Compositing/Composite.h"
#include "Map/MapLayer.h"
#include "MapGeometry/MapGeometryLayer.h"
#include "MapGeometry/MapGeometryLayerDeprecated.h"
#include "OSGB/MapTileOSGB.h"
#include "Projection/ProjectionRegistry.h"
#include "Render/RenderList.h"
#include "Utils/ToString.h"
#include "Map3D/Tile3Dv2Loader.h"
#include "ResourceJobs/Handler.h"
#include "TileService/LocalMapServiceLayer.h"
#include "TileService/OSGBServiceLayer.h"
#include "TileService/VidizErirServiceLayer.h"
#include "TileService/OpenStreetMapServiceLayer.h"

namespace {

using Map::MapLayer;
using OpenStreetMap::OpenStreetMapServiceLayer;

Json::Value parseMapJson(const std::string& text)
{
    Json::Value value;
    std::istringstream(text) >> value;
    return value;
}

class MapLayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Convertion::initializeProjections(false, "", nullptr); }

    void SetUp() override
    {
        composite = std::make_unique<Compositing::Composite>(73, 0, false);
        composite->camera.setViewport(0, 0, 64, 48);
        composite->camera.aspect = 64.0 / 48.0;
        service = addService(2, R"({"snap-to-ground": false, "servers": {"urls": ["t/%l/%x/%y"]}})");
        layer = std::make_unique<MapLayer>(5);
        layer->mComposite = composite.get();
        layer->mType = "Map";
        composite->layers.push_back(layer.get());
        ASSERT_TRUE(layer->initialize());
        layer->registerCommands();
    }
    void TearDown() override
    {
        layer->release();
        composite->layers.clear();
        composite->renderOrder.clear();
        layer.reset();
        services.clear();
        composite.reset();
    }
    OpenStreetMapServiceLayer* addService(int32_t id, const std::string& configure)
    {
        auto s = std::make_unique<OpenStreetMapServiceLayer>(id);
        s->mComposite = composite.get();
        Json::Value replies;
        EXPECT_TRUE(s->executeCommand("configure", parseMapJson(configure), replies));
        composite->layers.push_back(s.get());
        services.push_back(std::move(s));
        return services.back().get();
    }
    // Looks down from (x, y, height) on the plane z = 0, tilted by pitch degrees.
    void look(double x, double y, double height, double pitchDegrees = 0)
    {
        Foundation::Camera& c = composite->camera;
        const double t = pitchDegrees * 3.141592653589793 / 180;
        c.setPerspective(60, 1, 1e9);
        c.lookAt({x, y, height}, {x, y + height * std::tan(t), 0}, {0, 1, 0});
        c.update();
        c.flags |= Foundation::Camera::Moved;
        composite->selectSharedTiles();  // as the composite's update does before the layers'
        const int64_t date = 0;
        layer->update(Tarv::LayerUpdateArgs{c, &date, 0});
    }
    // The deepest level of the tiles the tree holds for the service.
    int deepest(const OpenStreetMapServiceLayer& s)
    {
        const MapLayer::ServiceTiles* entry = layer->entryOf(static_cast<uint32_t>(s.mapTypeIndex()));
        int level = -1;
        if (entry)
            for (const auto& item : entry->cache)
                level = std::max(level, item.second->request.lod);
        return level;
    }

    std::unique_ptr<Compositing::Composite> composite;
    std::vector<std::unique_ptr<OpenStreetMapServiceLayer>> services;
    OpenStreetMapServiceLayer* service = nullptr;
    std::unique_ptr<MapLayer> layer;
};

TEST_F(MapLayerTest, RefinementFollowsTheCameraHeight)
{
    // Each halving of the height refines one level more, down to the service's last level.
    struct Case {
        double height;
        int levelsBelow;
    };
    look(1000, 1000, 1e6);
    const int base = deepest(*service);
    ASSERT_GE(base, 1);
    const Case cases[] = {{5e5, 1}, {2.5e5, 2}, {1.25e5, 3}, {1e6, 0}, {1, 18 - base}};
    for (const Case& c : cases) {
        look(1000, 1000, c.height);
        EXPECT_EQ(deepest(*service), std::min(base + c.levelsBelow, 18)) << c.height;
    }
    // Nothing loaded (there is no loader here): nothing is drawn, the tree stands.
    EXPECT_TRUE(layer->frameTiles().empty());
}

TEST_F(MapLayerTest, DistantTilesStayCoarse)
{
    // Looking north at 70 degrees from 200 km up: the ground under the camera
    // is refined deeper than the ground 6000 km ahead (in the next level-3 tile).
    look(1000, 1000, 2e5, 70);
    const MapLayer::ServiceTiles* entry = layer->entryOf(static_cast<uint32_t>(service->mapTypeIndex()));
    ASSERT_NE(entry, nullptr);
    auto deepestAt = [&](double x, double y) {
        int level = -1;
        for (const auto& item : entry->cache) {
            const auto& b = item.second->request.box;
            if (x >= b[0] && x <= b[2] && y >= b[1] && y <= b[3])
                level = std::max(level, item.second->request.lod);
        }
        return level;
    };
    const int under = deepestAt(1000, 1000), ahead = deepestAt(1000, 6e6);
    EXPECT_GE(ahead, 1);
    EXPECT_LE(ahead, 3);
    EXPECT_GE(under, 4);
}

TEST_F(MapLayerTest, DrapedAndGeometryServicesGetNoImageTiles)
{
    auto* draped = addService(3, R"({"servers": {"urls": ["d/%l"]}})");  // snap-to-ground by default
    layer->onLayerAdded(draped);
    look(0, 0, 1e6);
    EXPECT_GT(deepest(*service), 0);
    EXPECT_EQ(deepest(*draped), -1);
    Map2D::TileRequest r;
    r.lod = 2;
    EXPECT_EQ(Map::MapTile::create(73, nullptr, *draped, r, ""), nullptr);
    draped->setFlag(Map2D::IMap2DTileService::CustomVertices, true);
    EXPECT_NE(Map::MapTile::create(73, nullptr, *draped, r, ""), nullptr);

    // A tile without data answers as the base kind does.
    Map::MapTile empty(73, r);
    EXPECT_FALSE(empty.isReady());
    EXPECT_EQ(empty.pixelWidth(), 512);
    EXPECT_TRUE(empty.commitPending());
    double box[6];
    EXPECT_FALSE(empty.boundingBox(box));
}

// The terrain's deepest level follows the data of its services: at least 16,
// two short of the deepest data of any service and two past the elevation's,
// in terrain levels. A level-L terrain tile reaches level L of 256-pixel
// imagery and, sampling 128 cells a side, level L - 1 of 256-texel heights:
// elevation data up to level 17 lasts to terrain level 18.
TEST_F(MapLayerTest, TerrainLevelsFollowTheServicesData)
{
    auto* draped = addService(3, R"({"max-lod": 18, "servers": {"urls": ["d/%l/%x/%y"]}})");
    auto* elevation = addService(4, R"({"max-lod": 12, "is-heightmap": true, "servers": {"urls": ["h/%l/%x/%y"]}})");
    layer->onLayerAdded(draped);
    layer->onLayerAdded(elevation);
    struct Case {
        int drapedLod, elevationLod, drapedData, elevationData, expected;
    };
    for (const Case& c : {Case{18, 12, 18, 13, 16}, Case{20, 12, 20, 13, 18}, Case{18, 17, 18, 18, 20},
                          Case{10, 10, 10, 11, 16}, Case{28, 28, 27, 27, 28}}) {
        Json::Value replies;
        ASSERT_TRUE(draped->executeCommand(
            "configure", parseMapJson("{\"max-lod\": " + std::to_string(c.drapedLod) + "}"), replies));
        ASSERT_TRUE(elevation->executeCommand(
            "configure", parseMapJson("{\"max-lod\": " + std::to_string(c.elevationLod) + "}"), replies));
        look(0, 0, 1e6);
        int32_t first = -1, last = -1;
        ASSERT_TRUE(layer->geometry()->dataLevels(static_cast<uint32_t>(draped->mapTypeIndex()), first, last));
        EXPECT_EQ(last, c.drapedData) << c.drapedLod << ", " << c.elevationLod;
        ASSERT_TRUE(layer->geometry()->dataLevels(static_cast<uint32_t>(elevation->mapTypeIndex()), first, last));
        EXPECT_EQ(last, c.elevationData) << c.drapedLod << ", " << c.elevationLod;
        EXPECT_EQ(layer->geometry()->maxLod, c.expected) << c.drapedLod << ", " << c.elevationLod;
    }
}

// A camera that roams the world leaves no trail of load records behind: those
// no tile holds any more are dropped.
TEST_F(MapLayerTest, RoamingLeavesNoTrailOfTerrainLoads)
{
    auto* draped = addService(3, R"({"max-lod": 12, "servers": {"urls": ["d/%l/%x/%y"]}})");
    auto* elevation = addService(4, R"({"max-lod": 12, "is-heightmap": true, "servers": {"urls": ["h/%l/%x/%y"]}})");
    layer->onLayerAdded(draped);
    layer->onLayerAdded(elevation);
    size_t most = 0;
    for (int step = 0; step < 256; ++step) {
        look(-1.8e7 + step * 1.4e5, 1e6 * std::sin(step * 0.1), 3e4);
        most = std::max(most, layer->geometry()->loadRecords());
    }
    EXPECT_GT(most, 0u) << "the roaming camera asks for loads";
    EXPECT_LT(most, 64u);
    for (int frame = 0; frame < 40; ++frame)
        look(0, 0, 3e4);
    EXPECT_LT(layer->geometry()->loadRecords(), 16u);
}

// A paged scene tile: the factory's kind for the service type, the service's
// offset as the loader's origin, children only once prepared from a loaded
// file, weighted by their distance from the eye, and the child box standing
// in for the mesh box until the file is active.
TEST_F(MapLayerTest, PagedTilesNameTheirOwnChildren)
{
    OSGB::OSGBServiceLayer paged(9);
    paged.mComposite = composite.get();
    paged.mType = "PagedLODServiceLayer";
    Json::Value replies;
    ASSERT_TRUE(paged.executeCommand(
        "configure", parseMapJson(R"({"servers": {"urls": ["t/%q"]}, "offset": [100, 200, 5]})"), replies));
    Map2D::TileRequest r;
    r.x = 1;
    r.lod = 2;
    r.setKey();
    const Map::MapTilePtr tile = Map::MapTile::create(73, nullptr, paged, r, "b_L3_0.osgb");
    auto* osgb = dynamic_cast<OSGB::MapTileOSGB*>(tile.get());
    ASSERT_NE(osgb, nullptr);
    ASSERT_NE(osgb->loader, nullptr);
    EXPECT_EQ(osgb->sourceName, "b_L3_0.osgb");
    EXPECT_EQ(osgb->loader->origin[1], 200.0);
    EXPECT_TRUE(osgb->hasOwnChildren());

    std::vector<OSGB::PagedChild> children;
    const double eye[3] = {0, 0, 0};
    EXPECT_FALSE(osgb->collectChildren(children, eye, 2.0f)) << "nothing before the first prepare";
    OSGB::PagedChild around{"b_L4_0.osgb", {-1, -1, -1}, {1, 1, 1}, r};
    OSGB::PagedChild away{"b_L4_1.osgb", {5000, -1, -1}, {5001, 1, 1}, r};
    OSGB::PagedChild beyond{"b_L4_2.osgb", {-30000, -1, -1}, {-20000, 1, 1}, r};
    osgb->loader->children = {around, away, beyond};
    osgb->prepare(paged);
    osgb->loader->children.clear();
    ASSERT_TRUE(osgb->collectChildren(children, eye, 2.0f));
    ASSERT_EQ(children.size(), 3u);
    EXPECT_FLOAT_EQ(children[0].request.priority, 3.0f);
    EXPECT_FLOAT_EQ(children[1].request.priority, 2.5f);
    EXPECT_FLOAT_EQ(children[2].request.priority, 2.0f);

    double box[6];
    EXPECT_FALSE(osgb->boundingBox(box));
    osgb->childBox[3] = 7;
    osgb->hasChildBox = true;
    ASSERT_TRUE(osgb->boundingBox(box));
    EXPECT_EQ(box[3], 7.0);
}

// Terrain settings: from the map layer's "configure" and from a separate
// "MapGeometry" layer of an older configuration, applied at the next update.
TEST_F(MapLayerTest, TerrainSettingsFromConfigureAndFromAnOldGeometryLayer)
{
    MapGeometry::MapGeometryLayerDeprecated old(11);
    Json::Value replies;
    ASSERT_TRUE(old.executeCommand("configure", parseMapJson(R"({"min-lod": 3, "max-subdivide": 300})"), replies));
    EXPECT_FALSE(old.executeCommand("getTilesAt", parseMapJson("{}"), replies));
    composite->layers.insert(composite->layers.begin(), &old);
    ASSERT_NE(layer->geometry(), nullptr);
    EXPECT_EQ(layer->geometry()->minLod, 0) << "stored until the terrain looks";
    look(0, 0, 1e6);
    EXPECT_EQ(layer->geometry()->minLod, 3);
    EXPECT_EQ(layer->geometry()->maxSubdivide, 253);

    struct Case {
        const char* params;
        int32_t minSubdivide, maxSubdivide;
    };
    const Case cases[] = {
        {R"({"max-subdivide": 0})", 8, 1},
        {R"({"min-subdivide": 40, "max-subdivide": 20})", 40, 20},  // each limited on its own
        {R"({"min-subdivide": -3, "max-subdivide": 64})", 1, 64},
        {R"({"max-subdivide": "many"})", 1, 64},  // the wrong type keeps the value
    };
    for (const Case& c : cases) {
        replies = Json::Value();
        EXPECT_TRUE(layer->executeCommand("configure", parseMapJson(c.params), replies)) << c.params;
        EXPECT_EQ(layer->geometry()->minSubdivide, c.minSubdivide) << c.params;
        EXPECT_EQ(layer->geometry()->maxSubdivide, c.maxSubdivide) << c.params;
    }
    composite->layers.erase(composite->layers.begin());
}

// Mesh tiles of the smart tile service take its "cull-mode" once per loaded
// file; the same tile of another service keeps the loader's own cull modes.
TEST_F(MapLayerTest, SmartServiceCullModeReachesEveryBatchOnce)
{
    VidizErir::VidizErirServiceLayer smart(12);
    OpenStreetMapServiceLayer plain(13);
    Json::Value replies;
    ASSERT_TRUE(smart.executeCommand("configure", parseMapJson(R"({"servers": {"urls": ["s/"]}, "cull-mode": "front"})"),
                                     replies));
    ASSERT_TRUE(plain.executeCommand("configure",
                                     parseMapJson(R"({"servers": {"urls": ["p/"]}, "have-geometry": true})"), replies));
    Map2D::TileRequest r;
    r.lod = 3;
    r.setKey();
    struct Case {
        Map2D::IMap2DTileService* service;
        int32_t expected;
    };
    for (const Case& c : {Case{&smart, 1}, Case{&plain, 0}}) {
        Map::MapTile3D tile(73, nullptr, *c.service, r);
        ASSERT_NE(tile.loader, nullptr);
        tile.loader->batches.resize(2);
        for (Render::MeshBatch& b : tile.loader->batches)
            b.material.cullMode = 0;
        tile.prepare(*c.service);
        EXPECT_EQ(tile.loader->batches[1].material.cullMode, c.expected) << c.service->mId;
        tile.loader->batches[0].material.cullMode = 2;
        tile.prepare(*c.service);  // applied once per file
        EXPECT_EQ(tile.loader->batches[0].material.cullMode, 2);
    }
}

// A local image that counts how often a tile's quad is built from its
// placement (when the tile is made, and again for each move it follows).
class PlacementCountingImage : public LocalMap::LocalMapServiceLayer {
public:
    using LocalMap::LocalMapServiceLayer::LocalMapServiceLayer;
    void tileGeometry(const Map2D::TileRequest& tile, double box[4], double uv[4], double matrix[16]) const override
    {
        ++placements;
        LocalMap::LocalMapServiceLayer::tileGeometry(tile, box, uv, matrix);
    }
    mutable int placements = 0;
};

// A local image that is not snapped to the ground is drawn by the map layer
// on quads: a moved transform places each tile once, drawn or not, and the
// frames after that place nothing.
TEST_F(MapLayerTest, AMovedLocalImageIsPlacedOnceNotEveryFrame)
{
    PlacementCountingImage image(14);
    image.mComposite = composite.get();
    Json::Value replies;
    ASSERT_TRUE(image.executeCommand("configure", parseMapJson(R"({"name": "photo", "snap-to-ground": false,
        "url": "p/%d/%d/%d", "bitmap-x": 1024, "bitmap-y": 1024, "tile-x": 256, "tile-y": 256, "start-x": 0,
        "start-y": 1024, "scale-x": 1, "scale-y": -1})"), replies))
        << replies.toStyledString();
    composite->layers.push_back(&image);
    layer->onLayerAdded(&image);
    // Tiles load level by level (finer ones are asked for once their parent
    // is there): every tile's data counts as loaded when it was asked for.
    const MapLayer::ServiceTiles* entry = nullptr;
    for (int frame = 0; frame < 6; ++frame) {
        look(512, 512, 10);
        entry = layer->entryOf(static_cast<uint32_t>(image.mapTypeIndex()));
        ASSERT_NE(entry, nullptr);
        for (const auto& item : entry->cache)
            item.second->data->setState(Resource::Handler::Active);
    }
    look(512, 512, 10);
    ASSERT_GE(entry->cache.size(), 3u);
    auto imageTiles = [&] {
        std::vector<Map::MapTilePtr> own;
        for (const Map::MapTilePtr& t : layer->frameTiles())
            if (t->request.mapType == static_cast<uint32_t>(image.mapTypeIndex()))
                own.push_back(t);
        return own;
    };
    ASSERT_FALSE(imageTiles().empty());
    const size_t tiles = entry->cache.size();
    EXPECT_EQ(image.placements, int(tiles));  // each once, when made
    image.placements = 0;

    ASSERT_TRUE(image.executeCommand("configureTransform", parseMapJson(R"({"start-x": 100})"), replies));
    for (int frame = 0; frame < 4; ++frame) {
        look(512, 512, 10);
        // Drawn tiles follow in the first frame; the rest when drawn next.
        for (const Map::MapTilePtr& t : imageTiles())
            EXPECT_GE(t->request.box[0], 100) << "frame " << frame << " lod " << t->request.lod;
        EXPECT_FALSE(image.hasFlag(Map2D::IMap2DTileService::GeometryChanged));
    }
    EXPECT_EQ(entry->cache.size(), tiles);
    EXPECT_EQ(image.placements, int(imageTiles().size()));
    EXPECT_LE(image.placements, int(tiles));
    // The coarsest tile, under its loaded children, was not drawn when the
    // image moved; drawn once a child reloads, it stands where the image now
    // does, placed once more.
    const Map::MapTilePtr* coarse = nullptr;
    for (const auto& item : entry->cache)
        if (item.second->request.lod == 0)
            coarse = &item.second;
    ASSERT_NE(coarse, nullptr);
    const Map::MapTilePtr top = *coarse;
    EXPECT_LT(top->request.box[0], 100);
    const int before = image.placements;
    for (const auto& item : entry->cache)
        if (item.second->request.lod == 1)
            item.second->data->setState(Resource::Handler::Queued);
    look(512, 512, 10);
    const std::vector<Map::MapTilePtr> drawn = imageTiles();
    ASSERT_NE(std::find(drawn.begin(), drawn.end(), top), drawn.end());
    EXPECT_GE(top->request.box[0], 100);
    EXPECT_EQ(image.placements, before + 1);

    layer->onLayerRemoved(&image);
    composite->layers.pop_back();
}

// The terrain keys of "configure" land in the terrain's settings in the order
// they are read; a value of the wrong type keeps the setting and says so. The
// layer's own "clear-depth" ends its draw list with a depth clear (normal
// passes only).
TEST_F(MapLayerTest, TerrainKeysAndTheFinalDepthClear)
{
    MapGeometry::MapGeometryLayer& terrain = *layer->geometry();
    EXPECT_TRUE(terrain.clearDepth);
    EXPECT_FALSE(terrain.sortTiles);
    EXPECT_FALSE(terrain.patchBelowMinLod);
    EXPECT_EQ(terrain.vertexFormat, 0u);
    EXPECT_EQ(terrain.defaultTexture, nullptr);

    auto drawList = [&] {
        Render::RenderList list;
        const int64_t date = 0;
        layer->render(Tarv::LayerRenderArgs{composite->camera, list, &date, 0});
        return list;
    };
    EXPECT_TRUE(drawList().empty());

    struct Case {
        const char* params;
        bool sortTiles, patch;
        uint32_t vertexFormat;
        bool terrainClear, layerClear;
        const char* reply;  // part of the reply, or empty for none
    };
    const Case cases[] = {
        {R"({"sort-tiles": true, "compress-texcoord": true})", true, false, 1, true, false, ""},
        {R"({"patch-below-min-lod": true, "clear-depth": true})", true, true, 1, true, true, ""},
        {R"({"compress-texcoord": false, "sort-tiles": 1})", true, true, 0, true, true, "sort-tiles"},
        {R"({"clear-depth": false, "patch-below-min-lod": "no"})", true, true, 0, false, false, "patch-below-min-lod"},
        {R"({"default-texture": ""})", true, true, 0, false, false, ""},
    };
    for (const Case& c : cases) {
        Json::Value replies;
        EXPECT_TRUE(layer->executeCommand("configure", parseMapJson(c.params), replies)) << c.params;
        EXPECT_EQ(terrain.sortTiles, c.sortTiles) << c.params;
        EXPECT_EQ(terrain.patchBelowMinLod, c.patch) << c.params;
        EXPECT_EQ(terrain.vertexFormat, c.vertexFormat) << c.params;
        EXPECT_EQ(terrain.clearDepth, c.terrainClear) << c.params;
        EXPECT_EQ(layer->clearDepth, c.layerClear) << c.params;
        const std::string text = replies.toStyledString();
        if (*c.reply)
            EXPECT_NE(text.find(c.reply), std::string::npos) << c.params << text;
        else
            EXPECT_EQ(text.find("error"), std::string::npos) << c.params << text;
        const Render::RenderList list = drawList();
        if (c.layerClear) {
            ASSERT_EQ(list.size(), 1u) << c.params;
            EXPECT_EQ(list[0].kind, Render::RenderCommand::kKind);
            auto* command = dynamic_cast<Render::RenderCommand*>(list[0].renderable);
            ASSERT_NE(command, nullptr);
            EXPECT_EQ(command->commandFlags, Render::RenderCommand::ClearDepth);
        } else {
            EXPECT_TRUE(list.empty()) << c.params;
        }
    }
    EXPECT_EQ(terrain.defaultTexture, nullptr) << "an empty name keeps what there was";
    Json::Value replies;
    EXPECT_TRUE(layer->executeCommand("configure", parseMapJson(R"({"default-texture": "grass.png"})"), replies));
    const auto texture = terrain.defaultTexture;
    ASSERT_NE(texture, nullptr);
    EXPECT_TRUE(layer->executeCommand("configure", parseMapJson(R"({"default-texture": ""})"), replies));
    EXPECT_EQ(terrain.defaultTexture, texture);
    // A new command starts with both depth-clear bits set.
    EXPECT_EQ(Render::RenderCommand().commandFlags, Render::RenderCommand::ClearDepth | Render::RenderCommand::ClearStencil);
}

TEST(NumberText, TwentyFourSignificantDigits)
{
    EXPECT_EQ(Tarv::Utils::toString(0.1), "0.100000000000000005551115");
    EXPECT_EQ(Tarv::Utils::toString(1234567.5), "1234567.5");
    EXPECT_EQ(Tarv::Utils::toString(20037508.342789244), "20037508.3427892439067364");
    EXPECT_EQ(Tarv::Utils::toString(0), "0");
}

TEST_F(MapLayerTest, ServicesAreOrderedByPriorityAndNumberedFromOne)
{
    auto* low = addService(7, R"({"snap-to-ground": false, "priority": -5, "servers": {"urls": ["x"]}})");
    auto* high = addService(8, R"({"snap-to-ground": false, "priority": 5, "servers": {"urls": ["x"]}})");
    layer->onLayerAdded(low);
    layer->onLayerAdded(high);
    look(0, 0, 1e6);
    const auto& list = layer->services();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], low);
    EXPECT_EQ(list[1], service);
    EXPECT_EQ(list[2], high);
    EXPECT_EQ(low->drawOrder, 1);
    EXPECT_EQ(service->drawOrder, 2);
    EXPECT_EQ(high->drawOrder, 3);
    layer->onLayerRemoved(low);
    EXPECT_EQ(layer->services().size(), 2u);
}

TEST_F(MapLayerTest, CommandsAndTheirErrors)
{
    Json::Value replies;
    EXPECT_TRUE(layer->executeCommand("getTileServices", Json::Value(Json::objectValue), replies));
    EXPECT_NE(replies.toStyledString().find("max-keys"), std::string::npos);
    replies = Json::Value();
    EXPECT_FALSE(layer->executeCommand("reloadTileServices", parseMapJson("{}"), replies));
    EXPECT_TRUE(layer->executeCommand("reloadTileServices", parseMapJson(R"({"services": [{"id": 2}, {"id": 99}]})"),
                                      replies));
    EXPECT_EQ(service->reloadState(), 1);
    service->mName = "osm";
    EXPECT_TRUE(layer->executeCommand("updateTileServices",
                                      parseMapJson(R"({"services": [{"name": "osm", "alpha": 0.5, "reset": "no"},
                                                                    {"name": "none"}]})"),
                                      replies));
    EXPECT_FLOAT_EQ(service->alpha, 0.5f);
    replies = Json::Value();
    EXPECT_FALSE(layer->executeCommand("updateTileServices", parseMapJson("{}"), replies));
    EXPECT_NE(replies.toStyledString().find("mandatory"), std::string::npos);
    EXPECT_FALSE(layer->executeCommand("setInputType", parseMapJson(R"({"type": 0})"), replies));
    EXPECT_TRUE(layer->executeCommand("setMapType", parseMapJson(R"({"type": 0})"), replies));
    EXPECT_FALSE(layer->executeCommand("getServicesAt", parseMapJson("{}"), replies));
    EXPECT_TRUE(layer->executeCommand("configure", parseMapJson(R"({"camera-from-renderer": true})"), replies));
    EXPECT_EQ(layer->inputType, -1);
    EXPECT_TRUE(layer->executeCommand("reloadTiles", parseMapJson("{}"), replies));
    EXPECT_EQ(service->loadingReportState, 1);
}

} // namespace
