#pragma once

// The bleeding edge node, type "bleeding-edge": spreads the alpha of opaque
// regions out into neighbouring pixels whose alpha is below 1, optionally
// with their colour, in separable passes over a range given in pixels.

#include "FilterGraph/ColorPassThroughFilter.h"

#include <vector>

namespace Tarv {
namespace FilterGraph {

class BleedingEdgeFilter : public FullscreenFilterBase {
public:
    int getTemporaryTargetCount() override { return 1; }
    ~BleedingEdgeFilter() override;
    bool setParameter(const std::string& name, bool value) override;
    using FilterGraphNode::setParameter;
    ValueInterface* getValue(const std::string& name) override;
    void prepare() override;
    void render() override;

    static const char* alphaFragmentSource();
    static const char* colorFragmentSource();
    // The tap counts of the pass pairs for a range, before the final pass.
    static std::vector<int> passPairs(int bleedingEdgeSize);

    bool prepared = false;
    uint32_t shaderGroup = 0;
    int pixelSizeLocation = 0;
    int edgeSizeLocation = 0;
    Value<int> bleedingEdgeSize{0};
    Value<bool> bleedColors{false};
};

class BleedingEdgeFilterFactory : public FilterGraphNodeFactory {
public:
    FilterGraphNode* create() override { return new BleedingEdgeFilter(); }
    void getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText) override;
};

} // namespace FilterGraph
} // namespace Tarv
