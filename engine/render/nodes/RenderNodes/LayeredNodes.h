#pragma once

// "layered-draw" and "layered-compare": the context's layered passes, which
// split the composite's render list into groups of layers and draw the
// combined image into the node's target; optionally the selection glow is
// drawn over the result.

#include "RenderNodes/EffectNode.h"
#include "RenderNodes/ImageEffectNodes.h"

#include <set>

namespace Render {
namespace FilterGraph {

class LayeredNodeBase : public Tarv::FilterGraph::ColorPassThroughFilter {
public:
    bool evaluateActive(bool& active) override;
    void render() override;
    bool validatePointers() override { return renderList.get() != nullptr && camera.get() != nullptr; }

    Value<bool> filterStackSimulation{false};
    Value<bool> simulation{false};
    Value<std::set<int>> transparentLayers;
    Value<float> transparentLayerAlpha{0.0f};
    Value<const void*> camera{nullptr};
    Value<const void*> renderList{nullptr};
    Value<Mat44<double>> viewMatrix;
    Value<Mat44<double>> projectionMatrix;
    Value<bool> blurSelection{false};

protected:
    explicit LayeredNodeBase(bool compare) : compare_(compare) {}
    // The settings the pass takes besides the shared ones.
    virtual void fillOptions(RenderOptions&) {}

private:
    const bool compare_;
};

class LayeredDrawFilter : public LayeredNodeBase {
public:
    LayeredDrawFilter() : LayeredNodeBase(false) {}
    ValueInterface* getValue(const std::string& name) override;
};

class LayeredCompareFilter : public LayeredNodeBase {
public:
    LayeredCompareFilter() : LayeredNodeBase(true) {}
    ValueInterface* getValue(const std::string& name) override;

    Value<std::set<int>> featureLayers;
    Value<RGBA> splitColor{RGBA(0, 0, 0, 1)};
    Value<int> blendMode{0};
    Value<float> hiddenFeatureAlpha{0.5f};

protected:
    void fillOptions(RenderOptions& o) override;
};

ORQ_NODE_FACTORY(LayeredDrawFilter)
ORQ_NODE_FACTORY(LayeredCompareFilter)

} // namespace FilterGraph
} // namespace Render
