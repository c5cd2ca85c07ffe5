#pragma once

// Point splatting in two graph passes: "pointcloud-splat-accumulate" draws
// the frame's list once more in the POINTCLOUDFILTER pass with additive
// blending (the alpha channel counts the points), "pointcloud-splat-result"
// divides the sums by the count and shows the background elsewhere.

#include "RenderNodes/EffectNode.h"
#include "RenderNodes/ImageEffectNodes.h"

namespace Render {
namespace FilterGraph {

class PointCloudSplatAccumulate : public Tarv::FilterGraph::FullscreenFilterBase {
public:
    ValueInterface* getValue(const std::string& name) override;
    bool evaluateActive(bool& active) override;
    void render() override;
    bool validatePointers() override { return camera.get() != nullptr && renderList.get() != nullptr; }

    Value<bool> filterStackSimulation{false};
    Value<bool> simulation{false};
    Value<const void*> camera{nullptr};
    Value<const void*> renderList{nullptr};
    Value<Mat44<double>> projectionMatrix;
};

class PointCloudSplatResult : public Tarv::FilterGraph::FullscreenFilterBase {
public:
    ~PointCloudSplatResult() override;
    ValueInterface* getValue(const std::string& name) override;
    bool evaluateActive(bool& active) override;
    void prepare() override;
    void render() override;

    static const char* vertexSource();
    static const char* fragmentSource();

    Value<bool> filterStackSimulation{false};
    Value<bool> simulation{false};
    bool programCreated = false;
    uint32_t program = 0;
};

ORQ_NODE_FACTORY(PointCloudSplatAccumulate)
ORQ_NODE_FACTORY(PointCloudSplatResult)

} // namespace FilterGraph
} // namespace Render
