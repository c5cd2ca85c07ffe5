#pragma once

// The white-noise node, type "white-noise": animated grey noise with an
// intensity that can fade to zero over time. The manager's error graph is one
// such node, so a failed graph shows noise that fades to black.

#include "FilterGraph/ColorPassThroughFilter.h"

namespace Tarv {
namespace FilterGraph {

class WhiteNoiseFilter : public FullscreenFilterBase {
public:
    bool wantsRedraw(float& delaySeconds) override;
    ~WhiteNoiseFilter() override;
    ValueInterface* getValue(const std::string& name) override;
    void prepare() override;
    void update(const double& deltaSeconds) override;
    void render() override;

    static const char* fragmentSource();

    bool prepared = false;
    uint32_t shaderGroup = 0;
    int animLocation = 0;
    int intensityLocation = 0;
    float anim[2] = {0.5f, 0.5f};
    Value<float> intensity{1.0f};
    Value<float> intensityFade{0.0f};
};

class WhiteNoiseFilterFactory : public FilterGraphNodeFactory {
public:
    FilterGraphNode* create() override { return new WhiteNoiseFilter(); }
    void getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText) override;
};

} // namespace FilterGraph
} // namespace Tarv
