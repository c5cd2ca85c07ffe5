#include "Icons/IconGroup.h"
#include "Icons/IconLayer.h"
#include "Icons/IconText.h"
#include "Tarv/EngineLog.h"
#include "Text/TextTestSupport.h"

#include <json/reader.h>
#include <json/value.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

using namespace MapObject;

namespace {

Json::Value parse(const std::string& text)
{
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

// A camera looking down on the plane z = 0 from z = 10, showing x and y of
// -200..200: everything the tests place is inside.
Foundation::Camera topDown()
{
    Foundation::Camera camera;
    camera.setViewport(0, 0, 400, 400);
    camera.lookAt({0, 0, 10}, {0, 0, 0}, {0, 1, 0});
    camera.setOrthographic(-200, 200, -200, 200, 1, 100);
    camera.update();
    return camera;
}

struct Group {
    IconGroup group{1, 0, nullptr};
    Json::Value reply{Json::arrayValue};

    explicit Group(const std::string& config = R"({"name": "g"})", bool lod = true)
    {
        EXPECT_TRUE(group.configure(parse(config), reply, lod));
    }
    bool add(const std::string& icon) { return group.addIcons(parse(icon), reply); }
    bool update(const std::string& icon) { return group.updateIcons(parse(icon), reply); }
    std::vector<int32_t> drawn(int list = 0)
    {
        std::vector<int32_t> ids;
        for (const auto& item : group.drawLists[list])
            ids.push_back(item.id);
        return ids;
    }
    void frame(int32_t level) { group.update(topDown(), level, 12); }
    std::string replyText() const { return reply.toStyledString(); }
};

int64_t gNow = 0;

// Collects engine log lines while alive.
struct EngineLog {
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> all;
        return all;
    }
    EngineLog()
    {
        lines().clear();
        Tarv::setLogCallback([](int, const char* text) { lines().push_back(text); });
    }
    ~EngineLog() { Tarv::setLogCallback(nullptr); }
    int count(const std::string& part) const
    {
        int n = 0;
        for (const auto& line : lines())
            n += line.find(part) != std::string::npos;
        return n;
    }
};

struct FixedClock {
    FixedClock()
    {
        gNow = 1000;
        IconGroup::clock() = [] { return gNow; };
    }
    ~FixedClock()
    {
        IconGroup::clock() = [] {
            return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now().time_since_epoch())
                                            .count());
        };
    }
};

TEST(IconGroupConfigure, AlignmentKeysAddToTheCurrentBits)
{
    struct Case {
        const char* config;
        int32_t bits;
    } cases[] = {
        {R"({"name": "g"})", 17},
        {R"({"name": "g", "x-align": "left"})", 2 | 1 | 16},
        {R"({"name": "g", "x-align": "right", "y-align": "bottom"})", 4 | 32},  // both given: no defaults
        {R"({"name": "g", "y-align": "vcenter"})", 1 | 8 | 16},
        {R"({"name": "g", "x-align": "nonsense", "y-align": "nonsense"})", 17},
    };
    for (const auto& c : cases) {
        Group g(c.config);
        EXPECT_EQ(g.group.alignment, c.bits) << c.config;
    }
    EXPECT_EQ(IconGroup::alignmentToString(2 | 32), "left bottom ");
}

TEST(IconGroupConfigure, ClipDistanceSimulationAndProjectionOverrides)
{
    EngineLog log;
    Group zero(R"({"name": "g", "clip-distance": 0})");
    EXPECT_FALSE(zero.group.clipEnabled);
    EXPECT_EQ(log.count("clip distance is very small, clipping has been disabled for this group"), 1);
    Group far(R"({"name": "g", "clip-distance": 500})");
    EXPECT_TRUE(far.group.clipEnabled);

    Group rain(R"({"name": "g", "simulation": "rain", "use-2d-projection": true})");
    EXPECT_TRUE(rain.group.simulationActive);
    EXPECT_FALSE(rain.group.fixedSize);
    EXPECT_TRUE(rain.group.use2DProjectionInEffect);  // read after the simulation override
    Group depth(R"({"name": "g", "use-2d-projection": true, "depth-test": true})");
    EXPECT_FALSE(depth.group.use2DProjectionInEffect);

    // Level keys only with a level-of-detail service.
    Group noLod(R"({"name": "g", "split-level": 10})", false);
    EXPECT_EQ(noLod.group.splitLevel, 0);
}

