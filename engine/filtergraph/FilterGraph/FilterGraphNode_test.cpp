#include "FilterGraph/FilterGraphNode.h"
#include "FilterGraph/FilterGraphTestSupport.h"

#include <gtest/gtest.h>

using namespace Tarv::FilterGraph;

namespace {

TEST(FilterGraphValue, ResolvesOwnConnectedAndFrozenValues)
{
    Value<int> top(1), middle(2), bottom(3);
    middle.sources.push_back(&top);
    bottom.sources.push_back(&middle);
    // Unset and connected: the chain resolves to the first unconnected value.
    EXPECT_EQ(bottom.get(), 1);
    top.set(10);
    EXPECT_EQ(bottom.get(), 10);
    middle.set(20);
    EXPECT_EQ(bottom.get(), 20);
    // Once set, the value ignores its source.
    bottom.set(30);
    EXPECT_EQ(bottom.get(), 30);
    // Frozen: the snapshot, even after new assignments.
    bottom.freeze();
    bottom.set(40);
    EXPECT_EQ(bottom.get(), 30);
    EXPECT_EQ(bottom.getWritable(), 30);

    Value<int> never(5);
    EXPECT_EQ(never.get(), 5);
    // A source of another type is not followed.
    Value<float> other(1.5f);
    Value<int> mismatched(9);
    mismatched.sources.push_back(&other);
    EXPECT_EQ(mismatched.get(), 9);
}

TEST(FilterGraphValue, MatrixDefaultsToIdentity)
{
    Value<Mat44<double>> m;
    EXPECT_EQ(m.target[0], 1.0);
    EXPECT_EQ(m.frozenValue[5], 1.0);
    EXPECT_EQ(m.frozenValue[1], 0.0);
}

void startInterpolation(FilterGraphNode& node, Value<float>& v, float from, float to, float speed)
{
    v.set(from);
    v.target = to;
    v.speed = speed;
    node.queueInterpolation(v);
}

TEST(FilterGraphInterpolation, FloatMovesFromPendingToRunningThenToTarget)
{
    FilterGraphNode node;
    Value<float> v;
    startInterpolation(node, v, 0.0f, 1.0f, 2.0f);
    startInterpolation(node, v, 0.0f, 1.0f, 2.0f); // queued twice: counted once
    EXPECT_EQ(node.interpolatingCount, 1);
    node.updateInterpolations(0.1);
    EXPECT_EQ(v.get(), 0.0f); // only moved into the running set
    const float expected[] = {0.2f, 0.4f, 0.6f, 0.8f, 1.0f};
    for (float e : expected) {
        node.updateInterpolations(0.1);
        EXPECT_NEAR(v.get(), e, 1e-5f);
    }
    EXPECT_EQ(v.get(), 1.0f);
    EXPECT_EQ(node.interpolatingCount, 0);
    EXPECT_TRUE(node.runningFloats.empty());
}

TEST(FilterGraphInterpolation, IntegerMovesInWholeStepsOnceTimeAccumulated)
{
    FilterGraphNode node;
    Value<int> slow;
    slow.set(0);
    slow.target = 100;
    slow.speed = 0.5f;
    node.queueInterpolation(slow);
    node.updateInterpolations(1.0 / 60.0); // into the running set
    int firstMove = -1;
    for (int step = 1; step <= 200 && firstMove < 0; ++step) {
        node.updateInterpolations(1.0 / 60.0);
        if (slow.get() != 0)
            firstMove = step;
    }
    EXPECT_EQ(firstMove, 121);
    EXPECT_EQ(slow.get(), 1);
    EXPECT_EQ(slow.elapsed, 0.0f);

    FilterGraphNode fast;
    Value<int> quick;
    quick.set(0);
    quick.target = 100;
    quick.speed = 120.0f;
    fast.queueInterpolation(quick);
    fast.updateInterpolations(1.0 / 60.0);
    fast.updateInterpolations(1.0 / 60.0);
    EXPECT_EQ(quick.get(), 2);
    fast.updateInterpolations(1.0 / 60.0);
    EXPECT_EQ(quick.get(), 4);

    // Downward, ending exactly at the target.
    FilterGraphNode down;
    Value<int> falling;
    falling.set(3);
    falling.target = 0;
    falling.speed = 120.0f;
    down.queueInterpolation(falling);
    for (int i = 0; i < 4; ++i)
        down.updateInterpolations(1.0 / 60.0);
    EXPECT_EQ(falling.get(), 0);
    EXPECT_EQ(down.interpolatingCount, 0);
}

TEST(FilterGraphInterpolation, ArrayFinishesWhenFirstElementArrives)
{
    FilterGraphNode node;
    Value<std::vector<float>> v;
    v.set({0.0f, 0.0f});
    v.target = {1.0f, 4.0f};
    v.speed = 1.0f;
    node.queueInterpolation(v);
    node.updateInterpolations(0.5);
    node.updateInterpolations(0.5);
    EXPECT_EQ(v.get(), (std::vector<float>{0.5f, 0.5f}));
    node.updateInterpolations(0.5);
    EXPECT_EQ(v.get(), (std::vector<float>{1.0f, 1.0f}));
    EXPECT_EQ(node.interpolatingCount, 0);
}

TEST(FilterGraphInterpolation, FrozenValueMovesItsSnapshot)
{
    FilterGraphNode node;
    Value<double> v(0.0);
    v.set(1.0);
    v.freeze();
    v.target = 2.0;
    v.speed = 10.0f;
    node.queueInterpolation(v);
    node.updateInterpolations(1.0);
    node.updateInterpolations(1.0);
    EXPECT_EQ(v.get(), 2.0);
    EXPECT_EQ(v.value, 1.0);
}

class DebugProbe : public FilterGraphNode {
public:
    void receiveDebugTexture(std::vector<uint32_t> inputs, FilterGraphNode* from, uint32_t, uint32_t) override
    {
        received = inputs;
        sender = from;
        ++calls;
    }
    std::vector<uint32_t> received;
    FilterGraphNode* sender = nullptr;
    int calls = 0;
};

TEST(FilterGraphNode, ReportsToTheDebugNodeOnlyFromOtherNodes)
{
    FilterGraphTesting::FakeRenderServices services;
    DebugProbe debug;
    FilterGraphNode node;
    node.renderServices = &services;
    debug.renderServices = &services;
    node.reportToDebugger({1, 2}, "x", -1); // no debug node: nothing
    node.debugNode = &debug;
    node.reportToDebugger({1, 2}, "x", -1);
    EXPECT_EQ(debug.calls, 1);
    EXPECT_EQ(debug.sender, &node);
    EXPECT_EQ(debug.received, (std::vector<uint32_t>{1, 2}));
    debug.debugNode = &debug;
    debug.reportToDebugger({3}, "self", -1);
    EXPECT_EQ(debug.calls, 1);
}

} // namespace
