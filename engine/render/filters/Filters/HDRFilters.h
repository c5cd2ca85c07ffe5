#pragma once

// High-dynamic-range display: the in-place filter (29) decides the
// context's HDR scale, offset and gamma, from fixed levels or from a
// histogram of a 256 x 256 HDR rendering of the scene, and answers pixel
// colour queries; the HDR pass (30) applies them to the image.

#include "Filters/PostFilter.h"

#include <vector>

namespace Render {
namespace OGL20 {

class InPlaceHDRFilter : public PostFilter {
public:
    static std::shared_ptr<IFullscreenFilter> create(IPrepFilter* prep);
    explicit InPlaceHDRFilter(IPrepFilter* prep) : PostFilter(prep) {}
    ~InPlaceHDRFilter() override;
    bool isEnabled() override { return false; }
    int32_t getInputKind(int32_t) override { return 0; }
    std::string getName() override { return "InPlaceHDRFilter"; }
    void update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList& list,
                const ClearInfo& clear) override;
    void render(uint32_t, MainDepthRecord*, uint32_t, uint32_t*) override {}
    bool requestColorAt(int32_t x, int32_t y) override;
    void getColorAt(std::vector<float>& colors) override;

    // The automatic levels of a 16-bit RGBA image: low and high bin, or
    // false when fewer than 11 pixels count or the levels meet.
    static bool measureLevels(const std::vector<uint16_t>& rgba, float toleranceMin, float toleranceMax, int32_t& low,
                              int32_t& high);

    // Asks the engine for another frame of a composite while the levels converge.
    using RedrawRequest = void (*)(int32_t compositeId);
    static void setRedrawRequest(RedrawRequest request);

    uint32_t texture = 0, frameBuffer = 0;
    bool hdrOn = false, autoUpdate = false, measureDue = false;
    float currentMin = -1.0f, currentMax = -1.0f;
    Vec4<float> workingMin, workingMax{1, 1, 1, 1}, workingOffset;
    float toleranceMin = 0.0f, toleranceMax = 0.005f, gamma = 1.0f;
    bool queryPending = false;
    int32_t queryX = 0, queryY = 0;
    float lastPixel[4] = {0, 0, 0, 0};

private:
    void measure(int32_t compositeId);
};

class HDRFilter : public PostFilter {
public:
    static std::shared_ptr<IFullscreenFilter> create(IPrepFilter* prep);
    explicit HDRFilter(IPrepFilter* prep) : PostFilter(prep) {}
    ~HDRFilter() override;
    bool isEnabled() override { return enabled; }
    int32_t getInputKind(int32_t) override { return FilterInputKind::Color; }
    std::string getName() override { return "HDRFilter"; }
    void update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList& list,
                const ClearInfo& clear) override;
    void render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags) override;

    int32_t program = 0;
    int32_t scaleLocation = -1, offsetLocation = -1, gammaLocation = -1;
    bool enabled = false;
    bool compiled = false;
};

} // namespace OGL20
} // namespace Render
