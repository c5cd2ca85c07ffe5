#pragma once

// The manager's record that every node of its graphs can reach: the graph
// debugger's shared text resources and the shader snippets nodes append to
// their sources.

#include <cstdint>
#include <string>
#include <vector>

namespace Tarv {
namespace FilterGraph {

struct GlyphVertex {
    float position[2];
    float texCoords[2];
    float color[4];
};

struct DebugOverlayState {
    uint32_t blackTexture = 0;
    int nodeCount = 0;
    uint32_t fontTexture = 0;
    uint32_t textDeclaration = 0;
    uint32_t textShaderGroup = 0;
    uint32_t textVertexBuffer = 0;
    uint32_t textIndexBuffer = 0;
    int glyphCount = 0;
    int maxGlyphs = 8192;
    bool resourcesCreated = false;
    float textScale = 1.0f;
    float glyphWidth = 0.0f, glyphHeight = 0.0f;
    std::vector<GlyphVertex> vertices;
    int textColorLocation = 0, textOffsetLocation = 0;
    float shadowColor[4] = {0, 0, 0, 1};
    float shadowOffset[4] = {0, 0, 0, 0};
    float textColor[4] = {1, 1, 1, 1};
    float textOffset[4] = {0, 0, 0, 0};
    float lineStartX = 0.0f, cursorX = 0.0f, cursorY = 1.0f;
    float currentColor[4] = {1, 1, 1, 1};

    // Shader snippets, filled by the nodes' own module when it exists.
    std::string depthReadSnippet;
    std::string sphereIntersectSnippet;
    std::string linearizeDepthSnippet;
    std::string linearizeDepthUnitSnippet;
    std::string depthTextureReadSnippet;
    std::string packedDepthReadSnippet;
    std::string normalMapSnippet;
};

} // namespace FilterGraph
} // namespace Tarv
