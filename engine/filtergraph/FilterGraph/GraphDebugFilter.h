#pragma once

// The graph debugger, type "graph-debug": while active, every node that
// renders reports the textures it read and wrote, and the debugger draws a
// row of framed, labelled thumbnails per node into its own overlay texture,
// laid out along an arc around one focused node. At its own turn in the
// graph it blends the overlay over its colour input.

#include "FilterGraph/ColorPassThroughFilter.h"

#include <string>
#include <vector>

namespace Tarv {
namespace FilterGraph {

class GraphDebugFilter : public FullscreenFilterBase {
public:
    bool wantsRedraw(float& delaySeconds) override;
    int getUniqueTargetCount() override { return 1; }
    ~GraphDebugFilter() override;
    bool setParameter(const std::string& name, float value) override;
    using FilterGraphNode::setParameter;
    ValueInterface* getValue(const std::string& name) override;
    void prepare() override;
    void update(const double& deltaSeconds) override;
    void render() override;
    void receiveDebugTexture(std::vector<uint32_t> inputTextures, FilterGraphNode* from, uint32_t colorTexture,
                             uint32_t depthTexture) override;
    void afterNodeRendered() override;

    static const char* compositeFragmentSource();
    static const char* panelFragmentSource();
    static const char* glyphVertexSource();
    static const char* glyphFragmentSource();

    bool compositePrepared = false;
    uint32_t compositeShaderGroup = 0;
    bool panelShaderCreated = false;
    int panelCount = 0;
    uint32_t panelShaderGroup = 0;
    int modeLocation = 0;
    int baseIndex = -1;
    float panelSize = 0.0f;
    std::vector<uint32_t> reportedInputs;
    FilterGraphNode* reportedNode = nullptr;
    uint32_t reportedColorTexture = 0;
    uint32_t reportedDepthTexture = 0;
    bool animating = false;
    float scroll = 0.0f;
    Value<float> nodeFocusTarget{0.0f};

    // Text: queued into the manager's shared overlay state.
    void setTextColor(float r, float g, float b, float a);
    void setTextScale(float s);
    void drawTextAt(float x, float y, const std::string& text);
    void appendText(const std::string& text);
    void flushText();
    uint32_t getBlackTexture();

private:
    void drawPanel(uint32_t texture, float x, float y, int mode, int width, int height, float margin, float scale,
                   bool hasOutput, bool focused);
};

class GraphDebugFilterFactory : public FilterGraphNodeFactory {
public:
    FilterGraphNode* create() override { return new GraphDebugFilter(); }
    void getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText) override;
};

} // namespace FilterGraph
} // namespace Tarv
