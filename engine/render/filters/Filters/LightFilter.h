#pragma once

// The light pass (12) of minimal deferred lighting: its extra pass lets every
// renderable that takes the two light reasons (the light clouds) draw its
// light shapes into two screen-sized targets: the light-accumulation target,
// which the sun and shadow composition adds to the lit scene, and the
// air-light target, light scattered in fog around the lights. Its render pass
// adds the air light onto the image. The targets keep their content between
// frames until the pass clears them; the context publishes their textures
// (lightAccumulationTexture, lightFogTexture).

#include "Filters/PostFilter.h"

namespace Render {
namespace OGL20 {

class LightFilter : public PostFilter {
public:
    static std::shared_ptr<IFullscreenFilter> create(IPrepFilter* prep);
    explicit LightFilter(IPrepFilter* prep) : PostFilter(prep) {}
    ~LightFilter() override;
    bool isEnabled() override { return enabled; }
    int32_t getInputKind(int32_t) override { return 0; }
    std::string getName() override { return "LightFilter"; }
    void update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList& list,
                const ClearInfo& clear) override;
    void renderExtraPass(MainDepthRecord* depth, const Foundation::Camera& camera, const RenderList& list) override;
    void render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags) override;

    // Light clouds need instanced drawing (device capability 0x40).
    bool deviceSupported() const;

    bool enabled = false, active = false, fogLight = false, compiled = false;
    float shadowDebug = 1.0f;
    int32_t airLightProgram = 0, airLightAddProgram = 0;
    uint32_t accumulationFrameBuffer = 0, accumulationTexture = 0;
    uint32_t airFrameBuffer = 0, airTexture = 0;
    uint32_t lightDepthTexture = 0;

private:
    void compilePrograms();
    void createLightTarget(uint32_t& frameBuffer, uint32_t& texture);
    void makeTargets();
    // The frame buffer that holds the depth the record names, 0 when none.
    uint32_t sceneDepthSource(const MainDepthRecord* depth) const;
    // Gives the target the source's depth; false when there is none to give.
    bool attachSceneDepth(uint32_t target, uint32_t source, const Foundation::Camera& camera, const RenderList& list);
    void clearTarget(uint32_t frameBuffer);
};

} // namespace OGL20
} // namespace Render
