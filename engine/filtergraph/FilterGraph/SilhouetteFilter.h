#pragma once

// The silhouette node, type "silhouette-display": paints a silhouette and its
// edge onto a scene from a mask whose alpha is 1 inside the silhouette,
// between 0 and 1 on the edge and 0 elsewhere.

#include "FilterGraph/ColorPassThroughFilter.h"

namespace Tarv {
namespace FilterGraph {

class SilhouetteFilter : public FullscreenFilterBase {
public:
    ~SilhouetteFilter() override;
    ValueInterface* getValue(const std::string& name) override;
    void prepare() override;
    void render() override;

    static const char* fragmentSource();

    bool prepared = false;
    uint32_t shaderGroup = 0;
    int edgeSizeLocation = 0;
    int edgeParamsLocation = 0;
    int edgeColourLocation = 0;
    int silhouetteColourLocation = 0;
    int extendEdgeLocation = 0;
    int peekHoleLocation = 0;
    Value<bool> extendEdge{false};
    Value<float> lowEdge{0.0f};
    Value<float> highEdge{0.1f};
    Value<float> enhanceInternal{1.0f};
    Value<float> enhanceExternal{1.0f};
    Value<float> peekHole{0.0f};
    Value<float> edgePeekHole{0.0f};
    Value<Vec4<float>> silhouetteColor{Vec4<float>(1.0f, 1.0f, 0.0f, 0.3f)};
    Value<Vec4<float>> outlineColor{Vec4<float>(1.0f, 1.0f, 0.0f, 1.0f)};
};

class SilhouetteFilterFactory : public FilterGraphNodeFactory {
public:
    FilterGraphNode* create() override { return new SilhouetteFilter(); }
    void getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText) override;
};

} // namespace FilterGraph
} // namespace Tarv
