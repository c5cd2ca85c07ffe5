#pragma once

// The shadow nodes: "screenspace-shadow-map" hands the frame's camera, list
// and shadow settings to the shadow pass, which draws its cascades and the
// shadow mask; "deferred-shadows" runs the pass's composition on its colour
// and depth inputs.

#include "RenderNodes/EffectNode.h"
#include "RenderNodes/ImageEffectNodes.h"

#include <set>
#include <vector>

namespace Render {
namespace FilterGraph {

class ShadowDeferredFilter : public Tarv::FilterGraph::FullscreenFilterBase {
public:
    ValueInterface* getValue(const std::string& name) override;
    bool evaluateActive(bool& active) override;
    void render() override;
    bool validatePointers() override { return camera.get() != nullptr && renderList.get() != nullptr; }

    // The render options the node's parameters stand for.
    RenderOptions shadowOptions() const;

    Value<bool> filterStackSimulation{false};
    Value<bool> simulation{false};
    Value<bool> shadows{true};
    Value<std::vector<float>> direction{std::vector<float>{0.0f, 0.0f, 1.0f, 0.0f}};
    Value<std::vector<float>> cascadeScale{std::vector<float>{1.0f, 4.0f, 15.0f, 30.0f}};
    Value<float> size{50.0f};
    Value<float> depthOffset{0.00005f};
    Value<bool> debug{false};
    Value<bool> from0{true}, from1{true}, from2{true}, from3{true};
    Value<bool> separateDepth{false};
    Value<bool> deferredLight{false};
    Value<bool> atmosphericScattering{false};
    Value<float> earthShadowFactor{0.0f};
    Value<float> earthAmbientFactor{0.05f};
    Value<bool> renderSceneDepth{true};
    Value<bool> renderSceneNormals{true};
    Value<bool> geocentric{false};
    Value<bool> firstRenderInFrame{true};
    Value<bool> orthogonalProjection{false};
    Value<const void*> camera{nullptr};
    Value<const void*> renderList{nullptr};
    Value<Mat44<double>> projectionMatrix;

protected:
    ValueInterface* findShared(const std::string& name);

    // The last cascade settings that had an extent and a direction; values
    // without them are refused and these stand in.
    mutable Render::Vec4<float> goodDirection{0.0f, 0.0f, 1.0f, 0.0f};
    mutable Render::Vec4<float> goodCascadeScale{1.0f, 4.0f, 15.0f, 30.0f};
    mutable float goodSize = 50.0f;
    mutable bool refusedLastTime = false;
};

class ShadowFilter : public ShadowDeferredFilter {
public:
    ValueInterface* getValue(const std::string& name) override;
    void render() override;

    Value<std::set<int>> layersIncluded;
    Value<std::set<int>> layersExcluded;
};

ORQ_NODE_FACTORY(ShadowFilter)
ORQ_NODE_FACTORY(ShadowDeferredFilter)

} // namespace FilterGraph
} // namespace Render
