#include "KVTR/PointQuery.h"

#include <gtest/gtest.h>

#include <json/reader.h>

#include <cstring>

#include "KVTR/ErrorReport.h"
#include "KVTRTest/Encoder.h"
#include "Tarv/Callbacks.h"
#include "Tarv/ICallbackExecutor.h"

namespace {

using namespace KVTR;
using namespace KVTRQueryIL;

constexpr uint64_t kBias = uint64_t(1) << 31;

// Levels 5 (top), 4, 3 at scale 0.5 from the origin (100, 200, 300): the top
// node has children 0 (fill 0, with one level-3 child) and 7.
std::shared_ptr<Tree> makeTree()
{
    auto tree = std::make_shared<Tree>();
    tree->header.version = 22;
    tree->header.minLevel = 3;
    tree->header.maxLevel = 5;
    for (int a = 0; a < 3; ++a) {
        tree->header.scale[a] = 0.5;
        tree->header.rootOffset[a] = kBias;
    }
    tree->header.origin[0] = 100;
    tree->header.origin[1] = 200;
    tree->header.origin[2] = 300;
    tree->attributes = {{AttributeType::M96, AttributeRole::POSITION, "POSITION"},
                        {AttributeType::U8, AttributeRole::CLASSIFICATION, "C"}};
    auto node = [](uint8_t mask, uint8_t fill) {
        TreeNode n;
        n.childMask = mask;
        n.fill = fill;
        for (int a = 0; a < 3; ++a)
            n.boxMax[a] = 255;
        return n;
    };
    tree->levels.resize(6);
    tree->levels[5] = {node(0x81, 10)};
    tree->levels[4] = {node(0x01, 0), node(0x00, 5)};
    tree->levels[3] = {node(0x00, 3)};
    linkTreeNodes(tree->levels);
    return tree;
}

Query makeQuery(double x0, double x1, uint8_t positionType = 9)
{
    Query q;
    q.positionType = positionType;
    EXPECT_TRUE(prepareQuery(q, makeTree()));
    q.boxMin[0] = x0;
    q.boxMax[0] = x1;
    q.boxMin[1] = 150;
    q.boxMax[1] = 250;
    q.boxMin[2] = 250;
    q.boxMax[2] = 350;
    return q;
}

TEST(PointQuery, CollectsTheNodesThatMeetTheBoxLevelByLevel)
{
    using Ref = std::tuple<uint32_t, uint64_t>;   // level, x offset from the root
    auto collect = [](const Query& q) {
        std::vector<Ref> out;
        for (const QueryNodeRef& r : collectNodes(q))
            out.push_back({r.level, r.position[0] - kBias});
        return out;
    };
    // World x: top [100, 116], child 0 [100, 108] (fill 0), its child [100, 104], child 7 [108, 116].
    EXPECT_EQ(collect(makeQuery(90, 200)), (std::vector<Ref>{{5, 0}, {4, 16}, {3, 0}}))
        << "a fill-0 node is not delivered but descended into";
    EXPECT_EQ(collect(makeQuery(116, 120)), (std::vector<Ref>{{5, 0}, {4, 16}})) << "boxes that only touch pass";
    EXPECT_TRUE(collect(makeQuery(117, 120)).empty());
    Query high = makeQuery(90, 200);
    high.lowestLevel = 6;
    EXPECT_TRUE(collect(high).empty());
    Query four = makeQuery(90, 200);
    four.lowestLevel = 4;
    four.highestLevel = 4;
    EXPECT_EQ(collect(four), (std::vector<Ref>{{4, 16}}));
}

struct NodeFixture {
    KVTRTest::Cloud cloud;
    std::vector<uint8_t> file;
    NodeFixture()
    {
        cloud = KVTRTest::makeCloud(makeTree()->attributes, 300, 77, 8);
        KVTRTest::NodeFileOptions o;
        o.level = 3;
        for (int a = 0; a < 3; ++a) {
            o.cell[a] = kBias;
            o.scale[a] = 0.5;
            o.boundsMin[a] = kBias;
            o.boundsMax[a] = kBias + 8;
        }
        // Node files carry the tree's origin as their offset.
        o.offset[0] = 100;
        o.offset[1] = 200;
        o.offset[2] = 300;
        file = KVTRTest::makeNodeFile(cloud, KVTRTest::encodePlaneBlock(cloud, false), o);
    }
    // The unbiased integer x of point k.
    int64_t x(uint64_t k) const
    {
        uint64_t code[3] = {0, 0, 0};
        std::memcpy(code, cloud.element(0, k), 12);
        uint64_t xyz[3];
        mortonDecode3x64(code, xyz);
        return int64_t(xyz[0]) - int64_t(kBias);
    }
};

TEST(PointQuery, NodesAreCutToTheBoxOrSentWhole)
{
    const NodeFixture f;
    NodeResult result;
    std::vector<uint8_t> points;

    // x in [101, 102]: positions relative to the pivot (100) in [1, 2].
    const Query partial = makeQuery(101, 102);
    ASSERT_TRUE(processNode(partial, f.file.data(), f.file.size(), result, points));
    uint64_t expected = 0;
    std::vector<uint8_t> classes;
    for (uint64_t k = 0; k < f.cloud.pointCount; ++k)
        if (f.x(k) * 0.5 >= 1.0 && f.x(k) * 0.5 <= 2.0) {
            ++expected;
            classes.push_back(*f.cloud.element(1, k));
        }
    ASSERT_GT(expected, 0u);
    ASSERT_LT(expected, f.cloud.pointCount);
    EXPECT_EQ(result.pointCount, expected);
    EXPECT_FALSE(result.wholeNode);
    ASSERT_EQ(result.pointStride, 25u);
    ASSERT_EQ(points.size(), expected * 25);
    for (uint64_t k = 0; k < expected; ++k) {
        double x;
        std::memcpy(&x, points.data() + 25 * k, 8);
        EXPECT_GE(x, 1.0);
        EXPECT_LE(x, 2.0);
        EXPECT_EQ(points[25 * k + 24], classes[k]) << "points keep their order and attributes";
    }
    EXPECT_EQ(result.dataBox[0], 101.0) << "the data box is clipped to the query";

    const Json::Value message = queryMessage(7, result);
    EXPECT_EQ(message["action"].asString(), "KVTRQuery");
    const Json::Value& v = message["value"];
    EXPECT_EQ(v["queryId"].asUInt(), 7u);
    EXPECT_EQ(v["pointCount"].asUInt64(), expected);
    EXPECT_EQ(v["pointStride"].asUInt(), 25u);
    EXPECT_EQ(v["attributes"][0]["name"].asString(), "X");
    EXPECT_EQ(v["attributes"][0]["type"].asString(), "F64");
    EXPECT_EQ(v["attributes"][3]["role"].asString(), "CLASSIFICATION");
    EXPECT_EQ(v["attributes"][3]["size"].asUInt(), 1u);
    EXPECT_EQ(v["pivot"][2].asDouble(), 300.0);
    EXPECT_EQ(v["lod"].asUInt(), 3u);

    // A box strictly around the data, and entire-node: every point.
    for (bool entire : {false, true}) {
        Query q = entire ? makeQuery(101, 102) : makeQuery(99, 105);
        q.entireNode = entire;
        ASSERT_TRUE(processNode(q, f.file.data(), f.file.size(), result, points));
        EXPECT_EQ(result.pointCount, f.cloud.pointCount);
        EXPECT_TRUE(result.wholeNode);
        EXPECT_EQ(result.dataBox[0], 100.0) << "an unfiltered node keeps its data box";
    }

    // Integer positions (I32) are compared after scaling.
    Query i32 = makeQuery(101, 102, 6);
    ASSERT_TRUE(processNode(i32, f.file.data(), f.file.size(), result, points));
    EXPECT_EQ(result.pointCount, expected);
}

TEST(PointQuery, UnreadableNodesAreRefused)
{
    const NodeFixture f;
    NodeResult result;
    std::vector<uint8_t> points;
    std::vector<std::string> reports;
    const ErrorSink previous = setErrorSink([&](int32_t, const std::string& text) { reports.push_back(text); });
    std::vector<uint8_t> broken = f.file;
    broken[0] = 'X';
    EXPECT_FALSE(processNode(makeQuery(90, 200), broken.data(), broken.size(), result, points));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0],
              "KVTR Error   -     KVTR::readDataNodeHeader()  : readDataNodeHeader : the file format of the node is not KVTR.");
    setErrorSink(previous);
}

