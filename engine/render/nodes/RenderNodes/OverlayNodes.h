#pragma once

// "overlay-draw" and "screenspace-overlay-draw": the frame's overlay items
// drawn on top of the image, the first against the scene's depth, the
// second on a cleared depth buffer.

#include "RenderNodes/EffectNode.h"

namespace Render {
namespace FilterGraph {

class OverlayDrawFilter : public Tarv::FilterGraph::ColorPassThroughFilter {
public:
    bool needsDepthTarget() override { return true; }
    ValueInterface* getValue(const std::string& name) override;
    bool evaluateActive(bool& active) override;
    void render() override;
    bool renderDepthInColor() override;
    bool validatePointers() override { return camera.get() && renderList.get(); }

    Value<bool> evaluateActiveFlag{true};
    Value<const void*> renderList{nullptr};
    Value<const void*> camera{nullptr};
    Value<Mat44<double>> projectionMatrix;
};

class ScreenSpaceOverlayDrawFilter : public OverlayDrawFilter {
public:
    bool needsDepthTarget() override { return false; }
    bool evaluateActive(bool& active) override;
    void render() override;
    bool renderDepthInColor() override { return false; }
    bool validatePointers() override { return true; }
};

class OverlayDrawFilterFactory : public Tarv::FilterGraph::FilterGraphNodeFactory {
public:
    Tarv::FilterGraph::FilterGraphNode* create() override { return new OverlayDrawFilter(); }
    void getCapabilities(Tarv::FilterGraph::FilterGraphNodeCapabilities& out, bool withHelpText) override;
};

class ScreenSpaceOverlayDrawFilterFactory : public Tarv::FilterGraph::FilterGraphNodeFactory {
public:
    Tarv::FilterGraph::FilterGraphNode* create() override { return new ScreenSpaceOverlayDrawFilter(); }
    void getCapabilities(Tarv::FilterGraph::FilterGraphNodeCapabilities& out, bool withHelpText) override;
};

} // namespace FilterGraph
} // namespace Render
