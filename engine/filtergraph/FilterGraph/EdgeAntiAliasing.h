#pragma once

// The edge anti-aliasing node, type "edge-anti-aliasing": a morphological
// filter that detects colour edges into a scratch texture, measures each
// edge's length in the four directions and blends the pixel with its
// neighbour across the edge by its position along it.

#include "FilterGraph/ColorPassThroughFilter.h"

#include <string>

namespace Tarv {
namespace FilterGraph {

class EdgeAntiAliasing : public FullscreenFilterBase {
public:
    int getTemporaryTargetCount() override { return 1; }
    ~EdgeAntiAliasing() override;
    ValueInterface* getValue(const std::string& name) override;
    bool evaluateActive(bool& active) override;
    void prepare() override;
    void render() override;

    static const char* edgeFragmentSource();
    static std::string blendFragmentSource(int quality);
    int effectiveQuality();

    bool prepared = false;
    int builtQuality = 0;
    uint32_t edgeShaderGroup = 0;
    int edgePixelSizeLocation = 0;
    uint32_t blendShaderGroup = 0;
    int blendPixelSizeLocation = 0;
    Value<bool> filterStackSimulation{false};
    Value<bool> filterStackSimulationAntiAliasing{false};
    Value<int> antiAliasingQuality{2};

private:
    void releaseGroups();
};

class EdgeAntiAliasingFactory : public FilterGraphNodeFactory {
public:
    FilterGraphNode* create() override { return new EdgeAntiAliasing(); }
    void getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText) override;
};

} // namespace FilterGraph
} // namespace Tarv
