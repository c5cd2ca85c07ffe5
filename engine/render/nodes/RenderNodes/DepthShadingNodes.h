#pragma once

// The depth-driven shading nodes: "ambient-occlusion" drives the context's
// ambient occlusion pass with the scene's colour and depth;
// "eye-dome-lighting" shades by comparing each pixel's depth with its four
// neighbours on a logarithmic scale, with a program of its own.

#include "RenderNodes/EffectNode.h"
#include "RenderNodes/ImageEffectNodes.h"

namespace Render {
namespace FilterGraph {

class AmbientOcclusionFilter : public Tarv::FilterGraph::FullscreenFilterBase {
public:
    ValueInterface* getValue(const std::string& name) override;
    bool evaluateActive(bool& active) override;
    void render() override;
    bool validatePointers() override { return camera.get() != nullptr; }

    Value<bool> filterStackSimulation{false};
    Value<bool> simulation{false};
    Value<float> size{4.0f};
    Value<const void*> camera{nullptr};
    Value<Mat44<double>> projectionMatrix;
    Value<bool> orthogonalProjection{false};  // accepted and bindable; the pass does not read it
};

class EyeDomeLightingFilter : public Tarv::FilterGraph::FullscreenFilterBase {
public:
    ~EyeDomeLightingFilter() override;
    ValueInterface* getValue(const std::string& name) override;
    bool evaluateActive(bool& active) override;
    void prepare() override;
    void render() override;
    bool validatePointers() override { return camera.get() != nullptr; }

    static const char* vertexSource();
    static const char* fragmentSource();
    // The shade of a pixel from the linear depths of it and its left, lower,
    // right and upper neighbours, as the program computes it.
    static double shade(double centre, const double neighbours[4]);

    Value<bool> filterStackSimulation{false};
    Value<bool> simulation{false};
    Value<const void*> camera{nullptr};
    bool programCreated = false;
    uint32_t program = 0;
    int screenPixelSizeLocation = 0;
};

ORQ_NODE_FACTORY(AmbientOcclusionFilter)
ORQ_NODE_FACTORY(EyeDomeLightingFilter)

} // namespace FilterGraph
} // namespace Render
