#pragma once

// The passes that start from blurred, reduced copies of the image: bloom
// (13), god rays (15), blur (16) and depth of field (17). All four use the
// prep filter's blur pass routine; bloom, god rays and depth of field read
// the prep filter's half-size image, so the prep pass runs before them.

#include "Filters/PostFilter.h"

namespace Render {
namespace OGL20 {

// Bright parts of the prep image, blurred at 256 x 256 and added on top.
class BloomFilter : public PostFilter {
public:
    static std::shared_ptr<IFullscreenFilter> create(IPrepFilter* prep);
    explicit BloomFilter(IPrepFilter* prep) : PostFilter(prep) {}
    ~BloomFilter() override;
    bool isEnabled() override { return enabled; }
    int32_t getInputKind(int32_t) override { return 0; }
    std::string getName() override { return "BloomFilter"; }
    void update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList& list,
                const ClearInfo& clear) override;
    void render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags) override;

    int32_t programs[3] = {0, 0, 0};  // combine, copy, bright pass
    int32_t texOffsetLocation = -1, sampleFactorLocation = -1;
    uint32_t textures[2] = {0, 0}, frameBuffers[2] = {0, 0};
    float strength = 1.0f;
    bool enabled = false;
    bool compiled = false;
};

// The whole image blurred at half size, mixed in by the blur value.
class BlurFilter : public PostFilter {
public:
    static std::shared_ptr<IFullscreenFilter> create(IPrepFilter* prep);
    explicit BlurFilter(IPrepFilter* prep) : PostFilter(prep) {}
    ~BlurFilter() override;
    bool isEnabled() override { return blurValue > 0.0f; }
    int32_t getInputKind(int32_t) override { return 0; }
    std::string getName() override { return "BlurFilter"; }
    void update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList& list,
                const ClearInfo& clear) override;
    void render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags) override;

    int32_t blendProgram = 0, addProgram = 0;
    int32_t blendValueLocation = -1, addValueLocation = -1;
    uint32_t textures[2] = {0, 0}, frameBuffers[2] = {0, 0};
    float blurValue = 0.0f;
    int32_t passCount = 4;
    bool compiled = false;
};

// Blurs what lies outside a band of distances around the focus distance.
class DepthOfFieldFilter : public PostFilter {
public:
    static std::shared_ptr<IFullscreenFilter> create(IPrepFilter* prep);
    explicit DepthOfFieldFilter(IPrepFilter* prep) : PostFilter(prep) {}
    ~DepthOfFieldFilter() override;
    bool isEnabled() override { return enabled; }
    int32_t getInputKind(int32_t) override { return 0; }
    std::string getName() override { return "DepthOfFieldFilter"; }
    void update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList& list,
                const ClearInfo& clear) override;
    void render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags) override;

    // Takes a depth-buffer value on the view axis, as (0, 0, depth, 1), to
    // the eye-space point of the projection.
    static Mat44<double> depthToEye(const Mat44<double>& projection);

    int32_t fullProgram = 0, overlayProgram = 0;
    int32_t fullInvProj = -1, fullSettings = -1, overlayInvProj = -1, overlaySettings = -1;
    float focusX = 100.0f, focusY = 0.01f;
    Mat44<double> projection;
    bool enabled = false;
    bool compiled = false;
};

// Light shafts from bright, empty sky along the light direction.
class GodRayFilter : public PostFilter {
public:
    static std::shared_ptr<IFullscreenFilter> create(IPrepFilter* prep);
    explicit GodRayFilter(IPrepFilter* prep) : PostFilter(prep) {}
    ~GodRayFilter() override;
    bool isEnabled() override { return enabled; }
    int32_t getInputKind(int32_t) override { return 0; }
    std::string getName() override { return "GodRayFilter"; }
    void update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList& list,
                const ClearInfo& clear) override;
    void render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags) override;

    int32_t programs[4] = {0, 0, 0, 0};  // combine, add, radial, threshold
    int32_t attenuationLocation[2] = {-1, -1};
    int32_t displacementLocation = -1, strengthLocation = -1;
    uint32_t textures[2] = {0, 0}, frameBuffers[2] = {0, 0};
    float strength = 0.75f, attenuation = 0.9f;
    double lightDirection[3] = {0, 0, 1};
    Mat44<double> view;
    bool enabled = false;
    bool compiled = false;
};

} // namespace OGL20
} // namespace Render
