#pragma once

// The last two passes of a frame: world-space overlays drawn against the
// scene's depth (1) and screen-space overlays drawn over everything on a
// cleared depth buffer (0).

#include "Filters/MainPasses.h"

namespace Render {
namespace OGL20 {

class OverlayDrawFilter : public FilterBase {
public:
    static std::shared_ptr<IFullscreenFilter> create();
    OverlayDrawFilter() : FilterBase(nullptr) {}
    bool isEnabled() override { return enabled; }
    int32_t getInputKind(int32_t) override { return 0; }
    std::string getName() override { return "OverlayDrawFilter"; }
    void update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList& list,
                const ClearInfo& clear) override;
    void render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags) override;

    Foundation::Camera camera;
    RenderList list;
    RenderOptions options;
    int32_t viewport[4] = {0, 0, 0, 0};
    bool enabled = false;

protected:
    void bindWithViewport(uint32_t target);
};

class ScreenSpaceOverlayDrawFilter : public OverlayDrawFilter {
public:
    static std::shared_ptr<IFullscreenFilter> create();
    std::string getName() override { return "ScrenSpaceOverlayDrawFilter"; }
    void update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList& list,
                const ClearInfo& clear) override;
    void render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags) override;

    ClearInfo clear;
};

} // namespace OGL20
} // namespace Render
