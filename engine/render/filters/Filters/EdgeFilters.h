#pragma once

// Outlines from the image's depth and alpha: edge detection (23), the
// silhouette mark in alpha (22), its soft border (21) and the silhouette
// painted from the mark (20). The last three form a chain over the alpha
// channel.

#include "Filters/PostFilter.h"

namespace Render {
namespace OGL20 {

class EdgeDetectionFilter : public PostFilter {
public:
    static std::shared_ptr<IFullscreenFilter> create(IPrepFilter* prep);
    explicit EdgeDetectionFilter(IPrepFilter* prep) : PostFilter(prep) {}
    ~EdgeDetectionFilter() override;
    bool isEnabled() override { return enabled; }
    int32_t getInputKind(int32_t) override
    {
        return needsColor ? (FilterInputKind::Color | FilterInputKind::Depth) : FilterInputKind::Depth;
    }
    std::string getName() override { return "EdgeDetectionFilter"; }
    void update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList& list,
                const ClearInfo& clear) override;
    void render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags) override;
    void renderExtraPass(MainDepthRecord* depth, const Foundation::Camera& camera, const RenderList& list) override;

    int32_t program = 0;
    int32_t invProjectionLocation = -1, edgeSizeLocation = -1, edgeColourLocation = -1;
    int32_t width = 1, height = 1;
    float threshold = 0.95f;
    bool needsColor = false;
    bool enabled = false;
    bool compiled = false;

private:
    void drawEdges(MainDepthRecord* depth, int32_t w, int32_t h);
};

class SilhouetteDetectFilter : public PostFilter {
public:
    static std::shared_ptr<IFullscreenFilter> create(IPrepFilter* prep);
    explicit SilhouetteDetectFilter(IPrepFilter* prep) : PostFilter(prep) {}
    ~SilhouetteDetectFilter() override;
    bool isEnabled() override { return enabled; }
    int32_t getInputKind(int32_t) override { return FilterInputKind::Color | FilterInputKind::Depth; }
    std::string getName() override { return "SilhouetteDetectFilter"; }
    void update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList& list,
                const ClearInfo& clear) override;
    void render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags) override;

    int32_t program = 0;
    bool enabled = false;
    bool compiled = false;
};

class BleedingEdgeFilter : public PostFilter {
public:
    static std::shared_ptr<IFullscreenFilter> create(IPrepFilter* prep);
    explicit BleedingEdgeFilter(IPrepFilter* prep) : PostFilter(prep) {}
    ~BleedingEdgeFilter() override;
    bool isEnabled() override { return enabled; }
    int32_t getInputKind(int32_t) override { return FilterInputKind::Color; }
    std::string getName() override { return "BleedingEdgeFilter"; }
    void update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList& list,
                const ClearInfo& clear) override;
    void render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags) override;

    int32_t program = 0;
    int32_t pixelSizeLocation = -1, edgeSizeLocation = -1;
    uint32_t scratch[2] = {0, 0}, scratchTargets[2] = {0, 0};
    int32_t size = 0;
    bool enabled = false;
    bool compiled = false;
};

class SilhouetteFilter : public PostFilter {
public:
    static std::shared_ptr<IFullscreenFilter> create(IPrepFilter* prep);
    explicit SilhouetteFilter(IPrepFilter* prep) : PostFilter(prep) {}
    ~SilhouetteFilter() override;
    bool isEnabled() override { return enabled; }
    int32_t getInputKind(int32_t) override { return FilterInputKind::Color; }
    std::string getName() override { return "SilhouetteFilter"; }
    void update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList& list,
                const ClearInfo& clear) override;
    void render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags) override;

    int32_t program = 0;
    int32_t edgeSizeLocation = -1;
    float insideFactor = 1.0f, outsideFactor = 1.0f;
    bool enabled = false;
    bool compiled = false;
};

} // namespace OGL20
} // namespace Render