TEST(IconGroupConfigure, ReadersReportWrongTypesAndAMissingName)
{
    Group g(R"({"name": "g", "max-icons": "many"})");
    EXPECT_EQ(g.group.maxIcons, 10000);
    ASSERT_EQ(g.reply.size(), 1u);
    EXPECT_EQ(g.reply[0]["warning"].asString(),
              "Trying to read optional 'String' parameter 'max-icons' as 'Numeric' in IconGroup command configure.");

    Json::Value reply(Json::arrayValue);
    EXPECT_FALSE(g.group.configure(parse(R"({"visible": false})"), reply, true));
    EXPECT_TRUE(g.group.visible);  // nothing else read
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0]["error"].asString(),
              "Missing parameter 'name' of type 'String' from the IconGroup command configure. This parameter is "
              "mandatory.");
    EXPECT_EQ(g.group.getMesh(0), nullptr);
    EXPECT_EQ(g.group.getMesh(-1), nullptr);
}

// Counts that size memory (a texture matrix per state, a record per simulated
// particle) beyond their bounds make configure fail with the reason and keep
// the group's values; the largest allowed ones are taken.
TEST(IconGroupConfigure, CountsBeyondTheirBoundsAreRefused)
{
    for (const char* key : {"bitmap-state-count", "cluster-bitmap-state-count", "max-icons"}) {
        SCOPED_TRACE(key);
        const bool icons = std::string(key) == "max-icons";
        Group g;
        const int32_t before = icons ? g.group.maxIcons : 1;
        Json::Value reply(Json::arrayValue);
        EXPECT_FALSE(g.group.configure(parse(std::string(R"({"name": "g", "simulation": "snow", ")") + key +
                                             R"(": 2147483647})"),
                                       reply, true));
        ASSERT_EQ(reply.size(), 1u);
        EXPECT_EQ(reply[0]["error"].asString(), std::string("Parameter '") + key +
                                                    "' value 2147483647 is out of range [0, " +
                                                    (icons ? "1000000" : "4096") +
                                                    "] in the IconGroup command configure.");
        const int32_t kept = icons ? g.group.maxIcons
                                   : std::string(key) == "bitmap-state-count" ? g.group.bitmapStateCount
                                                                              : g.group.clusterBitmapStateCount;
        EXPECT_EQ(kept, before);
        EXPECT_TRUE(g.group.configure(parse(std::string(R"({"name": "g", ")") + key + "\": " +
                                            (icons ? "1000000" : "4096") + "}"),
                                      reply, true));
    }
}

TEST(IconGroupIcons, AddUpdateByNameAndUpdateAll)
{
    Group g;
    EXPECT_TRUE(g.add(R"({"id": 1, "x": 1, "y": 2, "name": "a", "data": {"k": 1}, "z-index": 5})"));
    EXPECT_TRUE(g.add(R"({"id": 2, "latitude": 3, "longitude": 4, "height": 7, "data": "text"})"));
    IconGroup::IconItem icon;
    ASSERT_TRUE(g.group.getIcon(1, icon));
    EXPECT_EQ(icon.position, IconGroup::Vec3(1, 2, 0));
    EXPECT_EQ(icon.longitude, 1);  // no projection: global = composite
    EXPECT_NE(icon.data.find("\"k\" : 1"), std::string::npos);
    EXPECT_EQ(g.group.highestZIndex, 5);
    ASSERT_TRUE(g.group.getIcon(2, icon));
    EXPECT_EQ(icon.position, IconGroup::Vec3(4, 3, 7));
    EXPECT_EQ(icon.data, "text");

    // By name, then without id or name: every icon.
    EXPECT_TRUE(g.update(R"({"name": "a", "state": 1})"));
    ASSERT_TRUE(g.group.getIcon(1, icon));
    EXPECT_EQ(icon.state, 1.0f);
    EXPECT_TRUE(g.update(R"({"visible": false})"));
    g.frame(0);
    EXPECT_TRUE(g.drawn().empty());

    struct Case {
        const char* icon;
        bool update;
        const char* message;
    } refused[] = {
        {R"({"name": "no-name"})", false, "no icon with name no-name found."},
        {R"({"name": "b"})", true, "no icon with name b found."},
        {R"({"id": 9})", true, "Trying to update icon that is not previously added"},
    };
    for (const auto& c : refused) {
        g.reply = Json::Value(Json::arrayValue);
        EXPECT_FALSE(c.update ? g.update(c.icon) : g.add(c.icon)) << c.icon;
        EXPECT_NE(g.replyText().find(c.message), std::string::npos) << g.replyText();
    }
}

