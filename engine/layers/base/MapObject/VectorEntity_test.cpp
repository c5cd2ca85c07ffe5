#include "MapObject/VectorEntity.h"

#include <gtest/gtest.h>
#include <json/reader.h>

namespace {

using MapObject::Vec3;
using MapObject::VectorEntity;

Json::Value json(const char* text)
{
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

class VectorEntityTest : public ::testing::Test {
protected:
    void TearDown() override { Animation::Manager::instance().clear(); }
};

TEST_F(VectorEntityTest, TypeNames)
{
    EXPECT_EQ(VectorEntity::typeFromName("lines"), 1);
    EXPECT_EQ(VectorEntity::typeFromName("circles"), 2);
    EXPECT_EQ(VectorEntity::typeFromName("poly"), 3);
    EXPECT_EQ(VectorEntity::typeFromName("Lines"), 0);
    EXPECT_STREQ(VectorEntity::typeName(7), "");
}

TEST_F(VectorEntityTest, ParseSetsAtOnceOrAnimates)
{
    VectorEntity e(1);
    Json::Value reply;
    e.parse(json(R"({"inner-color": {"r": 1}, "outer-size": 4, "closed": true, "inner-size": "big"})"), reply, &e);
    EXPECT_EQ(e.innerColor.v[0], 1.0f);
    EXPECT_EQ(e.innerColor.v[3], 1.0f) << "only red changed";
    EXPECT_EQ(e.outerSize, 4.0f);
    EXPECT_EQ(e.innerSize, 1.0f) << "a string size is ignored";
    EXPECT_TRUE(e.closed);
    EXPECT_EQ(Animation::Manager::instance().size(), 0u) << "time 0: nothing runs";

    e.parse(json(R"({"time": 500, "outer-size": 8, "inner-color": 3})"), reply, &e);
    EXPECT_EQ(Animation::Manager::instance().size(), 1u);
    EXPECT_EQ(e.outerSize, 4.0f) << "the animation starts from the old value";
    e.checkAnimations();
    EXPECT_EQ(e.animating, 1);
    Animation::Manager::instance().update(1, 1000);
    Animation::Manager::instance().update(1, 1500);
    EXPECT_EQ(e.outerSize, 8.0f);
    e.needsRebuild = 0;
    e.checkAnimations();
    EXPECT_EQ(e.needsRebuild, 1);
    EXPECT_EQ(e.animating, 0);
}

TEST_F(VectorEntityTest, LocalPointsBoundsAndDescription)
{
    VectorEntity e(1);
    e.updateLocalPoints();
    e.updateBounds();
    EXPECT_EQ(e.bounds[3], 0) << "no points: unchanged";
    e.scale = {2, 2, 1};
    e.innerSize = 3;
    e.worldPoints = {{100, 50, 0}, {110, 50, 0}};
    e.rawPoints = {{1, 2, 0}, {1.1, 2, 0}};
    e.updateOrigin();
    e.updateLocalPoints();
    e.updateBounds();
    EXPECT_EQ(e.localPoints[1].x, 20);
    EXPECT_EQ(e.bounds[3], 100 + 20 + 3);
    EXPECT_EQ(e.sampleLevels.size(), 2u);

    e.type = VectorEntity::Poly;
    e.name = "lake";
    Json::Value d;
    e.writeDescription(d);
    EXPECT_EQ(d["type"].asString(), "poly");
    EXPECT_EQ(d["group"].asString(), "lake");
    EXPECT_EQ(d["scale-x"].asDouble(), 2);
}

TEST_F(VectorEntityTest, MovesShiftThePointsWhenTheyFinish)
{
    VectorEntity e(1);
    e.sampleHeight = false;
    e.worldPoints = {{0, 0, 0}, {10, 0, 0}};
    e.rawPoints = {{5, 5, 7}, {6, 5, 7}};
    e.updateOrigin();
    e.updateLocalPoints();
    e.beginMove();
    e.origin = {3, 4, 0};
    e.rawOrigin = {6, 6, 100};
    e.beginMove();  // a second move first applies the first one
    EXPECT_EQ(e.worldPoints[1], (Vec3{13, 4, 0}));
    EXPECT_EQ(e.rawPoints[0], (Vec3{6, 6, 7})) << "raw points move in x and y only";
    e.origin = {4, 4, 0};
    e.finishMove();
    EXPECT_EQ(e.worldPoints[0], (Vec3{4, 4, 0}));
    EXPECT_EQ(e.movePending, 0);
}

} // namespace
