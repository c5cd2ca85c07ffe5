#pragma once

// Fog (25): on flat scenes a fog colour laid over the scene by the distance
// of each pixel, tinted towards the sun where the view looks into it; on
// globes a height fog under "fog-altitude", thinned as the camera climbs and
// tinted by the sun's side of the earth.

#include "Filters/PostFilter.h"

namespace Render {
namespace OGL20 {

class FogFilter : public PostFilter {
public:
    static std::shared_ptr<IFullscreenFilter> create(IPrepFilter* prep);
    explicit FogFilter(IPrepFilter* prep) : PostFilter(prep) {}
    ~FogFilter() override;
    bool isEnabled() override { return enabled; }
    int32_t getInputKind(int32_t) override { return FilterInputKind::Depth; }
    std::string getName() override { return "FogFilter"; }
    void update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList& list,
                const ClearInfo& clear) override;
    void render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags) override;

    // The depth-buffer value of the point on the view axis at distance
    // K / density + near (K 1000, or 900000 on globes): fog stops growing there.
    static double maximumFogDepth(double nearPlane, double farPlane, double density, bool geocentric);

    // WGS84 radius of curvature in the prime vertical at a geocentric position.
    static double primeVerticalRadius(const double position[3]);

    bool enabled = false, compiled = false;
    int32_t program = 0;
    uint32_t blackTexture = 0;
    bool geocentric = false;
    float density = 0.25f, altitude = 100.0f, heightFalloff = 0.0f;
    float color[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    float sunDirection[3] = {0, 0, 1};
    float maxFogDepth = 1.0f;
    Mat44<double> invProjection, invViewProjection, invRotationViewProjection;
    // Globe camera: world position, the eye-space direction towards the
    // earth's centre, its altitude and the earth radius under it.
    double cameraPosition[4] = {0, 0, 0, 1};
    double cameraDown[4] = {0, 0, -1, 0};
    float cameraAltitude = 0.0f;
    double earthRadius = 6378137.0;

private:
    void updateGlobeCamera(const Mat44<double>& view, int32_t compositeId);
};

} // namespace OGL20
} // namespace Render
