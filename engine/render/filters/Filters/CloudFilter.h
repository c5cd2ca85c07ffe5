#pragma once

// Volumetric clouds (26): a cloud layer at a given altitude, ray marched
// through a procedural density field (a tiling noise texture made once on the
// GPU), over flat scenes or around a geocentric globe. Far slices are marched
// at half the cloud resolution and upscaled, the nearest slice at the cloud
// resolution; both are blended over the scene.

#include "Filters/PostFilter.h"

namespace Render {
namespace OGL20 {

class CloudFilter : public PostFilter {
public:
    static constexpr int32_t kShapeSize = 256;

    static std::shared_ptr<IFullscreenFilter> create(IPrepFilter* prep);
    explicit CloudFilter(IPrepFilter* prep) : PostFilter(prep) {}
    ~CloudFilter() override;
    bool isEnabled() override { return enabled; }
    int32_t getInputKind(int32_t) override { return FilterInputKind::Depth; }
    std::string getName() override { return "CloudFilter"; }
    void update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList& list,
                const ClearInfo& clear) override;
    void render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags) override;

    // One side of the cloud resolution: the viewport side shifted right by
    // (3 - quality), at least 64 and rounded down to a multiple of 64.
    static int32_t cloudResolution(int32_t viewportSide, int32_t quality);
    // The WGS 84 geocentric radius at a latitude in degrees.
    static double earthRadiusAt(double latitudeDegrees);

    bool enabled = false, compiled = false;
    bool animation = false, geocentric = false;
    int32_t quality = 0;
    float altitude = 2000.0f, density = 0.0f, heightScale = 1.0f;
    int32_t resolution[2] = {64, 64};
    int32_t cloudProgram = 0, upscaleProgram = 0, blendProgram = 0;
    uint32_t shapeTexture = 0;
    uint32_t farFrameBuffer = 0, farTexture = 0, nearFrameBuffer = 0, nearTexture = 0;
    Mat44<double> invViewProjection, invRotationViewProjection;
    double sunDirection[3] = {0, 0, 1};
    double latitudePoint[3] = {0, 0, 0};
    double animationTime = 0.0;
    int64_t clockAtCompile = 0;

private:
    void compilePrograms();
    void makeShapeTexture();
    void bindCloudTarget(uint32_t frameBuffer, bool clear);
    void drawSlice(double start, double maximum);
};

} // namespace OGL20
} // namespace Render
