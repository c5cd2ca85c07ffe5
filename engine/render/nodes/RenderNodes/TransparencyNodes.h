#pragma once

// "transparency-depth-peeling": the depth-peeling pass of the context over
// the opaque colour and depth images it takes as inputs.

#include "RenderNodes/EffectNode.h"
#include "RenderNodes/ImageEffectNodes.h"

namespace Render {
namespace FilterGraph {

class TransparencyFilter : public Tarv::FilterGraph::FullscreenFilterBase {
public:
    ValueInterface* getValue(const std::string& name) override;
    bool evaluateActive(bool& active) override;
    // Peeling needs depth textures: without them the graph keeps the node off.
    bool isUnsupported() override;
    void render() override;

    Value<bool> filterStackSimulation{false};
    Value<int> passes{0};
    Value<Mat44<double>> projectionMatrix;
    Value<const void*> camera{nullptr};
    Value<const void*> renderList{nullptr};
    Value<float> bias{0.000001f};
    Value<bool> shadowMapping{false};
    Value<bool> shadows{true};
    Value<bool> orthogonalProjection{false};
};

ORQ_NODE_FACTORY(TransparencyFilter)

} // namespace FilterGraph
} // namespace Render