struct Recorder : Tarv::ICallbackExecutor {
    std::vector<std::string> messages;
    void callback(int, const std::string& json) override { messages.push_back(json); }
};

TEST(PointQuery, DoneIsSentOnceTheLastNodeIsFinished)
{
    Recorder recorder;
    ASSERT_TRUE(Tarv::kTerra::addCallbackExecutor(&recorder));
    std::vector<std::shared_ptr<Resource::Handler>> handlers;
    startQuery(4, 11, makeQuery(117, 120), "tree", handlers);
    EXPECT_TRUE(handlers.empty());
    Tarv::kTerra::flushCallbacks();
    ASSERT_EQ(recorder.messages.size(), 1u) << "no node: done at once";
    Json::Value done;
    Json::Reader().parse(recorder.messages[0], done);
    EXPECT_EQ(done["action"].asString(), "KVTRQueryDone");
    EXPECT_EQ(done["value"]["query-id"].asInt(), 11);

    recorder.messages.clear();
    startQuery(4, 12, makeQuery(90, 200), "tree", handlers);
    EXPECT_EQ(handlers.size(), 3u);
    Tarv::kTerra::flushCallbacks();
    EXPECT_TRUE(recorder.messages.empty()) << "the handlers still hold the query";
    handlers.clear();
    Tarv::kTerra::flushCallbacks();
    EXPECT_EQ(recorder.messages.size(), 1u);
    Tarv::kTerra::removeCallbackExecutor(&recorder);
}

} // namespace
