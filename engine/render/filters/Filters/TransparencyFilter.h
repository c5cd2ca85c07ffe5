#pragma once

// Order-independent transparency by depth peeling (19): the list is drawn
// once per layer with the TRANSPARENCY reason, each pass keeping per pixel the
// nearest transparent surface in front of the opaque scene and behind the
// previous layer; the layers are then blended back to front over the opaque
// image.

#include "Filters/PostFilter.h"

#include <vector>

namespace Render {
namespace OGL20 {

class TransparencyFilter : public PostFilter {
public:
    // The composite program samples six layers.
    static constexpr int32_t kMaxLayers = 6;

    static std::shared_ptr<IFullscreenFilter> create(IPrepFilter* prep);
    explicit TransparencyFilter(IPrepFilter* prep);
    ~TransparencyFilter() override;
    bool isEnabled() override { return passes > 0 && depthTextures; }
    int32_t getInputKind(int32_t) override { return FilterInputKind::Color | FilterInputKind::Depth; }
    std::string getName() override { return "TransparencyFilter"; }
    void update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList& list,
                const ClearInfo& clear) override;
    void render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags) override;

    struct Layer {
        uint32_t colorTexture = 0, depthTexture = 0, frameBuffer = 0, colorOnly = 0;
    };

    bool depthTextures = false;
    int32_t passes = 0;
    float bias = 0.000001f;
    bool peelLighting = false;
    // Where each layer's surfaces are drawn with their normals before the
    // light and shadow passes light them: made on first need.
    uint32_t lightingFrameBuffer = 0, lightingColor = 0, lightingDepth = 0;
    bool compiled = false;
    int32_t program = 0;
    std::vector<Layer> layers;
    Foundation::Camera camera;
    RenderList list;
    int32_t width = 0, height = 0;

private:
    void destroyLayer(Layer& layer);
    // Draws layer i's surfaces with their normals and runs the light and
    // shadow filters' extra passes over them.
    void lightLayer(uint32_t previous, float offset, const MainDepthRecord* depth);
};

} // namespace OGL20
} // namespace Render
