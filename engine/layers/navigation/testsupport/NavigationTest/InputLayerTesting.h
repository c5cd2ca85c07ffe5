#pragma once

// Test fixture of the input layers: one layer on a plain composite (no
// projection), driven the way the composite drives it: commands, input
// events, the animation list's step and the layer update, on a test clock.

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <memory>
#include <sstream>
#include <string>

#include "Compositing/Composite.h"
#include "Foundation/Clock.h"
#include "LayerBase/Animation.h"
#include "Tarv/IBaseLayer.h"

namespace NavigationTesting {

inline Json::Value parse(const std::string& text)
{
    Json::Value value;
    std::istringstream(text) >> value;
    return value;
}

template <class Layer>
class InputLayerTest : public ::testing::Test {
protected:
    static constexpr int32_t kComposite = 71;

    void SetUp() override
    {
        savedClock = Foundation::Clock::startMilliseconds;
        Foundation::Clock::startMilliseconds = 100000;
        composite = std::make_unique<Compositing::Composite>(kComposite, 0, false);
        composite->camera.setViewport(0, 0, 100, 80);
        composite->camera.aspect = 100.0 / 80.0;
        layer = std::make_unique<Layer>(1);
        layer->mComposite = composite.get();
        layer->registerCommands();
    }
    void TearDown() override
    {
        layer->release();
        layer.reset();
        Animation::Manager::instance().removeOwner(kComposite);
        composite.reset();
        Foundation::Clock::startMilliseconds = savedClock;
    }
    // One frame after ms milliseconds: the animation list, then the layer.
    void frame(int64_t ms = 16)
    {
        Foundation::Clock::startMilliseconds += ms;
        Animation::Manager::instance().update(kComposite, Foundation::Clock::startMilliseconds);
        const int64_t date = 0;
        layer->update(Tarv::LayerUpdateArgs{composite->camera, &date, 0});
    }
    bool command(const std::string& name, const std::string& params, Json::Value* reply = nullptr)
    {
        Json::Value replies;
        const bool ok = layer->executeCommand(name, parse(params), replies);
        if (reply)
            *reply = replies;
        return ok;
    }
    // The reply object of a command that must succeed.
    Json::Value answer(const std::string& name, const std::string& params = "{}")
    {
        Json::Value reply;
        EXPECT_TRUE(command(name, params, &reply)) << name;
        return reply.isArray() && !reply.empty() ? reply[0] : reply;
    }
    bool input(int32_t kind, float x = 0, float y = 0, float dx = 0, float dy = 0, double value = 0)
    {
        Tarv::LayerInputEvent e;
        e.kind = kind;
        e.x = x;
        e.y = y;
        e.z = dx;
        e.w = dy;
        e.values[0] = value;
        return layer->handleInput(e);
    }

    int64_t savedClock = 0;
    std::unique_ptr<Compositing::Composite> composite;
    std::unique_ptr<Layer> layer;
};

} // namespace NavigationTesting