TEST(IconGroupIcons, FullGroupRefusesNewIconsAndTextIdIsChecked)
{
    Group g(R"({"name": "g", "max-icons": 1})");
    EXPECT_TRUE(g.add(R"({"id": 1})"));
    EXPECT_FALSE(g.add(R"({"id": 2})"));
    EXPECT_TRUE(g.add(R"({"id": 1, "x": 3})"));  // updates still work

    EXPECT_TRUE(g.add(R"({"id": 1, "text-id": 9, "text": "x"})"));
    EXPECT_NE(g.replyText().find("text-id is invalid, value should between 0 and 8."), std::string::npos);
    IconGroup::IconItem icon;
    ASSERT_TRUE(g.group.getIcon(1, icon));
    for (const auto& text : icon.texts)
        EXPECT_EQ(text, nullptr);
    EXPECT_TRUE(g.add(R"({"id": 1, "texts": [{"text-id": 3, "text": "three", "text-size": 9}]})"));
    ASSERT_TRUE(g.group.getIcon(1, icon));
    ASSERT_NE(icon.texts[3], nullptr);
    EXPECT_EQ(icon.texts[3]->text, "three");
    EXPECT_EQ(icon.texts[3]->size, 9.0f);
    EXPECT_EQ(icon.texts[3]->alignment, 33);
}

TEST(IconGroupIcons, RemovingTakesExactlyThatIdOutOfItsCell)
{
    Group g;
    for (int id = 1; id <= 3; ++id)
        EXPECT_TRUE(g.add("{\"id\": " + std::to_string(id) + ", \"x\": 10, \"y\": 10, \"name\": \"n\"}"));
    ASSERT_EQ(g.group.clusterCells.size(), 1u);
    g.group.removeIcon(2);
    EXPECT_EQ(g.group.clusterCells.begin()->second.ids, (std::vector<int32_t>{1, 3}));
    int32_t id = 0;
    EXPECT_FALSE(g.group.findIconIdByName("n", id));  // every entry of the name goes
    g.group.removeIcon(42);                          // absent: nothing happens
    EXPECT_EQ(g.group.icons.size(), 2u);
}

TEST(IconGroupIcons, RemoveNotUpdatedKeepsOnlyTouchedIcons)
{
    Group g;
    EXPECT_TRUE(g.add(R"({"id": 1, "x": 10, "y": 10})"));
    EXPECT_TRUE(g.add(R"({"id": 2, "x": 10, "y": 10})"));
    EXPECT_TRUE(g.add(R"({"id": 3, "x": -100, "y": -50})"));
    g.group.markIconsNotUpdated(false);
    EXPECT_TRUE(g.add(R"({"id": 2, "x": 10, "y": 10})"));
    g.group.removeNotUpdatedIcons();
    EXPECT_EQ(g.group.icons.size(), 1u);
    EXPECT_TRUE(g.group.hasIcon(2));
    EXPECT_EQ(g.group.clusterCells.size(), 1u);  // the untouched cell is gone

    g.group.markIconsNotUpdated(false);
    g.group.removeNotUpdatedIcons();
    EXPECT_TRUE(g.group.icons.empty());
}

TEST(IconGroupClustering, TileKeysOfTheCellsFollowWebMercator)
{
    Group g(R"({"name": "g", "split-level": 1})");
    EXPECT_TRUE(g.add(R"({"id": 1, "longitude": 180, "latitude": 0})"));
    EXPECT_TRUE(g.add(R"({"id": 2, "longitude": -179, "latitude": 60})"));
    IconGroup::IconItem icon;
    ASSERT_TRUE(g.group.getIcon(1, icon));
    EXPECT_EQ(icon.tileKey.x, 2);  // outside 0..1 of level 1, still a cell
    EXPECT_EQ(icon.tileKey.y, 1);
    EXPECT_EQ(icon.tileKey.code, (uint64_t(1) << 56) | (uint64_t(1) << 28) | 2u);
    ASSERT_TRUE(g.group.getIcon(2, icon));
    EXPECT_EQ(icon.tileKey.x, 0);
    EXPECT_EQ(icon.tileKey.y, 0);
}

