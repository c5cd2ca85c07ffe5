#pragma once

// The scene passes of a filter graph: the clear of the active composite, its
// main scene draw through the context's main-draw pass, and the colour and
// depth passes for one chosen render reason.

#include "FilterGraph/ColorPassThroughFilter.h"
#include "FilterGraph/FilterGraphNode.h"
#include "Render/RenderList.h"
#include "Render/RenderMath.h"

#include <set>
#include <string>

namespace Render {

class IContext;

namespace FilterGraph {

using Tarv::FilterGraph::Value;

// Stencil writes on, blending and stencil test off, depth test and writes on
// (less-or-equal), no culling: what every scene node sets before a list.
void setScenePassState(IContext& context);

// The render-reason words ("NORMAL" ... "LIGHTFOG") and their bits; 0 for a
// word outside the table.
uint32_t renderReasonOfWord(const std::string& word);
const std::set<std::string>& renderReasonWords();

// "clear-composite": clears the output the way the composite's clear request
// says, through the context's clear pass, and makes the output the context's
// main depth target.
class ClearFilter : public Tarv::FilterGraph::ColorPassThroughFilter {
public:
    bool needsDepthTarget() override { return true; }
    Tarv::FilterGraph::ValueInterface* getValue(const std::string& name) override;
    void render() override;
    bool renderDepthInColor() override;
    bool validatePointers() override { return camera.get() != nullptr; }
    // False when the clear overwrites every colour channel anyway.
    bool writesToNewTarget() override;

    Value<const void*> camera{nullptr};
};

// "render-composite": the active composite's scene through the main-draw pass.
class RenderComposite : public Tarv::FilterGraph::ColorPassThroughFilter {
public:
    bool needsDepthTarget() override { return true; }
    Tarv::FilterGraph::ValueInterface* getValue(const std::string& name) override;
    bool evaluateActive(bool& active) override;
    void render() override;
    bool renderDepthInColor() override;
    bool validatePointers() override { return renderList.get() && camera.get(); }

    Value<bool> filterStackSimulation{false};
    Value<bool> simulationMainDraw{false};
    Value<const void*> renderList{nullptr};
    Value<const void*> camera{nullptr};
    Value<Mat44<double>> viewMatrix;
    Value<Mat44<double>> projectionMatrix;
    Value<bool> blurSelection{false};
    Value<bool> firstRenderInFrame{true};
    Value<bool> stereoscopic{false};
    Value<bool> haveStereoTrans{false};
    Value<bool> quadBufferStereo{false};
    Value<Mat44<double>> stereoLeftMatrix;
    Value<Mat44<double>> stereoRightMatrix;
    Value<std::set<int>> layersIncluded;
    Value<std::set<int>> layersExcluded;
    Value<bool> writeAlphaChannel{false};
};

// "render-composite-color": the list for one render reason, colour and depth;
// can switch itself off when no renderable takes part in that reason.
class RenderCompositeColor : public Tarv::FilterGraph::ColorPassThroughFilter {
public:
    bool needsDepthTarget() override { return true; }
    bool setParameter(const std::string& name, const std::string& text) override;
    Tarv::FilterGraph::ValueInterface* getValue(const std::string& name) override;
    bool evaluateActive(bool& active) override;
    void render() override;
    bool renderDepthInColor() override;
    bool validatePointers() override { return renderList.get() && camera.get(); }

    Value<bool> filterStackSimulation{false};
    Value<bool> simulationFlag{false};
    Value<bool> evaluateActiveFlag{true};
    Value<int> renderReason{1};
    Value<const void*> renderList{nullptr};
    Value<const void*> camera{nullptr};
    Value<Mat44<double>> projectionMatrix;
};

// "render-composite-depth": the list for one render reason with depth only,
// or depth packed into colour with the depth-in-colour shader variant.
class RenderCompositeDepth : public Tarv::FilterGraph::ColorPassThroughFilter {
public:
    bool needsDepthTarget() override { return true; }
    bool setParameter(const std::string& name, const std::string& text) override;
    bool setParameter(const std::string& name, bool flag) override;
    Tarv::FilterGraph::ValueInterface* getValue(const std::string& name) override;
    bool evaluateActive(bool& active) override;
    void render() override;
    bool renderDepthInColor() override;
    bool validatePointers() override { return renderList.get() && camera.get(); }

    Value<bool> filterStackSimulation{false};
    Value<bool> simulationFlag{false};
    Value<int> shaderVariant{0};
    Value<int> renderReason{2};
    Value<bool> prepareForSplatAccumulation{false};
    Value<const void*> renderList{nullptr};
    Value<const void*> camera{nullptr};
    Value<Mat44<double>> projectionMatrix;
    Value<std::set<int>> layersIncluded;
    Value<std::set<int>> layersExcluded;
};

class ClearFilterFactory : public Tarv::FilterGraph::FilterGraphNodeFactory {
public:
    Tarv::FilterGraph::FilterGraphNode* create() override { return new ClearFilter(); }
    void getCapabilities(Tarv::FilterGraph::FilterGraphNodeCapabilities& out, bool withHelpText) override;
};
class RenderCompositeFactory : public Tarv::FilterGraph::FilterGraphNodeFactory {
public:
    Tarv::FilterGraph::FilterGraphNode* create() override { return new RenderComposite(); }
    void getCapabilities(Tarv::FilterGraph::FilterGraphNodeCapabilities& out, bool withHelpText) override;
};
class RenderCompositeColorFactory : public Tarv::FilterGraph::FilterGraphNodeFactory {
public:
    Tarv::FilterGraph::FilterGraphNode* create() override { return new RenderCompositeColor(); }
    void getCapabilities(Tarv::FilterGraph::FilterGraphNodeCapabilities& out, bool withHelpText) override;
};
class RenderCompositeDepthFactory : public Tarv::FilterGraph::FilterGraphNodeFactory {
public:
    Tarv::FilterGraph::FilterGraphNode* create() override { return new RenderCompositeDepth(); }
    void getCapabilities(Tarv::FilterGraph::FilterGraphNodeCapabilities& out, bool withHelpText) override;
};

} // namespace FilterGraph
} // namespace Render
