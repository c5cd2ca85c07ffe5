#pragma once

// Distance fog (25): a fog colour laid over the scene by the distance of each
// pixel, tinted towards the sun where the view looks into it.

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

    bool enabled = false, compiled = false;
    int32_t program = 0;
    uint32_t blackTexture = 0;
    bool geocentric = false;
    float density = 0.25f, altitude = 100.0f, heightFalloff = 0.0f;
    float color[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    float sunDirection[3] = {0, 0, 1};
    float maxFogDepth = 1.0f;
    Mat44<double> invProjection, invViewProjection, invRotationViewProjection;
};

} // namespace OGL20
} // namespace Render