TEST(IconGroupClustering, CellsMergeBelowTheSplitLevelAndSinglesDissolve)
{
    Group g(R"({"name": "g", "split-level": 10})");
    // Two cells of one level-8 ancestor (two icons in the first), one far away.
    EXPECT_TRUE(g.add(R"({"id": 1, "longitude": 10.0, "latitude": 10.0})"));
    EXPECT_TRUE(g.add(R"({"id": 2, "longitude": 10.1, "latitude": 10.1})"));
    EXPECT_TRUE(g.add(R"({"id": 3, "longitude": 10.6, "latitude": 10.0})"));
    EXPECT_TRUE(g.add(R"({"id": 4, "longitude": -50, "latitude": -40})"));
    ASSERT_EQ(g.group.clusterCells.size(), 3u);

    g.frame(10);
    EXPECT_FALSE(g.group.clusteringActive);
    EXPECT_EQ(g.drawn().size(), 4u);

    g.frame(8);
    ASSERT_TRUE(g.group.clusteringActive);
    ASSERT_EQ(g.group.clusters.size(), 1u);  // the single far icon's cluster dissolved
    const IconGroup::Cluster& c = g.group.clusters.begin()->second;
    EXPECT_EQ(c.firstId, 1);
    EXPECT_EQ(c.count, 3);
    // Count-weighted mean of the cell means.
    EXPECT_NEAR(c.position.x, (10.0 + 10.1 + 10.6) / 3, 1e-9);
    EXPECT_NEAR(c.position.y, (10.0 + 10.1 + 10.0) / 3, 1e-9);
    EXPECT_EQ(g.drawn(), std::vector<int32_t>{4});
    EXPECT_TRUE(g.group.drawLists[1].empty());  // no cluster bitmap: clusters are not drawn
    EXPECT_TRUE(g.group.isClustered(2));
    EXPECT_FALSE(g.group.isClustered(4));

    std::vector<int64_t> children;
    EXPECT_TRUE(g.group.getClusterChildren(1, children));
    EXPECT_EQ(children, (std::vector<int64_t>{1, 2, 3}));
    Json::Value info;
    ASSERT_TRUE(g.group.getPickInfo(1, info));
    EXPECT_TRUE(info["cluster"].asBool());
    EXPECT_EQ(info["level"].asInt(), 8);
    EXPECT_EQ(info["children"].size(), 3u);
    Json::Value single;
    ASSERT_TRUE(g.group.getPickInfo(4, single));
    EXPECT_FALSE(single["cluster"].asBool());
    EXPECT_EQ(single["id"].asInt(), 4);
    IconGroup::Vec3 position;
    ASSERT_TRUE(g.group.getIconPosition(1, position));
    EXPECT_NEAR(position.x, c.position.x, 1e-12);

    // The offset lifts the effective level back to the split level.
    Json::Value reply;
    ASSERT_TRUE(g.group.configure(parse(R"({"name": "g", "cluster-offset": 2})"), reply, true));
    g.frame(8);
    EXPECT_FALSE(g.group.clusteringActive);
    EXPECT_EQ(g.drawn().size(), 4u);
}

TEST(IconGroupClustering, CullingRefreshesOnlyAfterTheCameraMovedFar)
{
    Group g(R"({"name": "g", "split-level": 3})");
    EXPECT_TRUE(g.add(R"({"id": 1, "longitude": 10, "latitude": 10})"));
    Foundation::Camera camera = topDown();
    g.group.update(camera, 5, 12);
    EXPECT_EQ(g.drawn().size(), 1u);
    EXPECT_FALSE(g.group.refreshNeeded);
    camera.lookAt({10, 0, 10}, {10, 0, 0}, {0, 1, 0});
    camera.update();
    g.group.updateClusters(camera, 5);
    EXPECT_FALSE(g.group.refreshNeeded);  // 10 is not more than 15
    camera.lookAt({20, 0, 10}, {20, 0, 0}, {0, 1, 0});
    camera.update();
    g.group.updateClusters(camera, 5);
    EXPECT_TRUE(g.group.refreshNeeded);

    // An icon outside the view's frustum is culled.
    camera.lookAt({1000, 0, 10}, {1000, 0, 0}, {0, 1, 0});
    camera.update();
    g.group.update(camera, 5, 12);
    EXPECT_TRUE(g.drawn().empty());
}

