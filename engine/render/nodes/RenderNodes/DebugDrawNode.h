#pragma once

// "debug-draw": the queued debug geometry drawn with the graph's camera into
// the frame buffer that is current when the node runs.

#include "RenderNodes/EffectNode.h"
#include "RenderNodes/ImageEffectNodes.h"

namespace Render {
namespace FilterGraph {

class DebugDrawFilter : public Tarv::FilterGraph::FullscreenFilterBase {
public:
    ValueInterface* getValue(const std::string& name) override;
    void render() override;

    Value<const void*> camera{nullptr};
    Value<Mat44<double>> viewMatrix;
    Value<Mat44<double>> projectionMatrix;
};

ORQ_NODE_FACTORY(DebugDrawFilter)

} // namespace FilterGraph
} // namespace Render
