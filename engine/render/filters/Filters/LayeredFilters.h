#pragma once

// Layered drawing (32) and layered comparison (31): the render list is split
// into groups by layer id, every group is drawn into its own colour and depth
// targets, and one full-screen pass combines the groups by comparing their
// depths per pixel.
// - The draw pass makes the "transparent-layers" see-through where the other
//   layers lie behind them (weighted by "transparent-layer-alpha") and keeps
//   the other layers solid where they are in front.
// - The compare pass cross-fades the transparent layers with the others, or
//   splits the view vertically with a split line, marks in red where the two
//   groups' surfaces lie at different depths, and draws the feature layers
//   over the result.
// Both produce the whole image: the clear and main-draw passes stay off
// while they run.

#include "Filters/PostFilter.h"

#include <set>
#include <vector>

namespace Render {
namespace OGL20 {

class LayeredFilterBase : public PostFilter {
public:
    ~LayeredFilterBase() override;
    bool isEnabled() override { return enabled; }
    void update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList& list,
                const ClearInfo& clear) override;
    void render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags) override;

    // The render list split by layer: group 0 the transparent layers, group 1
    // the others, and for the compare pass group 2 the feature layers that
    // are not transparent.
    static std::vector<RenderList> splitGroups(const RenderList& list, const std::set<int32_t>& transparent,
                                               const std::set<int32_t>& features, bool withFeatures);

    struct Target {
        uint32_t frameBuffer = 0, colorTexture = 0, depthTexture = 0;
    };

    bool enabled = false;
    bool compiled = false;
    int32_t program = 0;
    bool depthTextures = false;
    bool intelWorkaround = false;
    Foundation::Camera camera;
    RenderList list;
    ClearInfo clear;
    RenderOptions options;
    std::set<int32_t> transparentLayers, featureLayers;
    float blendValue = 0.0f, hiddenFeatureAlpha = 0.5f;
    int32_t blendMode = 0;
    Vec4<float> splitColor{0, 0, 0, 1};
    int32_t viewportX = 0, viewportY = 0, renderWidth = 0, renderHeight = 0;
    Tarv::RenderCore::TextureFormat colorFormat = Tarv::RenderCore::TextureFormat::RGBA8;
    Tarv::RenderCore::TextureFormat depthFormat = Tarv::RenderCore::TextureFormat::DepthStencil;
    std::vector<Target> colorTargets, depthTargets;

protected:
    LayeredFilterBase(IPrepFilter* prep, bool compare);
    void destroyTargets(std::vector<Target>& targets);
    Target makeColorTarget();
    Target makeDepthTarget();
    uint32_t depthOf(const Target& target) const;
    void compileProgram();

    const bool compare;
};

class LayeredDrawFilter : public LayeredFilterBase {
public:
    static std::shared_ptr<IFullscreenFilter> create(IPrepFilter* prep);
    explicit LayeredDrawFilter(IPrepFilter* prep) : LayeredFilterBase(prep, false) {}
    int32_t getInputKind(int32_t) override { return FilterInputKind::Scene; }
    std::string getName() override { return "LayeredDrawFilter"; }
};

class LayeredCompareFilter : public LayeredFilterBase {
public:
    static std::shared_ptr<IFullscreenFilter> create(IPrepFilter* prep);
    explicit LayeredCompareFilter(IPrepFilter* prep) : LayeredFilterBase(prep, true) {}
    int32_t getInputKind(int32_t) override { return FilterInputKind::Color; }
    std::string getName() override { return "LayeredCompareFilter"; }
};

} // namespace OGL20
} // namespace Render
