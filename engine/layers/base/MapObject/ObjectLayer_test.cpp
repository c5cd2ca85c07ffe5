#include "MapObject/ObjectLayer.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include "Compositing/Composite.h"
#include "Compositing/CurrentLODService.h"
#include "Foundation/Camera.h"
#include "MapObject/ObjectBinaryBlob.h"
#include "MapObject/ObjectMeshLoader.h"
#include "ResourceJobs/ResourceTestSupport.h"
#include "Tarv/EngineLog.h"

// Single-threaded and long: ThreadSanitizer, which looks for races, has
// nothing to find in them; the other builds run them.
#ifndef LAYERS_BASE_TEST_UNDER_TSAN
#if defined(__SANITIZE_THREAD__)
#define LAYERS_BASE_TEST_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LAYERS_BASE_TEST_UNDER_TSAN 1
#endif
#endif
#endif
#ifdef LAYERS_BASE_TEST_UNDER_TSAN
#define LAYERS_BASE_SKIP_UNDER_TSAN() GTEST_SKIP() << "single-threaded; run by the other builds"
#else
#define LAYERS_BASE_SKIP_UNDER_TSAN() (void)0
#endif

namespace {

using MapObject::Object3DGroup;
using MapObject::ObjectLayer;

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

// A level mesh that reads no file: its state is whatever the test sets.
class FakeMeshLoader : public Resource::Handler, public Render::RenderableMesh, public MapObject::ObjectMeshLoader {
public:
    FakeMeshLoader() : Resource::Handler(1) {}
    Resource::Handler& handler() override { return *this; }
    Render::RenderableMesh& mesh() override { return *this; }
    void meshBox(double out[6]) const override { std::copy(box, box + 6, out); }
    bool applied() const override { return isApplied; }
    void setApplied(bool a) override { isApplied = a; }

