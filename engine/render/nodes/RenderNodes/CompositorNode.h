#pragma once

// "compositor-filter": the context's compositor pass in a graph. It copies the
// foreground of its colour input (the pixels with scene depth) onto the next
// target; in the automatic graph it switches itself on when a composite keeps
// the image under it and its chain reads colour or depth.

#include "RenderNodes/EffectNode.h"
#include "RenderNodes/ImageEffectNodes.h"

namespace Render {
namespace FilterGraph {

class CompositorFilter : public Tarv::FilterGraph::FullscreenFilterBase {
public:
    ValueInterface* getValue(const std::string& name) override;
    bool evaluateActive(bool& active) override;
    void render() override;

    // Whether the composite's clear request covers its whole colour: the
    // colour bit without a channel selection, or all four channels.
    static bool clearsWholeColor(int32_t clearFlags);
    // The active state the automatic graph wants for these settings.
    bool wanted(int32_t clearFlags);

    Value<bool> compositorNeeded{false};
    Value<bool> filterStackSimulation{false};
    Value<bool> videoFilterTest{false};
    Value<int> chromaTexture{0};
    Value<int> lumaTexture{0};
    Value<int> androidTexture{0};
    Value<bool> readsColorDepth{false};
};

ORQ_NODE_FACTORY(CompositorFilter)

} // namespace FilterGraph
} // namespace Render