TEST(IconGroupUpdate, ClipDistanceHidesFarIcons)
{
    Group g(R"({"name": "g", "clip-distance": 1000})");
    EXPECT_TRUE(g.add(R"({"id": 1, "x": 0, "y": 0})"));
    Foundation::Camera camera = topDown();
    camera.lookAt({0, 0, 1500}, {0, 0, 0}, {0, 1, 0});
    camera.update();
    g.group.update(camera, 0, 12);
    EXPECT_TRUE(g.drawn().empty());
    IconGroup::IconItem icon;
    ASSERT_TRUE(g.group.getIcon(1, icon));
    EXPECT_TRUE(icon.flags & IconGroup::Clipped);
    camera.lookAt({0, 0, 500}, {0, 0, 0}, {0, 1, 0});
    camera.update();
    g.group.update(camera, 0, 12);
    EXPECT_EQ(g.drawn().size(), 1u);
}

TEST(IconGroupAnimation, StateAndPositionAnimateOverTheirTime)
{
    FixedClock clock;
    Group g;
    EXPECT_TRUE(g.add(R"({"id": 1, "x": 0, "y": 0})"));
    g.frame(0);

    // State 0 -> 3 over 500 ms, linearly.
    EXPECT_TRUE(g.update(R"({"id": 1, "state": 3, "time": 500, "state-animation": true})"));
    g.frame(0);  // starts the animation
    gNow += 250;
    g.frame(0);
    EXPECT_NEAR(g.group.icons[1].state, 1.5f, 1e-4);
    gNow += 300;
    g.frame(0);
    EXPECT_EQ(g.group.icons[1].state, 3.0f);
    // Without "state-animation" the state jumps.
    EXPECT_TRUE(g.update(R"({"id": 1, "state": 0, "time": 500})"));
    EXPECT_EQ(g.group.icons[1].state, 0.0f);

    // A move with time 0 jumps; with time, it is sine-eased.
    EXPECT_TRUE(g.update(R"({"id": 1, "x": 100, "y": 0, "time": 0})"));
    EXPECT_EQ(g.group.icons[1].position.x, 100);
    EXPECT_TRUE(g.update(R"({"id": 1, "x": 200, "y": 0, "time": 1000})"));
    EXPECT_EQ(g.group.icons[1].position.x, 100);
    g.frame(0);
    gNow += 250;
    g.frame(0);
    EXPECT_NEAR(g.group.icons[1].position.x, 100 + 100 * (0.5 - 0.5 * std::cos(0.25 * M_PI)), 1e-6);
    gNow += 1000;
    g.frame(0);
    EXPECT_EQ(g.group.icons[1].position.x, 200);
    // A change below the float epsilon starts no animation.
    EXPECT_TRUE(g.update(R"({"id": 1, "x": 200.0000000001, "y": 0, "time": 1000})"));
    EXPECT_TRUE(g.group.animations.empty());
}

TEST(IconGroupAnimation, NewIconsFadeInOnceUpdatedOnesDoNot)
{
    FixedClock clock;
    Group g(R"({"name": "g", "fade-in-time": 300})");
    EXPECT_TRUE(g.add(R"({"id": 1, "x": 0, "y": 0})"));
    g.frame(0);
    ASSERT_EQ(g.group.drawLists[0].size(), 1u);
    EXPECT_EQ(g.group.drawLists[0][0].alpha, 0.0f);
    g.frame(0);  // the fade starts
    gNow += 300;
    g.frame(0);
    EXPECT_EQ(g.group.drawLists[0][0].alpha, 1.0f);
    EXPECT_TRUE(g.update(R"({"id": 1, "state": 1})"));
    g.frame(0);
    EXPECT_EQ(g.group.drawLists[0][0].alpha, 1.0f);
}

