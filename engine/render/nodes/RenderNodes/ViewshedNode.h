#pragma once

// "view-shed": the context's viewshed pass (the observers' depth maps and
// the shading of what they see) over the node's target, with the viewsheds
// the composite node publishes for the frame.

#include "RenderNodes/EffectNode.h"
#include "RenderNodes/ImageEffectNodes.h"

#include <string>

namespace Render {
namespace FilterGraph {

class ViewShedFilter : public Tarv::FilterGraph::ColorPassThroughFilter {
public:
    ValueInterface* getValue(const std::string& name) override;
    bool evaluateActive(bool& active) override;
    void render() override;
    bool validatePointers() override
    {
        return renderList.get() != nullptr && camera.get() != nullptr && viewSheds.get() != nullptr;
    }
    // A back end without a viewshed pass keeps the node inactive; decided
    // on the first call.
    bool isUnsupported() override;
    // Hands the switched-off viewsheds to the filter while the node rests.
    void releaseSwitchedOff();

    Value<bool> filterStackSimulation{false};
    Value<bool> simulation{false};
    Value<const void*> camera{nullptr};
    Value<const void*> renderList{nullptr};
    Value<Mat44<double>> viewMatrix;
    Value<Mat44<double>> projectionMatrix;
    Value<const void*> viewSheds{nullptr};         // std::vector<Viewshed::ViewshedRecord*>
    Value<const void*> viewShedsCleanup{nullptr};  // std::vector<const Viewshed::ViewshedRecord*>
    Value<std::string> projectionName{std::string()};
    Value<bool> geocentric{false};
    int unsupported = -1;
};

ORQ_NODE_FACTORY(ViewShedFilter)

} // namespace FilterGraph
} // namespace Render
