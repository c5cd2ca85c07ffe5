#pragma once

// The scene projection node, type "scene-projection": re-projects every
// pixel of a first scene, by its depth and both scenes' view and projection
// matrices, into the screen of a second scene and paints the second scene's
// colour onto the first where the depths allow it.

#include "FilterGraph/ColorPassThroughFilter.h"

#include <string>

namespace Tarv {
namespace FilterGraph {

class ProjectionFilter : public FullscreenFilterBase {
public:
    ~ProjectionFilter() override;
    ValueInterface* getValue(const std::string& name) override;
    void prepare() override;
    void render() override;

    static std::string fragmentSource(bool depthTextures);
    // (P2 · V2) · (P1 · V1)⁻¹ from the two scenes' matrices.
    Mat44<double> sceneToScene() const;

    bool prepared = false;
    uint32_t shaderGroup = 0;
    int weightsLocation = 0;
    int proj01Location = 0;
    Value<float> behindSceneIntensity{0.25f};
    Value<bool> includeEmptyPixels{false};
    Value<float> projectionDepthLimit{999999.0f};
    Value<float> colorIntensityProjection{0.0f};
    Value<Mat44<double>> viewMatrix;
    Value<Mat44<double>> projectionMatrix;
};

class ProjectionFilterFactory : public FilterGraphNodeFactory {
public:
    FilterGraphNode* create() override { return new ProjectionFilter(); }
    void getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText) override;
};

} // namespace FilterGraph
} // namespace Tarv