    double box[6] = {-1, -2, 0, 1, 2, 8};
    bool isApplied = false;
};

// The squares the loaders were made for.
std::vector<std::array<double, 4>> gMeshSquares;
std::shared_ptr<MapObject::ObjectMeshLoader> makeFakeMeshLoader(const double bounds[4])
{
    gMeshSquares.push_back({bounds[0], bounds[1], bounds[2], bounds[3]});
    return std::make_shared<FakeMeshLoader>();
}

// Records loads; with `served` set it serves every load with that loader
// instead of the one handed in.
class MeshManager : public ResourceTest::FakeManager {
public:
    std::shared_ptr<Resource::Job> load(const std::shared_ptr<Resource::Handler>& handler, int32_t ownerId,
                                        const Resource::Request& request) override
    {
        return FakeManager::load(served ? MapObject::handlerOf(served) : handler, ownerId, request);
    }
    bool wasCancelled(const std::shared_ptr<MapObject::ObjectMeshLoader>& loader) const
    {
        return std::find(cancelled.begin(), cancelled.end(), &loader->handler()) != cancelled.end();
    }
    std::shared_ptr<MapObject::ObjectMeshLoader> served;
};

// The level meshes of the tests' groups: fake loaders under a recording manager.
class FakeMeshes {
public:
    FakeMeshes()
    {
        gMeshSquares.clear();
        MapObject::setObjectMeshLoaderMaker(makeFakeMeshLoader);
    }
    ~FakeMeshes() { MapObject::setObjectMeshLoaderMaker(nullptr); }
    MeshManager manager;
};

class ObjectLayerCommands : public ::testing::Test {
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
    Object3DGroup& group(size_t i) { return *layer.groups()[i]; }
    FakeMeshes meshes;
    MeshManager& manager = meshes.manager;
    ObjectLayer layer{7};
    Json::Value reply;
};

TEST_F(ObjectLayerCommands, GroupsAndObjects)
{
    ASSERT_TRUE(run("addObjectGroup", R"({"type": "object3d", "id": 5, "name": "default"})"));
    EXPECT_FALSE(run("addObjectGroup", R"({"type": "object3d", "id": 5, "name": "again"})"));
    EXPECT_TRUE(logged("Object group with id: 5 already added, ignoring."));
    EXPECT_FALSE(run("addObjectGroup", R"({"type": "tree", "id": 6, "name": "t"})"));
    EXPECT_TRUE(logged("The only supported object type is \"object3d\". Skipping object with type \"tree\"."));
    EXPECT_FALSE(run("addObjectGroup", R"({"type": "object3d", "name": "x"})"));
    EXPECT_TRUE(logged("invalid Object group. You need to supply type, name and id."));

    // No "group": the objects go to the group named "default"; an unknown name falls back to it.
    ASSERT_TRUE(run("addObjects", R"({"objects": [{"longitude": 1, "latitude": 2}, {"longitude": 3, "latitude": 4}]})"));
    ASSERT_TRUE(run("addObjects", R"({"group": "nope", "objects": {"id": 50, "longitude": 1, "latitude": 1}})"));
    EXPECT_EQ(group(0).objectCount(), 3u);
    std::vector<int32_t> ids(group(0).objectIds.begin(), group(0).objectIds.end());
    EXPECT_EQ(ids[1] - ids[0], 1) << "automatic ids are consecutive";
    ASSERT_TRUE(run("addObjects", R"({"objects": {"id": 50, "longitude": 9, "latitude": 9}})"));
    EXPECT_EQ(group(0).objectCount(), 3u) << "an existing id is replaced";
    EXPECT_FALSE(run("addObjects", R"({"objects": [{"longitude": 1}, {"longitude": 5, "latitude": 5}]})"));
    EXPECT_EQ(group(0).objectCount(), 4u) << "the valid element is kept";

    ASSERT_TRUE(run("getObjectParameters", R"({"id": 50})"));
    ASSERT_EQ(reply.size(), 1u);
    ASSERT_EQ(reply[0].size(), 1u);
    EXPECT_EQ(reply[0][0]["longitude"].asDouble(), 9);
    EXPECT_EQ(reply[0][0]["type"].asString(), "Objects");
    EXPECT_EQ(reply[0][0]["layer-id"].asInt(), 7);
    EXPECT_FALSE(run("getObjectParameters", R"({"id": 51})"));
}

TEST_F(ObjectLayerCommands, ParametersMovesAndGroupLists)
{
    run("addObjectGroup", R"({"type": "object3d", "id": 1, "name": "b"})");
    run("addObjectGroup", R"({"type": "object3d", "id": 2, "name": "a"})");
    run("addObjects", R"({"group": "b", "objects": {"id": 9, "longitude": 1, "latitude": 2, "scale": 2}})");
    group(0).modelBox[2] = -1;
    group(0).modelBox[5] = 4;
    Json::Value p;
    ASSERT_TRUE(group(0).getObjectParameters(9, p));
    EXPECT_EQ(p["object-height"].asDouble(), 10);

    ASSERT_TRUE(run("setObjectParameters", R"({"id": 9, "visible": false})"));
    EXPECT_FALSE(group(0).record(9)->visible);
    ASSERT_TRUE(run("setObjectParameters", R"({"id": 9})"));
    EXPECT_TRUE(group(0).record(9)->visible) << "visible defaults to true";
    const double before[3] = {group(0).record(9)->item.position[0], 0, 0};
    ASSERT_TRUE(run("setObjectParameters", R"({"id": 9, "alpha": 0.5})"));
    EXPECT_EQ(group(0).record(9)->item.position[0], before[0]);
    ASSERT_TRUE(run("setObjectParameters", R"({"id": 9, "group": "a", "height": 70})"));
    EXPECT_FALSE(group(0).hasObject(9));
    ASSERT_TRUE(group(1).hasObject(9));
    EXPECT_EQ(group(1).record(9)->height, 0) << "moved to another group: height is not applied";
    EXPECT_EQ(group(1).record(9)->scale, 2);

    ASSERT_TRUE(run("getObjectGroups", "{}"));
    EXPECT_EQ(reply[0][0][0].asString(), "a");
    EXPECT_EQ(reply[0][0][1].asString(), "b");

    EXPECT_FALSE(run("setGroupParameters", R"({"name": "a", "visible": 1})"));
    EXPECT_TRUE(run("setGroupParameters", R"({"parameters": [{"id": 2, "visible": false}, {"id": 99, "visible": true}]})"));
    EXPECT_FALSE(group(1).visible);

    run("configure", R"({"cull-mode": "front"})");
    EXPECT_EQ(layer.mCullMode, 1);
    run("configure", R"({"cull-mode": "none", "cache-size": 5})");
    EXPECT_EQ(layer.mCullMode, 1);
    EXPECT_EQ(layer.mCacheSize, 5);
    ASSERT_TRUE(run("removeObjects", R"({"group": "a"})"));
    EXPECT_EQ(group(1).objectCount(), 0u);
}

TEST_F(ObjectLayerCommands, MovingToAMissingGroupKeepsTheObject)
{
    run("addObjectGroup", R"({"type": "object3d", "id": 1, "name": "b"})");
    run("addObjects", R"({"group": "b", "objects": {"id": 9, "longitude": 1, "latitude": 2}})");
    gLog.clear();
    EXPECT_FALSE(run("setObjectParameters", R"({"id": 9, "group": "nowhere"})"));
    EXPECT_TRUE(logged("invalid object : could not find group."));
    EXPECT_TRUE(group(0).hasObject(9)) << "the object stays where it was";
    EXPECT_EQ(group(0).record(9)->longitude, 1);
}

TEST_F(ObjectLayerCommands, AutomaticIdsSkipIdsInUse)
{
    run("addObjectGroup", R"({"type": "object3d", "id": 1, "name": "default"})");
    // The next automatic ids, taken by the host first.
    ASSERT_TRUE(run("addObjects", R"({"objects": {"longitude": 0, "latitude": 0}})"));
    const int32_t last = *group(0).objectIds.rbegin();
    const std::string taken = "{\"objects\": [{\"id\": " + std::to_string(last + 1) +
                              ", \"longitude\": 5, \"latitude\": 5}, {\"id\": " + std::to_string(last + 2) +
                              ", \"longitude\": 6, \"latitude\": 6}]}";
    ASSERT_TRUE(run("addObjects", taken.c_str()));
    ASSERT_TRUE(run("addObjects", R"({"objects": {"longitude": 7, "latitude": 7}})"));
    EXPECT_EQ(group(0).objectCount(), 4u) << "no host object was replaced";
    EXPECT_EQ(group(0).record(last + 1)->longitude, 5);
    EXPECT_EQ(group(0).record(last + 2)->longitude, 6);
}

// The automatic ids are shared by every group: past the largest int there
// is none left, and an object is refused, named in the log, rather than
// given an id that wraps round onto one another group uses.
TEST_F(ObjectLayerCommands, AutomaticIdsAreRefusedOnceUsedUp)
{
    run("addObjectGroup", R"({"type": "object3d", "id": 1, "name": "default"})");
    run("addObjectGroup", R"({"type": "object3d", "id": 2, "name": "other"})");
    ASSERT_TRUE(run("addObjects", R"({"group": "other", "objects": {"id": 1, "longitude": 3, "latitude": 3}})"));
    MapObject::setLastObjectIdForTest(2147483646);
    ASSERT_TRUE(run("addObjects", R"({"objects": {"longitude": 0, "latitude": 0}})"));
    EXPECT_TRUE(group(0).hasObject(2147483647));
    EXPECT_FALSE(run("addObjects", R"({"objects": [{"longitude": 1, "latitude": 1}, {"longitude": 2, "latitude": 2}]})"));
    MapObject::setLastObjectIdForTest(0);
    EXPECT_TRUE(logged("No object id is left above the largest one used (2147483647) for an object of the group "
                       "default"));
    EXPECT_EQ(group(0).objectIds, std::set<int32_t>{2147483647});
    EXPECT_EQ(group(1).objectIds, std::set<int32_t>{1});
}

TEST_F(ObjectLayerCommands, BlobGroupNamesStayInsideTheBaseUrl)
{
    MapObject::ObjectBinaryBlob blob;
    blob.baseUrl = "models/";
    for (const char* name : {"../secret", "a/b", "a\\b", "..", "ok"})
        blob.groups.push_back({static_cast<int32_t>(blob.groups.size() + 1), name, {0, 0, 0, 1, 1, 1}});
    blob.points.push_back({1, 1, 8, 47, 0, 2, "", 0});
    blob.points.push_back({5, 2, 8, 47, 0, 2, "", 0});
    layer.applyBlob(blob);
    ASSERT_EQ(layer.groups().size(), 1u) << "only the plain name is taken";
    EXPECT_EQ(group(0).name, "ok");
    EXPECT_EQ(group(0).lodUrls[0], "models/lod0/ok");
    EXPECT_EQ(group(0).objectCount(), 1u) << "points of a refused group are skipped";
    EXPECT_TRUE(logged("../secret"));
}

// Many objects at one place (a blob whose positions were never set): the
// index stays shallow, so loading and the frame's search do not overflow the stack.
TEST_F(ObjectLayerCommands, AHundredThousandObjectsAtOnePoint)
{
    LAYERS_BASE_SKIP_UNDER_TSAN();
    MapObject::ObjectBinaryBlob blob;
    blob.groups.push_back({1, "tower", {0, 0, 0, 1, 1, 1}});
    blob.points.assign(100000, {1, -1, 8.5, 47.5, 0, 2, "", 0});
    layer.applyBlob(blob);
    ASSERT_EQ(group(0).objectCount(), 100000u) << "automatic ids for all";
    Foundation::Camera camera;
    camera.setViewport(0, 0, 100, 100);
    camera.lookAt({8.5, 47.5, 100}, {8.5, 47.5, 0}, {0, 1, 0});
    camera.setOrthographic(-500, 500, -500, 500, 1, 1000);
    camera.update();
    group(0).clipDistance = 1000;
    group(0).update(camera, 0, 12, 0);
    ASSERT_TRUE(group(0).index.isBuilt()) << "the frame searched the index";
    std::vector<MapObject::Object3DRecord*> found;
    const double at[3] = {8.5, 47.5, 0};
    group(0).index.findWithinRadius(at, 1, found);
    EXPECT_EQ(found.size(), 100000u);
}

TEST_F(ObjectLayerCommands, BlobUrlsAndAltitudeModes)
{
    MapObject::ObjectBinaryBlob blob;
    blob.baseUrl = "models/";
    blob.urlPostfix = "v=2";
    blob.groups.push_back({3, "tower", {0, 0, 0, 1, 1, 1}});
    blob.points.push_back({3, 1, 8, 47, 35, 0, "", 0});
    blob.points.push_back({3, 2, 8, 47, 35, 2, "", 0});
    blob.points.push_back({99, 3, 8, 47, 35, 2, "tower", 0});
    blob.points.push_back({99, 4, 8, 47, 35, 2, "", 0});
    layer.applyBlob(blob);
    ASSERT_EQ(layer.groups().size(), 1u);
    EXPECT_EQ(group(0).lodUrls[2], "models/lod2/tower?v=2");
    EXPECT_EQ(group(0).objectCount(), 3u) << "a point without a group is skipped; a type names the group";
    EXPECT_EQ(group(0).record(1)->groundHeight, 35) << "absolute: placed at 35 without sampling";
    EXPECT_FALSE(group(0).record(1)->clampToGround);
    EXPECT_EQ(group(0).record(2)->height, 35) << "relative: 35 above the sampled ground";
    EXPECT_TRUE(group(0).record(2)->clampToGround);
}

// A "url" group shares one loader for its four levels and requests it at
// once, never joined with a pending load of the same address; should the
// manager still serve it with another loader, that one is taken with an error.
TEST_F(ObjectLayerCommands, UrlGroupsRequestTheirMeshAndTakeAnotherServedLoaderWithAnError)
{
    const std::string already =
        "MapObject::Object3DGroup::loadData() - Object3DGroup trying to load an already loaded file.";
    ASSERT_TRUE(run("addObjectGroup", R"({"type": "object3d", "id": 1, "name": "a", "url": "models/a.tv2"})"));
    ASSERT_EQ(manager.loads.size(), 1u);
    EXPECT_EQ(manager.loads[0].request.url, "models/a.tv2");
    EXPECT_NE(manager.loads[0].request.flags & Resource::Request::NoShare, 0);
    EXPECT_EQ(manager.loads[0].handler.get(), &group(0).lodLoaders[0]->handler());
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(group(0).lodLoaders[i], group(0).lodLoaders[0]) << i;
    EXPECT_TRUE(group(0).modelBoxPending);
    EXPECT_FALSE(logged(already));

    manager.served = std::make_shared<FakeMeshLoader>();
    ASSERT_TRUE(run("addObjectGroup", R"({"type": "object3d", "id": 2, "name": "b", "url": "models/a.tv2"})"));
    EXPECT_TRUE(logged(already));
    EXPECT_EQ(group(1).lodLoaders[0], manager.served) << "the served loader becomes level 0's";
    ASSERT_NE(group(1).lodLoaders[1], manager.served);
    EXPECT_TRUE(manager.wasCancelled(group(1).lodLoaders[1])) << "the loader handed in is cancelled";
    EXPECT_FALSE(manager.wasCancelled(manager.served));
}

// Blob groups get one loader per level over the spherical-mercator square;
// the frame requests the level its objects need, and once that level is
// activated it is applied (its mesh box becomes the model box, the layer's
// cull mode its batches') and the other levels are released.
TEST_F(ObjectLayerCommands, ANeededLevelIsRequestedAppliedAndTheOthersReleased)
{
    MapObject::ObjectBinaryBlob blob;
    blob.baseUrl = "models/";
    blob.clipDistance = 1000;
    blob.groups.push_back({1, "tower", {0, 0, 0, 1, 1, 1}});
    blob.points.push_back({1, 1, 8.5, 47.5, 0, 2, "", 0});
    layer.mCullMode = 1;
    layer.applyBlob(blob);
    ASSERT_EQ(layer.groups().size(), 1u);
    Object3DGroup& g = group(0);
    ASSERT_EQ(gMeshSquares.size(), 4u);
    const double e = 20037508.342789244;
    for (const auto& square : gMeshSquares)
        EXPECT_EQ(square, (std::array<double, 4>{-e, -e, e, e}));
    EXPECT_NE(g.lodLoaders[0], g.lodLoaders[1]);

    Foundation::Camera camera;
    camera.setViewport(0, 0, 100, 100);
    camera.lookAt({8.5, 47.5, 100}, {8.5, 47.5, 0}, {0, 1, 0});
    camera.setOrthographic(-500, 500, -500, 500, 1, 1000);
    camera.update();
    EXPECT_TRUE(g.update(camera, 0, 12, 0)) << "the first frame starts the load";
    ASSERT_EQ(manager.loads.size(), 1u);
    EXPECT_EQ(manager.loads[0].request.url, "models/lod0/tower") << "a one-unit model ten units a pixel away";
    EXPECT_NE(manager.loads[0].request.flags & Resource::Request::NoShare, 0);
    EXPECT_FALSE(g.update(camera, 0, 12, 0)) << "one request while it loads";
    EXPECT_EQ(manager.loads.size(), 1u);
    EXPECT_FALSE(g.isReady());

    auto& level0 = static_cast<FakeMeshLoader&>(*g.lodLoaders[0]);
    level0.batches.resize(2);
    level0.setState(Resource::Handler::Active);
    g.lodLoaders[2]->handler().setState(Resource::Handler::Queued);  // an older request still pending
    EXPECT_FALSE(g.update(camera, 0, 12, 0));
    EXPECT_TRUE(level0.applied());
    EXPECT_TRUE(std::equal(g.modelBox, g.modelBox + 6, level0.box));
    for (const Render::MeshBatch& b : level0.batches)
        EXPECT_EQ(b.material.cullMode, 1);
    EXPECT_TRUE(manager.wasCancelled(g.lodLoaders[2]));
    EXPECT_FALSE(manager.wasCancelled(g.lodLoaders[0]));
    EXPECT_EQ(g.getMesh(3), &level0.mesh()) << "a level without a mesh draws the first activated one";
    Json::Value p;
    ASSERT_TRUE(g.getObjectParameters(1, p));
    EXPECT_EQ(p["object-height"].asDouble(), 8) << "the loaded mesh's height";
}

// A flat terrain at height 2.
class Flat : public Tarv::IBaseLayer, public Services::IHeightSamplingService {
public:
    Flat() : IBaseLayer(1), IHeightSamplingService(Terrain) {}
    bool sampleHeight(const double p[3], Services::HeightSampleResult& r) override
    {
        r.level = 14;
        r.position[0] = p[0];
        r.position[1] = p[1];
        r.position[2] = 2;
        return true;
    }
    bool intersectRay(const double*, const double*, Services::HeightSampleResult&) override { return false; }
};

TEST(Object3DGroup, ClampedObjectsStandOnTheTerrainAndFarOnesAreNotDrawn)
{
    FakeMeshes meshes;
    ObjectLayer layer(7);
    Compositing::HeightSamplingRegistry registry;
    Flat flat;
    registry.addService(&flat);
    Object3DGroup group(-1, 1, &layer, 2);
    group.setHeightSampling(&registry);
    group.lodLoaders[0] = std::make_shared<FakeMeshLoader>();
    group.lodConfigured = false;
    group.clipDistance = 1000;
    group.addObject(0, 0, 0, 1, 0, 1, 1, 0);      // on the ground
    group.addObject(5, 0, 0, 2, 0, 1, 1, 12.5);   // 12.5 up, not sampled
    group.addObject(3000, 0, 0, 3, 0, 1, 1, 0);   // beyond the clip distance
    Foundation::Camera camera;
    camera.setViewport(0, 0, 100, 100);
    camera.lookAt({0, 0, 100}, {0, 0, 0}, {0, 1, 0});
    camera.setOrthographic(-5000, 5000, -5000, 5000, 1, 1000);
    camera.update();
    group.update(camera, 0, 12, 0);
    EXPECT_EQ(group.record(1)->item.position[2], 2);
    EXPECT_EQ(group.record(1)->sampleLod, 14);
    EXPECT_EQ(group.record(2)->item.position[2], 12.5);
    EXPECT_EQ(group.record(2)->sampleLod, -1);
    ASSERT_EQ(group.items[0].size(), 2u);
    std::vector<MapObject::Object3DRecord*> found;
    const double at[3] = {0, 0, 2};
    group.index.findWithinRadius(at, 0.001, found);
    ASSERT_EQ(found.size(), 1u) << "the index follows the clamped object";
    EXPECT_EQ(found[0]->item.id, 1);

    // A quarter turn: the model's x axis onto the world's negative y axis.
    group.addObject(0, 0, 0, 4, 90, 1, 1, 5);
    group.update(camera, 0, 12, 0);
    const Render::Mat44<double>& m = group.record(4)->item.matrix;
    EXPECT_NEAR(m.m[0], 0, 1e-6);
    EXPECT_NEAR(m.m[1], -1, 1e-6);
}

TEST(RenderGroupPicks, RayHitPointsAndNearestItems)
{
    const double box[6] = {0, 0, 0, 1, 1, 1};
    double hit[3];
    const double inside[3] = {0.5, 0.5, 0.5}, from[3] = {-5, 0.5, 0.5}, plusX[3] = {1, 0, 0}, minusX[3] = {-1, 0, 0};
    ASSERT_TRUE(Foundation::rayHitPoint(inside, plusX, box, hit));
    EXPECT_EQ(hit[0], 0.5);
    ASSERT_TRUE(Foundation::rayHitPoint(from, plusX, box, hit));
    EXPECT_EQ(hit[0], 0);
    EXPECT_EQ(hit[1], 0.5);
    EXPECT_FALSE(Foundation::rayHitPoint(from, minusX, box, hit));
    const double above[3] = {-5, 2, 0.5};
    EXPECT_FALSE(Foundation::rayHitPoint(above, plusX, box, hit)) << "parallel to a face, outside";

    ObjectLayer layer(7);
    Object3DGroup group(-1, 1, &layer, 2);
    group.refinePicks = false;
    MapObject::ObjectItem near, far;
    near.id = 1;
    far.id = 2;
    const double nearBox[6] = {0, -1, -1, 1, 1, 1}, farBox[6] = {5, -1, -1, 6, 1, 1};
    std::copy(nearBox, nearBox + 6, near.box);
    std::copy(farBox, farBox + 6, far.box);
    group.items[0] = {far, near};
    double best = 1e9, normal[3] = {0, 0, 0};
    const double origin[3] = {-10, 0, 0};
    EXPECT_EQ(group.pickRay(origin, plusX, best, hit, normal), 1);
    EXPECT_EQ(group.hitList, (std::vector<int64_t>{2, 1}));
    EXPECT_EQ(best, 10);
    best = 3;
    EXPECT_EQ(group.pickRay(origin, plusX, best, hit, normal), -1) << "items beyond the best distance are skipped";
    EXPECT_TRUE(group.hitList.empty());
}

} // namespace

