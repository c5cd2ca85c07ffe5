// The composite's shared tile selection: the consumer registry and its
// combined levels, the render set's fallbacks over the consumers' caches, the
// tile-key cache's recency and eviction, and composites whose consumer layers
// (made through "createLayer") read one selection per update.
#include "Compositing/TileSelection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Compositing/Composite.h"
#include "Compositing/CompositeManager.h"
#include "Compositing/LayerManager.h"
#include "Foundation/Camera.h"
#include "ResourceJobs/Handler.h"
#include "ResourceJobs/Job.h"
#include "Tarv/IBaseLayer.h"
#include "Tarv/SdkTestSupport.h"

namespace {

using Map::Tile::TileKey;
using Keys = std::vector<TileKey>;

class StateHandler : public Resource::Handler {
public:
    explicit StateHandler(int32_t state) : Handler(0) { setState(state); }
};

// An item in the given handler state (4: active).
std::shared_ptr<Map::Tile::CacheableItem> item(int32_t state, bool usable = true)
{
    auto i = std::make_shared<Map::Tile::CacheableItem>(std::make_shared<StateHandler>(state));
    i->usable = usable;
    return i;
}

std::string text(const Keys& keys)
{
    std::string s;
    for (const TileKey& k : keys)
        s += (s.empty() ? "" : " ") + std::to_string(k.x) + "," + std::to_string(k.y) + "," + std::to_string(k.lod);
    return s;
}

// Records the handlers handed back for cancellation.
class CancelRecorder : public Resource::ManagerLink {
public:
    std::shared_ptr<Resource::Job> load(const std::shared_ptr<Resource::Handler>&, int32_t,
                                        const Resource::Request&) override
    {
        return nullptr;
    }
    std::shared_ptr<Resource::Job> findJob(const Resource::Handler*) override { return nullptr; }
    void cancel(const std::shared_ptr<Resource::Handler>& handler) override { cancelled.push_back(handler.get()); }
    std::vector<const Resource::Handler*> cancelled;
};

TEST(TileConsumers, RecordCombinesTheConsumersAndForgetsThemAgain)
{
    const int32_t id = 9001;
    Utils::TileKeyCache first(20, 350), second(20, 100);
    Map::Tile::addConsumer(id, 0, 16, 16, 0, &first);
    Map::Tile::addConsumer(id, 5, 18, 18, 2, &second);
    Map::Tile::ConsumerRecord r = Map::Tile::consumerRecord(id);
    EXPECT_EQ(r.minLod, 0);
    EXPECT_EQ(r.maxLod, 18);
    EXPECT_EQ(r.levelsUp, 18);
    EXPECT_EQ(r.levelsDown, 2);
    EXPECT_EQ(r.minCapacity, 100u);
    EXPECT_EQ(r.consumers.size(), 2u);

    EXPECT_TRUE(Map::Tile::removeConsumer(id, &second));
    r = Map::Tile::consumerRecord(id);
    EXPECT_EQ(std::vector<int32_t>({r.minLod, r.maxLod, r.levelsUp, r.levelsDown}),
              std::vector<int32_t>({0, 16, 16, 0}));
    EXPECT_EQ(r.minCapacity, 350u);

    // The same cache twice is two registrations, removed together.
    Map::Tile::addConsumer(id, 0, 16, 16, 0, &first);
    EXPECT_EQ(Map::Tile::consumerRecord(id).consumers.size(), 2u);
    EXPECT_TRUE(Map::Tile::removeConsumer(id, &first));
    EXPECT_TRUE(Map::Tile::consumerRecord(id).consumers.empty());
    EXPECT_FALSE(Map::Tile::removeConsumer(id, &first));
    // A getter on a composite without consumers answers the empty record.
    EXPECT_EQ(Map::Tile::consumerMinLod(id), 2147483647);
    EXPECT_EQ(Map::Tile::consumerMaxLod(id), 0);
    EXPECT_EQ(Map::Tile::consumerMinCapacity(id), 2147483647u);

    Map::Tile::addConsumer(id, 0, 16, 16, 0, &first);
    Map::Tile::addConsumer(id, 0, 16, 16, 0, &second);
    Map::Tile::raiseCapacity(id, 200);
    EXPECT_EQ(first.maximumEntries(), 350u) << "a larger maximum is kept";
    EXPECT_EQ(second.maximumEntries(), 200u);
    EXPECT_EQ(Map::Tile::consumerMinCapacity(id), 200u);
    Map::Tile::raiseCapacity(id, 777);
    EXPECT_EQ(first.maximumEntries(), 777u);
    EXPECT_EQ(second.maximumEntries(), 777u);
    EXPECT_EQ(Map::Tile::consumerMinCapacity(id), 777u);
    Map::Tile::removeConsumer(id, &first);
    Map::Tile::removeConsumer(id, &second);
}

// One consumer with levelsUp 2 and levelsDown 1 unless a case says otherwise.
TEST(TileConsumers, RenderSetFallsBackToLoadedDescendantsAndAncestors)
{
    const int32_t id = 9002;
    struct Case {
        const char* name;
        std::vector<std::pair<TileKey, std::shared_ptr<Map::Tile::CacheableItem>>> cached;
        Keys leaves;
        const char* expected;
        int32_t levelsDown = 1;
    };
    const TileKey leaf{4, 6, 3}, sibling{5, 6, 3}, parent{2, 3, 2};
    const Case cases[] = {
        {"loaded leaf", {{leaf, item(4)}}, {leaf}, "4,6,3"},
        {"children", {{{8, 12, 4}, item(4)}, {{9, 12, 4}, item(4)}, {{8, 13, 4}, item(4)}, {{9, 13, 4}, item(4)}},
         {leaf}, "8,12,4 9,12,4 8,13,4 9,13,4"},
        {"children beyond levelsDown",
         {{{8, 12, 4}, item(4)}, {{9, 12, 4}, item(4)}, {{8, 13, 4}, item(4)}, {{9, 13, 4}, item(4)}},
         {leaf}, "", 0},
        {"three children are not enough", {{{8, 12, 4}, item(4)}, {{9, 12, 4}, item(4)}, {{8, 13, 4}, item(4)}},
         {leaf}, ""},
        {"parent once for both leaves", {{parent, item(4)}}, {leaf, sibling}, "2,3,2"},
        {"parent replaces a loaded sibling", {{parent, item(4)}, {sibling, item(4)}}, {sibling, leaf}, "2,3,2"},
        {"ancestor beyond levelsUp", {{{0, 0, 0}, item(4)}}, {leaf}, ""},
        {"loading item", {{leaf, item(2)}, {parent, item(1)}}, {leaf}, ""},
        {"unusable: only the last fallback", {{leaf, item(4, false)}, {parent, item(4, false)}}, {leaf}, "4,6,3"},
    };
    for (const Case& c : cases) {
        Utils::TileKeyCache cache(20, 350);
        for (const auto& e : c.cached)
            cache.insert(e.first, e.second);
        Map::Tile::addConsumer(id, 1, 18, 2, c.levelsDown, &cache);
        Keys out{{99, 99, 9}};
        Map::Tile::resolveRenderSet(id, c.leaves, out);
        EXPECT_EQ(text(out), c.expected) << c.name;
        Map::Tile::removeConsumer(id, &cache);
    }
    Keys out{{1, 1, 1}};
    Map::Tile::resolveRenderSet(id, {leaf}, out);
    EXPECT_TRUE(out.empty()) << "no record, no render set";
}

TEST(TileConsumers, RenderSetNeedsATileLoadedByEveryConsumer)
{
    const int32_t id = 9003;
    const TileKey leaf{4, 6, 3}, parent{2, 3, 2};
    Utils::TileKeyCache terrain(20, 350), features(20, 350);
    terrain.insert(leaf, item(4));
    terrain.insert(parent, item(4));
    features.insert(leaf, item(2));
    Map::Tile::addConsumer(id, 0, 16, 16, 0, &terrain);
    Map::Tile::addConsumer(id, 0, 18, 18, 2, &features);
    Keys out;
    Map::Tile::resolveRenderSet(id, {leaf}, out);
    EXPECT_EQ(text(out), "4,6,3") << "last fallback: the terrain holds the leaf active";
    features.insert(parent, item(4));
    Map::Tile::resolveRenderSet(id, {leaf}, out);
    EXPECT_EQ(text(out), "2,3,2") << "the parent is loaded in both";
    features.insert(leaf, item(4));
    Map::Tile::resolveRenderSet(id, {leaf}, out);
    EXPECT_EQ(text(out), "4,6,3");
    Map::Tile::removeConsumer(id, &terrain);
    Map::Tile::removeConsumer(id, &features);
}

// Forced refinement down to a deep lowest level without a terrain: the walk
// goes on only through keys whose flat box is in view, so a small view lists
// the keys of that level around it (siblings included), not the world's.
TEST(TileConsumers, ForcedSelectionWithoutATerrainStaysInView)
{
    Foundation::Camera camera;
    camera.setViewport(0, 0, 128, 96);
    camera.lookAt({0, 0, 50}, {0, 0, 0}, {0, 1, 0});
    camera.setOrthographic(-64, 64, -48, 48, 1, 100);
    camera.update();
    Utils::TileKeyCache cache;
    Map::Tile::addConsumer(77, 10, 10, 10, 2, &cache);
    Keys visible, leaves;
    Map::Tile::selectTiles(77, nullptr, camera, false, nullptr, 1024, visible, leaves);
    EXPECT_TRUE(visible.empty()) << "not forced: this small view refines nothing";
    Map::Tile::selectTiles(77, nullptr, camera, true, nullptr, 1024, visible, leaves);
    // The four level-9 keys meeting at the origin are in view; their children.
    ASSERT_EQ(visible.size(), 16u);
    EXPECT_EQ(leaves.size(), 16u);
    for (const TileKey& k : visible) {
        EXPECT_EQ(k.lod, 10);
        EXPECT_TRUE(k.x >= 510 && k.x <= 513 && k.y >= 510 && k.y <= 513) << text({k});
    }
    EXPECT_TRUE(Map::Tile::removeConsumer(77, &cache));
}

TEST(TileKeyCache, LookupsKeepEntriesAndEvictionStopsAtTheMinimum)
{
    CancelRecorder recorder;
    Resource::ManagerLink* before = Resource::managerLink();
    Resource::setManagerLink(&recorder);
    {
        Utils::TileKeyCache cache(2, 3);
        std::vector<const Resource::Handler*> handlers;
        for (int32_t x = 0; x < 3; ++x) {
            auto i = item(4);
            handlers.push_back(i->handler.get());
            cache.insert({x, 0, 5}, i);
        }
        ASSERT_TRUE(cache.find({0, 0, 5}));  // now the most recent
        cache.insert({3, 0, 5}, item(4));
        EXPECT_EQ(text(cache.recency()), "2,0,5 0,0,5 3,0,5") << "the least recently used went";
        EXPECT_EQ(recorder.cancelled, std::vector<const Resource::Handler*>({handlers[1]}))
            << "the evicted item handed its handler back";
        EXPECT_TRUE(cache.peek({0, 0, 5}));
        cache.setMaximumEntries(0);
        cache.insert({4, 0, 5}, item(4));
        EXPECT_EQ(cache.size(), 2u) << "never below the minimum";
        cache.erase({4, 0, 5});
        EXPECT_EQ(text(cache.recency()), "3,0,5");
        // A cost limit evicts as well: each item costs its handler plus 32.
        cache.setMaximumEntries(100);
        cache.setMaximumCost(400);
        for (int32_t x = 10; x < 15; ++x)
            cache.insert({x, 0, 5}, item(4));
        EXPECT_EQ(cache.size(), 2u);
    }
    Resource::setManagerLink(before);
}

// A layer that fetches tiles by key: it registers its cache when it joins the
// composite and keeps the composite's lists of every update.
class TileProbeLayer : public Tarv::IBaseLayer {
public:
    explicit TileProbeLayer(int32_t id) : IBaseLayer(id) {}
    bool initialize() override
    {
        mComposite->registerTileConsumer(2, 6, 4, 0, false, &cache);
        return true;
    }
    void release() override { mComposite->unregisterTileConsumer(&cache); }
    void update(const Tarv::LayerUpdateArgs&) override
    {
        mComposite->visibleTiles(visible);
        mComposite->leafTiles(leaves);
    }
    Utils::TileKeyCache cache{2, 5};
    Keys visible, leaves;
};

Tarv::IBaseLayer* makeTileProbe(int32_t id)
{
    return new TileProbeLayer(id);
}

class SharedSelectionTest : public SdkTesting::EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        Compositing::LayerManager::instance().registerLayerType("TileProbe", makeTileProbe);
        context = makeContext();
        ASSERT_EQ(reply(context, R"([{"command": "createComposite", "composite": 1},
                                     {"command": "setCompositeWindow", "composite": 1, "x": 0, "y": 0,
                                      "width": 512, "height": 256},
                                     {"command": "setCameraLookAt", "composite": 1, "position": [0, 0, 3000000],
                                      "target": [0, 0, 0], "up": [0, 1, 0]}])"),
                  R"({"created-composite":1})");
    }
    Compositing::Composite* composite() { return Compositing::CompositeManager::instance()->getComposite(1); }
    TileProbeLayer* probe(int32_t layerId) { return dynamic_cast<TileProbeLayer*>(composite()->findLayer(layerId)); }
    int context = 0;
};

