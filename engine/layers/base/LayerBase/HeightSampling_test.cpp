#include "LayerBase/HeightSampling.h"

#include <gtest/gtest.h>

#include "Tarv/IBaseLayer.h"

namespace {

using Compositing::HeightSamplingLayerListener;
using Compositing::HeightSamplingRegistry;
using Services::HeightSampleResult;

// A surface at a fixed height answering with a fixed level.
class Surface : public Tarv::IBaseLayer, public Services::IHeightSamplingService {
public:
    Surface(int32_t id, uint32_t mask, int32_t level, double height)
        : IBaseLayer(id), IHeightSamplingService(mask), level(level), height(height)
    {
    }
    bool sampleHeight(const double p[3], HeightSampleResult& r) override
    {
        ++asked;
        r.level = level;
        r.position[0] = p[0];
        r.position[1] = p[1];
        r.position[2] = height;
        r.normal[2] = 1;
        return true;
    }
    bool intersectRay(const double o[3], const double d[3], HeightSampleResult& r) override
    {
        ++asked;
        r.position[2] = height;
        return true;
    }
    int32_t level;
    double height;
    int asked = 0;
};

class Recorder : public HeightSamplingLayerListener {
public:
    void serviceAdded(Tarv::IBaseLayer* l) override { events.push_back(l->mId); }
    void serviceRemoved(Tarv::IBaseLayer* l) override { events.push_back(-l->mId); }
    std::vector<int32_t> events;
};

struct Sample {
    double position[3] = {9, 9, 9};
    double normal[3] = {9, 9, 9};
    HeightSampleResult result;
    Sample()
    {
        result.position = position;
        result.normal = normal;
    }
};

TEST(HeightSamplingRegistry, RegistrationTellsListenersOfServicesOnly)
{
    HeightSamplingRegistry registry;
    Recorder listener;
    listener.attach(&registry);
    listener.attach(&registry);
    EXPECT_EQ(registry.listeners().size(), 1u) << "attached twice, listed once";

    Tarv::IBaseLayer plain(1);
    Surface map(2, 1, 12, 5);
    EXPECT_FALSE(registry.addService(&plain));
    EXPECT_TRUE(registry.addService(&map));
    Surface never(3, 1, 1, 0);
    EXPECT_TRUE(registry.removeService(&never));
    EXPECT_TRUE(registry.removeService(&map));
    EXPECT_EQ(listener.events, (std::vector<int32_t>{2, -2}));

    HeightSamplingRegistry other;
    listener.attach(&other);
    EXPECT_TRUE(registry.listeners().empty());
    EXPECT_EQ(other.listeners().size(), 1u);
    {
        Recorder shortLived;
        shortLived.attach(&other);
        EXPECT_EQ(other.listeners().size(), 2u);
    }
    EXPECT_EQ(other.listeners().size(), 1u) << "a destroyed listener leaves its registry";
}

TEST(HeightSamplingRegistry, BestLevelWinsAndEqualLevelsKeepTheFirst)
{
    HeightSamplingRegistry registry;
    Surface map(1, 1, 12, 100);
    Surface objects(2, 2, 12, 200);
    Surface coarse(3, 1, 3, 300);
    registry.addService(&coarse);
    registry.addService(&map);
    registry.addService(&objects);

    const double at[3] = {1, 2, 0};
    const struct {
        uint32_t mask;
        double height;
        int asksOfObjects;
    } cases[] = {{1, 100, 0}, {2, 200, 1}, {3, 100, 1}};
    for (const auto& c : cases) {
        objects.asked = 0;
        Sample s;
        EXPECT_TRUE(registry.sampleHeight(at, s.result, c.mask, true)) << c.mask;
        EXPECT_EQ(s.position[2], c.height) << c.mask;
        EXPECT_EQ(s.result.level, 12) << c.mask;
        EXPECT_EQ(objects.asked, c.asksOfObjects) << c.mask;
    }
    // Levels compare unsigned: a negative level beats every positive one.
    Surface odd(4, 1, -1, 400);
    registry.addService(&odd);
    Sample s;
    registry.sampleHeight(at, s.result, 1, true);
    EXPECT_EQ(s.position[2], 400);
}

TEST(HeightSamplingRegistry, HiddenLayersAndMisses)
{
    HeightSamplingRegistry registry;
    Sample none;
    const double at[3] = {0, 0, 0};
    EXPECT_FALSE(registry.sampleHeight(at, none.result, 3, false));
    EXPECT_EQ(none.result.level, 0);
    EXPECT_EQ(none.position[2], 0) << "a miss leaves zero vectors";
    EXPECT_EQ(none.normal[0], 0);

    Surface map(1, 1, 12, 7);
    map.setVisible(false);
    registry.addService(&map);
    Sample s;
    EXPECT_FALSE(registry.sampleHeight(at, s.result, 1, true)) << "hidden: not asked";
    EXPECT_EQ(map.asked, 0);
    EXPECT_TRUE(registry.sampleHeight(at, s.result, 1, false));
    EXPECT_EQ(s.position[2], 7);

    Sample ray;
    const double dir[3] = {0, 0, -1};
    EXPECT_TRUE(registry.intersectRay(at, dir, ray.result, 1, false));
    EXPECT_FALSE(registry.intersectRay(at, dir, ray.result, 2, false));
}

TEST(HeightSamplingRegistry, TheNearestRayHitWins)
{
    // Looking down from 100: a roof at 50 lies before the ground at 10,
    // whichever was registered first.
    for (const bool roofFirst : {true, false}) {
        HeightSamplingRegistry registry;
        Surface roof(1, 2, 1, 50), ground(2, 1, 20, 10);
        registry.addService(roofFirst ? static_cast<Surface*>(&roof) : &ground);
        registry.addService(roofFirst ? static_cast<Surface*>(&ground) : &roof);
        Sample ray;
        const double from[3] = {0, 0, 100}, down[3] = {0, 0, -1};
        ASSERT_TRUE(registry.intersectRay(from, down, ray.result, 3, false));
        EXPECT_EQ(ray.position[2], 50) << "roof registered first: " << roofFirst;
    }
}

} // namespace
