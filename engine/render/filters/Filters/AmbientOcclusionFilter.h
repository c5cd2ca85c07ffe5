#pragma once

// Screen-space ambient occlusion (27): horizon-based occlusion from the scene
// depth alone, smoothed by a depth-aware separable blur and multiplied into
// the colour image.

#include "Filters/PostFilter.h"

#include <cstdint>
#include <vector>

namespace Render {
namespace OGL20 {

class AmbientOcclusionFilter : public PostFilter {
public:
    static std::shared_ptr<IFullscreenFilter> create(IPrepFilter* prep);
    explicit AmbientOcclusionFilter(IPrepFilter* prep) : PostFilter(prep) {}
    ~AmbientOcclusionFilter() override;
    bool isEnabled() override { return enabled; }
    int32_t getInputKind(int32_t) override { return FilterInputKind::Depth; }
    std::string getName() override { return "AmbientOcclusionFilter"; }
    void update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList& list,
                const ClearInfo& clear) override;
    void render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags) override;

    // The probe of one frame: R = 1.75 H with H the view's largest axis scale
    // times the probe size, and the far plane the packed depth is scaled by
    // (clamped so that far / (0.04 H) stays within 65536).
    struct Probe {
        float radius = 0.0f;
        float farPlane = 0.0f;
        float sharpness = 0.0f;
    };
    static Probe probeFor(const Mat44<double>& view, double farPlane, float size);
    // 64 x 64 unit vectors mapped to bytes (v * 127.999 + 128), alpha 255.
    static std::vector<uint8_t> randomTexels();

    bool enabled = false;
    bool compiled = false;
    int32_t occlusionProgram = 0, blurProgram = 0, combineProgram = 0;
    int32_t invProjectionLocation = -1, clipLocation = -1, camProjectionLocation = -1, sizeLocation = -1,
            farLocation = -1, pixelSizeLocation = -1, randVectorsLocation = -1;
    int32_t pixelStepLocation = -1, sharpnessLocation = -1;
    uint32_t textures[2] = {0, 0}, frameBuffers[2] = {0, 0};
    uint32_t randomTexture = 0;
    int32_t width = 32, height = 32;
    Probe probe;
};

} // namespace OGL20
} // namespace Render
