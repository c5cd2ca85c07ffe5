#pragma once

// "fog": the context's fog pass over the scene image, by the distance of
// each pixel, with the composite's fog settings.

#include "RenderNodes/EffectNode.h"
#include "RenderNodes/ImageEffectNodes.h"

#include <vector>

namespace Render {
namespace FilterGraph {

class FogFilter : public Tarv::FilterGraph::FullscreenFilterBase {
public:
    ValueInterface* getValue(const std::string& name) override;
    bool evaluateActive(bool& active) override;
    void render() override;
    bool validatePointers() override { return camera.get() != nullptr && renderList.get() != nullptr; }

    Value<bool> filterStackSimulation{false};
    Value<bool> simulation{false};
    Value<std::vector<float>> direction{std::vector<float>{0.0f, 0.0f, 1.0f, 0.0f}};
    Value<int> cloudQuality{0};
    Value<bool> volumetricClouds{false};
    Value<float> density{0.25f};
    Value<float> altitude{100.0f};
    Value<float> heightFalloff{0.0f};
    Value<Tarv::FilterGraph::Vec4<float>> color{Tarv::FilterGraph::Vec4<float>(0.5f, 0.5f, 0.5f, 0.5f)};
    Value<bool> geocentric{false};
    Value<const void*> camera{nullptr};
    Value<const void*> renderList{nullptr};
    Value<Mat44<double>> projectionMatrix;
    Value<int> composite{1};
    Value<bool> orthogonalProjection{false};
};

ORQ_NODE_FACTORY(FogFilter)

} // namespace FilterGraph
} // namespace Render
