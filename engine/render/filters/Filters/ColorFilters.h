#pragma once

// The passes that rewrite the colour image pixel by pixel: dithering (6),
// colour transform through a lookup table (7), heat map by alpha (8), and
// mending of small gaps with the scene depth (14).

#include "Filters/PostFilter.h"

namespace Render {
namespace OGL20 {

class DitheringFilter : public PostFilter {
public:
    static std::shared_ptr<IFullscreenFilter> create(IPrepFilter* prep);
    explicit DitheringFilter(IPrepFilter* prep) : PostFilter(prep) {}
    ~DitheringFilter() override;
    bool isEnabled() override { return enabled; }
    int32_t getInputKind(int32_t) override { return FilterInputKind::Color; }
    std::string getName() override { return "DitheringFilter"; }
    void update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList& list,
                const ClearInfo& clear) override;
    void render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags) override;

    int32_t program = 0;
    int32_t pixelSizeLocation = -1, thresholdLocation = -1, rangeLocation = -1;
    int32_t width = 1, height = 1;
    float threshold = 0.0f, range = 0.0f;
    bool enabled = false;
    bool compiled = false;
};

// Maps each channel through a table of RGBA entries (8- or 16-bit).
class ColorTransformFilter : public PostFilter {
public:
    static std::shared_ptr<IFullscreenFilter> create(IPrepFilter* prep);
    explicit ColorTransformFilter(IPrepFilter* prep) : PostFilter(prep) {}
    ~ColorTransformFilter() override;
    bool isEnabled() override { return enabled; }
    int32_t getInputKind(int32_t) override { return FilterInputKind::Color; }
    std::string getName() override { return "ColorTransformFilter"; }
    void update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList& list,
                const ClearInfo& clear) override;
    void render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags) override;

    // The packed bytes (8-bit) or 16-bit words of a table, clamped to [0, 1].
    static std::vector<uint8_t> packTable8(const std::vector<Vec4<float>>& table);
    static std::vector<uint16_t> packTable16(const std::vector<Vec4<float>>& table);

    int32_t program = 0;
    int32_t scaleLocation = -1, offsetLocation = -1;
    uint32_t table = 0;
    int32_t tableId = -1;
    bool enabled = false;
    bool compiled = false;
};

// Colours the image by a table indexed with each pixel's alpha.
class HeatMapFilter : public PostFilter {
public:
    static std::shared_ptr<IFullscreenFilter> create(IPrepFilter* prep);
    explicit HeatMapFilter(IPrepFilter* prep) : PostFilter(prep) {}
    ~HeatMapFilter() override;
    bool isEnabled() override { return enabled; }
    int32_t getInputKind(int32_t) override { return FilterInputKind::Color; }
    std::string getName() override { return "HeatMapFilter"; }
    void update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList& list,
                const ClearInfo& clear) override;
    void render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags) override;

    int32_t program = 0;
    uint32_t table = 0;
    int32_t tableId = -1;
    bool enabled = false;
    bool compiled = false;
};

// Fills one- to four-pixel holes where the background shows between nearer surfaces.
class MendGapFilter : public PostFilter {
public:
    static std::shared_ptr<IFullscreenFilter> create(IPrepFilter* prep);
    explicit MendGapFilter(IPrepFilter* prep) : PostFilter(prep) {}
    ~MendGapFilter() override;
    bool isEnabled() override { return enabled; }
    int32_t getInputKind(int32_t) override { return FilterInputKind::Color | FilterInputKind::Depth; }
    std::string getName() override { return "MendGapFilter"; }
    void update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList& list,
                const ClearInfo& clear) override;
    void render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags) override;

    int32_t program = 0;
    int32_t pixelSizeLocation = -1;
    bool enabled = false;
    bool compiled = false;
};

} // namespace OGL20
} // namespace Render
