#pragma once

// Minimal deferred sun lighting from the normal-map target:
// "minimal-deferred-prerender" draws the frame's list once with every shader
// in its normal-map variant and decodes that image into two textures it
// provides to later nodes ("MD_NORMAL24_ALPHA8": the view-space normal and
// the pixel's alpha; "MD_POWER8_INTENSITY8_UNUSED8_DEFERRED8": specular power
// and intensity and the deferred-light flag); "minimal-deferred-lighting"
// shades its colour input with the sun direction where the flag is set.

#include "RenderNodes/EffectNode.h"
#include "RenderNodes/ImageEffectNodes.h"

#include <string>
#include <vector>

namespace Render {
namespace FilterGraph {

class MinimalDeferredPrerender : public Tarv::FilterGraph::ColorPassThroughFilter {
public:
    static constexpr const char* kNormalAlpha = "MD_NORMAL24_ALPHA8";
    static constexpr const char* kPowerIntensity = "MD_POWER8_INTENSITY8_UNUSED8_DEFERRED8";

    ~MinimalDeferredPrerender() override;
    ValueInterface* getValue(const std::string& name) override;
    bool needsDepthTarget() override { return true; }
    // The normal pass fills a target and depth of its own, never the picture
    // of the scene draw before it.
    bool overwritesTarget() override { return true; }
    void prepare() override;
    void render() override;
    bool renderDepthInColor() override;
    bool validatePointers() override { return camera.get() != nullptr && renderList.get() != nullptr; }

    // The target made for a provided texture kind; 0 when nothing reads it.
    uint32_t providedTarget(const std::string& kind) const;
    // The decoding programs' texts.
    static std::string normalAlphaText(bool depthTextures, bool noDerivatives, const std::string& library);
    static std::string powerIntensityText(bool noDerivatives, const std::string& library);

    Value<const void*> camera{nullptr};
    Value<const void*> renderList{nullptr};
    Value<Mat44<double>> projectionMatrix;

    uint32_t normalAlphaTarget = 0, powerIntensityTarget = 0;
    bool compiled = false;
    int32_t normalAlphaProgram = 0, powerIntensityProgram = 0;
    int32_t normalAlphaPixelSize = -1, normalAlphaInvProjection = -1, powerIntensityPixelSize = -1;
};

class MinimalDeferredLighting : public Tarv::FilterGraph::FullscreenFilterBase {
public:
    ~MinimalDeferredLighting() override;
    ValueInterface* getValue(const std::string& name) override;
    void prepare() override;
    void render() override;

    // The index-th input texture of a kind; 0 when there is none.
    uint32_t inputTexture(const std::string& kind, size_t index) const;
    static std::string lightingText(bool depthTextures);

    Value<Mat44<double>> projectionMatrix;
    Value<std::vector<float>> direction{std::vector<float>{0.0f, 0.0f, 1.0f, 0.0f}};
    Value<float> earthShadowFactor{0.0f};
    Value<float> earthAmbientFactor{0.05f};

    bool compiled = false;
    int32_t program = 0;
    int32_t invProjectionLocation = -1, sunLocation = -1, earthShadowLocation = -1, ambientLocation = -1;
};

ORQ_NODE_FACTORY(MinimalDeferredPrerender)
ORQ_NODE_FACTORY(MinimalDeferredLighting)

} // namespace FilterGraph
} // namespace Render
