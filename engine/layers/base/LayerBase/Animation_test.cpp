#include "LayerBase/Animation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Animation::Group;
using Animation::LinearInterpolator;
using Animation::Manager;
using Animation::SinInterpolator;

class AnimationTest : public ::testing::Test {
protected:
    void TearDown() override { Manager::instance().clear(); }
    Manager& manager = Manager::instance();
};

TEST_F(AnimationTest, ProgressFollowsFrameTimeAndEndsExactlyAtOne)
{
    float value = -1;
    auto group = Group::create();
    auto anim = LinearInterpolator<float>::create(4, 0.0f, 100.0f, value);
    EXPECT_EQ(value, 0.0f) << "create writes the start value at once";
    manager.add(1000, anim, group);
    EXPECT_EQ(group->added, 1);

    const struct {
        int64_t now;
        float value;
        int32_t state;
        int32_t running;
    } steps[] = {{5000, 0, 1, 1}, {5250, 25, 1, 1}, {5999, 99.9f, 1, 1}, {6500, 100, 3, 0}};
    for (const auto& s : steps) {
        EXPECT_TRUE(manager.update(4, s.now)) << s.now;
        EXPECT_NEAR(value, s.value, 1e-3) << s.now;
        EXPECT_EQ(group->state, s.state) << s.now;
        EXPECT_EQ(group->running, s.running) << s.now;
    }
    EXPECT_EQ(manager.size(), 0u);
    EXPECT_FALSE(manager.update(4, 7000)) << "nothing left for the owner";
    EXPECT_EQ(group->state, 3) << "an update without entries changes no group";
}

TEST_F(AnimationTest, ZeroDurationAppliesStartThenEndInTheNextLaterFrame)
{
    double target = 0;
    Foundation::Vector3<double> v;
    manager.add(0, LinearInterpolator<Foundation::Vector3<double>>::create(1, {1, 2, 3}, {4, 5, 6}, v), nullptr);
    float f = 0;
    manager.add(0, LinearInterpolator<float>::create(1, 2.0f, 8.0f, f), nullptr);
    manager.update(1, 100);
    EXPECT_EQ(v, (Foundation::Vector3<double>{1, 2, 3}));
    EXPECT_EQ(f, 2.0f);
    manager.update(1, 100);
    EXPECT_EQ(manager.size(), 2u) << "same frame time: still at progress 0";
    manager.update(1, 101);
    EXPECT_EQ(v, (Foundation::Vector3<double>{4, 5, 6}));
    EXPECT_EQ(f, 8.0f);
    EXPECT_EQ(manager.size(), 0u);
    (void)target;
}

TEST_F(AnimationTest, NegativeDurationEndsLikeZero)
{
    float f = 0;
    auto group = Animation::Group::create();
    manager.add(-500, LinearInterpolator<float>::create(1, 2.0f, 8.0f, f), group);
    manager.update(1, 100);
    EXPECT_EQ(f, 2.0f);
    manager.update(1, 101);
    EXPECT_EQ(f, 8.0f) << "ends at the end value, not extrapolated past the start";
    EXPECT_EQ(manager.size(), 0u);
    EXPECT_EQ(group->state, 3);
    EXPECT_FALSE(manager.update(1, 102)) << "nothing keeps the composite redrawing";
}

TEST_F(AnimationTest, SineEasesOutAndOwnersAreSeparate)
{
    float a = 0, b = 0;
    manager.add(1000, SinInterpolator<float>::create(1, 0.0f, 1.0f, a), nullptr);
    manager.add(1000, SinInterpolator<float>::create(2, 0.0f, 1.0f, b), nullptr);
    manager.update(1, 0);
    manager.update(1, 500);
    EXPECT_NEAR(a, std::sin(3.141592653589793 / 4), 1e-6);
    EXPECT_EQ(b, 0.0f) << "owner 2 was not stepped";
    Animation::Vector4f colour, start{{0, 0, 0, 1}}, end{{1, 0.5f, 0, 1}};
    manager.add(100, SinInterpolator<Animation::Vector4f>::create(1, start, end, colour), nullptr);
    manager.update(1, 600);
    manager.update(1, 700);
    EXPECT_FLOAT_EQ(colour.v[1], 0.5f);
}

TEST_F(AnimationTest, GroupOfTwoReportsRunningUntilTheLastEnds)
{
    float a = 0, b = 0;
    auto group = Group::create();
    manager.add(100, LinearInterpolator<float>::create(3, 0.0f, 1.0f, a), group);
    manager.add(300, LinearInterpolator<float>::create(3, 0.0f, 1.0f, b), group);
    manager.update(3, 0);
    manager.update(3, 150);
    EXPECT_EQ(group->state, 1);
    EXPECT_EQ(group->running, 1);
    manager.update(3, 300);
    EXPECT_EQ(group->state, 3);
    EXPECT_EQ(group->running, 0);
    EXPECT_EQ(group->added, 2);
}

TEST_F(AnimationTest, CancelRemoveAndStop)
{
    float a = 0, c = 0;
    auto g1 = Group::create();
    manager.add(100, LinearInterpolator<float>::create(1, 0.0f, 1.0f, a), g1);
    manager.add(100, LinearInterpolator<float>::create(1, 5.0f, 6.0f, a), g1);
    float sameValue = 0;
    manager.add(100, LinearInterpolator<float>::create(1, 0.0f, 1.0f, c), nullptr);
    manager.cancelTarget(&sameValue);
    EXPECT_EQ(manager.size(), 3u) << "drives compares addresses, not values";
    manager.cancelTarget(&a);
    EXPECT_EQ(manager.size(), 1u) << "both entries driving a go";
    EXPECT_EQ(g1->state & 2, 2) << "cancel with nothing running sets bit 2";

    manager.update(1, 0);  // c is running now
    manager.removeOwner(1);
    EXPECT_EQ(manager.size(), 0u);

    auto done = Group::create();
    manager.add(0, LinearInterpolator<float>::create(2, 0.0f, 1.0f, a), done);
    manager.update(2, 0);
    manager.update(2, 1);
    ASSERT_EQ(done->state, 3);
    done->running = 7;
    manager.stopGroup(done);
    EXPECT_EQ(done->state, 3) << "completed members: the state stays";
    EXPECT_EQ(done->running, 0);

    auto stopped = Group::create();
    manager.add(1000, LinearInterpolator<float>::create(2, 0.0f, 1.0f, a), stopped);
    manager.stopGroup(stopped);
    EXPECT_EQ(stopped->state, 2);
    EXPECT_EQ(manager.size(), 0u);
}

} // namespace