TEST_F(SharedSelectionTest, ConsumerLayersReadOneSelectionPerUpdate)
{
    Compositing::Composite* c = composite();
    ASSERT_TRUE(c);
    c->update();
    Keys visible;
    c->visibleTiles(visible);
    EXPECT_TRUE(visible.empty()) << "no consumer: no selection";

    ASSERT_EQ(reply(context, R"([{"command": "createLayer", "composite": 1, "type": "TileProbe", "layer": 1},
                                 {"command": "createLayer", "composite": 1, "type": "TileProbe", "layer": 2}])"),
              "[]");
    c->update();
    TileProbeLayer *a = probe(1), *b = probe(2);
    ASSERT_TRUE(a && b);
    ASSERT_FALSE(a->leaves.empty());
    EXPECT_EQ(text(a->visible), text(b->visible));
    EXPECT_EQ(text(a->leaves), text(b->leaves));
    for (const TileKey& k : a->visible)
        EXPECT_TRUE(k.lod >= 2 && k.lod <= 6) << text({k});
    // Every leaf is visible, and so is its parent down to the lowest level.
    for (const TileKey& k : a->leaves) {
        const auto has = [&](const TileKey& q) { return std::count(a->visible.begin(), a->visible.end(), q) == 1; };
        EXPECT_TRUE(has(k));
        if (k.lod > 2)
            EXPECT_TRUE(has({k.x / 2, k.y / 2, k.lod - 1}));
    }
    // Both caches grew to the number of keys in view.
    ASSERT_GT(a->visible.size(), 5u);
    EXPECT_EQ(a->cache.maximumEntries(), a->visible.size());
    EXPECT_EQ(b->cache.maximumEntries(), a->visible.size());
    std::vector<Compositing::Composite::TerrainTile> terrain;
    c->terrainTilesInView(terrain);
    EXPECT_EQ(terrain.size(), a->leaves.size());

    // The render set: a leaf both caches hold active is drawn.
    const TileKey leaf = a->leaves.front();
    a->cache.insert(leaf, item(4));
    Keys render;
    c->renderTiles(render);
    EXPECT_EQ(text(render), text({leaf})) << "the leaf for the consumer holding it";
    b->cache.insert(leaf, item(4));
    c->renderTiles(render);
    EXPECT_EQ(text(render), text({leaf}));

    // A still camera keeps the lists; moving it selects again.
    Keys before = a->leaves;
    a->leaves.clear();
    c->update();
    EXPECT_EQ(text(a->leaves), text(before));
    ASSERT_EQ(reply(context, R"({"command": "setCameraLookAt", "composite": 1, "position": [0, 0, 200000],
                                 "target": [0, 0, 0], "up": [0, 1, 0]})"),
              "[]");
    c->update();
    int32_t deepestBefore = 0, deepestAfter = 0;
    for (const TileKey& k : before)
        deepestBefore = std::max(deepestBefore, k.lod);
    for (const TileKey& k : a->leaves)
        deepestAfter = std::max(deepestAfter, k.lod);
    EXPECT_GT(deepestAfter, deepestBefore) << "closer to the ground, finer tiles";
    EXPECT_EQ(text(a->leaves), text(b->leaves));

    // Leaving consumers leave the registry; the last one takes the record.
    ASSERT_EQ(reply(context, R"([{"command": "destroyLayer", "composite": 1, "layer": 1},
                                 {"command": "destroyLayer", "composite": 1, "layer": 2}])"),
              "[]");
    EXPECT_TRUE(Map::Tile::consumerRecord(1).consumers.empty());
}

} // namespace
