#pragma once

// The light nodes: "screenspace-light-map" updates the light pass with the
// frame's camera and list, which draws the light shapes into the
// light-accumulation and air-light targets (before the scene is drawn);
// "deferred-lighting" runs the light pass's render, which adds the air light
// onto the image. In the automatic graph both follow the composite's
// light-cloud option.

#include "RenderNodes/EffectNode.h"
#include "RenderNodes/ImageEffectNodes.h"

namespace Render {
namespace FilterGraph {

class LightDeferredFilter : public Tarv::FilterGraph::FullscreenFilterBase {
public:
    ValueInterface* getValue(const std::string& name) override;
    bool evaluateActive(bool& active) override;
    void render() override;
    bool validatePointers() override { return camera.get() != nullptr && renderList.get() != nullptr; }
    // A device without instanced drawing cannot draw light clouds.
    bool isUnsupported() override;

    // Light clouds on or off, with the node's fog range and debug switch.
    RenderOptions lightOptions(bool on) const;
    Foundation::Camera lightCamera() const;

    Value<bool> filterStackSimulation{false};
    Value<bool> simulation{false};
    Value<float> lightCloudFog{4.0f};
    Value<bool> shadowDebug{false};
    Value<const void*> camera{nullptr};
    Value<const void*> renderList{nullptr};
    Value<Mat44<double>> viewMatrix;
    Value<Mat44<double>> projectionMatrix;
};

class LightFilter : public LightDeferredFilter {
public:
    void render() override;
};

ORQ_NODE_FACTORY(LightFilter)
ORQ_NODE_FACTORY(LightDeferredFilter)

} // namespace FilterGraph
} // namespace Render
