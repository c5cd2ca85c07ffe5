#include "Compositing/LayerManager.h"

#include <gtest/gtest.h>

#include "Tarv/EngineLog.h"
#include "Tarv/IBaseLayer.h"
#include "Tarv/SdkTestSupport.h"

namespace {

using Compositing::LayerManager;
using SdkTesting::LogRecorder;

// A layer that only tells which factory made it: the registry only hands
// layers on.
class KindLayer : public Tarv::IBaseLayer {
public:
    KindLayer(int32_t layerId, int layerKind) : Tarv::IBaseLayer(layerId), kind(layerKind) {}
    const int kind;
};

int32_t idOf(const Tarv::IBaseLayer& layer)
{
    return layer.mId;
}

int kindOf(const Tarv::IBaseLayer& layer)
{
    return static_cast<const KindLayer&>(layer).kind;
}

Tarv::IBaseLayer* makeMap(int32_t id)
{
    return new KindLayer(id, 0);
}

Tarv::IBaseLayer* makeOther(int32_t id)
{
    return new KindLayer(id, 1);
}

Tarv::IBaseLayer* makeNothing(int32_t)
{
    return nullptr;
}

class LayerManagerTest : public ::testing::Test {
protected:
    void TearDown() override { LayerManager::destroy(); }
    LogRecorder log;
};

TEST_F(LayerManagerTest, CreatesByExactName)
{
    LayerManager& registry = LayerManager::instance();
    registry.registerLayerType("Map", makeMap);
    registry.registerLayerType("Map", makeOther);
    registry.registerLayerType("Broken", makeNothing);

    std::unique_ptr<Tarv::IBaseLayer> layer(registry.createLayer("Map", 12));
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(idOf(*layer), 12);
    EXPECT_EQ(kindOf(*layer), 0);  // the first factory stays
    EXPECT_EQ(registry.createLayer("Broken", 1), nullptr);

    EXPECT_EQ(registry.createLayer("map", 5), nullptr);
    EXPECT_EQ(registry.createLayer("NoSuchType", 5), nullptr);
    EXPECT_TRUE(log.contains(Tarv::LogError, "Compositing::LayerManager::createLayer() - Layer type not found : NoSuchType"));

    LayerManager::destroy();
    EXPECT_EQ(LayerManager::instance().createLayer("Map", 1), nullptr);
}

TEST_F(LayerManagerTest, BuiltInTypesEnterInTableOrder)
{
    const auto& names = LayerManager::builtInTypeNames();
    ASSERT_EQ(names.size(), 63u);
    EXPECT_EQ(names.front(), "Map2D");
    EXPECT_EQ(names[49], "3DTiles");
    EXPECT_EQ(names.back(), "HTTPRequest");

    EXPECT_FALSE(LayerManager::addBuiltInLayerType("NotBuiltIn", makeMap));
    EXPECT_TRUE(LayerManager::addBuiltInLayerType("Objects", makeMap));
    LayerManager& registry = LayerManager::instance();
    registry.registerBuiltInLayerTypes();
    EXPECT_EQ(registry.size(), 1u);
    std::unique_ptr<Tarv::IBaseLayer> layer(registry.createLayer("Objects", 3));
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(idOf(*layer), 3);
}

} // namespace
