#pragma once

// The jitter projection node, type "jitter-projection": shifts a projection
// matrix by a sub-pixel offset from a fixed ten-entry sequence, one step per
// frame. It draws nothing and only publishes values other nodes bind to.

#include "FilterGraph/FilterGraphNode.h"

namespace Tarv {
namespace FilterGraph {

class JitterProjection : public FilterGraphNode {
public:
    bool hasNoOutputTarget() override { return true; }
    ~JitterProjection() override = default;
    ValueInterface* getValue(const std::string& name) override;
    bool evaluateActive(bool& active) override;
    void render() override;

    static const double kOffsets[10][2];

    Value<bool> filterStackSimulation{false};
    Value<bool> filterStackSimulationJitterProjection{false};
    Value<float> jitterSize{1.5f};
    Value<float> jitterX{0.0f};
    Value<float> jitterY{0.0f};
    Value<Mat44<double>> projectionMatrix;
    Value<Mat44<double>> jitterCenterProjection;
    Value<bool> resetOffsetIndex{false};
    int sequenceIndex = 0;

private:
    Mat44<double> lastPublished;
    bool hasPublished = false;
};

class JitterProjectionFactory : public FilterGraphNodeFactory {
public:
    FilterGraphNode* create() override { return new JitterProjection(); }
    void getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText) override;
};

} // namespace FilterGraph
} // namespace Tarv
