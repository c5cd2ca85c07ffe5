#pragma once

// Sun light and cast shadows (28): four cascaded shadow maps drawn from the
// sun's direction, a screen-space shadow mask, and the composition that
// shades the scene colour with diffuse sun light, ambient light and the mask.

#include "Filters/PostFilter.h"

#include <cstdint>

namespace Render {
namespace OGL20 {

class ShadowFilter : public PostFilter {
public:
    static constexpr int kCascades = 4;

    static std::shared_ptr<IFullscreenFilter> create(IPrepFilter* prep);
    explicit ShadowFilter(IPrepFilter* prep);
    ~ShadowFilter() override;
    bool isEnabled() override { return mapsActive; }
    int32_t getInputKind(int32_t) override { return FilterInputKind::Depth; }
    std::string getName() override { return "ShadowFilter"; }
    void update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList& list,
                const ClearInfo& clear) override;
    void renderExtraPass(MainDepthRecord* depth, const Foundation::Camera& camera, const RenderList& list) override;
    void render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags) override;

    // The light's orthographic view of cascade i for a sun direction:
    // centred on the eye, snapped to whole texel steps.
    static Foundation::Camera cascadeCamera(const Foundation::Camera& main, const double sun[3], double size,
                                            double cascadeScale, int32_t mapSize);

    struct Cascade {
        Foundation::Camera camera;
        uint32_t depthTexture = 0, colorTexture = 0, frameBuffer = 0;
        uint32_t sampled = 0;  // the texture the passes read
    };

    int32_t size = 2048;
    Cascade cascades[kCascades];
    bool compiled = false;
    bool mapsActive = false, shadows = false;
    bool channels[4] = {true, true, true, true};
    int32_t maskProgram = 0, lightProgram = 0, composeProgram = 0;
    uint32_t maskTexture = 0, maskFrameBuffer = 0;

    // The frame's values.
    Mat44<double> invProjection, invViewProjection;
    Mat44<double> shadowProjection[kCascades];
    float lodSelect[kCascades] = {0, 0, 0, 0};
    float screenPixelSize[4] = {0, 0, 0, 0};
    float earthShadowFactor = 1.0f, ambientFactor = 0.05f, shadowDebug = 1.0f;
    // Subtracted from the depth a point is compared with (map depth units).
    float depthOffset = 0.00005f;
    float sunDirection[4] = {0, 0, 1, 0}, lightDirection[4] = {0, 0, 1, 0};
    Foundation::Camera camera;

private:
    void compile();
    void renderCascades(const RenderList& list);
    void setCommonUniforms(int32_t program);
    int32_t viewportWidth() const;
    int32_t viewportHeight() const;
};

} // namespace OGL20
} // namespace Render
