#pragma once

// The full-screen node base (one triangle covering the screen, its vertex
// declaration, the sampling-mode rule and the pass state) and the colour
// pass-through node, type "color-pass-through".

#include "FilterGraph/FilterGraphNode.h"

#include <cstdint>

namespace Tarv {
namespace FilterGraph {

class FullscreenFilterBase : public FilterGraphNode {
public:
    ~FullscreenFilterBase() override;

    uint32_t getQuadBuffer();
    uint32_t getQuadDeclaration();
    // 2 (nearest texel) when texture and target have the same size, else 0 (linear).
    int selectSamplingMode(uint32_t texture, uint32_t frameBuffer);
    void beginFullscreenPass(bool opaque, bool depthWrite);

    bool quadBufferCreated = false;
    bool quadDeclarationCreated = false;
    uint32_t quadBuffer = 0;
    uint32_t quadDeclaration = 0;
};

class ColorPassThroughFilter : public FullscreenFilterBase {
public:
    ~ColorPassThroughFilter() override;
    void prepare() override;
    void render() override;

    static const char* vertexSource();
    static const char* fragmentSource();

    bool programCreated = false;
    uint32_t program = 0;
};

class ColorPassThroughFilterFactory : public FilterGraphNodeFactory {
public:
    FilterGraphNode* create() override { return new ColorPassThroughFilter(); }
    void getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText) override;
};

} // namespace FilterGraph
} // namespace Tarv