namespace {

class ObjectLayerLodOffering : public Tarv::IBaseLayer, public Services::ICurrentLODService {
public:
    ObjectLayerLodOffering() : IBaseLayer(3) {}
    int32_t getCurrentLOD() const override { return 17; }
};

// The level of detail comes from a map added after the layer as well as from
// one before it, and from the camera distance again once the map is gone.
TEST(ObjectLayerLevelOfDetail, AMapAddedLaterServesIt)
{
    Compositing::Composite composite(96, 0, false);
    ObjectLayerLodOffering map, secondMap;
    ObjectLayer layer(9);
    layer.mComposite = &composite;
    composite.layers = {&layer};
    ASSERT_TRUE(layer.initialize());
    Foundation::Camera camera;
    camera.lookAt({0, 0, 1024}, {0, 0, 0}, {0, 1, 0});
    camera.update();
    const int64_t date = 0;
    layer.update(Tarv::LayerUpdateArgs{camera, &date, 0});
    EXPECT_EQ(layer.mCurrentLod, 9) << "from the distance";
    composite.layers.push_back(&map);
    layer.onLayerAdded(&map);
    layer.update(Tarv::LayerUpdateArgs{camera, &date, 0});
    EXPECT_EQ(layer.mCurrentLod, 17);
    // A later one does not take over from the first.
    composite.layers.push_back(&secondMap);
    layer.onLayerAdded(&secondMap);
    layer.onLayerRemoved(&secondMap);
    layer.update(Tarv::LayerUpdateArgs{camera, &date, 0});
    EXPECT_EQ(layer.mCurrentLod, 17);
    layer.onLayerRemoved(&map);
    layer.update(Tarv::LayerUpdateArgs{camera, &date, 0});
    EXPECT_EQ(layer.mCurrentLod, 9);
    layer.release();
    composite.layers.clear();  // the layers are the test's
}

} // namespace
