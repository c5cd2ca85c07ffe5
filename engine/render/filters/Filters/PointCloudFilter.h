#pragma once

// The point-cloud pass (37): draws what answers the POINTCLOUDFILTER render
// reason and, by render option, averages overlapping splats
// ("pointcloud-blending": a depth pass, an additive pass into a float
// accumulation target and a resolve) and outlines the cloud by eye-dome
// lighting ("pointcloud-lighting").

#include "Filters/PostFilter.h"

namespace Render {
namespace OGL20 {

class PointCloudFilter : public PostFilter {
public:
    static std::shared_ptr<IFullscreenFilter> create(IPrepFilter* prep);
    explicit PointCloudFilter(IPrepFilter* prep);
    ~PointCloudFilter() override;
    bool isEnabled() override { return enabled; }
    int32_t getInputKind(int32_t) override { return FilterInputKind::Depth | FilterInputKind::Scene; }
    std::string getName() override { return "PointCloudFilter"; }
    void update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList& list,
                const ClearInfo& clear) override;
    void render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags) override;

    bool depthTextures = false, openGL3 = false;
    bool blending = false, lighting = false, enabled = false, initialised = false;
    bool floatFormat = false;
    uint32_t accumulationTexture = 0, accumulationFrameBuffer = 0;
    // Where a resolve draws before the result goes back into the pass's target.
    uint32_t scratchTexture = 0, scratchFrameBuffer = 0;
    int32_t width = 0, height = 0;
    ClearInfo clear;
    Foundation::Camera camera;
    RenderList list;
    RenderOptions options;
    int32_t programs[3] = {0, 0, 0};  // lighting, blending, both
    int32_t pixelSizeLocations[3] = {-1, -1, -1};
    int32_t copyProgram = 0;

private:
    void makeAccumulationTarget();
    void resolve(int32_t which, uint32_t depthTexture, uint32_t colorTexture, uint32_t target);
};

} // namespace OGL20
} // namespace Render