TEST(IconLayerCommands, GroupsIconsAndFallbacks)
{
    IconLayer layer(3);
    layer.registerCommands();
    auto run = [&](const char* name, const std::string& params, Json::Value& reply) {
        return layer.executeCommand(name, parse(params), reply);
    };
    Json::Value reply(Json::arrayValue);
    EXPECT_FALSE(run("addIcon", R"({"id": 1})", reply));  // no group, no "default"
    EXPECT_TRUE(run("addIconGroups", R"({"groups": [{"name": "B"}, {"name": "A"}]})", reply));
    EXPECT_FALSE(run("addIconGroup", R"({"name": "A", "visible": false})", reply));
    EXPECT_NE(reply.toStyledString().find("IconLayer: Trying to add an existing group."), std::string::npos);
    EXPECT_TRUE(layer.getGroupByName("A")->visible);

    // Draw order follows the highest z-index.
    EXPECT_TRUE(run("addIcons", R"({"icons": [{"group": "B", "id": 1, "z-index": 5},
                                              {"group": "A", "id": 2, "z-index": 2}]})",
                    reply));
    ASSERT_EQ(layer.drawOrder.size(), 2u);
    EXPECT_EQ(layer.drawOrder[0]->name, "A");
    EXPECT_EQ(layer.drawOrder[1]->name, "B");

    Json::Value groups(Json::arrayValue);
    EXPECT_TRUE(run("getIconGroups", "{}", groups));
    EXPECT_EQ(groups[0][0][1]["name"].asString(), "A");
    EXPECT_EQ(groups[0][0][1]["id"].asInt(), 1);

    EXPECT_TRUE(run("addIcons", R"({"icons": []})", reply));
    EXPECT_FALSE(run("setObjectParameters", R"({"icons": []})", reply));
    Json::Value out(Json::arrayValue);
    EXPECT_TRUE(run("getObjectParameters", R"({"group": "B", "id": 1})", out));
    EXPECT_EQ(out[0][0]["id"].asInt(), 1);
    EXPECT_FALSE(run("getObjectParameters", R"({"group": "B", "id": 7})", out));

    // Icons of an unknown group go to "default" once it exists.
    EXPECT_FALSE(run("addIcon", R"({"group": "nowhere", "id": 5})", reply));
    EXPECT_TRUE(run("addIconGroup", R"({"name": "default"})", reply));
    EXPECT_TRUE(run("addIcon", R"({"group": "nowhere", "id": 5})", reply));
    EXPECT_TRUE(layer.getGroupByName("default")->hasIcon(5));

    Json::Value warnings(Json::arrayValue);
    EXPECT_FALSE(run("getIcons", R"({"group": "C"})", warnings));
    EXPECT_FALSE(run("setGroupParameters", R"({"name": ""})", warnings));
    EXPECT_FALSE(run("updateIconGroup", R"({"group": ""})", warnings));
    EXPECT_TRUE(run("updateIconGroup", R"({"group": "A", "visible": false})", warnings));
    EXPECT_FALSE(layer.getGroupByName("A")->visible);
    const std::string text = warnings.toStyledString();
    EXPECT_NE(text.find("getIcons: group with name C not found."), std::string::npos);
    EXPECT_NE(text.find("setGroupParameters: group name not given or empty."), std::string::npos);

    // Null parameters remove every icon of every group.
    EXPECT_TRUE(layer.executeCommand("addIconsRemoveNotUpdated", Json::Value(), reply));
    for (const auto& [id, group] : layer.groupsById)
        EXPECT_TRUE(group->icons.empty());
    EXPECT_FALSE(run("removeIcons", R"({"group": "C"})", reply));
    EXPECT_TRUE(run("removeIcons", "{}", reply));
}

TEST(IconLayerCommands, DeprecatedArraysStillWork)
{
    EngineLog log;
    IconLayer layer(3);
    layer.registerCommands();
    Json::Value reply(Json::arrayValue);
    EXPECT_TRUE(layer.executeCommand("addIconGroups", parse(R"([{"name": "default"}])"), reply));
    EXPECT_TRUE(layer.executeCommand("addIcons", parse(R"([{"id": 1}, {"id": 2}])"), reply));
    EXPECT_EQ(layer.getGroupByName("default")->icons.size(), 2u);
    EXPECT_EQ(log.count("The Icon layer command syntax 'addIcons: [ .. ]' is deprecated ( but still working ) as of "
                        "2020.03. Please put the new icons in the new member array called 'icons' instead."),
              1);
    EXPECT_EQ(log.count("'addIconGroups: [ .. ]' is deprecated"), 1);
}

// Past the largest int there is no group id left: a new group is refused,
// named in the reply, rather than given an id that wraps round.
TEST(IconLayerCommands, GroupsAreRefusedOnceTheIdsAreUsedUp)
{
    IconLayer layer(3);
    layer.registerCommands();
    layer.nextGroupId = 2147483647;
    Json::Value reply(Json::arrayValue);
    ASSERT_TRUE(layer.executeCommand("addIconGroup", parse(R"({"name": "last"})"), reply));
    ASSERT_NE(layer.getGroupByName("last"), nullptr);
    EXPECT_EQ(layer.groupIdsByName.at("last"), 2147483647u);
    EXPECT_FALSE(layer.executeCommand("addIconGroup", parse(R"({"name": "over"})"), reply));
    EXPECT_NE(reply.toStyledString().find("IconLayer: No icon group id is left above the largest one used "
                                          "(2147483647) for the group over"),
              std::string::npos)
        << reply.toStyledString();
    EXPECT_EQ(layer.getGroupByName("over"), nullptr);
    EXPECT_EQ(layer.groupsById.size(), 1u);
    EXPECT_EQ(layer.drawOrder.size(), 1u);
}

