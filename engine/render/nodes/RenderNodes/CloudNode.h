#pragma once

// "volumetric-clouds": the context's cloud pass over the scene image, a cloud
// layer at the composite's cloud altitude, ray marched against the scene
// depth.

#include "RenderNodes/EffectNode.h"
#include "RenderNodes/ImageEffectNodes.h"

#include <vector>

namespace Render {
namespace FilterGraph {

class CloudFilter : public Tarv::FilterGraph::FullscreenFilterBase {
public:
    ValueInterface* getValue(const std::string& name) override;
    bool evaluateActive(bool& active) override;
    void render() override;
    bool validatePointers() override { return camera.get() != nullptr && renderList.get() != nullptr; }

    // The render options the node's parameters stand for.
    RenderOptions cloudOptions() const;

    Value<bool> filterStackSimulation{false};
    Value<bool> volumetricClouds{true};
    Value<bool> cloudAnimation{true};
    Value<bool> geocentric{false};
    Value<int> cloudQuality{0};
    Value<float> cloudDensity{0.0f};
    Value<float> cloudHeightScale{1.0f};
    Value<float> earthShadowFactor{0.0f};
    Value<float> earthAmbientFactor{0.05f};
    Value<float> cloudAltitude{2000.0f};
    Value<std::vector<float>> direction{std::vector<float>{0.0f, 0.0f, 1.0f, 0.0f}};
    Value<const void*> camera{nullptr};
    Value<const void*> renderList{nullptr};
    Value<Mat44<double>> projectionMatrix;
    Value<int> composite{1};
    Value<bool> orthogonalProjection{false};
};

ORQ_NODE_FACTORY(CloudFilter)

} // namespace FilterGraph
} // namespace Render