TEST(IconLayerInput, PickResultsBecomePoiClickedOnlyForKnownIds)
{
    IconLayer layer(3);
    layer.registerCommands();
    Json::Value reply(Json::arrayValue);
    ASSERT_TRUE(layer.executeCommand("addIconGroup", parse(R"({"name": "default"})"), reply));
    ASSERT_TRUE(layer.executeCommand("addIcon", parse(R"({"id": 4, "x": 1, "y": 2})"), reply));
    Tarv::LayerInputEvent hit;
    hit.kind = Tarv::LayerInputEvent::ObjectHit;
    hit.elementId = 4;
    EXPECT_TRUE(layer.handleInput(hit));
    hit.elementId = 5;
    EXPECT_FALSE(layer.handleInput(hit));
}

} // namespace

// ------------------------------------------------------------- label fonts ---

#include "Foundation/Clock.h"
#include "Resource/Manager.h"
#include "ResourceTest/TestSupport.h"
#include "Text/Font.h"

namespace {

class IconLayerFonts : public ::testing::Test {
protected:
    void SetUp() override
    {
        Foundation::Clock::initialize();
        Resource::Manager::create(2, 4, 10);
        manager = Resource::Manager::instance().get();
        auto* source = new ResourceTest::MapSource();
        const auto bytes = TextTest::readFile(TextTest::tiny());
        source->data["f.ttf"] = std::string(bytes.begin(), bytes.end());
        source->data["g.ttf"] = source->data["f.ttf"];
        source->data["broken.ttf"] = "not a font";
        manager->addSyncSource(source, 1);
        manager->start();
        layer.registerCommands();
        Json::Value reply(Json::arrayValue);
        ASSERT_TRUE(layer.executeCommand("addIconGroup", parse(R"({"name": "default"})"), reply));
    }
    void TearDown() override
    {
        layer.release();
        Resource::Manager::destroy();
    }
    void frame()
    {
        Foundation::Camera camera = topDown();
        Render::RenderList list;
        const Tarv::LayerRenderArgs args{camera, list, nullptr, 0};
        layer.render(args);
    }
    bool setFont(const char* url)
    {
        Json::Value reply(Json::arrayValue);
        return layer.executeCommand("setFont", parse(std::string("{\"url\": \"") + url + "\"}"), reply);
    }
    bool settled(const std::shared_ptr<Foundation::Font>& font)
    {
        return ResourceTest::pumpUntil(*manager, [&] { return font->loadState.load() != Foundation::Font::NotLoaded; });
    }

    Resource::Manager* manager = nullptr;
    IconLayer layer{3};
};

TEST_F(IconLayerFonts, OnlyTheLastRequestedFontReachesTheGroups)
{
    ASSERT_TRUE(setFont("f.ttf"));
    const auto first = layer.pendingFont;
    ASSERT_TRUE(setFont("g.ttf"));
    const auto second = layer.pendingFont;
    ASSERT_NE(first, second);
    EXPECT_EQ(second->priority, 100000.0f);
    ASSERT_TRUE(settled(second));
    frame();
    EXPECT_EQ(layer.font, second);
    EXPECT_EQ(layer.pendingFont, nullptr);
    EXPECT_EQ(layer.getGroupByName("default")->font, second);
    EXPECT_TRUE(layer.getGroupByName("default")->fontAvailable);

    // A font that fails to load is dropped; the groups keep theirs.
    ASSERT_TRUE(setFont("broken.ttf"));
    const auto broken = layer.pendingFont;
    ASSERT_TRUE(settled(broken));
    frame();
    EXPECT_EQ(layer.pendingFont, nullptr);
    EXPECT_EQ(layer.getGroupByName("default")->font, second);

    Json::Value reply(Json::arrayValue);
    EXPECT_FALSE(layer.executeCommand("setFont", parse("{}"), reply));
}

} // namespace
